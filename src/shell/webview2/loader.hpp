#pragma once
// The SDK's loader, WebView2Loader.dll, shipped beside our executable and loaded from there alone.

#include "shell/webview2/application.hpp"

namespace zafro::shell::webview2 {

// Errors of the factory it returns: the loader is missing (HRESULT of ERROR_MOD_NOT_FOUND) or the
// loader's own (HRESULT of ERROR_FILE_NOT_FOUND when no runtime is installed).
EnvironmentFactory loader_environment_factory();

// True when `code` says the runtime (or its loader) is not on this machine.
bool runtime_missing(HRESULT code);

}  // namespace zafro::shell::webview2
