/*
 * Builds the GTK window, its single web view, the local-file server and the Bridge, and ties them
 * together. serve_page answers the page's own scheme from the embedded files. A call from the page
 * goes from the injected script to on_message and Bridge::handle, and its outcome returns as a
 * settle script through run_in_page. document_ counts committed documents, so an answer meant for
 * a replaced page is dropped. The file server starts first, because both the content-security
 * policy and the injected script carry its address.
 */
#include "shell/gtk/application.hpp"

#include <nlohmann/json.hpp>

#include "shell/assets.hpp"
#include "shell/csp.hpp"
#include "shell/gtk/drop.hpp"
#include "shell/gtk/icon.hpp"
#include "shell/mime.hpp"
#include "shell/page_replies.hpp"

namespace zafro::shell::gtk {
namespace {

// The injected script, the signal's detail and the handler's registration must all use this one
// name. The script reads it as a property after a dot, so it has to be a valid JavaScript
// identifier.
constexpr const char* handler_name = "zafro";

// A JSON string, quotes and escapes included, is also a JavaScript literal. dump throws here on
// invalid UTF-8.
std::string js_string(const std::string& text) {
    return nlohmann::json(text).dump();
}

// The bytes move to the heap because WebKit reads the stream after this function has returned. The
// GBytes deletes the string with its last reference; the stream holds one of its own, so the
// reference taken here can go at once. The caller owns the returned stream.
GInputStream* stream_of(std::string bytes, gint64& length) {
    length = static_cast<gint64>(bytes.size());
    auto* held = new std::string(std::move(bytes));
    GBytes* data = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    g_bytes_unref(data);
    return stream;
}

void answer(WebKitURISchemeRequest* request, guint status, const char* reason, std::string body,
            const std::string& type, const std::string* csp) {
    gint64 length = 0;
    GInputStream* stream = stream_of(std::move(body), length);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(response, status, reason);
    // WebKit wants the bare media type here (with parameters a style sheet is refused); the full value
    // goes in the headers. Modules are UTF-8 by definition, the document says so itself.
    const std::string bare = type.substr(0, type.find(';'));
    // "text/css; charset=utf-8" gives "text/css"; without a semicolon find returns npos and substr
    // keeps the whole type.
    webkit_uri_scheme_response_set_content_type(response, bare.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only our own references end here; WebKit keeps the ones it needs to finish sending.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

// When build fails, the half-built object is destroyed on return, and only the error text reaches
// the caller.
std::expected<std::unique_ptr<Application>, std::string> Application::create(ShellParts& parts,
                                                                             const ShellConfig& config) {
    std::unique_ptr<Application> app(new Application());
    auto built = app->build(parts, config);
    if (!built) return std::unexpected(built.error());
    return app;
}

// Each pointer is tested because build may have stopped before creating it. The window goes before
// the context that its view was made from.
Application::~Application() {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    if (web_context_) g_object_unref(web_context_);
}

// The order matters: the server gives the policy its address, the bridge must exist before events
// and services are connected, and the context and window before the view. The configuration is
// copied because serve_page and create_view read it later.
std::expected<void, std::string> Application::build(ShellParts& parts, const ShellConfig& config) {
    config_ = config;
    origin_ = page_origin(config);

    auto files = FileServer::start();
    if (!files) return std::unexpected("local-file server: " + files.error());
    files_ = std::move(*files);
    csp_ = shell::content_security_policy(files_->origin());

    context_ = std::make_unique<AppContext>();
    bridge_ = std::make_unique<Bridge>(
        *this, parts.find_service<DialogService>(), parts.find_service<OpenerService>(),
        parts.find_service<FileTransferService>(), parts.find_service<PreferencesService>());
    // Set before parts.setup and parts.commands receive the context, so they can already reach the
    // page's events through it.
    context_->events = bridge_.get();
    // Silent unless GLib's own G_MESSAGES_DEBUG names "zafro" (bench/shell-startup.sh does).
    bridge_->on_ready([] { g_debug("page ready"); });
    // Only stored here: web_context_ does not exist yet, but it does by the time a page can send a
    // request.
    bridge_->on_export([this] { forget_decoded_resources(); });
    deliver_opened_file(parts.opened_file, *bridge_);

    // Ephemeral: nothing the page does is kept on disk.
    web_context_ = webkit_web_context_new_ephemeral();
    if (web_context_ == nullptr) return std::unexpected(std::string("cannot create the web view's context"));
    // Registered before any view loads the scheme. The context keeps this as a plain pointer with
    // no destroy callback, so the Application must live as long as requests can come.
    webkit_web_context_register_uri_scheme(web_context_, config.page_scheme.c_str(), &Application::serve_page,
                                           this, nullptr);
    // One page, loaded once: no cache of dead resources, so a result let go is freed with the clear at the
    // next export (with either alone, the web process soon kept a decoded APNG result more).
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    // Secure and CORS-enabled, or ES modules from our own origin do not load.
    webkit_security_manager_register_uri_scheme_as_secure(security, config.page_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config.page_scheme.c_str());

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    if (window_ == nullptr) return std::unexpected(std::string("cannot create the main window"));
    gtk_window_set_title(window_, config.window.title.c_str());
    gtk_window_set_role(window_, config.window.label.c_str());
    gtk_window_set_default_size(window_, config.window.width, config.window.height);
    GdkGeometry geometry{};
    geometry.min_width = config.window.min_width;
    geometry.min_height = config.window.min_height;
    // Only the minimum-size flag is given, so the other fields of geometry are ignored and the
    // window may grow freely.
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window_, config.window.resizable);
    gtk_window_set_position(window_, config.window.centred ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
    set_application_icon(window_);
    g_set_prgname(config.identity.package_name.c_str());
    g_set_application_name(config.identity.product_name.c_str());
    // Closing the only window ends the program.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    // Services receive the window before the page can load or any command is registered.
    for (const auto& service : parts.services) service->attach_window(window_);

    // No view is made in this mode: the automation session asks for one later, and a view can be
    // marked as controlled only when it is constructed.
    if (config.automation) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(&Application::on_automation_started),
                         this);
        gtk_widget_show_all(GTK_WIDGET(window_));
    } else {
        if (create_view(false) == nullptr) return std::unexpected(std::string("cannot create the web view"));
    }

    // The load may have begun by now, but messages from the page arrive through the main loop,
    // which build does not run. The commands are therefore in the table before the first request
    // is handled.
    if (parts.setup) parts.setup(*context_);
    if (parts.commands) parts.commands(*context_, bridge_->commands());
    return {};
}

// The script leaves at once in a subframe, where the bridge already exists, or where the message
// handler is absent. onEvent stays writable, as the page sets it for event_script to call; the
// properties defined with only a value are read-only. With the tag "k3f9" the first request is
// "k3f9-1"; settling it removes it from the map, so a second answer with that id does nothing. A
// failure in postMessage rejects the promise instead of leaving it waiting.
std::string Application::bridge_script() const {
    // post() resolves with the result's JSON text and rejects with an Error carrying the error text
    // unchanged. The answer comes back as a script that calls settle() with the request's id: nothing of
    // JavaScriptCore crosses to the shell. Ids carry a tag of this document's own, so an answer meant for
    // a page that has since been replaced settles nothing here.
    return "(function(){'use strict';"
           "if(window.top!==window||window.__zafro)return;"
           "var handler=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers." +
           std::string(handler_name) +
           ";if(!handler)return;"
           "var send=handler.postMessage.bind(handler);"
           "var tag=Math.random().toString(36).slice(2),next=0,waiting=new Map();"
           "var bridge={onEvent:null};"
           "Object.defineProperties(bridge,{"
           "post:{value:function(message){return new Promise(function(resolve,reject){"
           "var id=tag+'-'+(++next);waiting.set(id,{resolve:resolve,reject:reject});"
           "try{send(JSON.stringify({id:id,message:String(message)}));}"
           "catch(e){waiting.delete(id);reject(new "
           "Error(e&&e.message!==undefined?e.message:String(e)));}});}},"
           "settle:{value:function(id,ok,text){var p=waiting.get(id);if(!p)return;waiting.delete(id);"
           "if(ok)p.resolve(text);else p.reject(new Error(text));}},"
           "fileBase:{value:" +
           js_string(files_->base()) +
           "},"
           "platform:{value:'linux'}});"
           "Object.defineProperty(window,'__zafro',{value:bridge,enumerable:false});"
           "})();";
}

// Makes the view once and returns the same one on later calls, so an automation session that asks
// twice gets no second page.
WebKitWebView* Application::create_view(bool controlled_by_automation) {
    if (view_) return view_;
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string script = bridge_script();
    const std::string allowed = origin_ + "/*";
    const gchar* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // Connected before the handler is registered, so that no message can arrive with nobody
    // listening.
    g_signal_connect(content, (std::string("script-message-received::") + handler_name).c_str(),
                     G_CALLBACK(&Application::on_message), this);
    webkit_user_content_manager_register_script_message_handler(content, handler_name);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Lets the page start playback from script, without a click first.
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);

