/*
 * Hosts the page in a native window through WebView2 and connects it to the bridge. create()
 * builds the window and asks for an environment; that callback asks for a controller, whose
 * callback hooks the events and installs the script, and the script's callback loads the page.
 * From then on page messages go through on_message() to the bridge, and on_resource() answers
 * requests for the page and for local files. Work for the window's thread waits in a locked queue
 * until drain_message arrives. Failures in the chain of callbacks are reported once, through
 * fail().
 */
#include "shell/webview2/application.hpp"

#include <shlobj.h>
#include <shlwapi.h>

#include <nlohmann/json.hpp>

#include "platform/windows_errors.hpp"
#include "platform/windows_text.hpp"
#include "shell/csp.hpp"
#include "shell/webview2/dpi.hpp"
#include "shell/webview2/drag_out.hpp"
#include "shell/webview2/resources.hpp"

namespace zafro::shell::webview2 {
namespace {

using nlohmann::json;
using platform::utf8_from_wide;
using platform::wide_from_utf8;

constexpr wchar_t window_class[] = L"ZafroGifWindow";
// Numbers from WM_APP on are left to applications, so this one clashes with no system message.
// post_to_ui() posts it and handle_window() answers with drain().
constexpr UINT drain_message = WM_APP + 1;
// Looked up in this module's own resources, as load_icon() passes the module. The equal number
// given to LoadCursorW names a system cursor, because no module is passed there.
constexpr int icon_id = 32512;

// Quotes and escapes the text as JSON, which also serves as a JavaScript literal: a"b becomes
// "a\"b". dump() is strict here and throws on invalid UTF-8.
std::string js_string(const std::string& text) {
    return json(text).dump();
}

// The text takes ten characters and a terminator, within the sixteen: E_FAIL gives 0x80004005. The
// cast is there because a failed HRESULT is negative while %lX takes an unsigned long.
std::string hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

HICON load_icon(HINSTANCE instance, int metric_x, int metric_y) {
    int cx = GetSystemMetrics(metric_x), cy = GetSystemMetrics(metric_y);
    // GetSystemMetrics gives 0 when it fails, and LoadImageW would take a zero size as the
    // resource's own.
    if (cx < 1 || cy < 1) cx = cy = (metric_x == SM_CXICON ? 32 : 16);
    // Shared: the class keeps it for the life of the process, whichever window registered it.
    return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(icon_id), IMAGE_ICON, cx, cy, LR_SHARED));
}

// The URI must begin with the origin, which on_resource() checks first; substr would throw on a
// shorter one. What follows the origin loses its query and fragment: /app.js?v=2#top becomes
// /app.js. With neither, find_first_of gives npos and the whole path stays.
std::string path_of_uri(std::string_view uri, std::string_view origin) {
    std::string_view path = uri.substr(origin.size());
    return std::string(path.substr(0, path.find_first_of("?#")));
}

}  // namespace

// The identifier becomes a folder directly under the user's local application data. The result is
// empty when the system cannot name that place, and create_web_view() passes it on as it is.
std::wstring user_data_folder(const std::string& identifier) {
    PWSTR local = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
        folder = std::wstring(local) + L"\\" + wide_from_utf8(identifier);
    // The buffer is the caller's to free even after a failed call, and freeing null does nothing.
    CoTaskMemFree(local);
    return folder;
}

