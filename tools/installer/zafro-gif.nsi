; The Windows installer: per user, no administrator rights, under %LOCALAPPDATA%\Programs\ZAFRO GIF.
; Built by tools/build-installer.sh, which defines VERSION (x.y.z), SOURCE (the staged package folder), ICON,
; OUTPUT, TYPES (a file defining the macro ForEachType over the extensions the page accepts) and FILES (one
; defining RemoveInstalledFiles, which deletes exactly the staged files and folders).

; 64-bit, as the program is: it also runs where a 32-bit subsystem is missing.
Target amd64-unicode
ManifestDPIAware true
ManifestLongPathAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include WordFunc.nsh
!include "${TYPES}"
!include "${FILES}"

!define PRODUCT "ZAFRO GIF"
!define PUBLISHER "zafro"
!define EXE "zafro-gif.exe"
!define PROGID "ZafroGif.Media"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The web view's own data folder (the shell's identifier), made by the program at its first start.
!define DATA_FOLDER "$LOCALAPPDATA\com.zafro.gif"
; The settings the program remembers between runs (preferences.json), made by the program too.
!define PREFERENCES_FOLDER "$APPDATA\zafro-gif"
; SIGN, when given, is the signing script: the uninstaller is signed before it is packed into the installer,
; then the installer itself.
!ifdef SIGN
    !uninstfinalize 'bash "${SIGN}" "%1"' = 0
    !finalize 'bash "${SIGN}" "%1"' = 0
!endif
; makensis works in the script's folder.
!include "webview2.nsh"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1036 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1036 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1036 "FileDescription" "Installation de ${PRODUCT}"
VIAddVersionKey /LANG=1036 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1036 "LegalCopyright" "© ${PUBLISHER}"
VIAddVersionKey /LANG=1036 "OriginalFilename" "zafro-gif-setup-${VERSION}.exe"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Lancer ${PRODUCT}"

!insertmacro MUI_PAGE_WELCOME
Page custom WebView2Page
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "French"

; A running copy holds its files (an image in use cannot be opened for writing): replacing or removing them
; would half fail, so the user is asked to close it first. Exit status 2 for silent runs.
!macro RefuseWhileRunning WHAT
    ${If} ${FileExists} "$INSTDIR\${EXE}"
        ClearErrors
        FileOpen $0 "$INSTDIR\${EXE}" a
        ${If} ${Errors}
            MessageBox MB_OK|MB_ICONEXCLAMATION "${PRODUCT} est ouvert. Fermez-le, puis relancez ${WHAT}." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
        FileClose $0
    ${EndIf}
!macroend

; A newer version already installed is replaced only when the user says so; silent, it is kept (status 3).
Function RefuseSilentDowngrade
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
    ${If} $0 == ""
        Return
    ${EndIf}
    ${VersionCompare} "${VERSION}" $0 $1
    ${If} $1 == 2
        MessageBox MB_YESNO|MB_ICONQUESTION "La version $0 de ${PRODUCT}, plus récente, est installée.$\r$\n$\r$\nLa remplacer par la version ${VERSION} ?" /SD IDNO IDYES keep_going
        SetErrorLevel 3
        Quit
        keep_going:
    ${EndIf}
FunctionEnd

Function .onInit
    !insertmacro RefuseWhileRunning "l'installation"
    Call RefuseSilentDowngrade
FunctionEnd

; An uninstaller run in place cannot remove itself: a copy of it started from the temporary folder with
; /CLEANUP=FOLDER removes it (and the folder, if left empty) once it has ended, then the copy itself.
Function un.CleanUpAfter
    StrCpy $2 0
    ${Do}
        Delete "$1\uninstall.exe"
        ${IfNot} ${FileExists} "$1\uninstall.exe"
            ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
        ${If} $2 >= 100
            ${Break}
        ${EndIf}
        Sleep 100
    ${Loop}
    RMDir "$1"
    Delete "$TEMP\zafro-gif-cleanup.exe"
FunctionEnd

Function un.onInit
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/CLEANUP=" $1
    ${IfNot} ${Errors}
        Call un.CleanUpAfter
        Quit
    ${EndIf}
    !insertmacro RefuseWhileRunning "la désinstallation"
FunctionEnd

; The version installed before, wherever it is: its own uninstaller removes exactly the files it installed
; (a later version may ship fewer), in place so that its status is known, keeping the user's data.
Function RemovePreviousVersion
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 == ""
    ${OrIfNot} ${FileExists} "$0\uninstall.exe"
        Return
    ${EndIf}
    ClearErrors
    ExecWait '"$0\uninstall.exe" /S /KEEPDATA _?=$0' $1
    ${If} ${Errors}
    ${OrIf} $1 != 0
        MessageBox MB_OK|MB_ICONEXCLAMATION "La version déjà installée de ${PRODUCT} n'a pas pu être retirée ($1). Fermez ${PRODUCT}, puis relancez l'installation." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}
    ; Run in place, it cannot remove itself.
    Delete "$0\uninstall.exe"
    RMDir "$0"
