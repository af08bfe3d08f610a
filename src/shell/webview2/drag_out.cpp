/*
 * Drags one file out of the window with OLE's own drag loop. drag_file_later queues a job, and
 * drag_now runs it from the message loop: it checks that the button is still down, builds the data
 * object and the drop source, attaches a picture and blocks in DoDragDrop. During that call OLE
 * asks the source whether to go on, while the target reads the file's path from the data object,
 * which also stores what the shell and targets set on it. The running flag covers exactly that
 * call, and the job's callback is told the outcome.
 */
#include "shell/webview2/drag_out.hpp"

// After windows.h, which they need.
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/windows_errors.hpp"
#include "shell/webview2/deferred.hpp"
#include "shell/webview2/file_block.hpp"

namespace zafro::shell::webview2 {
namespace {

// tymed is a set of bits, so a request that accepts several media passes as long as global memory
// is among them. lindex -1 stands for the whole content.
bool in_memory(const FORMATETC* format) {
    return format->dwAspect == DVASPECT_CONTENT && format->lindex == -1 &&
           (format->tymed & TYMED_HGLOBAL) != 0;
}

bool offers(const FORMATETC* format) {
    return format->cfFormat == CF_HDROP && in_memory(format);
}

// Gives a block of its own that the caller must free or pass on, or nullptr when the source cannot
// be locked or memory runs out.
HGLOBAL copy_of(HGLOBAL memory) {
    const SIZE_T size = GlobalSize(memory);
    const void* at = GlobalLock(memory);
    if (at == nullptr) return nullptr;
    HGLOBAL copy = global_copy(at, size);
    GlobalUnlock(memory);
    return copy;
}

// Lives by its COM references, starting with the creator's one. It keeps at most one medium per
// clipboard format, and CF_HDROP is never among them: that block is built from path_ on each
// request.
class FileData final : public SingleInterface<IDataObject> {
  public:
    explicit FileData(std::wstring path) : SingleInterface(IID_IDataObject), path_(std::move(path)) {}
    ~FileData() override {
        for (auto& [type, medium] : stored_) ReleaseStgMedium(&medium);
    }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (format == nullptr || medium == nullptr) return E_INVALIDARG;
        *medium = STGMEDIUM{};
        if (const auto* kept = stored(format)) {
            // The receiver frees what it gets, so it is given a copy and the stored block remains
            // valid for the next request.
            medium->hGlobal = copy_of(kept->hGlobal);
            if (medium->hGlobal == nullptr) return E_OUTOFMEMORY;
            // Set only once the copy exists: after a failure the medium still reads as empty, and
            // the receiver has nothing to free.
            medium->tymed = TYMED_HGLOBAL;
            return S_OK;
        }
        if (!offers(format)) return DV_E_FORMATETC;
        // A fresh block each time: the receiver frees it (no pUnkForRelease).
        HGLOBAL block = drop_files(path_);
        if (block == nullptr) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = block;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (format == nullptr) return E_INVALIDARG;
        return offers(format) || stored(format) != nullptr ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out != nullptr) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    // What the shell's drag image and the drop targets leave on the drag (the image, the drop's description,
    // the effect performed), in memory only; the file itself stays as it is.
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL owned) override {
        if (format == nullptr || medium == nullptr) return E_INVALIDARG;
        // Refused so that nobody can replace the dragged file during the drag.
        if (format->cfFormat == CF_HDROP) return DV_E_FORMATETC;
        if (!in_memory(format) || medium->tymed != TYMED_HGLOBAL) return DV_E_TYMED;
        STGMEDIUM kept{};
        kept.tymed = TYMED_HGLOBAL;
        if (owned) {
            // With `owned` set, the medium now belongs to this object, which releases it later.
            // The refusals above come first, so on those the caller still owns it. Without
            // `owned`, the caller frees its block itself, hence the copy below.
            kept = *medium;
        } else {
            kept.hGlobal = copy_of(medium->hGlobal);
            if (kept.hGlobal == nullptr) return E_OUTOFMEMORY;
        }
        if (auto found = stored_.find(format->cfFormat); found != stored_.end()) {
            // Setting a format again frees the previous block before its entry is overwritten,
            // which would otherwise leak.
            ReleaseStgMedium(&found->second);
            found->second = kept;
        } else {
            stored_.emplace(format->cfFormat, kept);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> formats{{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}};
        for (const auto& [type, medium] : stored_)
            formats.push_back({type, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  private:
    // The pointer leads into the map and is good until that format is set again or the object
    // goes.
    const STGMEDIUM* stored(const FORMATETC* format) const {
        if (!in_memory(format)) return nullptr;
        const auto found = stored_.find(format->cfFormat);
        return found == stored_.end() ? nullptr : &found->second;
    }

    std::wstring path_;
    std::map<CLIPFORMAT, STGMEDIUM> stored_;  // the drag runs on the UI thread alone
};

class FileDropSource final : public SingleInterface<IDropSource> {
  public:
    explicit FileDropSource(HWND own_window) : SingleInterface(IID_IDropSource), own_(own_window) {}

    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        return drag_step(escape, keys, over_own_window());
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

  private:
    // The web view's windows are children of ours.
    bool over_own_window() const {
        POINT at{};
        if (own_ == nullptr || !GetCursorPos(&at)) return false;
        // WindowFromPoint may give a nested child, so GetAncestor climbs to its top-level window
        // before comparing; own_ must therefore be a top-level window itself.
        HWND under = WindowFromPoint(at);
        return under != nullptr && GetAncestor(under, GA_ROOT) == own_;
    }

    HWND own_;
};

// DoDragDrop dispatches messages while it blocks, so handlers called from within the drag can see
// this as true.
bool running = false;  // UI thread only

struct Job {
    HWND own_window;
    std::wstring path;
    Done done;
};

bool main_button_held() {
    // GetAsyncKeyState reports the physical buttons, so with swapped buttons the main one is the
    // right one. The 0x8000 bit means down at this moment.
    const int button = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    return (GetAsyncKeyState(button) & 0x8000) != 0;
}

// The file's picture as the shell draws it (its thumbnail, else its type's icon) under the pointer; the
// returned helper keeps it for the drag. None where the shell has no such helper or picture.
ComPtr<IDragSourceHelper> add_drag_image(IDataObject* data, const std::wstring& path) {
    ComPtr<IShellItemImageFactory> pictures;
    if (FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItemImageFactory,
                                           reinterpret_cast<void**>(pictures.put()))))
        return {};
    HBITMAP bitmap = nullptr;
    // The shell may return a picture larger than asked for, so the real size is read back from the
    // bitmap below. Until the helper takes it, the bitmap is ours and each failure path deletes
    // it.
    if (FAILED(pictures->GetImage(SIZE{96, 96}, SIIGBF_BIGGERSIZEOK, &bitmap)) || bitmap == nullptr)
        return {};
    BITMAP shape{};
    ComPtr<IDragSourceHelper> helper;
    if (GetObjectW(bitmap, sizeof shape, &shape) == 0 ||
        FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDragSourceHelper,
                                reinterpret_cast<void**>(helper.put())))) {
        DeleteObject(bitmap);
        return {};
    }
    SHDRAGIMAGE image{};
    image.sizeDragImage = SIZE{shape.bmWidth, shape.bmHeight};
    // The pointer holds the picture by its centre: a 96 by 96 bitmap gives the offset 48, 48.
    image.ptOffset = POINT{shape.bmWidth / 2, shape.bmHeight / 2};
    image.hbmpDragImage = bitmap;
    image.crColorKey = CLR_NONE;
    // Once taken, the helper owns the bitmap.
    if (FAILED(helper->InitializeFromBitmap(&image, data))) {
        DeleteObject(bitmap);
        return {};
    }
    return helper;
}

