#pragma once
// The application put together once, for the product and for the tests that drive a real window.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/config.hpp"
#include "shell/services.hpp"
#include "shell/shell.hpp"

namespace zafro::app {

// The product's services in installation order: the native opener, the sidecar, the native dialogs.
std::vector<std::unique_ptr<shell::Service>> product_services(const shell::ShellConfig& config);

// `services` (started by the shell in this order), the shared conversion state, the five commands, and the
// file handed to the page once it is ready ("Open with").
shell::ShellParts application_parts(std::vector<std::unique_ptr<shell::Service>> services,
                                    std::optional<std::string> opened_file = std::nullopt);

}  // namespace zafro::app
