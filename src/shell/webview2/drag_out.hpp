#pragma once
// The finished file dragged out of the window by the system's own drag (DoDragDrop), so that Explorer, a
// chat or a mail program receives the file itself: a data object offering CF_HDROP and a drop source that
// copies.

#include <windows.h>
// After windows.h, which they need.
#include <objidl.h>
#include <oleidl.h>

#include <string>

#include "shell/services.hpp"
#include "shell/webview2/com.hpp"

namespace zafro::shell::webview2 {

// The drop source's answer to QueryContinueDrag: Escape cancels; the left button let go drops, except
// over our own window (the page would take its own file as a new video), where it cancels; else go on.
HRESULT drag_step(BOOL escape, DWORD keys, bool over_own_window);

// The file as a drag hands it over: CF_HDROP in global memory, and what the shell and the targets set on it
// (the drag image, the drop's description) kept as they gave it.
ComPtr<IDataObject> file_data_object(const std::wstring& path);
// Decides with drag_step, the pointer's window compared with `own_window`; the system's cursors.
ComPtr<IDropSource> file_drop_source(HWND own_window);

// Runs the drag of `path` later, from the thread's message loop (never inside the web view's event that
// asked for it), when the pointer's main button is still held; `done` once it ended, dropped or not, or
// with the system's error. UI thread; OLE initialised on it.
void drag_file_later(HWND own_window, std::wstring path, Done done);

// UI thread: true while such a drag runs (the web view then reports our own file passing over the page).
bool dragging_out();

}  // namespace zafro::shell::webview2
