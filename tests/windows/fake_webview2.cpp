// C interfaces of the SDK's header: each fake fills only the vtable entries the shell calls; any other
// entry is null and a call to it fails the test loudly.
#define CINTERFACE
#define COBJMACROS
#include "fake_webview2.hpp"

#include <WebView2.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>
#include <utility>

#include "platform/windows_text.hpp"

namespace zafro::tests::fake_webview2 {
namespace {

using platform::utf8_from_wide;
using platform::wide_from_utf8;

// Getters hand strings out through this, because a COM caller frees what it receives with
// CoTaskMemFree and so the memory must come from CoTaskMemAlloc. The extra element holds the
// terminator: "ab" takes three wchar_t, six bytes on Windows.
LPWSTR co_string(const std::wstring& text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    return copy;
}
LPWSTR co_string(const std::string& text) {
    return co_string(wide_from_utf8(text));
}

// Every fake object: its vtable first, as COM wants, then the IIDs it answers. Fakes live until reset().
struct Object {
    // Must stay the first member, and Object must have no virtual functions: a compiler-made table
    // pointer would move this one away from offset zero, where COM callers look for it.
    const void* vtable = nullptr;
    std::vector<const IID*> iids;
};
// Owns the fakes. shared_ptr<void> remembers the deleter of the type make() built, so clearing the
// list runs the right destructor although Object has no virtual one.
std::vector<std::shared_ptr<void>>& objects() {
    static std::vector<std::shared_ptr<void>> all;
    return all;
}
// Builds a fake of type T and registers it with objects(). The returned pointer is not an owner:
// it is good until reset() clears the list, whatever AddRef and Release calls happen in between.
template <class T>
T* make(const void* vtable, std::vector<const IID*> iids) {
    auto object = std::make_shared<T>();
    object->vtable = vtable;
    object->iids = std::move(iids);
    objects().push_back(object);
    return object.get();
}

// Answers with the same pointer for IUnknown and for each listed IID. One table can serve several
// versions of an interface because a later version begins with the entries of the earlier ones. An
// IID left out of the list gives E_NOINTERFACE and a null result.
HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** out) {
    auto* object = static_cast<Object*>(self);
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown)) return *out = self, S_OK;
    for (const IID* answered : object->iids)
        if (IsEqualIID(iid, *answered)) return *out = self, S_OK;
    return E_NOINTERFACE;
}
// No count is kept: AddRef and Release return fixed non-zero numbers, and a fake is destroyed only
// when objects() lets go of it. The handlers that the shell passes in are different, their
// references are really taken and released.
ULONG STDMETHODCALLTYPE add_ref(void*) {
    return 2;
}
ULONG STDMETHODCALLTYPE release(void*) {
    return 1;
}
// Fills the three IUnknown entries of any table. The casts are needed because each C interface
// declares these entries with its own type of self pointer, while query, add_ref and release take
// void*.
template <class Vtbl>
void unknown(Vtbl& v) {
    v.QueryInterface = reinterpret_cast<decltype(v.QueryInterface)>(&query);
    v.AddRef = reinterpret_cast<decltype(v.AddRef)>(&add_ref);
    v.Release = reinterpret_cast<decltype(v.Release)>(&release);
}
// The vtable pointer is the object's first member, so the interface pointer is the object's address.
template <class T, class Interface>
T* self_of(Interface* pointer) {
    // The downcast is unchecked: T has to be the type that make() created with this table, so each
    // table's functions must name their own struct.
    return static_cast<T*>(reinterpret_cast<Object*>(pointer));
}
template <class Interface, class T>
Interface* as(T* object) {
    // Steps through Object first, so the address handed out is that of the base part, where the
    // table pointer lies. self_of() goes the same way back.
    return reinterpret_cast<Interface*>(static_cast<Object*>(object));
}

// The state shared by the fakes and the test-facing functions. The fake objects themselves hold
// little, so two controllers or two settings objects made in one test write to the same record.
struct State {
    Recorded recorded;
    // Set by reset(). When it is a failure it wins over one registered for Step::environment, see
    // complete_environment().
    HRESULT environment_result = S_OK;
    std::map<Step, HRESULT> failures;
    std::wstring version = L"120.0.2210.91";
    // The one script completion still waiting for its timer, or null. It holds a reference taken
    // in AddScriptToExecuteOnDocumentCreated and given back by whoever takes the pointer out.
    ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* script_done = nullptr;
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environment_done = nullptr;
    // Each of these lists holds one reference per entry, taken by keep() and released when the
    // next controller is created.
    std::vector<ICoreWebView2WebMessageReceivedEventHandler*> on_message;
    std::vector<ICoreWebView2NavigationStartingEventHandler*> on_navigation;
    std::vector<ICoreWebView2NewWindowRequestedEventHandler*> on_new_window;
    std::vector<ICoreWebView2ContentLoadingEventHandler*> on_content;
    std::vector<ICoreWebView2WebResourceRequestedEventHandler*> on_resource;
    std::vector<ICoreWebView2DownloadStartingEventHandler*> on_download;
    std::vector<ICoreWebView2ProcessFailedEventHandler*> on_process_failed;
    std::vector<ICoreWebView2ContextMenuRequestedEventHandler*> on_context_menu;
    // The view of the latest controller, null until one has been created. It does not own:
    // objects() does.
    void* web_view = nullptr;
};
State& state() {
    static State current;
    return current;
}