    // The context, the content manager and the automation flag can only be given at construction,
    // hence g_object_new with properties rather than setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content, "settings",
        settings, "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
    // The view holds its own references. Ours are dropped before the null test, so a failed
    // construction does not leak them.
    g_object_unref(settings);
    g_object_unref(content);
    if (view_ == nullptr) return nullptr;

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Application::on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&Application::on_load_changed), this);
    // No second window, whatever the page asks.
    g_signal_connect(view_, "create", G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                         return static_cast<GtkWidget*>(nullptr);
                     }),
                     nullptr);
    // When the web process dies the page is loaded again. That commits a new document, so answers
    // to the lost one are dropped and events wait for the next "ready".
    g_signal_connect(view_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
                         webkit_web_view_reload(view);
                     }),
                     nullptr);
    deliver_file_drops(view_, *bridge_);

    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    gtk_widget_grab_focus(GTK_WIDGET(view_));
    // Loaded last, once the signals are connected, so that on_load_changed also sees the first
    // document.
    webkit_web_view_load_uri(view_, page_url(config_).c_str());
    return view_;
}

// g_idle_add_full may be called from any thread, and sources of equal priority run in the order
// they were added. The default priority keeps the work from waiting behind redraws, as idle
// priority would. The destroy callback deletes the function after its single run, or unrun if the
// source is removed first.
void Application::post_to_ui(std::function<void()> work) {
    auto* job = new std::function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto* job = static_cast<std::function<void()>*>(data);
            (*job)();
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Without a view the script is dropped. No callback is given, so neither its result nor an error
// in it is reported.
void Application::run_in_page(const std::string& script) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Application::serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<Application*>(data);
    GError* error = nullptr;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, &error);
    g_clear_error(&error);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    std::string path = uri ? g_uri_get_path(uri) : "";
    // Compared before uri is released, because host points into it; path is already a copy.
    const bool ours = host != nullptr && self->config_.page_host == host;
    if (uri) g_uri_unref(uri);
    if (path.empty() || path == "/") path = "/" + self->config_.window.page;

    const EmbeddedFile* file = ours ? find_file(page_files(), path) : nullptr;
    if (file == nullptr)
        return answer(request, 404, "Not Found", "Not Found", "text/plain; charset=utf-8", nullptr);
    // Unpacked anew for each request; nothing is kept here between two of them.
    auto bytes = unpack(*file);
    if (!bytes)
        return answer(request, 500, "Internal Server Error", bytes.error(), "text/plain; charset=utf-8",
                      nullptr);
    const std::string type(page_mime_type(path));
    // The policy is sent with HTML only, as it governs the document and, through it, what that
    // document loads.
    const bool document = type.starts_with("text/html");
    answer(request, 200, "OK", std::move(*bytes), type, document ? &self->csp_ : nullptr);
}

