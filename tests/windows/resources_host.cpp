// Carries the application's resources in a graphical-subsystem executable. It loads the window icon the
// way the shell does (the system's large-icon size) and exits: 0 when the icon group is usable.

#include <windows.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    int size = GetSystemMetrics(SM_CXICON);
    if (size < 1) size = 32;
    HANDLE icon = LoadImageW(instance, MAKEINTRESOURCEW(32512), IMAGE_ICON, size, size, LR_DEFAULTCOLOR);
    if (!icon) return 1;
    DestroyIcon(static_cast<HICON>(icon));
    return 0;
}