// The result registered for a step with fail_at(), or S_OK when there is none. Callers test it
// with FAILED, so a registered success code changes nothing.
HRESULT failure(Step step) {
    const auto found = state().failures.find(step);
    return found == state().failures.end() ? S_OK : found->second;
}

// The runtime completes the script's addition later, from the message loop.
void CALLBACK complete_script(HWND, UINT, UINT_PTR timer, DWORD) {
    // SetTimer repeats until it is killed. Killing it first also keeps it from firing again if the
    // handler below runs a message loop of its own.
    KillTimer(nullptr, timer);
    // The handler is taken out before it is invoked, so a script added from inside it is stored as
    // a new pending one and not overwritten afterwards. Null means that there is nothing left to
    // do: two scripts added in a row start two timers, but the first to fire takes the only
    // handler.
    auto* done = std::exchange(state().script_done, nullptr);
    if (done == nullptr) return;
    const HRESULT result = failure(Step::script);
    // Set before Invoke, because the handler may navigate at once and Navigate would otherwise
    // record that as navigated_early.
    state().recorded.script_completed = SUCCEEDED(result);
    done->lpVtbl->Invoke(done, result, SUCCEEDED(result) ? L"script-1" : nullptr);
    // Gives back the reference taken when the script was added.
    done->lpVtbl->Release(done);
}

// --- the web view --------------------------------------------------------------------------------------

struct Settings : Object {};
// The table is built once, during static initialisation, from lambdas without captures, which
// convert to plain function pointers. Whatever they need to remember therefore goes to state() or
// into the object behind self.
const ICoreWebView2Settings3Vtbl settings_vtable = [] {
    ICoreWebView2Settings3Vtbl v{};
    unknown(v);
    v.put_AreDevToolsEnabled = [](ICoreWebView2Settings3*, BOOL on) {
        return state().recorded.dev_tools = on, S_OK;
    };
    v.put_IsZoomControlEnabled = [](ICoreWebView2Settings3*, BOOL on) {
        return state().recorded.zoom_control = on, S_OK;
    };
    v.put_AreDefaultContextMenusEnabled = [](ICoreWebView2Settings3*, BOOL on) {
        return state().recorded.context_menus = on, S_OK;
    };
    // Accepted but not recorded, so a test cannot see what the shell chose for this setting or the
    // next one.
    v.put_IsStatusBarEnabled = [](ICoreWebView2Settings3*, BOOL) { return S_OK; };
    v.put_IsWebMessageEnabled = [](ICoreWebView2Settings3*, BOOL) { return S_OK; };
    v.put_AreBrowserAcceleratorKeysEnabled = [](ICoreWebView2Settings3*, BOOL on) {
        return state().recorded.accelerator_keys = on, S_OK;
    };
    return v;
}();

// Common body of the add_ event entries. The token is the handler's position counted from one, so
// the first handler of a list gets 1. Each list counts for itself, and handlers of different
// events can hold equal tokens.
template <class Handler>
HRESULT keep(std::vector<Handler*>& list, Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    handler->lpVtbl->AddRef(handler);
    list.push_back(handler);
    token->value = static_cast<INT64>(list.size());
    return S_OK;
}

