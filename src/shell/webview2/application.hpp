#pragma once
// The WebView2 backend's application: the one window, its web view on the embedded page, the page's and
// local files' origins answered from memory and disk, the bridge and the drop delivery. UI thread only,
// except post_to_ui().

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "shell/bridge.hpp"
#include "shell/config.hpp"
#include "shell/shell.hpp"
#include "shell/webview2/com.hpp"

namespace zafro::shell::webview2 {

// Starts the creation of a web-view environment; `done` is called later on the UI thread. The product's
// comes from the SDK's loader, the tests' from a fake runtime.
using EnvironmentFactory = std::function<HRESULT(
    const std::wstring& user_data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done)>;

// Where the page and local files are served from inside the web view.
inline constexpr const char* page_origin_windows = "https://zafro.localhost";
inline constexpr const char* file_base_windows = "https://zafro-file.localhost/";

class Application final : public BridgeHost {
  public:
    // Called at most once, with the main window: the web view could not be made (no runtime, or its
    // creation failed).
    using Failed = std::function<void(HWND window, const std::string& description, HRESULT code)>;

    // COM is initialised on this thread. Creates and shows the window, then starts the web view's
    // creation; the setup step runs and the command handler is built before any page message is handled.
    // Errors: the window could not be created.
    static std::expected<std::unique_ptr<Application>, std::string> create(ShellParts& parts,
                                                                           const ShellConfig& config,
                                                                           EnvironmentFactory factory,
                                                                           Failed failed);
    ~Application() override;

    HWND window() const { return window_; }
    ICoreWebView2* web_view() const { return view_.get(); }  // null until created
    const std::string& content_security_policy() const { return csp_; }
    Bridge& bridge() { return *bridge_; }
    // The script installed at document creation.
    std::string bridge_script() const;

    void post_to_ui(std::function<void()> work) override;
    void run_in_page(const std::string& script) override;

  private:
    Application() = default;
    std::expected<void, std::string> build(ShellParts& parts, const ShellConfig& config);
    void create_web_view(EnvironmentFactory& factory);
    HRESULT on_environment(HRESULT result, ICoreWebView2Environment* environment);
    HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void on_script_added(HRESULT result);
    void fail(const std::string& description, HRESULT code);
    void fit_view();
    void drain();

    HRESULT on_message(ICoreWebView2WebMessageReceivedEventArgs* args);
    HRESULT on_resource(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args);
    void on_drag(const nlohmann::json& message, ICoreWebView2WebMessageReceivedEventArgs* args);

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle_window(UINT message, WPARAM wparam, LPARAM lparam);

    ShellConfig config_;
    std::string csp_;
    bool drags_files_ =
        false;  // the file-transfer service runs the result's drag (window.__zafro.dragsFiles)
    std::unique_ptr<AppContext> context_;
    std::unique_ptr<Bridge> bridge_;
    Failed failed_;
    HWND window_ = nullptr;
    HICON icon_large_ = nullptr;
    HICON icon_small_ = nullptr;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> view_;
    std::uint64_t document_ = 0;  // UI thread: counts the page's documents, an answer goes to its own

    // Filled by any thread, drained on the UI thread.
    std::mutex queue_lock_;
    std::deque<std::function<void()>> queue_;
    bool drain_posted_ = false;
};

// The web view's data folder under the user's local application data; empty when the system has none.
std::wstring user_data_folder(const std::string& identifier);

// The window's inner size in physical pixels for a DPI (96: one logical pixel each).
SIZE scaled(int width, int height, UINT dpi);

}  // namespace zafro::shell::webview2
