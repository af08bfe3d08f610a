; Test build only: the installer's WebView2 detection (tools/installer/webview2.nsh) alone, silent, writing
; what it found to the file given as /OUT=PATH (empty: absent). OUTPUT is the program made.
Target amd64-unicode
Unicode true
RequestExecutionLevel user
SilentInstall silent
Name "webview2-detection"
OutFile "${OUTPUT}"

!include LogicLib.nsh
!include FileFunc.nsh
; makensis works in the script's folder.
!include "../../tools/installer/webview2.nsh"

Section
    ${GetParameters} $0
    ${GetOptions} $0 "/OUT=" $1
    Call DetectWebView2
    FileOpen $2 $1 w
    FileWrite $2 $WebView2Version
    FileClose $2
SectionEnd
