; The WebView2 runtime's detection, shared by the installer and its test build (LogicLib first):
; DetectWebView2 sets $WebView2Version to the version EdgeUpdate records, empty when the runtime is absent.

; The WebView2 runtime's client id in EdgeUpdate: per-machine under WOW6432Node, or per-user.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Var WebView2Version

; Empty (or 0.0.0.0, a removed runtime) counts as absent.
Function DetectWebView2
    SetRegView 64
    ReadRegStr $WebView2Version HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
    SetRegView lastused
    ${If} $WebView2Version == ""
    ${OrIf} $WebView2Version == "0.0.0.0"
        ReadRegStr $WebView2Version HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${EndIf}
    ${If} $WebView2Version == "0.0.0.0"
        StrCpy $WebView2Version ""
    ${EndIf}
FunctionEnd