// 96 DPI is a scale of 100 %, so 800 by 600 at 144 DPI gives 1200 by 900. MulDiv keeps a 64-bit
// product and rounds to the nearest pixel.
SIZE scaled(int width, int height, UINT dpi) {
    return SIZE{MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
}

// Errors up to the window's creation are returned; those of the web view go to `failed`, which can
// be called before this returns if the factory refuses at once. That is why failed_ is set first.
// The callbacks hold a plain pointer to the object, so it must keep its address, as it does inside
// the unique_ptr, and outlive them.
std::expected<std::unique_ptr<Application>, std::string> Application::create(ShellParts& parts,
                                                                             const ShellConfig& config,
                                                                             EnvironmentFactory factory,
                                                                             Failed failed) {
    std::unique_ptr<Application> app(new Application());
    app->failed_ = std::move(failed);
    auto built = app->build(parts, config);
    if (!built) return std::unexpected(built.error());
    app->create_web_view(factory);
    return app;
}

Application::~Application() {
    // Closed first, while the window that hosts it still exists.
    if (controller_) controller_->Close();
    if (window_) {
        // With the pointer cleared, the messages DestroyWindow sends go to DefWindowProcW: none
        // reaches an object half destroyed, and this path posts no quit message.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
}

std::expected<void, std::string> Application::build(ShellParts& parts, const ShellConfig& config) {
    // Kept because the later callbacks and the minimum size read it after build() has returned.
    config_ = config;
    // Both forms of the local-file origin: the custom scheme's and the one WebView2 serves it under.
    const std::string files(file_base_windows);
    // Elsewhere the base is a prefix that paths follow; its last character is dropped here to
    // leave the origin alone.
    csp_ = shell::content_security_policy("zafro-file://localhost " + files.substr(0, files.size() - 1));

    context_ = std::make_unique<AppContext>();
    auto* transfer = parts.find_service<FileTransferService>();
    // Told to the page as dragsFiles by bridge_script(). Without a transfer service the pointer is
    // null and the answer is false.
    drags_files_ = transfer != nullptr && transfer->drags_files();
    bridge_ = std::make_unique<Bridge>(*this, parts.find_service<DialogService>(),
                                       parts.find_service<OpenerService>(), transfer,
                                       parts.find_service<PreferencesService>());
    // A borrowed pointer, bridge_ being the owner. It is set before the setup step and the
    // commands receive the context, so both find the emitter in place.
    context_->events = bridge_.get();
    deliver_opened_file(parts.opened_file, *bridge_);

    HINSTANCE instance = GetModuleHandleW(nullptr);
    icon_large_ = load_icon(instance, SM_CXICON, SM_CYICON);
    icon_small_ = load_icon(instance, SM_CXSMICON, SM_CYSMICON);
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.style = CS_HREDRAW | CS_VREDRAW;
    type.lpfnWndProc = &Application::window_proc;
    type.hInstance = instance;
    type.hIcon = icon_large_;
    type.hIconSm = icon_small_;
    type.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // A class names a system colour by its index plus one, so that index 0 is not taken for a null
    // brush.
    type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    type.lpszClassName = window_class;
    // A class already registered in this process is used again rather than treated as an error.
    if (!RegisterClassExW(&type) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected("cannot register the window class (" +
                               platform::error_code_text(GetLastError()) + ")");

    const std::wstring title = wide_from_utf8(config.window.title);
    DWORD style = WS_OVERLAPPEDWINDOW;
    // adjust_rect() below must get this same style, or the outer size would be worked out for a
    // different frame.
    if (!config.window.resizable) style &= ~(WS_THICKFRAME | WS_MAXIMIZEBOX);
    // `this` comes back in WM_NCCREATE, where window_proc() stores it, so messages sent during
    // this very call already reach the object. The size is left to the system for now, since the
    // DPI is known only once the window is on a monitor.
    window_ = CreateWindowExW(0, window_class, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, this);
    if (window_ == nullptr)
        return std::unexpected("cannot create the main window (" + platform::error_code_text(GetLastError()) +
                               ")");
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_large_));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_small_));

    // The inner size is in logical pixels of the monitor the system placed the window on.
    const UINT dpi = dpi::of_window(window_);
    const SIZE inner = scaled(config.window.width, config.window.height, dpi);
    RECT outer{0, 0, inner.cx, inner.cy};
    dpi::adjust_rect(outer, style, 0, dpi);
    // The frame pushes the left and top edges below zero, so the size is a difference: -11, -45,
    // 1211, 911 makes 1222 by 956 for an inner 1200 by 900. The position stays, which keeps the
    // window on the monitor whose DPI was used.
    SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    // Services receive the handle while the window is still hidden and before the setup step can
    // call on them.
    for (const auto& service : parts.services) service->attach_window(window_);
    ShowWindow(window_, SW_SHOWNORMAL);
    UpdateWindow(window_);

    // Setup comes first so that the commands can look up the state it registers. Both run before
    // the web view is requested, so no page request can arrive ahead of the command table.
    if (parts.setup) parts.setup(*context_);
    if (parts.commands) parts.commands(*context_, bridge_->commands());
    return {};
}