struct WebView : Object {};
const ICoreWebView2_11Vtbl web_view_vtable = [] {
    ICoreWebView2_11Vtbl v{};
    unknown(v);
    // Makes a new settings object on each call. That does no harm to what is recorded, as the
    // setters write to the shared record and not to the object.
    v.get_Settings = [](ICoreWebView2_11*, ICoreWebView2Settings** out) {
        *out = as<ICoreWebView2Settings>(make<Settings>(
            &settings_vtable,
            {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3}));
        return S_OK;
    };
    v.add_WebMessageReceived = [](ICoreWebView2_11*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                  EventRegistrationToken* t) { return keep(state().on_message, h, t); };
    v.add_NavigationStarting = [](ICoreWebView2_11*, ICoreWebView2NavigationStartingEventHandler* h,
                                  EventRegistrationToken* t) { return keep(state().on_navigation, h, t); };
    v.add_NewWindowRequested = [](ICoreWebView2_11*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                  EventRegistrationToken* t) { return keep(state().on_new_window, h, t); };
    v.add_ContentLoading = [](ICoreWebView2_11*, ICoreWebView2ContentLoadingEventHandler* h,
                              EventRegistrationToken* t) { return keep(state().on_content, h, t); };
    v.add_WebResourceRequested = [](ICoreWebView2_11*, ICoreWebView2WebResourceRequestedEventHandler* h,
                                    EventRegistrationToken* t) { return keep(state().on_resource, h, t); };
    v.add_DownloadStarting = [](ICoreWebView2_11*, ICoreWebView2DownloadStartingEventHandler* h,
                                EventRegistrationToken* t) { return keep(state().on_download, h, t); };
    v.add_ProcessFailed = [](ICoreWebView2_11*, ICoreWebView2ProcessFailedEventHandler* h,
                             EventRegistrationToken* t) { return keep(state().on_process_failed, h, t); };
    v.add_ContextMenuRequested = [](ICoreWebView2_11*, ICoreWebView2ContextMenuRequestedEventHandler* h,
                                    EventRegistrationToken* t) {
        return keep(state().on_context_menu, h, t);
    };
    // Only counted: no navigation is recorded and no event is raised, so a test that wants the
    // events after a reload has to send them itself.
    v.Reload = [](ICoreWebView2_11*) { return ++state().recorded.reloads, S_OK; };
    v.AddWebResourceRequestedFilter = [](ICoreWebView2_11*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
        state().recorded.filters.push_back(utf8_from_wide(uri));
        return S_OK;
    };
    v.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2_11* self, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* h) {
            // Recorded even without a handler. In that case no timer is started, script_completed
            // stays as it was, and a later Navigate can still count as early.
            state().recorded.document_scripts.push_back(utf8_from_wide(script));
            (void)self;
            if (h == nullptr) return S_OK;
            // The reference is taken before the earlier handler is released, so passing the same
            // handler twice cannot destroy it in between. The earlier handler is released without
            // being invoked: only the newest pending one completes.
            h->lpVtbl->AddRef(h);
            if (auto* earlier = std::exchange(state().script_done, h)) earlier->lpVtbl->Release(earlier);
            // A delay of zero still waits for the message loop, so the handler cannot run before
            // this call has returned.
            SetTimer(nullptr, 0, 0, &complete_script);
            return S_OK;
        };
    // Unlike the document script, this completes inside the call, with the JSON text null as its
    // result. No reference is needed since the handler is not kept.
    v.ExecuteScript = [](ICoreWebView2_11*, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* h) {
        state().recorded.executed.push_back(utf8_from_wide(script));
        if (h) h->lpVtbl->Invoke(h, S_OK, L"null");
        return S_OK;
    };
    // The early flag is set before the injected failure is looked at, so a refused navigation
    // still shows a wrong order of calls. Only an accepted one enters navigations.
    v.Navigate = [](ICoreWebView2_11*, LPCWSTR uri) {
        if (!state().recorded.script_completed) state().recorded.navigated_early = true;
        if (FAILED(failure(Step::navigate))) return failure(Step::navigate);
        state().recorded.navigations.push_back(utf8_from_wide(uri));
        return S_OK;
    };
    v.PostWebMessageAsJson = [](ICoreWebView2_11*, LPCWSTR json) {
        state().recorded.posted.push_back(utf8_from_wide(json));
        return S_OK;
    };
    return v;
}();

struct Controller : Object {};
const ICoreWebView2Controller2Vtbl controller_vtable = [] {
    ICoreWebView2Controller2Vtbl v{};
    unknown(v);
    v.put_IsVisible = [](ICoreWebView2Controller2*, BOOL on) { return state().recorded.visible = on, S_OK; };
    // Keeps the size and drops the position: left 10 and right 810 give a width of 800.
    v.put_Bounds = [](ICoreWebView2Controller2*, RECT bounds) {
        state().recorded.width = bounds.right - bounds.left;
        state().recorded.height = bounds.bottom - bounds.top;
        return S_OK;
    };
    // Hands out whichever view is current in the shared state, not one tied to this controller. It
    // is set before the controller is delivered, so the completion handler can ask for it straight
    // away.
    v.get_CoreWebView2 = [](ICoreWebView2Controller2*, ICoreWebView2** out) {
        *out = static_cast<ICoreWebView2*>(state().web_view);
        return S_OK;
    };
    v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller2*) { return S_OK; };
    v.MoveFocus = [](ICoreWebView2Controller2*, COREWEBVIEW2_MOVE_FOCUS_REASON) {
        return ++state().recorded.focus_moves, S_OK;
    };
    v.Close = [](ICoreWebView2Controller2*) { return ++state().recorded.closes, S_OK; };
    v.put_DefaultBackgroundColor = [](ICoreWebView2Controller2*, COREWEBVIEW2_COLOR color) {
        // Packed as 0xAARRGGBB: A 255 with R, G and B 32 gives 0xFF202020. The channels are bytes
        // and would be promoted to int, so they are made unsigned before the shift, as 255 shifted
        // by 24 does not fit a signed int.
        state().recorded.background =
            (unsigned{color.A} << 24) | (unsigned{color.R} << 16) | (unsigned{color.G} << 8) | color.B;
        return S_OK;
    };
    return v;
}();

// --- the environment ------------------------------------------------------------------------------------

struct Created : Object {
    Response response;
};
const ICoreWebView2WebResourceResponseVtbl response_vtable = [] {
    ICoreWebView2WebResourceResponseVtbl v{};
    unknown(v);
    return v;
}();

