#pragma once
// The one way this backend includes the WebView2 SDK's header under mingw-w64 (sdk/ holds the one file
// whose name the SDK spells differently from mingw).

#include <WebView2.h>
#include <objbase.h>
#include <windows.h>