void Application::create_web_view(EnvironmentFactory& factory) {
    auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) {
            return on_environment(result, environment);
        });
    // This only starts the work; the outcome comes to on_environment(). A refusal to start is
    // reported from here, still inside create().
    const HRESULT started = factory(user_data_folder(config_.identity.identifier), done.get());
    if (FAILED(started)) fail("cannot create the web view's environment", started);
}

HRESULT Application::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
        // A success code without an object would read as no error at all, so E_POINTER stands in
        // for it. The handler then returns S_OK, the failure having been reported already.
        fail("cannot create the web view's environment", FAILED(result) ? result : E_POINTER);
        return S_OK;
    }
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT result, ICoreWebView2Controller* controller) {
            return on_controller(result, controller);
        });
    const HRESULT started = environment_->CreateCoreWebView2Controller(window_, done.get());
    if (FAILED(started)) fail("cannot create the web view", started);
    return S_OK;
}

// Settings, event handlers and filters are all in place before the script is added, and the page
// is loaded only after that, so the first document is covered by every one of them.
HRESULT Application::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
        fail("cannot create the web view", FAILED(result) ? result : E_POINTER);
        return S_OK;
    }
    controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
    if (FAILED(controller_->get_CoreWebView2(view_.put())) || !view_) {
        fail("the web view has no CoreWebView2", E_FAIL);
        return S_OK;
    }

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view_->get_Settings(settings.put())) && settings) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        // The bridge depends on this in both directions: the page's requests and the answers to
        // them are web messages.
        settings->put_IsWebMessageEnabled(TRUE);
        // No reload, find or print shortcuts of the browser either.
        if (auto more = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
            more->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }

    // Each registration overwrites this one token, as no handler is removed singly.
    EventRegistrationToken token{};
    HRESULT hooked = S_OK;
    // Remembers the first failure and lets the remaining calls go on, so one test below covers
    // them all: S_OK, E_FAIL, E_NOINTERFACE leaves E_FAIL.
    const auto hook = [&hooked](HRESULT added) {
        if (FAILED(added) && SUCCEEDED(hooked)) hooked = added;
    };
    hook(view_->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                return on_message(args);
            })
            .get(),
        &token));
    hook(view_->add_NavigationStarting(
        handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return on_navigation(args);
            })
            .get(),
        &token));
    // No second window, whatever the page asks: handled, and no window given.
    hook(
        view_->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                          IID_ICoreWebView2NewWindowRequestedEventHandler,
                                          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                              return args->put_Handled(TRUE);
                                          })
                                          .get(),
                                      &token));
    hook(view_->add_ContentLoading(handler<ICoreWebView2ContentLoadingEventHandler>(
                                       IID_ICoreWebView2ContentLoadingEventHandler,
                                       [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                           // Makes answers still due to the previous document
                                           // stale, see on_message(). The event comes before any
                                           // script of the new document runs, so its first call
                                           // already carries the new number.
                                           ++document_;
                                           bridge_->document_changed();
                                           return S_OK;
                                       })
                                       .get(),
                                   &token));
    hook(view_->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return on_resource(args);
            })
            .get(),
        &token));
    // The page's renderer gone (crashed, killed): load the page again, as a browser tab would.
    hook(view_->add_ProcessFailed(handler<ICoreWebView2ProcessFailedEventHandler>(
                                      IID_ICoreWebView2ProcessFailedEventHandler,
                                      [](ICoreWebView2* view, ICoreWebView2ProcessFailedEventArgs* args) {
                                          COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                          // Other kinds of failure are left alone; when the
                                          // browser process itself has gone, the view is closed
                                          // and Reload() has nothing to act on.
                                          if (SUCCEEDED(args->get_ProcessFailedKind(&kind)) &&
                                              kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
                                              view->Reload();
                                          return S_OK;
                                      })
                                      .get(),
                                  &token));
    const std::wstring page_filter = wide_from_utf8(std::string(page_origin_windows) + "/*");
    const std::wstring file_filter = wide_from_utf8(std::string(file_base_windows) + "*");
    // The request event is raised only for addresses that match a filter; without these two,
    // on_resource() would not be called.
    hook(view_->AddWebResourceRequestedFilter(page_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    hook(view_->AddWebResourceRequestedFilter(file_filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL));
    // Nothing is ever downloaded.
    if (auto view4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        hook(
            view4->add_DownloadStarting(handler<ICoreWebView2DownloadStartingEventHandler>(
                                            IID_ICoreWebView2DownloadStartingEventHandler,
                                            [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                                                return args->put_Cancel(TRUE);
                                            })
                                            .get(),
                                        &token));
    } else {
        // Without this interface downloads could not be cancelled, so the setup fails as a whole
        // instead of going on without the handler.
        hook(E_NOINTERFACE);
    }
    if (FAILED(hooked)) {
        fail("cannot set up the web view", hooked);
        return S_OK;
    }
    // The page is loaded once the script is in place: before that, its first document could miss it.
    const std::wstring script = wide_from_utf8(bridge_script());
    // The script is kept for later documents too, so a reloaded page gets its bridge again.
    const HRESULT added = view_->AddScriptToExecuteOnDocumentCreated(
        script.c_str(), handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                            [this](HRESULT result, LPCWSTR) {
                                on_script_added(result);
                                return S_OK;
                            })
                            .get());
    if (FAILED(added)) fail("cannot set up the web view", added);
    return S_OK;
}

void Application::on_script_added(HRESULT result) {
    if (FAILED(result)) {
        fail("cannot install the page's bridge", result);
        return;
    }
    if (!view_ || !controller_) return;
    // A WM_SIZE that came before the controller existed changed nothing, so the bounds are set
    // here, before the view is shown.
    fit_view();
    controller_->put_IsVisible(TRUE);
    const std::wstring page = wide_from_utf8(std::string(page_origin_windows) + "/" + config_.window.page);
    // Success means only that the navigation has started. on_navigation() sees this address as
    // well and lets it through only if is_own_page() accepts it.
    const HRESULT navigated = view_->Navigate(page.c_str());
    if (FAILED(navigated)) fail("cannot load the page", navigated);
}

void Application::fail(const std::string& description, HRESULT code) {
    if (!failed_) return;
    // The handler is taken out before it is called, so a failure raised inside it, or by a later
    // callback, finds failed_ empty and is dropped. The explicit null is needed because a
    // moved-from std::function is left in an unspecified state. The text reads like: cannot load
    // the page (0x80004005).
    auto failed = std::move(failed_);
    failed_ = nullptr;
    failed(window_, description + " (" + hex(code) + ")", code);
}

void Application::fit_view() {
    if (!controller_) return;
    // The client area starts at 0, 0 and the bounds are relative to it, so the rectangle serves
    // unchanged.
    RECT inner{};
    GetClientRect(window_, &inner);
    controller_->put_Bounds(inner);
}

// The script runs only in the top document of our origin, and once. Each post() gets the next id
// and parks its promise in `waiting` until on_message() answers with that id; an unknown id is
// ignored. dragenter also fires for nested elements, so `depth` counts them: 'enter' is sent when
// it leaves 0 and 'leave' when it returns there, while a drop resets it. 'over' is sent at most
// every 50 ms: after an enter at 1000, a move at 1030 is skipped and one at 1050 sent. Message
// keys must match those on_message() and on_drag() read.
std::string Application::bridge_script() const {
    // post() resolves with the result's JSON text and rejects with an Error carrying the error text
    // unchanged. File drags are taken from the web view (which would otherwise open the file) and handed
    // to native code; only a drop carries the files, as objects WebView2 turns into full paths. dragsFiles
    // tells the page to hand the result's drag to drag_file_out, the system's own file drag.
    return "(function(){'use strict';"
           "if(window.top!==window||window.__zafro||location.origin!==" +
           js_string(page_origin_windows) +
           ")return;"
           "var view=window.chrome&&window.chrome.webview;if(!view)return;"
           "var next=1,waiting=new Map();"
           "view.addEventListener('message',function(e){var d=e.data;"
           "if(!d||typeof d!=='object'||!waiting.has(d.id))return;"
           "var p=waiting.get(d.id);waiting.delete(d.id);"
           "if(d.ok)p.resolve(String(d.result));else p.reject(new Error(String(d.error)));});"
           "var bridge={onEvent:null};"
           "Object.defineProperties(bridge,{"
           "post:{value:function(message){return new Promise(function(resolve,reject){"
           "var id=next++;waiting.set(id,{resolve:resolve,reject:reject});"
           "view.postMessage({id:id,message:String(message)});});}},"
           "fileBase:{value:" +
           js_string(file_base_windows) +
           "},"
           "platform:{value:'windows'},dragsFiles:{value:" +
           (drags_files_ ? "true" : "false") +
           "}});"
           "Object.defineProperty(window,'__zafro',{value:bridge,enumerable:false});"
           "function files(e){var t=e.dataTransfer&&e.dataTransfer.types;"
           "return !!t&&Array.prototype.indexOf.call(t,'Files')>=0;}"
           "function at(e){return {x:e.clientX,y:e.clientY};}"
           "var depth=0,last=0;"
           "window.addEventListener('dragenter',function(e){if(!files(e))return;e.preventDefault();"
           "if(depth++===0){last=Date.now();view.postMessage({drag:'enter',position:at(e)});}},true);"
           "window.addEventListener('dragover',function(e){if(!files(e))return;e.preventDefault();"
           "e.dataTransfer.dropEffect='copy';var now=Date.now();"
           "if(now-last>=50){last=now;view.postMessage({drag:'over',position:at(e)});}},true);"
           "window.addEventListener('dragleave',function(e){if(!files(e)||depth===0)return;"
           "if(--depth===0)view.postMessage({drag:'leave',position:at(e)});},true);"
           "window.addEventListener('drop',function(e){if(!files(e))return;e.preventDefault();depth=0;"
           "view.postMessageWithAdditionalObjects({drag:'drop',position:at(e)},e.dataTransfer.files);},true);"
           "})();";
}

// Calls share a message: ten of them before a drain make ten queue entries and one drain_message.
// If there is no window yet, or posting fails, the flag stays false and the work waits in the
// queue until a later call manages to post.
void Application::post_to_ui(std::function<void()> work) {
    std::lock_guard lock(queue_lock_);
    queue_.push_back(std::move(work));
    if (!drain_posted_ && window_ != nullptr)
        drain_posted_ = PostMessageW(window_, drain_message, 0, 0) != FALSE;
}

void Application::drain() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue_lock_);
        // Cleared under the same lock that empties the queue: work added from here on posts a
        // message of its own and cannot be left behind.
        drain_posted_ = false;
        batch.swap(queue_);
    }
    // Run outside the lock, since work may call post_to_ui(), which takes it. Work added meanwhile
    // waits for the next message; if an item runs a message loop of its own, that newer work is
    // done before the rest of this batch.
    for (auto& work : batch) work();
}