// Reads from the stream's current position and does not rewind it. The end may come as S_FALSE,
// which counts as success, so it is the zero byte count that ends the loop. A failed read ends it
// too and keeps the bytes gathered so far.
std::string read_all(IStream* stream) {
    std::string bytes;
    if (stream == nullptr) return bytes;
    char chunk[4096];
    ULONG read = 0;
    while (SUCCEEDED(stream->lpVtbl->Read(stream, chunk, sizeof chunk, &read)) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

const ICoreWebView2EnvironmentVtbl environment_vtable = [] {
    ICoreWebView2EnvironmentVtbl v{};
    unknown(v);
    v.CreateCoreWebView2Controller = [](ICoreWebView2Environment*, HWND,
                                        ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
        // Set for a refused attempt as well, whereas controllers counts only those that were
        // really made.
        state().recorded.controller_created = true;
        // Both outcomes are delivered inside this call, without a timer. A refusal reaches the
        // handler as its result with a null controller, and the handlers and view of an earlier
        // controller stay in place.
        if (FAILED(failure(Step::controller)))
            return h->lpVtbl->Invoke(h, failure(Step::controller), nullptr);
        auto* controller = make<Controller>(&controller_vtable,
                                            {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2});
        ++state().recorded.controllers;
        // A new web view: the old one's handlers are gone with it.
        const auto drop = [](auto& list) {
            // Balances the AddRef made in keep().
            for (auto* h : list) h->lpVtbl->Release(h);
            list.clear();
        };
        State& s = state();
        // The lists must be emptied before the completion handler runs below: that is where the
        // shell can subscribe to the new view, and dropping later would throw those subscriptions
        // away.
        drop(s.on_message), drop(s.on_navigation), drop(s.on_new_window), drop(s.on_content);
        drop(s.on_resource), drop(s.on_download), drop(s.on_process_failed), drop(s.on_context_menu);
        // One ICoreWebView2_11 table answers for the versions listed here. Asking for another one,
        // such as ICoreWebView2_5, gives E_NOINTERFACE.
        state().web_view = as<ICoreWebView2>(
            make<WebView>(&web_view_vtable, {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                             &IID_ICoreWebView2_4, &IID_ICoreWebView2_11}));
        return h->lpVtbl->Invoke(h, S_OK, as<ICoreWebView2Controller>(controller));
    };
    v.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                     LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
        auto* created = make<Created>(&response_vtable, {&IID_ICoreWebView2WebResourceResponse});
        created->response.status = status;
        created->response.reason = utf8_from_wide(reason);
        const std::string lines = utf8_from_wide(headers);
        std::size_t at = 0;
        // Splits the header block into pairs at the first ": " of each line, and skips a line that
        // has none. With "A: 1\r\nB: 2" the first line ends at 4 and the next starts at 6. No line
        // break follows, so the end becomes 10, and 12 ends the loop.
        while (at < lines.size()) {
            auto end = lines.find("\r\n", at);
            if (end == std::string::npos) end = lines.size();
            const std::string line = lines.substr(at, end - at);
            if (const auto colon = line.find(": "); colon != std::string::npos)
                created->response.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
            at = end + 2;
        }
        // The web view reads bodies on threads of its own: only an agile stream may be handed to it.
        IUnknown* agile = nullptr;
        // Either interface is accepted as a sign of agility. The second query runs only when the
        // first fails, so there is at most one reference to release.
        const bool is_agile =
            content != nullptr && (SUCCEEDED(content->lpVtbl->QueryInterface(
                                       content, IID_IAgileObject, reinterpret_cast<void**>(&agile))) ||
                                   SUCCEEDED(content->lpVtbl->QueryInterface(
                                       content, IID_IMarshal, reinterpret_cast<void**>(&agile))));
        if (agile) agile->lpVtbl->Release(agile);
        // One entry per response, in order of creation, and false when there was no body at all.
        state().recorded.agile_bodies.push_back(is_agile);
        // Read now, as the web view would: the stream must give what the headers say.
        created->response.body = read_all(content);
        *out = as<ICoreWebView2WebResourceResponse>(created);
        return S_OK;
    };
    return v;
}();

// Works like complete_script(): stop the timer, take the handler out, invoke it, release it. A
// handler that asks for another environment from inside Invoke thus leaves its new request intact.
void CALLBACK complete_environment(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto* done = std::exchange(state().environment_done, nullptr);
    if (done == nullptr) return;
    const HRESULT result =
        FAILED(state().environment_result) ? state().environment_result : failure(Step::environment);
    if (FAILED(result)) {
        done->lpVtbl->Invoke(done, result, nullptr);
    } else {
        // A plain Object is enough, since the environment's entries work on the shared state.
        auto* environment = make<Object>(&environment_vtable, {&IID_ICoreWebView2Environment});
        done->lpVtbl->Invoke(done, S_OK, as<ICoreWebView2Environment>(environment));
    }
    done->lpVtbl->Release(done);
}

// --- event arguments ------------------------------------------------------------------------------------

struct File : Object {
    std::string path;
};
const ICoreWebView2FileVtbl file_vtable = [] {
    ICoreWebView2FileVtbl v{};
    unknown(v);
    // Each call allocates a new string which the caller has to free. The path is held as UTF-8 and
    // widened on the way out.
    v.get_Path = [](ICoreWebView2File* self, LPWSTR* out) {
        *out = co_string(self_of<File>(self)->path);
        return S_OK;
    };
    return v;
}();

struct Collection : Object {
    std::vector<File*> files;
};
const ICoreWebView2ObjectCollectionViewVtbl collection_vtable = [] {
    ICoreWebView2ObjectCollectionViewVtbl v{};
    unknown(v);
    v.get_Count = [](ICoreWebView2ObjectCollectionView* self, UINT32* count) {
        *count = static_cast<UINT32>(self_of<Collection>(self)->files.size());
        return S_OK;
    };
    v.GetValueAtIndex = [](ICoreWebView2ObjectCollectionView* self, UINT32 index, IUnknown** out) {
        auto& files = self_of<Collection>(self)->files;
        // Valid indexes run from 0 to one below the count. With two files index 2 is refused, and
        // the out pointer is left untouched.
        if (index >= files.size()) return E_INVALIDARG;
        *out = as<IUnknown>(files[index]);
        return S_OK;
    };
    return v;
}();

struct Message : Object {
    std::string source;
    std::string json;
    // Set by page_message() for each message, so a message without files has a collection with a
    // count of 0, not a null one.
    Collection* files = nullptr;
};
const ICoreWebView2WebMessageReceivedEventArgs2Vtbl message_vtable = [] {
    ICoreWebView2WebMessageReceivedEventArgs2Vtbl v{};
    unknown(v);
    v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs2* self, LPWSTR* out) {
        *out = co_string(self_of<Message>(self)->source);
        return S_OK;
    };
    v.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs2* self, LPWSTR* out) {
        *out = co_string(self_of<Message>(self)->json);
        return S_OK;
    };
    // Refuses whatever the message holds, as the runtime does for a message that is not a plain
    // string. The shell has to read the JSON form.
    v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs2*, LPWSTR* out) {
        *out = nullptr;
        return E_INVALIDARG;
    };
    v.get_AdditionalObjects = [](ICoreWebView2WebMessageReceivedEventArgs2* self,
                                 ICoreWebView2ObjectCollectionView** out) {
        *out = as<ICoreWebView2ObjectCollectionView>(self_of<Message>(self)->files);
        return S_OK;
    };
    return v;
}();