void drag_now(Job& job) {
    // Let go already: a drag now would drop at once, wherever the pointer is.
    if (!main_button_held()) return job.done({});
    auto data = file_data_object(job.path);
    auto source = file_drop_source(job.own_window);
    // Held in a local so that the helper lives until the drag has ended. An empty result only
    // means a drag without a picture.
    const auto image = add_drag_image(data.get(), job.path);
    DWORD effect = DROPEFFECT_NONE;
    running = true;
    // Only a copy is allowed, so a target cannot take the file as a move.
    const HRESULT ended = DoDragDrop(data.get(), source.get(), DROPEFFECT_COPY, &effect);
    // Cleared before the callback runs, which then sees dragging_out() as false.
    running = false;
    if (ended != DRAGDROP_S_DROP && ended != DRAGDROP_S_CANCEL && FAILED(ended))
        return job.done(
            std::unexpected("Le glisser-déposer a échoué : " + platform::error_text(ended) + "."));
    job.done({});
}

}  // namespace

// Escape is tested first and wins even when the button is released in the same step. With
// MK_LBUTTON in keys the drag goes on; with keys 0 it drops over another window and cancels over
// ours.
HRESULT drag_step(BOOL escape, DWORD keys, bool over_own_window) {
    if (escape) return DRAGDROP_S_CANCEL;
    if ((keys & MK_LBUTTON) != 0) return S_OK;
    return over_own_window ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
}

bool dragging_out() {
    return running;
}

ComPtr<IDataObject> file_data_object(const std::wstring& path) {
    // A new object already counts one reference, so it is adopted; share() would add a second that
    // nobody releases.
    return ComPtr<IDataObject>::adopt(new FileData(path));
}

ComPtr<IDropSource> file_drop_source(HWND own_window) {
    return ComPtr<IDropSource>::adopt(new FileDropSource(own_window));
}

void drag_file_later(HWND own_window, std::wstring path, Done done) {
    auto job = std::make_shared<Job>(own_window, std::move(path), std::move(done));
    if (run_from_message_loop([job] { drag_now(*job); })) return;
    // Run from inside the web view's event, the drag would re-enter it: better none.
    const DWORD error = GetLastError();
    job->done(std::unexpected(
        "Le glisser-déposer a échoué : " + platform::error_text(HRESULT_FROM_WIN32(error)) + "."));
}

}  // namespace zafro::shell::webview2