// The script's result is ignored. Before the view exists the script is dropped, not kept for
// later.
void Application::run_in_page(const std::string& script) {
    if (!view_) return;
    const std::wstring text = wide_from_utf8(script);
    view_->ExecuteScript(text.c_str(), handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                           IID_ICoreWebView2ExecuteScriptCompletedHandler,
                                           [](HRESULT, LPCWSTR) { return S_OK; })
                                           .get());
}

HRESULT Application::on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    LPWSTR source = nullptr;
    args->get_Source(&source);
    // Only the top document's messages reach this handler; it must be our own page.
    const bool trusted = is_own_page(utf8_from_wide(take_co_string(source)), page_origin_windows);
    LPWSTR text = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&text))) return S_OK;
    // With exceptions turned off, unreadable text gives a discarded value, which is not an object
    // and so ends at the next test.
    const json message = json::parse(utf8_from_wide(take_co_string(text)), nullptr, false);
    if (!message.is_object()) return S_OK;

    if (message.contains("drag")) {
        // A drag report from another page is ignored, and one with a "drag" key is never treated
        // as a request, even if it has an id.
        if (trusted) on_drag(message, args);
        return S_OK;
    }
    const auto id = message.find("id");
    const auto request = message.find("message");
    // Without a whole-number id there is nothing to address an answer to, so a malformed request
    // is dropped in silence.
    if (id == message.end() || !id->is_number_integer() || request == message.end() || !request->is_string())
        return S_OK;
    const auto number = id->get<std::int64_t>();
    // Ids start again with each document: an answer for one that has been replaced must not settle a
    // call of the new one.
    const std::uint64_t document = document_;
    // A request from another page is still passed on, with the flag false, so the decision lies
    // with the bridge. The callback reads view_ and document_ without a lock and must therefore
    // run on the window's thread.
    bridge_->handle(request->get_ref<const std::string&>(), trusted,
                    [this, number, document](Outcome outcome) {
                        // For example, call 1 of document 4 is still running when the page
                        // reloads. Document 5 also starts at id 1, and the late answer is dropped
                        // because 4 is not 5.
                        if (!view_ || document != document_) return;
                        json reply = {{"id", number}, {"ok", outcome.has_value()}};
                        if (outcome)
                            reply["result"] = std::move(*outcome);
                        else
                            reply["error"] = std::move(outcome.error());
                        // The replace handler turns invalid UTF-8, as an error text may hold, into
                        // U+FFFD where dump() would otherwise throw and leave the page's promise
                        // unsettled.
                        const std::wstring text =
                            wide_from_utf8(reply.dump(-1, ' ', false, json::error_handler_t::replace));
                        view_->PostWebMessageAsJson(text.c_str());
                    });
    return S_OK;
}