struct Navigation : Object {
    std::string uri;
    // Starts as not cancelled. All handlers of one event get the same object, so the last one to
    // write decides.
    BOOL cancel = FALSE;
};
const ICoreWebView2NavigationStartingEventArgsVtbl navigation_vtable = [] {
    ICoreWebView2NavigationStartingEventArgsVtbl v{};
    unknown(v);
    v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
        *out = co_string(self_of<Navigation>(self)->uri);
        return S_OK;
    };
    v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
        self_of<Navigation>(self)->cancel = cancel;
        return S_OK;
    };
    v.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) {
        *cancel = self_of<Navigation>(self)->cancel;
        return S_OK;
    };
    return v;
}();

struct NewWindow : Object {
    std::string uri;
    BOOL handled = FALSE;
};
const ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_vtable = [] {
    ICoreWebView2NewWindowRequestedEventArgsVtbl v{};
    unknown(v);
    v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) {
        *out = co_string(self_of<NewWindow>(self)->uri);
        return S_OK;
    };
    v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
        self_of<NewWindow>(self)->handled = handled;
        return S_OK;
    };
    return v;
}();

struct Download : Object {
    BOOL cancel = FALSE;
};
const ICoreWebView2DownloadStartingEventArgsVtbl download_vtable = [] {
    ICoreWebView2DownloadStartingEventArgsVtbl v{};
    unknown(v);
    v.put_Cancel = [](ICoreWebView2DownloadStartingEventArgs* self, BOOL cancel) {
        self_of<Download>(self)->cancel = cancel;
        return S_OK;
    };
    return v;
}();

struct Failed : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
const ICoreWebView2ProcessFailedEventArgsVtbl failure_vtable = [] {
    ICoreWebView2ProcessFailedEventArgsVtbl v{};
    unknown(v);
    v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                 COREWEBVIEW2_PROCESS_FAILED_KIND* kind) {
        *kind = self_of<Failed>(self)->kind;
        return S_OK;
    };
    return v;
}();

// Carries no data: handlers can learn only that the event happened.
const ICoreWebView2ContentLoadingEventArgsVtbl content_vtable = [] {
    ICoreWebView2ContentLoadingEventArgsVtbl v{};
    unknown(v);
    return v;
}();

