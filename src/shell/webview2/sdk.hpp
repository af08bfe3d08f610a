#pragma once
// The one way this backend includes the WebView2 SDK's header under mingw-w64.

#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>

// The SDK defines every IID as selectany; the loader library built with MSVC defines them too. Weak
// definitions let the one from the library win instead of clashing with it.
#pragma push_macro("selectany")
#define selectany weak
#include <WebView2.h>
#pragma pop_macro("selectany")