void Application::on_drag(const json& message, ICoreWebView2WebMessageReceivedEventArgs* args) {
    const auto type = message.value("drag", std::string());
    // The type is passed on to the page's listeners, so only the four known words go through.
    if (type != "enter" && type != "over" && type != "leave" && type != "drop") return;
    // Our own result passing over the page is no file brought to it.
    if (dragging_out()) return;
    // A report without a position counts as 0, 0.
    double x = 0, y = 0;
    if (const auto at = message.find("position"); at != message.end() && at->is_object()) {
        x = at->value("x", 0.0);
        y = at->value("y", 0.0);
    }
    std::vector<std::string> paths;
    if (type == "drop") {
        // The dropped files come with the second version of the arguments. Where that interface is
        // missing the query gives null, and the drop is still announced, with no paths.
        auto with_objects = ComPtr<ICoreWebView2WebMessageReceivedEventArgs>::share(args)
                                .query<ICoreWebView2WebMessageReceivedEventArgs2>(
                                    IID_ICoreWebView2WebMessageReceivedEventArgs2);
        ComPtr<ICoreWebView2ObjectCollectionView> objects;
        UINT32 count = 0;
        if (with_objects && SUCCEEDED(with_objects->get_AdditionalObjects(objects.put())) && objects &&
            SUCCEEDED(objects->get_Count(&count))) {
            for (UINT32 i = 0; i < count; ++i) {
                ComPtr<IUnknown> object;
                // An entry that cannot be read, or is not a file with a path, is skipped, so there
                // may be fewer paths than objects.
                if (FAILED(objects->GetValueAtIndex(i, object.put())) || !object) continue;
                auto file = object.query<ICoreWebView2File>(IID_ICoreWebView2File);
                LPWSTR path = nullptr;
                if (file && SUCCEEDED(file->get_Path(&path)))
                    paths.push_back(utf8_from_wide(take_co_string(path)));
            }
        }
    }
    // The ordered type keeps the keys in the order they are added. For types other than a drop,
    // "paths" is present but empty.
    nlohmann::ordered_json payload;
    payload["type"] = type;
    payload["paths"] = paths;
    payload["position"] = {{"x", x}, {"y", y}};
    bridge_->emit("drag-drop", payload);
}