struct Headers : Object {
    std::map<std::wstring, std::wstring> values;
};
const ICoreWebView2HttpRequestHeadersVtbl headers_vtable = [] {
    ICoreWebView2HttpRequestHeadersVtbl v{};
    unknown(v);
    // Names are compared exactly, including case, and request() stores its header as "Range".
    v.Contains = [](ICoreWebView2HttpRequestHeaders* self, LPCWSTR name, BOOL* found) {
        *found = self_of<Headers>(self)->values.contains(name);
        return S_OK;
    };
    v.GetHeader = [](ICoreWebView2HttpRequestHeaders* self, LPCWSTR name, LPWSTR* out) {
        auto& values = self_of<Headers>(self)->values;
        const auto found = values.find(name);
        // A missing header is an error result and leaves the out pointer untouched, it is not an
        // empty string.
        if (found == values.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        *out = co_string(found->second);
        return S_OK;
    };
    return v;
}();

struct Request : Object {
    std::string uri;
    std::string method;
    Headers* headers = nullptr;
};
const ICoreWebView2WebResourceRequestVtbl request_vtable = [] {
    ICoreWebView2WebResourceRequestVtbl v{};
    unknown(v);
    v.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
        *out = co_string(self_of<Request>(self)->uri);
        return S_OK;
    };
    v.get_Method = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
        *out = co_string(self_of<Request>(self)->method);
        return S_OK;
    };
    v.get_Headers = [](ICoreWebView2WebResourceRequest* self, ICoreWebView2HttpRequestHeaders** out) {
        *out = as<ICoreWebView2HttpRequestHeaders>(self_of<Request>(self)->headers);
        return S_OK;
    };
    return v;
}();

struct Requested : Object {
    Request* request = nullptr;
    // Stays null when no handler answers, which request() reports as nullopt.
    Created* response = nullptr;
};
const ICoreWebView2WebResourceRequestedEventArgsVtbl requested_vtable = [] {
    ICoreWebView2WebResourceRequestedEventArgsVtbl v{};
    unknown(v);
    v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                       ICoreWebView2WebResourceRequest** out) {
        *out = as<ICoreWebView2WebResourceRequest>(self_of<Requested>(self)->request);
        return S_OK;
    };
    v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                        ICoreWebView2WebResourceResponse* r) {
        // The response must come from this fake's CreateWebResourceResponse, since the cast to
        // Created is unchecked. Passing null withdraws an earlier answer. No reference is taken
        // because objects() keeps it alive until reset().
        self_of<Requested>(self)->response = r ? self_of<Created>(r) : nullptr;
        return S_OK;
    };
    // Reports each request as media, whatever its address.
    v.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT* c) {
        *c = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA;
        return S_OK;
    };
    return v;
}();

ICoreWebView2* view() {
    return static_cast<ICoreWebView2*>(state().web_view);
}

}  // namespace

// Exact comparison of names. If a header was given twice, the first one is returned.
std::optional<std::string> Response::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return std::nullopt;
}

void reset(long environment_result) {
    // Has to come before the state is replaced: State holds plain pointers, and overwriting this
    // one would lose the reference. A timer that is still pending later finds no handler and only
    // stops itself.
    if (auto* pending = std::exchange(state().script_done, nullptr)) pending->lpVtbl->Release(pending);
    state() = State{};
    // Destroys the fakes, so interface pointers that the shell still holds are dead from here on.
    // Shut the shell down before calling reset().
    objects().clear();
    // Comes after the replacement above, which would have put it back to S_OK.
    state().environment_result = environment_result;
}

// The reference stays valid across reset(), since the state is assigned in place, but what it
// shows starts afresh.
const Recorded& recorded() {
    return state().recorded;
}

// Stays in force for each later attempt at the step until reset(). A second call for the same step
// replaces the code, and S_OK lifts the failure.
void fail_at(Step step, long code) {
    state().failures[step] = code;
}

void set_version(const std::wstring& version) {
    state().version = version;
}