void Application::forget_decoded_resources() {
    // Each result has a URL of its own; without this the web process keeps every decoded result it showed.
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(web_context_);
    // A time span of 0 means entries of every age. The clear is asynchronous and nothing waits for
    // it, so the counter below tells how many were asked for, not how many have finished.
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr,
                                      nullptr);
    ++memory_cache_clears_;
}

void Application::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Application*>(data);
    // The content manager belongs to the main window's view alone; the sender must be our own document.
    // Anything else is dropped unanswered: a foreign page has no settle() to answer.
    const char* uri = self->view_ ? webkit_web_view_get_uri(self->view_) : nullptr;
    JSCValue* value = webkit_javascript_result_get_js_value(result);  // the result's own, not ours
    if (uri == nullptr || !is_own_page(uri, self->origin_) || !jsc_value_is_string(value)) return;
    // The value is read here and let go with the signal; the answer is text run in the page.
    gchar* text = jsc_value_to_string(value);
    auto request = parse_page_request(text ? text : "");
    g_free(text);
    // Dropped without an answer: there is no id to settle.
    if (!request) return;
    // Copied now, since document_ may move on before the answer comes: a call from document 1
    // answered after a reload finds 2 and is dropped.
    const std::uint64_t document = self->document_;
    // Passing true rests on the origin test above; the bridge does not check the sender again.
    self->bridge_->handle(request->message, true,
                          [self, document, id = std::move(request->id)](Outcome outcome) {
                              // A reload meanwhile: the call belonged to a page that is gone.
                              if (document != self->document_) return;
                              self->run_in_page(settle_script(id, outcome));
                          });
}

// TRUE says the decision was made here, FALSE leaves it to WebKit's default. A navigation away
// from our origin is ignored, so the current page simply stays; a reload of our own passes.
gboolean Application::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer data) {
    auto* self = static_cast<Application*>(data);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (uri != nullptr && is_own_page(uri, self->origin_))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            // Nothing is ever downloaded.
            if (!webkit_response_policy_decision_is_mime_type_supported(
                    WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

void Application::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Committed is when the new document takes the old one's place. Acting when the load starts
    // would cut off a page that is still shown, and that stays if the load fails.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<Application*>(data);
    ++self->document_;
    self->bridge_->document_changed();
}

void Application::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Application*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.identity.package_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // The session waits for this signal to return a view. As build made none in this mode, the
    // first call creates the window's only view and loads the page.
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                         return static_cast<Application*>(data)->create_view(true);
                     }),
                     self);
}

}  // namespace zafro::shell::gtk
