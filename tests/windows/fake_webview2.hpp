#pragma once
// A stand-in for the WebView2 runtime, written against the SDK's own header: an environment, a controller
// and a web view enough for the shell's calls. It records what the shell asks of the web view and lets a
// test play the page's side. UI thread only; no SDK header here, so tests see plain types.

#include <optional>
#include <string>
#include <vector>

namespace zafro::tests::fake_webview2 {

struct Recorded {
    std::wstring user_data_folder;
    std::vector<std::string> document_scripts;  // AddScriptToExecuteOnDocumentCreated
    std::vector<std::string> executed;          // ExecuteScript
    std::vector<std::string> navigations;       // Navigate
    std::vector<std::string> posted;            // PostWebMessageAsJson
    std::vector<std::string> filters;           // AddWebResourceRequestedFilter
    bool dev_tools = true;
    bool context_menus = true;
    bool accelerator_keys = true;
    bool zoom_control = true;
    int focus_moves = 0;                 // MoveFocus
    std::optional<unsigned> background;  // DefaultBackgroundColor, as 0xAARRGGBB
    bool visible = false;
    long width = 0;  // the controller's bounds
    long height = 0;
    bool controller_created = false;
    int environments = 0;  // environment creations started
    int controllers = 0;   // controllers made
    int closes = 0;        // controllers closed
    int reloads = 0;
    bool script_completed = false;   // AddScriptToExecuteOnDocumentCreated's completion delivered
    bool navigated_early = false;    // a Navigate before that completion
    std::vector<bool> agile_bodies;  // per response: its stream is agile (IAgileObject or free-threaded)
};

// The steps of the web view's creation a test can make fail, in the order the shell meets them.
enum class Step {
    environment_call,  // CreateCoreWebView2EnvironmentWithOptions itself
    environment,       // its completion
    controller,        // CreateCoreWebView2Controller's completion
    script,            // AddScriptToExecuteOnDocumentCreated's completion
    navigate,          // Navigate
};

struct Response {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<std::string> header(const std::string& name) const;
};

// Forgets everything; the next environment completes with `environment_result` (an HRESULT).
void reset(long environment_result = 0);
// From now on `step` fails with `code` (an HRESULT).
void fail_at(Step step, long code);
// The version the loader's GetAvailableCoreWebView2BrowserVersionString answers; empty: no runtime.
void set_version(const std::wstring& version);

// The loader's two version entries, as the SDK declares them (HRESULT, CoTaskMemAlloc'd text).
long available_version(const wchar_t* browser_folder, wchar_t** version);
long compare_versions(const wchar_t* first, const wchar_t* second, int* order);
const Recorded& recorded();

// The environment factory: `handler` is the SDK's environment-completed handler, called later from the
// thread's message loop as the runtime does.
long create_environment(const wchar_t* user_data_folder, void* handler);

// The page's side. Each raises the web view's event and returns once the shell's handler returned.
void page_message(const std::string& source, const std::string& json,
                  const std::vector<std::string>& files = {});
// nullopt: the shell left the request to the web view.
std::optional<Response> request(const std::string& uri, const std::string& method = "GET",
                                const std::string& range = "");
bool navigation_cancelled(const std::string& uri);
bool new_window_handled(const std::string& uri);
bool download_cancelled(const std::string& uri);
void content_loading();
// One of the web view's processes failed in this way.
enum class Failure { render_exited, render_unresponsive, browser_exited, gpu_exited };
void process_failed(Failure kind);
// A right click on the page (in a text field when `editable`) with the runtime's `items`: the items left to
// show, or nullopt when no menu is shown at all.
std::optional<std::vector<std::wstring>> context_menu(bool editable, const std::vector<std::wstring>& items);

}  // namespace zafro::tests::fake_webview2