// The folder argument is ignored. An empty version stands for a machine without the runtime: the
// result is "file not found" and the string is null.
long available_version(const wchar_t*, wchar_t** version) {
    if (version == nullptr) return E_POINTER;
    *version = nullptr;
    if (state().version.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    *version = co_string(state().version);
    return S_OK;
}

// Dotted numbers compared part by part, as the loader does; anything after a space (a channel name) ignored.
long compare_versions(const wchar_t* first, const wchar_t* second, int* order) {
    if (first == nullptr || second == nullptr || order == nullptr) return E_INVALIDARG;
    const auto parts = [](const wchar_t* text) {
        std::vector<unsigned long> numbers;
        wchar_t* end = nullptr;
        // Steps over one dot after each number: "120.0.2210.91 beta" gives 120, 0, 2210 and 91 and
        // stops at the space.
        for (const wchar_t* at = text; *at && *at != L' '; at = *end == L'.' ? end + 1 : end) {
            numbers.push_back(std::wcstoul(at, &end, 10));
            // Where no digit is found wcstoul does not advance, and the loop would never end
            // without this. The 0 it returned has already been added, so "120.x" reads as 120, 0.
            if (end == at) break;
        }
        return numbers;
    };
    auto a = parts(first), b = parts(second);
    // Both lists are brought to the longer length with zeros, so that 120.0 equals 120.0.0.
    // Otherwise the shorter list would sort first. Comparing numbers also puts 1.2 below 1.10,
    // which comparing text would not.
    a.resize(std::max(a.size(), b.size()));
    b.resize(a.size());
    *order = a < b ? -1 : (b < a ? 1 : 0);
    return S_OK;
}

long create_environment(const wchar_t* user_data_folder, void* handler) {
    auto* done = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(handler);
    if (done == nullptr) return E_POINTER;
    // The folder and the attempt are recorded before any injected failure, so a test can count
    // refused attempts too.
    state().recorded.user_data_folder = user_data_folder ? user_data_folder : L"";
    ++state().recorded.environments;
    // Fails the call itself and never invokes the handler. Step::environment is the other case:
    // the call succeeds and the handler receives the failure later.
    if (FAILED(failure(Step::environment_call))) return failure(Step::environment_call);
    // The handler must outlive this call. complete_environment() releases the reference.
    done->lpVtbl->AddRef(done);
    state().environment_done = done;
    // Completed later, from the message loop, as the runtime does.
    SetTimer(nullptr, 0, 0, &complete_environment);
    return S_OK;
}

// Delivers a message to the subscribed handlers before it returns, so a test can check their
// effects straight away. With no handler subscribed nothing happens.
void page_message(const std::string& source, const std::string& json, const std::vector<std::string>& files) {
    auto* message = make<Message>(&message_vtable, {&IID_ICoreWebView2WebMessageReceivedEventArgs,
                                                    &IID_ICoreWebView2WebMessageReceivedEventArgs2});
    message->source = source;
    message->json = json;
    message->files = make<Collection>(&collection_vtable, {&IID_ICoreWebView2ObjectCollectionView});
    for (const auto& path : files) {
        auto* file = make<File>(&file_vtable, {&IID_ICoreWebView2File});
        file->path = path;
        message->files->files.push_back(file);
    }
    for (auto* h : state().on_message)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2WebMessageReceivedEventArgs>(message));
}

std::optional<Response> request(const std::string& uri, const std::string& method, const std::string& range) {
    auto* args = make<Requested>(&requested_vtable, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    args->request = make<Request>(&request_vtable, {&IID_ICoreWebView2WebResourceRequest});
    args->request->uri = uri;
    args->request->method = method;
    args->request->headers = make<Headers>(&headers_vtable, {&IID_ICoreWebView2HttpRequestHeaders});
    // An empty range means a request without the header, so Contains answers false, and not a
    // header with an empty value.
    if (!range.empty()) args->request->headers->values[L"Range"] = wide_from_utf8(range);
    for (auto* h : state().on_resource)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2WebResourceRequestedEventArgs>(args));
    if (args->response == nullptr) return std::nullopt;
    // Returned as a copy, which stays usable after reset() has destroyed the fakes.
    return args->response->response;
}

// False also when no handler is subscribed, so a true result proves that the shell cancelled it.
bool navigation_cancelled(const std::string& uri) {
    auto* args = make<Navigation>(&navigation_vtable, {&IID_ICoreWebView2NavigationStartingEventArgs});
    args->uri = uri;
    for (auto* h : state().on_navigation)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2NavigationStartingEventArgs>(args));
    return args->cancel != FALSE;
}

bool new_window_handled(const std::string& uri) {
    auto* args = make<NewWindow>(&new_window_vtable, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    args->uri = uri;
    for (auto* h : state().on_new_window)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2NewWindowRequestedEventArgs>(args));
    return args->handled != FALSE;
}

// The address is not used: the fake arguments offer only the cancel entry, so a handler cannot
// decide by address.
bool download_cancelled(const std::string&) {
    auto* args = make<Download>(&download_vtable, {&IID_ICoreWebView2DownloadStartingEventArgs});
    for (auto* h : state().on_download)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2DownloadStartingEventArgs>(args));
    return args->cancel != FALSE;
}

void content_loading() {
    auto* args = make<Object>(&content_vtable, {&IID_ICoreWebView2ContentLoadingEventArgs});
    for (auto* h : state().on_content)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2ContentLoadingEventArgs>(args));
}

}  // namespace zafro::tests::fake_webview2

namespace zafro::tests::fake_webview2 {
// Raises the event and changes nothing else: the current view and its subscriptions stay until a
// new controller is created.
void process_failed(Failure kind) {
    auto* args = make<Failed>(&failure_vtable, {&IID_ICoreWebView2ProcessFailedEventArgs});
    switch (kind) {
        case Failure::render_exited:
            args->kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
            break;
        case Failure::render_unresponsive:
            args->kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
            break;
        case Failure::browser_exited:
            args->kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            break;
        case Failure::gpu_exited:
            args->kind = COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
            break;
    }
    for (auto* h : state().on_process_failed)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2ProcessFailedEventArgs>(args));
}
}  // namespace zafro::tests::fake_webview2