HRESULT Application::on_navigation(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    if (!is_own_page(utf8_from_wide(take_co_string(uri)), page_origin_windows)) args->put_Cancel(TRUE);
    return S_OK;
}

HRESULT Application::on_resource(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    // Returning without a response leaves the request to the web view, as for addresses that are
    // not ours.
    if (FAILED(args->get_Request(request.put())) || !request || !environment_) return S_OK;
    LPWSTR uri_text = nullptr;
    request->get_Uri(&uri_text);
    const std::string uri = utf8_from_wide(take_co_string(uri_text));
    LPWSTR method_text = nullptr;
    request->get_Method(&method_text);
    const std::string method = utf8_from_wide(take_co_string(method_text));

    Answer answer;
    const std::string origin(page_origin_windows);
    // This test must come before path_of_uri(), which relies on the URI starting with the origin.
    if (is_own_page(uri, origin)) {
        answer = page_answer(path_of_uri(uri, origin), config_.window.page, csp_);
    } else if (uri.starts_with(file_base_windows)) {
        std::string range;
        ComPtr<ICoreWebView2HttpRequestHeaders> headers;
        BOOL has_range = FALSE;
        // GetHeader fails for an absent header, so its presence is asked first. `range` stays
        // empty when the request names none.
        if (SUCCEEDED(request->get_Headers(headers.put())) && headers &&
            SUCCEEDED(headers->Contains(L"Range", &has_range)) && has_range) {
            LPWSTR value = nullptr;
            if (SUCCEEDED(headers->GetHeader(L"Range", &value)))
                range = utf8_from_wide(take_co_string(value));
        }
        const auto path = local_path_of(uri, file_base_windows);
        // The method is judged before the path, so a POST gets 405 even when its path would have
        // given 404.
        if (method != "GET" && method != "HEAD") {
            answer = Answer{405, "Method Not Allowed", "Content-Type: text/plain; charset=utf-8", "", {}};
        } else if (!path) {
            answer = Answer{404, "Not Found", "Content-Type: text/plain; charset=utf-8", "Not Found", {}};
        } else {
            answer = local_file_answer(*path, range);
        }
    } else {
        return S_OK;  // not ours: the web view goes on as it would
    }

    // The web view may read the body from another thread: both kinds of stream are agile.
    ComPtr<IStream> body = answer.stream ? answer.stream : bytes_stream(std::move(answer.body));
    const std::wstring reason = wide_from_utf8(answer.reason);
    const std::wstring headers = wide_from_utf8(answer.headers);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    // If the response cannot be created none is set, and the web view goes on with the request by
    // itself.
    if (SUCCEEDED(environment_->CreateWebResourceResponse(body.get(), answer.status, reason.c_str(),
                                                          headers.c_str(), response.put())))
        args->put_Response(response.get());
    return S_OK;
}

