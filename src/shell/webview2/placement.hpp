#pragma once
// Where the window opens: inside the work area of the monitor it opens on (never under the taskbar nor past
// the screen's edge), at the size and place it had when last closed.

#include <windows.h>

#include <filesystem>
#include <optional>

namespace zafro::shell::webview2 {

struct Placement {
    RECT outer{};  // the restored window, in screen coordinates
    bool maximized = false;
};

// `outer` shrunk to fit `work` where it is larger, then moved inside it.
RECT fit_into(RECT outer, const RECT& work);

// The placement stored in `file` ({"left", "top", "right", "bottom", "maximized"}); nullopt when there is
// none or it does not read as one.
std::optional<Placement> load_placement(const std::filesystem::path& file);
void save_placement(const std::filesystem::path& file, const Placement& placement);

// The window's restored rectangle in screen coordinates, and whether it is (or restores to) maximised.
Placement placement_of(HWND window);

// Moves the window, not yet shown, to `remembered` or else centres it on its monitor, fitted into that
// monitor's work area; returns the command to show it with.
int place_window(HWND window, const std::optional<Placement>& remembered);

// The work area of the monitor the window is on (or nearest to).
RECT work_area_of(HWND window);

}  // namespace zafro::shell::webview2
