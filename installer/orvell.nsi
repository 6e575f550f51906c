; The setup program of Orvell: a per-user install (no administrator rights)
; into %LOCALAPPDATA%\Programs\Orvell, a Start-menu shortcut, an entry in the
; user's list of installed programs, upgrade in place and uninstall. Built by
; tools/package, which defines VERSION, VERSION_NUMBERS, BUNDLE, ICON, HELPER,
; FILES (the bundle's lists, made from the bundle) and OUTFILE, and SIGN when
; the files are to be signed.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "${FILES}"

!define PRODUCT_NAME "Orvell 清单"
!define PUBLISHER "Orvell"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvell"
!define SHORTCUT "$SMPROGRAMS\Orvell 清单.lnk"
; Start at sign-in: the host's Run value and Windows' own mark for it.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define STARTUP_APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define RUN_VALUE "Orvell"
; How long a running host is given to save and end.
!define END_TIMEOUT_MS 15000

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Orvell"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\orvell.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; English is the fallback for every other language of Windows.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString HostStillRuns ${LANG_ENGLISH} "Orvell is still running and could not be ended. Choose $\"退出$\" in its tray menu, then run this program again. Nothing was changed."
LangString HostStillRuns ${LANG_SIMPCHINESE} "Orvell 仍在运行，无法将其结束。请在托盘菜单中选择“退出”，然后再次运行本程序。未做任何更改。"
LangString FilesInUse ${LANG_ENGLISH} "Files of Orvell in $INSTDIR are in use and cannot be replaced. Close the programs that use them, then run this program again. Nothing was changed."
LangString FilesInUse ${LANG_SIMPCHINESE} "$INSTDIR 中的 Orvell 文件正在使用，无法替换。请关闭使用它们的程序，然后再次运行本程序。未做任何更改。"

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
!macro VersionBlock LANG DESCRIPTION
  VIAddVersionKey /LANG=${LANG} "ProductName" "Orvell"
  VIAddVersionKey /LANG=${LANG} "FileDescription" "${DESCRIPTION}"
  VIAddVersionKey /LANG=${LANG} "CompanyName" "${PUBLISHER}"
  VIAddVersionKey /LANG=${LANG} "LegalCopyright" "Copyright (C) 2026 The Orvell developers. All rights reserved."
  VIAddVersionKey /LANG=${LANG} "FileVersion" "${VERSION}"
  VIAddVersionKey /LANG=${LANG} "ProductVersion" "${VERSION}"
  VIAddVersionKey /LANG=${LANG} "OriginalFilename" "OrvellSetup-${VERSION}-x64.exe"
!macroend
!insertmacro VersionBlock ${LANG_ENGLISH} "Orvell setup"
!insertmacro VersionBlock ${LANG_SIMPCHINESE} "Orvell 安装程序"

; Asks every running host of this installation to end as "退出" does (it
; saves its geometry and removes its icon) and waits for it; stops the setup
; with nothing changed when one is still running.
!macro EndRunningHosts
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup_helper.exe" "${HELPER}"
  ExecWait '"$PLUGINSDIR\setup_helper.exe" end "$INSTDIR" ${END_TIMEOUT_MS}' $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP|MB_OK "$(HostStillRuns)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
!macroend

Section "Orvell" SectionMain
  SectionIn RO
  SetShellVarContext current
  !insertmacro EndRunningHosts
  ; Replace nothing unless everything can be replaced: the installed version
  ; keeps working otherwise.
  ExecWait '"$PLUGINSDIR\setup_helper.exe" check "$INSTDIR" ${BUNDLE_FILES} uninstall.exe' $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP|MB_OK "$(FilesInUse)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro InstallBundle
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\orvell.exe" "" "$INSTDIR\orvell.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvell.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the install made, file by file: never a folder's whole content,
; since /D= may have pointed at a folder that holds other files too. The
; user's settings (%APPDATA%\OrvellList\window.ini) stay.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro EndRunningHosts
  !insertmacro RemoveBundle
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  ; Start at sign-in goes with this installation, never another copy's.
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${If} $0 == '"$INSTDIR\orvell.exe" --background'
    DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    DeleteRegValue HKCU "${STARTUP_APPROVED_KEY}" "${RUN_VALUE}"
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