LRESULT CALLBACK Application::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Storing window_ here, rather than waiting for CreateWindowExW to return, lets the handlers
    // of the creation messages use it.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        static_cast<Application*>(create->lpCreateParams)->window_ = window;
    }
    auto* self = reinterpret_cast<Application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Windows sends WM_GETMINMAXINFO before WM_NCCREATE, and the destructor clears the pointer;
    // both cases get the default treatment.
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle_window(message, wparam, lparam);
}

LRESULT Application::handle_window(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case drain_message:
            drain();
            return 0;
        case WM_SIZE:
            // Does nothing until the controller exists; on_script_added() makes up for it.
            fit_view();
            return 0;
        case WM_MOVE:
            // The view cannot notice by itself that its parent has moved, and it places its popups
            // by screen position.
            if (controller_) controller_->NotifyParentWindowPositionChanged();
            return 0;
        case WM_GETMINMAXINFO: {
            // Never below the minimum inner size, in this window's DPI.
            const UINT dpi = dpi::of_window(window_);
            const SIZE inner = scaled(config_.window.min_width, config_.window.min_height, dpi);
            RECT outer{0, 0, inner.cx, inner.cy};
            // The current style is read back, so a window without a sizing frame gets the right
            // margins. With a minimum of 400 by 300 at 120 DPI, the inner limit is 500 by 375, to
            // which the frame is added.
            dpi::adjust_rect(outer, static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE)), 0, dpi);
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize.x = outer.right - outer.left;
            info->ptMinTrackSize.y = outer.bottom - outer.top;
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The system proposes a rectangle already scaled for the new DPI. The resize brings a
            // WM_SIZE in turn, which fits the web view to it.
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SETFOCUS:
            // Keyboard focus given to the window is handed on to the page, which would otherwise
            // receive no keys.
            if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            return 0;
        case WM_DESTROY:
            // Closing the only window ends the program.
            PostQuitMessage(0);
            return 0;
        default:
            // Reached only after WM_NCCREATE has set window_, so it is the handle this message was
            // sent to.
            return DefWindowProcW(window_, message, wparam, lparam);
    }
}

}  // namespace zafro::shell::webview2
