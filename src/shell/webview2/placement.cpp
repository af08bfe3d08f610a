/*
 * Carries a window's restored rectangle and maximized state through a preferences file and back
 * onto a present monitor. Rectangles are held in screen coordinates: placement_of converts what
 * the system reports, and save_placement and load_placement pass the numbers on unchanged.
 * place_window pushes a remembered or a centred rectangle through fit_into, so both end within a
 * work area.
 */
#include "shell/webview2/placement.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "shell/preferences.hpp"

namespace zafro::shell::webview2 {
namespace {

RECT work_area_of_monitor(HMONITOR monitor) {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless cbSize is set first; on failure or a null monitor, the primary
    // monitor's work area is used.
    info.cbSize = sizeof info;
    if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return info.rcWork;
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    return work;
}

// GetWindowPlacement speaks workspace coordinates: relative to the primary monitor's work area.
POINT workspace_origin() {
    const RECT work = work_area_of_monitor(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    return POINT{work.left, work.top};
}

}  // namespace

// Size is cut before position, so clamp's upper bound never falls below its lower one. With a work
// area 0 to 1920 wide, an outer of 1800 to 2600 keeps its width of 800 and moves to 1120 to 1920.
RECT fit_into(RECT outer, const RECT& work) {
    const LONG width = std::min(outer.right - outer.left, work.right - work.left);
    const LONG height = std::min(outer.bottom - outer.top, work.bottom - work.top);
    const LONG left = std::clamp(outer.left, work.left, work.right - width);
    const LONG top = std::clamp(outer.top, work.top, work.bottom - height);
    return RECT{left, top, left + width, top + height};
}

std::optional<Placement> load_placement(const std::filesystem::path& file) {
    const auto stored = FilePreferences(file).load();
    if (!stored) return std::nullopt;
    Placement placement;
    LONG* sides[] = {&placement.outer.left, &placement.outer.top, &placement.outer.right,
                     &placement.outer.bottom};
    const char* names[] = {"left", "top", "right", "bottom"};
    for (int i = 0; i < 4; ++i) {
        const auto value = stored->find(names[i]);
        if (value == stored->end() || !value->is_number_integer()) return std::nullopt;
        const auto number = value->get<std::int64_t>();
        // Bounding each side also keeps the subtractions below, and those in fit_into, far from
        // overflowing a LONG.
        if (number < -100'000 || number > 100'000) return std::nullopt;
        *sides[i] = static_cast<LONG>(number);
    }
    // An empty or inverted rectangle counts as nothing remembered.
    if (placement.outer.right - placement.outer.left < 1 || placement.outer.bottom - placement.outer.top < 1)
        return std::nullopt;
    placement.maximized = stored->value("maximized", false);
    return placement;
}

void save_placement(const std::filesystem::path& file, const Placement& placement) {
    // Losing the place is no failure worth telling at exit.
    (void)FilePreferences(file).save({{"left", placement.outer.left},
                                      {"top", placement.outer.top},
                                      {"right", placement.outer.right},
                                      {"bottom", placement.outer.bottom},
                                      {"maximized", placement.maximized}});
}

Placement placement_of(HWND window) {
    WINDOWPLACEMENT now{};
    now.length = sizeof now;
    Placement placement;
    if (!GetWindowPlacement(window, &now)) {
        // GetWindowRect already answers in screen coordinates, so this path returns before the
        // offset.
        GetWindowRect(window, &placement.outer);
        return placement;
    }
    const POINT origin = workspace_origin();
    placement.outer = now.rcNormalPosition;
    // With a 40-pixel taskbar along the primary monitor's top, a reported top of 100 becomes 140;
    // without this the window would creep up at each save and restore.
    OffsetRect(&placement.outer, origin.x, origin.y);
    // A minimized window counts as maximized when restoring it would maximize it.
    placement.maximized = now.showCmd == SW_SHOWMAXIMIZED ||
                          (now.showCmd == SW_SHOWMINIMIZED && (now.flags & WPF_RESTORETOMAXIMIZED) != 0);
    return placement;
}

RECT work_area_of(HWND window) {
    return work_area_of_monitor(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

int place_window(HWND window, const std::optional<Placement>& remembered) {
    RECT outer{};
    RECT work{};
    if (remembered) {
        // The monitor it was on, or the nearest one when that monitor is gone.
        outer = remembered->outer;
        work = work_area_of_monitor(MonitorFromRect(&outer, MONITOR_DEFAULTTONEAREST));
    } else {
        GetWindowRect(window, &outer);
        work = work_area_of(window);
        const LONG width = outer.right - outer.left, height = outer.bottom - outer.top;
        // A window wider than the work area gets a left edge outside it here; fit_into corrects
        // that.
        const LONG left = work.left + (work.right - work.left - width) / 2;
        const LONG top = work.top + (work.bottom - work.top - height) / 2;
        outer = RECT{left, top, left + width, top + height};
    }
    const RECT fitted = fit_into(outer, work);
    SetWindowPos(window, nullptr, fitted.left, fitted.top, fitted.right - fitted.left,
                 fitted.bottom - fitted.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // The window is only moved above; the maximized state takes effect when the caller shows it
    // with this command.
    return remembered && remembered->maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
}

}  // namespace zafro::shell::webview2
