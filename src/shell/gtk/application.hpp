#pragma once
// The GTK backend's application: the one window, its web view on the embedded page, the page scheme, the
// loopback file server, the bridge and the drop delivery. UI thread only, except post_to_ui().

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/gtk/file_server.hpp"
#include "shell/shell.hpp"

namespace zafro::shell::gtk {

class Application final : public BridgeHost {
  public:
    // GTK is initialised. Creates the window and its web view (in the automation build, the view waits for
    // WebKitWebDriver's session), loads the page, then runs the setup step and builds the command handler.
    // Errors: what failed while creating the window, its web view or the file server.
    static std::expected<std::unique_ptr<Application>, std::string> create(ShellParts& parts,
                                                                           const ShellConfig& config);
    ~Application() override;

    GtkWindow* window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }  // null until created
    const std::string& file_base() const { return files_->base(); }
    const std::string& content_security_policy() const { return csp_; }
    Bridge& bridge() { return *bridge_; }
    AppContext& context() { return *context_; }

    // How often the web view's memory cache of decoded resources was cleared (before each export).
    int memory_cache_clears() const { return memory_cache_clears_; }

    void post_to_ui(std::function<void()> work) override;
    void run_in_page(const std::string& script) override;

  private:
    Application() = default;
    std::expected<void, std::string> build(ShellParts& parts, const ShellConfig& config);
    WebKitWebView* create_view(bool controlled_by_automation);
    std::string bridge_script() const;

    static void serve_page(WebKitURISchemeRequest* request, gpointer self);
    void forget_decoded_resources();
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);

    ShellConfig config_;
    std::string origin_;
    std::string csp_;
    std::unique_ptr<FileServer> files_;
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<Bridge> bridge_;
    WebKitWebContext* web_context_ = nullptr;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    int memory_cache_clears_ = 0;
    std::uint64_t document_ = 0;  // counts the page's documents: an answer goes only to the one that asked
};

}  // namespace zafro::shell::gtk