namespace zafro::tests::fake_webview2 {
namespace {

struct MenuItem : Object {
    std::wstring name;
};
const ICoreWebView2ContextMenuItemVtbl menu_item_vtable = [] {
    ICoreWebView2ContextMenuItemVtbl v{};
    unknown(v);
    v.get_Name = [](ICoreWebView2ContextMenuItem* self, LPWSTR* name) {
        *name = co_string(self_of<MenuItem>(self)->name);
        return S_OK;
    };
    return v;
}();
struct MenuItems : Object {
    std::vector<MenuItem*> items;
};
const ICoreWebView2ContextMenuItemCollectionVtbl menu_items_vtable = [] {
    ICoreWebView2ContextMenuItemCollectionVtbl v{};
    unknown(v);
    v.get_Count = [](ICoreWebView2ContextMenuItemCollection* self, UINT32* count) {
        *count = static_cast<UINT32>(self_of<MenuItems>(self)->items.size());
        return S_OK;
    };
    v.GetValueAtIndex = [](ICoreWebView2ContextMenuItemCollection* self, UINT32 index,
                           ICoreWebView2ContextMenuItem** out) {
        auto& items = self_of<MenuItems>(self)->items;
        if (index >= items.size()) return E_INVALIDARG;
        *out = as<ICoreWebView2ContextMenuItem>(items[index]);
        return S_OK;
    };
    v.RemoveValueAtIndex = [](ICoreWebView2ContextMenuItemCollection* self, UINT32 index) {
        auto& items = self_of<MenuItems>(self)->items;
        if (index >= items.size()) return E_INVALIDARG;
        // Later items move down by one: after removing index 0 from cut, copy, paste, index 0 is
        // copy. A caller that removes while walking forward must not advance after a removal. The
        // item itself lives on in objects(), so a pointer obtained earlier stays good.
        items.erase(items.begin() + index);
        return S_OK;
    };
    return v;
}();
struct MenuTarget : Object {
    BOOL editable = FALSE;
};
const ICoreWebView2ContextMenuTargetVtbl menu_target_vtable = [] {
    ICoreWebView2ContextMenuTargetVtbl v{};
    unknown(v);
    v.get_IsEditable = [](ICoreWebView2ContextMenuTarget* self, BOOL* editable) {
        *editable = self_of<MenuTarget>(self)->editable;
        return S_OK;
    };
    return v;
}();
struct MenuRequest : Object {
    MenuItems* items = nullptr;
    MenuTarget* target = nullptr;
    BOOL handled = FALSE;
};
const ICoreWebView2ContextMenuRequestedEventArgsVtbl menu_request_vtable = [] {
    ICoreWebView2ContextMenuRequestedEventArgsVtbl v{};
    unknown(v);
    v.get_MenuItems = [](ICoreWebView2ContextMenuRequestedEventArgs* self,
                         ICoreWebView2ContextMenuItemCollection** out) {
        *out = as<ICoreWebView2ContextMenuItemCollection>(self_of<MenuRequest>(self)->items);
        return S_OK;
    };
    v.get_ContextMenuTarget = [](ICoreWebView2ContextMenuRequestedEventArgs* self,
                                 ICoreWebView2ContextMenuTarget** out) {
        *out = as<ICoreWebView2ContextMenuTarget>(self_of<MenuRequest>(self)->target);
        return S_OK;
    };
    v.put_Handled = [](ICoreWebView2ContextMenuRequestedEventArgs* self, BOOL handled) {
        self_of<MenuRequest>(self)->handled = handled;
        return S_OK;
    };
    return v;
}();

}  // namespace

// Plays one context menu request and returns the names left in it, in order. Without a handler the
// items come back unchanged.
std::optional<std::vector<std::wstring>> context_menu(bool editable, const std::vector<std::wstring>& items) {
    auto* request =
        make<MenuRequest>(&menu_request_vtable, {&IID_ICoreWebView2ContextMenuRequestedEventArgs});
    request->items = make<MenuItems>(&menu_items_vtable, {&IID_ICoreWebView2ContextMenuItemCollection});
    for (const auto& name : items) {
        auto* item = make<MenuItem>(&menu_item_vtable, {&IID_ICoreWebView2ContextMenuItem});
        item->name = name;
        request->items->items.push_back(item);
    }
    request->target = make<MenuTarget>(&menu_target_vtable, {&IID_ICoreWebView2ContextMenuTarget});
    request->target->editable = editable ? TRUE : FALSE;
    for (auto* h : state().on_context_menu)
        h->lpVtbl->Invoke(h, view(), as<ICoreWebView2ContextMenuRequestedEventArgs>(request));
    // Nullopt means that the shell handled the request itself and no default menu appears. An
    // empty list is a different answer: not handled, but all items removed.
    if (request->handled) return std::nullopt;
    std::vector<std::wstring> shown;
    for (auto* item : request->items->items) shown.push_back(item->name);
    return shown;
}

}  // namespace zafro::tests::fake_webview2