FunctionEnd

; WebView2's processes keep files of its data folder open for a few seconds after the program closed: tried
; again for ten seconds before saying what is left.
Function un.RemoveDataFolder
    StrCpy $1 0
    ${Do}
        RMDir /r "${DATA_FOLDER}"
        ${IfNot} ${FileExists} "${DATA_FOLDER}\*.*"
            Return
        ${EndIf}
        IntOp $1 $1 + 1
        ${If} $1 >= 20
            ${Break}
        ${EndIf}
        Sleep 500
    ${Loop}
    MessageBox MB_OK|MB_ICONINFORMATION "Le dossier « ${DATA_FOLDER} » est encore utilisé par Microsoft Edge WebView2 ; supprimez-le plus tard si vous le souhaitez." /SD IDOK
FunctionEnd

!macro OpenWith EXTENSION
    WriteRegStr HKCU "Software\Classes\Applications\${EXE}\SupportedTypes" ".${EXTENSION}" ""
    WriteRegStr HKCU "Software\Classes\.${EXTENSION}\OpenWithProgids" "${PROGID}" ""
!macroend

!macro RemoveOpenWith EXTENSION
    DeleteRegValue HKCU "Software\Classes\.${EXTENSION}\OpenWithProgids" "${PROGID}"
    ; Only keys left empty by us go; a type another program also uses keeps its key.
    DeleteRegKey /ifempty HKCU "Software\Classes\.${EXTENSION}\OpenWithProgids"
    DeleteRegKey /ifempty HKCU "Software\Classes\.${EXTENSION}"
!macroend

Function OpenWebView2Page
    ExecShell "open" "${WEBVIEW2_URL}"
FunctionEnd

; Shown only when the runtime is missing: the program would start and say so, better to know now.
Function WebView2Page
    Call DetectWebView2
    ${If} $WebView2Version != ""
        Abort
    ${EndIf}
    !insertmacro MUI_HEADER_TEXT "Microsoft Edge WebView2" "Un composant de Windows est nécessaire"
    nsDialogs::Create 1018
    Pop $0
    ${NSD_CreateLabel} 0 0 100% 60u "${PRODUCT} affiche son interface avec le runtime Microsoft Edge WebView2, qui n'est pas installé sur cet ordinateur.$\r$\n$\r$\nTéléchargez le « runtime Evergreen » de WebView2 sur la page ci-dessous et installez-le, avant ou après ${PRODUCT}. L'installation peut continuer."
    Pop $0
    ${NSD_CreateLink} 0 70u 100% 12u "${WEBVIEW2_URL}"
    Pop $0
    ${NSD_OnClick} $0 OpenWebView2Page
    nsDialogs::Show
FunctionEnd

Section "${PRODUCT}" Main
    SectionIn RO
    SetShellVarContext current
    Call RemovePreviousVersion
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}\*.*"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    ; "Open with": the application's entry, the types it supports, and its own ProgID on each type.
    WriteRegStr HKCU "Software\Classes\Applications\${EXE}" "FriendlyAppName" "${PRODUCT}"
    WriteRegStr HKCU "Software\Classes\Applications\${EXE}\DefaultIcon" "" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "Software\Classes\Applications\${EXE}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
    WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Fichier pour ${PRODUCT}"
    WriteRegStr HKCU "Software\Classes\${PROGID}" "FriendlyTypeName" "Fichier pour ${PRODUCT}"
    WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "${PRODUCT}"
    WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'
    !insertmacro ForEachType OpenWith

    ; "Apps & features".
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    ; Run in place (_?=): its exit status is the uninstall's own (2 while the program runs), not that of the
    ; copy NSIS would start in the temporary folder; it removes itself once ended.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" _?=$INSTDIR'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    ; Explorer rereads the associations.
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
    SetShellVarContext current
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"

    !insertmacro ForEachType RemoveOpenWith
    DeleteRegKey HKCU "Software\Classes\Applications\${EXE}"
    DeleteRegKey HKCU "Software\Classes\${PROGID}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"

    ; The web view's data (its cache, its storage), then the program's own files: only those, so a folder the
    ; user chose that held other files keeps them. An upgrade (/KEEPDATA) keeps the user's data.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/KEEPDATA" $1
    ${If} ${Errors}
        StrCpy $2 0
        Call un.RemoveDataFolder
        RMDir /r "${PREFERENCES_FOLDER}"
    ${Else}
        StrCpy $2 1
    ${EndIf}
    !insertmacro RemoveInstalledFiles
    Delete "$INSTDIR\uninstall.exe"
    ; Run in place, it is still there: removed with its folder (if left empty) once this process has ended.
    ; An upgrade removes it itself.
    ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    ${AndIf} $2 == 0
        CopyFiles /SILENT "$INSTDIR\uninstall.exe" "$TEMP\zafro-gif-cleanup.exe"
        Exec '"$TEMP\zafro-gif-cleanup.exe" /S /CLEANUP=$INSTDIR'
    ${EndIf}
    RMDir "$INSTDIR"
    System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
