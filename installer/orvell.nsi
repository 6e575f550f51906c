; The setup program of Orvell: a per-user install (no administrator rights)
; into %LOCALAPPDATA%\Programs\Orvell, a Start-menu shortcut, an entry in the
; user's list of installed programs, start at sign-in, upgrade in place and
; uninstall. Built by tools/package, which defines VERSION, VERSION_NUMBERS,
; BUNDLE, BUNDLE_LIST (the bundle's files, one relative path per line),
; BUNDLE_SIZE_KB, ICON, HELPER and OUTFILE, and SIGN when the files are to be
; signed. Whatever touches a list of files is done by the helper, which reads
; the lists from files (see setup_helper.cpp for its commands and codes).
;
; Exit codes, of the setup program and of the uninstaller alike:
;   0  done
;   1  cancelled by the user
;   2  stopped before anything was changed (the message says why)
;   3  stopped part way (the message says what is left and what to do)

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
; A file that cannot be written stops the setup, also a silent one, instead
; of being skipped.
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
; The helper's exit codes and the installation's file names, generated from
; the headers that the helper and the host are built with.
!include "${CONTRACT}"

!define PRODUCT_NAME "Orvell 清单"
!define PUBLISHER "Orvell"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvell"
!define SHORTCUT "$SMPROGRAMS\Orvell 清单.lnk"
; What the install made, file by file: the bundle's list at install time.
!define RECORD "${INSTALL_RECORD_FILE}"
; One setup program or uninstaller at a time for a user, in all of the user's
; sessions (the installation is per user): the global namespace, and the
; user's SID after this prefix.
!define SETUP_MUTEX_PREFIX "Global\OrvellSetup-"
; How long running hosts are given to save and end.
!define END_TIMEOUT_MS 15000

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

; A folder of the swap that stayed after an install that succeeded.
Var LeftFolder
; The attempt at starting the helper (RunHelper).
Var HelperTry
; /UpdateResult=FILE: where the setup program writes its exit code as it
; ends (an update started by Orvell reads it when it comes back).
Var ResultFile

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Orvell"
; An upgrade goes where the installed version is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartFromFinishPage
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; English is the fallback for every other language of Windows.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString StartAtSignIn ${LANG_ENGLISH} "Start Orvell when I sign in"
LangString StartAtSignIn ${LANG_SIMPCHINESE} "登录时启动 Orvell"
LangString AnotherSetup ${LANG_ENGLISH} "Another setup or uninstall of Orvell is running. Let it finish, then run this program again. Nothing was changed."
LangString AnotherSetup ${LANG_SIMPCHINESE} "另一个 Orvell 安装或卸载程序正在运行。请等它完成，然后再次运行本程序。未做任何更改。"
LangString FolderTooLong ${LANG_ENGLISH} "The folder $\"$INSTDIR$\" is too long: some of Orvell's files would get paths of 260 characters or more, which Orvell cannot use. Choose a shorter folder. Nothing was changed."
LangString FolderTooLong ${LANG_SIMPCHINESE} "文件夹“$INSTDIR”太长：Orvell 的部分文件路径将达到或超过 260 个字符，Orvell 无法使用这样的路径。请选择较短的文件夹。未做任何更改。"
LangString HostsNotBack ${LANG_ENGLISH} "Orvell was running and had to be ended, but it could not be started again. Start it from the Start menu."
LangString HostsNotBack ${LANG_SIMPCHINESE} "Orvell 曾在运行并已被结束，但无法重新启动。请从“开始”菜单启动它。"
LangString StagingFailed ${LANG_ENGLISH} "The new version of Orvell cannot be written to $R0: the disk may be full, or this account may not write there. Orvell stays as it was. Nothing was changed."
LangString StagingFailed ${LANG_SIMPCHINESE} "无法将新版本的 Orvell 写入 $R0：磁盘可能已满，或此帐户无权写入该位置。Orvell 保持原样。未做任何更改。"
LangString SwapRolledBack ${LANG_ENGLISH} "$R0 could not be replaced, so the new version was not installed and Orvell stays as it was. Close the program that uses this file, then run this program again. Nothing was changed."
LangString SwapRolledBack ${LANG_SIMPCHINESE} "无法替换 $R0，因此未安装新版本，Orvell 保持原样。请关闭使用该文件的程序，然后再次运行本程序。未做任何更改。"
LangString InTheWay ${LANG_ENGLISH} "$R0 stands where the new version of Orvell puts a file or folder of its own, so the new version was not installed and Orvell stays as it was. Move or rename $R0, then run this program again. Nothing was changed."
LangString InTheWay ${LANG_SIMPCHINESE} "$R0 位于新版本 Orvell 要放置其自身文件或文件夹的位置，因此未安装新版本，Orvell 保持原样。请移动或重命名 $R0，然后再次运行本程序。未做任何更改。"
LangString OtherVolume ${LANG_ENGLISH} "$R0 is on another drive than the folder of Orvell (a junction or a mount point), and files cannot be moved between drives in one step, so the new version was not installed and Orvell stays as it was. Install Orvell into a folder that lies on one drive. Nothing was changed."
LangString OtherVolume ${LANG_SIMPCHINESE} "$R0 与 Orvell 的文件夹位于不同的驱动器上（连接点或装载点），文件无法一步在驱动器之间移动，因此未安装新版本，Orvell 保持原样。请将 Orvell 安装到位于同一驱动器上的文件夹中。未做任何更改。"
LangString PathTooLong ${LANG_ENGLISH} "The path $R0 is too long for this Windows, so the new version was not installed and Orvell stays as it was. Install Orvell into a shorter folder. Nothing was changed."
LangString PathTooLong ${LANG_SIMPCHINESE} "路径 $R0 对此 Windows 来说太长，因此未安装新版本，Orvell 保持原样。请将 Orvell 安装到较短的文件夹中。未做任何更改。"
LangString NoWrite ${LANG_ENGLISH} "Orvell cannot write to $R0 (this account has no right to change it), so the new version was not installed and Orvell stays as it was. Nothing was changed."
LangString NoWrite ${LANG_SIMPCHINESE} "Orvell 无法写入 $R0（此帐户无权更改它），因此未安装新版本，Orvell 保持原样。未做任何更改。"
LangString ElevatedWarning ${LANG_ENGLISH} "This setup program runs as administrator. It installs Orvell for the account it runs as, not for every user of this computer, and Orvell itself will not run as administrator: it starts at your normal level. Continue?"
LangString ElevatedWarning ${LANG_SIMPCHINESE} "本安装程序正以管理员身份运行。它只为其运行所用的帐户安装 Orvell，而不是为这台电脑的所有用户安装；Orvell 本身也不会以管理员身份运行，而是以您的普通权限启动。是否继续？"
LangString BadFolder ${LANG_ENGLISH} "Orvell cannot be installed into $\"$R0$\". Give a full path that is not the root of a drive, such as C:\Programs\Orvell. Nothing was changed."
LangString BadFolder ${LANG_SIMPCHINESE} "无法将 Orvell 安装到“$R0”。请提供一个完整路径，且不是驱动器的根目录，例如 C:\Programs\Orvell。未做任何更改。"
LangString BadOption ${LANG_ENGLISH} "/StartAtSignIn= takes 1 or 0, not $\"$R0$\". Nothing was changed."
LangString BadOption ${LANG_SIMPCHINESE} "/StartAtSignIn= 的值应为 1 或 0，而不是“$R0”。未做任何更改。"
LangString Downgrade ${LANG_ENGLISH} "Orvell $R0 is installed, which is newer than ${VERSION} in this setup program. To install the older version anyway, run this program with /AllowDowngrade. Nothing was changed."
LangString Downgrade ${LANG_SIMPCHINESE} "已安装的 Orvell $R0 比本安装程序中的 ${VERSION} 更新。如仍要安装旧版本，请使用 /AllowDowngrade 运行本程序。未做任何更改。"
LangString OtherInstallation ${LANG_ENGLISH} "Orvell is already installed in $R0. To install it into $INSTDIR, uninstall it first; to upgrade it, install into $R0. Nothing was changed."
LangString OtherInstallation ${LANG_SIMPCHINESE} "Orvell 已安装在 $R0 中。如要安装到 $INSTDIR，请先将其卸载；如要升级，请安装到 $R0。未做任何更改。"
LangString HostNotResponding ${LANG_ENGLISH} "Orvell is running but does not respond, so it cannot be ended. Wait a moment and run this program again; if it stays so, end orvell.exe in Task Manager. Nothing was changed."
LangString HostNotResponding ${LANG_SIMPCHINESE} "Orvell 正在运行但没有响应，无法将其结束。请稍后再次运行本程序；如果仍然如此，请在任务管理器中结束 orvell.exe。未做任何更改。"
LangString HostOtherSession ${LANG_ENGLISH} "Orvell is running in another session of this user (another sign-in), where this program cannot end it. Choose $\"退出$\" in its tray menu there, then run this program again. Nothing was changed."
LangString HostOtherSession ${LANG_SIMPCHINESE} "Orvell 正在此用户的另一个会话（另一次登录）中运行，本程序无法将其结束。请在那里的托盘菜单中选择“退出”，然后再次运行本程序。未做任何更改。"
LangString HostNotEnded ${LANG_ENGLISH} "Orvell was asked to end but is still starting or ending after 15 seconds. Run this program again in a moment; if it stays so, end orvell.exe in Task Manager. Nothing was changed."
LangString HostNotEnded ${LANG_SIMPCHINESE} "已请求 Orvell 结束，但 15 秒后它仍在启动或结束中。请稍后再次运行本程序；如果仍然如此，请在任务管理器中结束 orvell.exe。未做任何更改。"
LangString FileInUse ${LANG_ENGLISH} "$R0 is in use by another program and cannot be replaced. Close that program, then run this program again. Nothing was changed."
LangString FileInUse ${LANG_SIMPCHINESE} "$R0 正被其他程序使用，无法替换。请关闭该程序，然后再次运行本程序。未做任何更改。"
LangString SwapMixed ${LANG_ENGLISH} "Orvell's files could not all be replaced, and the change could not be fully undone at $R0: the installation in $INSTDIR is now part old, part new version. Close the program that uses this file, then run this program again: it first undoes the change, then installs."
LangString SwapMixed ${LANG_SIMPCHINESE} "无法替换 Orvell 的全部文件，且无法在 $R0 处完全撤销更改：$INSTDIR 中的安装现在一部分是旧版本、一部分是新版本。请关闭使用该文件的程序，然后再次运行本程序：它会先撤销更改，再进行安装。"
LangString HelperDied ${LANG_ENGLISH} "The setup program's helper ended unexpectedly while it replaced Orvell's files. The change was undone and Orvell stays as it was; run this program again. Nothing was changed."
LangString HelperDied ${LANG_SIMPCHINESE} "安装程序的辅助程序在替换 Orvell 的文件时意外结束。更改已撤销，Orvell 保持原样；请再次运行本程序。未做任何更改。"
LangString LeftBehind ${LANG_ENGLISH} "Orvell is installed, but $R0, which holds files of the older version, could not be deleted. Delete it once no program uses it; the next setup or uninstall of Orvell removes it too."
LangString LeftBehind ${LANG_SIMPCHINESE} "Orvell 已安装，但无法删除存放旧版本文件的 $R0。请在没有程序使用它时将其删除；下次安装或卸载 Orvell 时也会将其删除。"
LangString UnMixed ${LANG_ENGLISH} "An earlier setup of Orvell stopped half way, and its change could not be undone at $R0. Close the program that uses this file, then uninstall Orvell again. Nothing was removed."
LangString UnMixed ${LANG_SIMPCHINESE} "之前的 Orvell 安装中途停止，且无法在 $R0 处撤销其更改。请关闭使用该文件的程序，然后再次卸载 Orvell。未删除任何内容。"
LangString RegistryFailed ${LANG_ENGLISH} "The Start menu shortcut, the entry in the list of installed apps, or the registration of Orvell's links and notifications could not be written. Orvell's files are installed in $INSTDIR; run this program again."
LangString RegistryFailed ${LANG_SIMPCHINESE} "无法写入“开始”菜单快捷方式、已安装应用列表中的条目，或 Orvell 链接与通知的注册。Orvell 的文件已安装在 $INSTDIR 中；请再次运行本程序。"
LangString StartupFailed ${LANG_ENGLISH} "Orvell is installed, but its start at sign-in could not be changed. Switch it in Orvell's settings."
LangString StartupFailed ${LANG_SIMPCHINESE} "Orvell 已安装，但无法更改登录时启动的设置。请在 Orvell 的设置中切换。"
LangString UnFileInUse ${LANG_ENGLISH} "$R0 is in use by another program, so Orvell cannot be removed. Close that program, then uninstall Orvell again. Nothing was removed."
LangString UnFileInUse ${LANG_SIMPCHINESE} "$R0 正被其他程序使用，因此无法删除 Orvell。请关闭该程序，然后再次卸载 Orvell。未删除任何内容。"
LangString UnPartsLeft ${LANG_ENGLISH} "Orvell's files and its uninstaller were removed, but these could not be:$R5$\r$\nRemove them by hand once nothing uses them: delete the shortcut, and delete the registry keys and values named here with the Registry Editor."
LangString UnPartsLeft ${LANG_SIMPCHINESE} "Orvell 的文件及其卸载程序已删除，但以下内容无法删除：$R5$\r$\n请在不再使用它们时手动删除：删除快捷方式，并使用注册表编辑器删除此处列出的注册表项和值。"
LangString UnShortcutPart ${LANG_ENGLISH} "the Start menu shortcut ${SHORTCUT}"
LangString UnShortcutPart ${LANG_SIMPCHINESE} "“开始”菜单快捷方式 ${SHORTCUT}"
LangString UnEntryPart ${LANG_ENGLISH} "the entry in the list of installed apps (HKCU\${UNINSTALL_KEY})"
LangString UnEntryPart ${LANG_SIMPCHINESE} "已安装应用列表中的条目（HKCU\${UNINSTALL_KEY}）"
LangString UnStartupPart ${LANG_ENGLISH} "the start at sign-in (HKCU\${RUN_KEY}\${RUN_VALUE_NAME})"
LangString UnStartupPart ${LANG_SIMPCHINESE} "登录时启动（HKCU\${RUN_KEY}\${RUN_VALUE_NAME}）"
LangString UnLinksPart ${LANG_ENGLISH} "the registration of Orvell's links and notifications (HKCU\Software\Classes\${LINK_SCHEME} and HKCU\Software\Classes\AppUserModelId\${APP_USER_MODEL_ID})"
LangString UnLinksPart ${LANG_SIMPCHINESE} "Orvell 链接与通知的注册（HKCU\Software\Classes\${LINK_SCHEME} 和 HKCU\Software\Classes\AppUserModelId\${APP_USER_MODEL_ID}）"
LangString HelperNotRun ${LANG_ENGLISH} "The setup program could not run its helper $PLUGINSDIR\setup_helper.exe (a policy or security software may block programs in the temporary folder). Orvell stays as it was. Nothing was changed."
LangString HelperNotRun ${LANG_SIMPCHINESE} "安装程序无法运行其辅助程序 $PLUGINSDIR\setup_helper.exe（策略或安全软件可能阻止了临时文件夹中的程序）。Orvell 保持原样。未做任何更改。"
LangString HelperNotRunPartWay ${LANG_ENGLISH} "Orvell's files are installed in $INSTDIR, but the setup program could not run its helper $PLUGINSDIR\setup_helper.exe to finish (a policy or security software may block programs in the temporary folder). Allow it, then run this program again."
LangString HelperNotRunPartWay ${LANG_SIMPCHINESE} "Orvell 的文件已安装在 $INSTDIR 中，但安装程序无法运行其辅助程序 $PLUGINSDIR\setup_helper.exe 来完成安装（策略或安全软件可能阻止了临时文件夹中的程序）。请允许它运行，然后再次运行本程序。"
LangString NotStarted ${LANG_ENGLISH} "Orvell could not be started. Start it from the Start menu."
LangString NotStarted ${LANG_SIMPCHINESE} "无法启动 Orvell。请从“开始”菜单启动它。"
LangString UnHelperNotRun ${LANG_ENGLISH} "The uninstaller could not run its helper $PLUGINSDIR\setup_helper.exe (a policy or security software may block programs in the temporary folder). Allow it, then uninstall Orvell again. Nothing was removed."
LangString UnHelperNotRun ${LANG_SIMPCHINESE} "卸载程序无法运行其辅助程序 $PLUGINSDIR\setup_helper.exe（策略或安全软件可能阻止了临时文件夹中的程序）。请允许它运行，然后再次卸载 Orvell。未删除任何内容。"
LangString UnFileLeft ${LANG_ENGLISH} "$R0 could not be deleted, so Orvell was only partly removed. It stays in the list of installed apps: close the program that uses this file, then uninstall Orvell again."
LangString UnFileLeft ${LANG_SIMPCHINESE} "无法删除 $R0，Orvell 只被部分删除。它仍保留在已安装应用列表中：请关闭使用该文件的程序，然后再次卸载 Orvell。"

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

; Writes CODE, the exit code, to the file that /UpdateResult= names.
!macro ReportResult CODE
  ${If} $ResultFile != ""
    FileOpen $9 "$ResultFile" w
    FileWrite $9 "${CODE}"
    FileClose $9
  ${EndIf}
!macroend

; Says MESSAGE (also in silent mode, where it only sets the code) and ends
; with CODE. The current folder leaves the plug-in folder first: a current
; folder cannot be removed, and the plug-in folder is removed at the end.
!macro Stop MESSAGE CODE
  !insertmacro ReportResult ${CODE}
  MessageBox MB_ICONSTOP|MB_OK "${MESSAGE}" /SD IDOK
  SetOutPath "$TEMP"
  SetErrorLevel ${CODE}
  Quit
!macroend

; Stops the setup part way (code 3), bringing back first the hosts that it
; ended, from the files installed at that moment.
!macro StopPartWay MESSAGE
  !insertmacro ReportResult 3
  Call StartEndedHosts
  !insertmacro Stop "${MESSAGE}" 3
!macroend

; One setup program or uninstaller at a time: the mutex lives as long as
; this process.
!macro OneSetupAtATime
  ; The user's SID, as text, into $R9.
  StrCpy $R9 ""
  System::Call 'kernel32::GetCurrentProcess() p .r6'
  System::Call 'advapi32::OpenProcessToken(p r6, i 0x8, *p .r1) i .r0'
  ${If} $0 <> 0
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r2)'
    System::Alloc $2
    Pop $3
    System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r3, i r2, *i .r2) i .r0'
    ${If} $0 <> 0
      ; TOKEN_USER begins with the pointer to the SID.
      System::Call '*$3(p .r4)'
      System::Call 'advapi32::ConvertSidToStringSidW(p r4, *p .r5) i .r0'
      ${If} $0 <> 0
        System::Call '*$5(&w256 .R9)'
        System::Call 'kernel32::LocalFree(p r5)'
      ${EndIf}
    ${EndIf}
    System::Free $3
    System::Call 'kernel32::CloseHandle(p r1)'
  ${EndIf}
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${SETUP_MUTEX_PREFIX}$R9") p .r0 ?e'
  Pop $1
  ; ERROR_ALREADY_EXISTS, or no mutex with ERROR_ACCESS_DENIED: the mutex of
  ; a setup run as administrator is there but closed to this one. (The error
  ; counts only without a mutex: a call that succeeds may leave an earlier
  ; one.)
  ${If} $1 = 183
    !insertmacro Stop "$(AnotherSetup)" 2
  ${EndIf}
  ${If} $0 = 0
    ${If} $1 = 5
      !insertmacro Stop "$(AnotherSetup)" 2
    ${EndIf}
  ${EndIf}
!macroend

; Runs the helper with ARGUMENTS and waits for it: its exit code into $0,
; or -1 (never a code of the helper's) when it could not be started at all
; (removed from the temporary folder, blocked by a policy, quarantined). A
; program file just written may be held a moment by a virus scanner: a start
; that fails is tried again, five times in all, a fifth of a second apart.
!macro RunHelper ARGUMENTS
  ${For} $HelperTry 1 5
    ClearErrors
    ExecWait '"$PLUGINSDIR\setup_helper.exe" ${ARGUMENTS}' $0
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    StrCpy $0 -1
    Sleep 200
  ${Next}
!macroend

; RunHelper for a step that must have run: a helper that could not be
; started stops the setup (UN."HelperNotRun" says how far it got).
!macro Helper UN ARGUMENTS
  !insertmacro RunHelper '${ARGUMENTS}'
  ${If} $0 = -1
    Call ${UN}HelperNotRun
  ${EndIf}
!macroend

; The helper, in this run's temporary folder.
!macro ExtractHelper
  InitPluginsDir
  File "/oname=$PLUGINSDIR\setup_helper.exe" "${HELPER}"
  File "/oname=$PLUGINSDIR\bundle.lst" "${BUNDLE_LIST}"
!macroend

; Asks every running host of this installation to end as "退出" does (it
; saves its geometry and removes its icon) and waits until each is gone;
; stops the setup with nothing changed when one is still running. The hosts
; that ended are listed in $PLUGINSDIR\hosts.txt.
!macro EndRunningHosts UN
  !insertmacro Helper "${UN}" 'end "$INSTDIR" ${END_TIMEOUT_MS} "$PLUGINSDIR\hosts.txt"'
  ${If} $0 != 0
    Call ${UN}StartEndedHosts
    ${If} $0 = ${HELPER_NOT_RESPONDING}
      !insertmacro Stop "$(HostNotResponding)" 2
    ${ElseIf} $0 = ${HELPER_OTHER_SESSION}
      !insertmacro Stop "$(HostOtherSession)" 2
    ${Else}
      !insertmacro Stop "$(HostNotEnded)" 2
    ${EndIf}
  ${EndIf}
!macroend

; The file that the helper's last command named, into $R0.
!macro ReadNamedFile
  StrCpy $R0 ""
  ClearErrors
  FileOpen $1 "$PLUGINSDIR\result.txt" r
  ${IfNot} ${Errors}
    FileReadUTF16LE $1 $R0
    FileClose $1
  ${EndIf}
!macroend

Section "Orvell" SectionMain
  SectionIn RO
  SetShellVarContext current
  Call RefuseOtherInstallation
  !insertmacro EndRunningHosts ""
  ; A setup that ended in the middle of its swap (a crash, a kill, a power
  ; cut) left a journal beside the installation: that swap is finished or
  ; undone first, and the folders it left are removed.
  !insertmacro Helper "" 'recover "$INSTDIR" "$PLUGINSDIR\result.txt"'
  ${If} $0 = ${HELPER_PARTLY}
    !insertmacro ReadNamedFile
    !insertmacro StopPartWay "$(SwapMixed)"
  ${EndIf}
  ; Replace nothing unless everything can be replaced, the files of the
  ; installed version that this one no longer has included: the installed
  ; version keeps working otherwise.
  !insertmacro Helper "" 'check "$INSTDIR" "$PLUGINSDIR\result.txt" "$PLUGINSDIR\bundle.lst" "$INSTDIR\${RECORD}"'
  ${If} $0 != 0
    Call StartEndedHosts
    !insertmacro ReadNamedFile
    !insertmacro Stop "$(FileInUse)" 2
  ${EndIf}

  ; All or nothing: the new version, its record and its uninstaller go into
  ; a staging folder in the installation folder (on its volume, where the
  ; user can write) first, and a file that cannot be written there ends the
  ; setup with nothing changed (.onInstFailed). The helper then swaps the
  ; files in by renames, each written to a journal before it is made, and
  ; undoes every rename when one fails, so the installed version stays as it
  ; was.
  ; The deepest of the folder and the folders above it that is there
  ; already ($R3): every level that this setup makes below it goes again when
  ; it stops.
  StrCpy $R8 "$INSTDIR"
  StrCpy $R3 "$R8"
  ${DoUntil} ${FileExists} "$R3\*.*"
    ${GetParent} "$R3" $R3
    ${If} $R3 == ""
      ${Break}
    ${EndIf}
  ${Loop}
  StrCpy $R6 "$INSTDIR\${STAGING_FOLDER_NAME}"
  SetOutPath "$R6"
  SetOverwrite on
  File /r "${BUNDLE}/*"
  File "/oname=$R6\${RECORD}" "${BUNDLE_LIST}"
  ClearErrors
  WriteUninstaller "$R6\${UNINSTALLER_FILE}"
  ${If} ${Errors}
    Call DiscardStaging
    Call StartEndedHosts
    !insertmacro Stop "$(StagingFailed)" 2
  ${EndIf}
  SetOutPath "$PLUGINSDIR"
  !insertmacro Helper "" 'swap "$INSTDIR" "$PLUGINSDIR\result.txt" "$INSTDIR\${RECORD}" "$PLUGINSDIR\bundle.lst"'
  ${If} $0 >= ${HELPER_IN_THE_WAY}
  ${AndIf} $0 <= ${HELPER_NO_WRITE}
  ${OrIf} $0 = ${HELPER_ROLLED_BACK}
    ; Failed and undone: the message says why.
    Push $0
    Call DiscardStaging
    Call StartEndedHosts
    !insertmacro ReadNamedFile
    Pop $0
    ${If} $0 = ${HELPER_IN_THE_WAY}
      !insertmacro Stop "$(InTheWay)" 2
    ${ElseIf} $0 = ${HELPER_OTHER_VOLUME}
      !insertmacro Stop "$(OtherVolume)" 2
    ${ElseIf} $0 = ${HELPER_PATH_TOO_LONG}
      !insertmacro Stop "$(PathTooLong)" 2
    ${ElseIf} $0 = ${HELPER_NO_WRITE}
      !insertmacro Stop "$(NoWrite)" 2
    ${EndIf}
    !insertmacro Stop "$(SwapRolledBack)" 2
  ${ElseIf} $0 = ${HELPER_PARTLY}
    ; The swap could not be undone: the journal stays for the next setup.
    !insertmacro ReadNamedFile
    !insertmacro StopPartWay "$(SwapMixed)"
  ${ElseIf} $0 = ${HELPER_LEFT_BEHIND}
    !insertmacro ReadNamedFile
    StrCpy $LeftFolder "$R0"
  ${ElseIf} $0 != 0
    ; The helper itself ended (a crash, a kill): what happened is what its
    ; journal shows, finished when every step was made, otherwise undone.
    !insertmacro Helper "" 'recover "$INSTDIR" "$PLUGINSDIR\result.txt"'
    ${If} $0 = ${HELPER_ROLLED_BACK}
      Call DiscardStaging
      Call StartEndedHosts
      !insertmacro Stop "$(HelperDied)" 2
    ${ElseIf} $0 != 0
      !insertmacro ReadNamedFile
      !insertmacro StopPartWay "$(SwapMixed)"
    ${EndIf}
  ${EndIf}
  StrCpy $R6 ""
  StrCpy $R2 "swapped"

  ; The shortcut starts in the folder of the current output path.
  SetOutPath "$INSTDIR"
  ClearErrors
  CreateShortcut "${SHORTCUT}" "$INSTDIR\${HOST_PROGRAM_FILE}" "" "$INSTDIR\${HOST_PROGRAM_FILE}" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${HOST_PROGRAM_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; The uninstaller runs where it is (_?=), so these commands return when
  ; it has finished, with its exit code.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S _?=$INSTDIR'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${BUNDLE_SIZE_KB}
  ${If} ${Errors}
    !insertmacro StopPartWay "$(RegistryFailed)"
  ${EndIf}
  ; The shortcut carries Orvell's application user model ID (Windows shows a
  ; desktop program's notifications only through such a shortcut); links
  ; "orvell://..." and the notifications' name and icon are registered.
  !insertmacro Helper "" 'shortcut "${SHORTCUT}"'
  ${If} $0 != 0
    !insertmacro StopPartWay "$(RegistryFailed)"
  ${EndIf}
  !insertmacro Helper "" 'register "$INSTDIR"'
  ${If} $0 != 0
    !insertmacro StopPartWay "$(RegistryFailed)"
  ${EndIf}
SectionEnd

Section "$(StartAtSignIn)" SectionStartAtSignIn
  !insertmacro Helper "" 'startup "$INSTDIR" on'
  ${If} $0 != 0
    !insertmacro StopPartWay "$(StartupFailed)"
  ${EndIf}
SectionEnd

; Last: start at sign-in switched off when it was not chosen, and the hosts
; that the upgrade ended back from the new files.
Section "-Finish"
  ${IfNot} ${SectionIsSelected} ${SectionStartAtSignIn}
    !insertmacro Helper "" 'startup "$INSTDIR" off'
    ${If} $0 != 0
      !insertmacro StopPartWay "$(StartupFailed)"
    ${EndIf}
  ${EndIf}
  ; Before the hosts come back: they read it.
  ${If} $LeftFolder != ""
    !insertmacro ReportResult 3
  ${Else}
    !insertmacro ReportResult 0
  ${EndIf}
  Call StartEndedHosts
  ; Installed, but a folder of the swap stayed: said, and code 3.
  ${If} $LeftFolder != ""
    StrCpy $R0 "$LeftFolder"
    !insertmacro Stop "$(LeftBehind)" 3
  ${EndIf}
SectionEnd

; The finish page's "run": through the desktop's shell, as a restart is.
Function StartFromFinishPage
  !insertmacro RunHelper 'launch "$INSTDIR"'
  ${If} $0 != 0
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(NotStarted)"
  ${EndIf}
FunctionEnd

; The hosts that EndRunningHosts ended, started again from $INSTDIR (the
; new files after an install, the unchanged ones when the setup stopped).
; When they cannot start, the setup says so; its exit code stays that of the
; install. Keeps $0, which its callers still read.
!macro StartEndedHostsFunction UN
Function ${UN}StartEndedHosts
  Push $0
  ; No list: the helper never ended any (it did not run, or not yet).
  ${If} ${FileExists} "$PLUGINSDIR\hosts.txt"
    !insertmacro RunHelper 'start "$INSTDIR" "$PLUGINSDIR\hosts.txt"'
    ${If} $0 != 0
      MessageBox MB_ICONEXCLAMATION|MB_OK "$(HostsNotBack)" /SD IDOK
    ${EndIf}
  ${EndIf}
  Pop $0
FunctionEnd
!macroend
!insertmacro StartEndedHostsFunction ""
; The uninstaller's: when it stops with nothing removed.
!insertmacro StartEndedHostsFunction "un."

; The helper could not be started: before the swap nothing was changed
; (code 2); after it the new files are in place but the setup cannot finish
; (code 3).
Function HelperNotRun
  ${If} $R2 == "swapped"
    !insertmacro StopPartWay "$(HelperNotRunPartWay)"
  ${EndIf}
  Call DiscardStaging
  Call StartEndedHosts
  !insertmacro Stop "$(HelperNotRun)" 2
FunctionEnd

; In the uninstaller only the first steps stop on it: once the files are
; removed, what could not be done is named among the parts left.
Function un.HelperNotRun
  Call un.StartEndedHosts
  !insertmacro Stop "$(UnHelperNotRun)" 2
FunctionEnd


; Orvell's programs (the host, the helper, this program) are not made for
; long paths, so every path must stay under 260 characters even where Windows
; has long paths on (LongPathsEnabled 1): a folder that would make the
; installation's longest path (measured when packaging) reach that is
; refused.
; Into $1 the length of the longest path the installation makes: under the
; staging folder in the folder (longer than the folder, and than the backup
; folder).
!macro LongestInstalledPath
  StrLen $1 "$INSTDIR\${STAGING_FOLDER_NAME}"
  ; The folder, a separator, the path.
  IntOp $1 $1 + ${LONGEST_PATH}
  IntOp $1 $1 + 1
!macroend

!macro RefuseTooLongFolder
  !insertmacro LongestInstalledPath
  ${If} $1 > 259
    !insertmacro Stop "$(FolderTooLong)" 2
  ${EndIf}
!macroend

; The installed version's files move to the backup folder during the swap:
; its longest path (from its record) must fit there too. Needs the helper.
!macro RefuseTooLongForTheInstalledVersion
  ${If} ${FileExists} "$INSTDIR\${RECORD}"
    !insertmacro Helper "" 'longest "$INSTDIR\${RECORD}"'
    StrLen $1 "$INSTDIR\${BACKUP_FOLDER_NAME}"
    IntOp $1 $1 + $0
    IntOp $1 $1 + 1
    ${If} $1 > 259
      !insertmacro Stop "$(FolderTooLong)" 2
    ${EndIf}
  ${EndIf}
!macroend

; Into $R0 the folder of an installation other than $INSTDIR whose program
; is still there; empty when there is none.
!macro OtherInstallation
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
  ${OrIfNot} ${FileExists} "$R0\${HOST_PROGRAM_FILE}"
    StrCpy $R0 ""
  ${EndIf}
!macroend

Function DirectoryLeave
  !insertmacro LongestInstalledPath
  ${If} $1 > 259
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(FolderTooLong)"
    Abort
  ${EndIf}
  !insertmacro OtherInstallation
  ${If} $R0 != ""
    MessageBox MB_ICONEXCLAMATION|MB_OK "$(OtherInstallation)"
    Abort
  ${EndIf}
FunctionEnd

Function RefuseOtherInstallation
  !insertmacro OtherInstallation
  ${If} $R0 != ""
    !insertmacro Stop "$(OtherInstallation)" 2
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R1
  ClearErrors
  ${GetOptions} $R1 "/UpdateResult=" $ResultFile
  ${If} ${Errors}
    StrCpy $ResultFile ""
  ${EndIf}
  !insertmacro OneSetupAtATime

  ; A /D= folder that the installer rejects (not a full path, a drive's
  ; root) would be replaced by the default one without a word.
  System::Call 'kernel32::GetCommandLineW() p .r0'
  System::Call 'shlwapi::StrStrW(p r0, w " /D=") p .r1'
  ${If} $1 != 0
    IntPtrOp $1 $1 + 8
    System::Call 'shlwapi::PathRemoveBackslashW(p r1)'
    System::Call 'kernel32::lstrcmpiW(p r1, w "$INSTDIR") i .r2'
    ${If} $2 <> 0
      System::Call 'kernel32::lstrcpynW(w .R0, p r1, i ${NSIS_MAX_STRLEN})'
      !insertmacro Stop "$(BadFolder)" 2
    ${EndIf}
  ${EndIf}

  !insertmacro RefuseTooLongFolder
  !insertmacro ExtractHelper
  !insertmacro RefuseTooLongForTheInstalledVersion

  ; Run as administrator: say first for whom it installs, and that Orvell
  ; will not run as administrator. Cancelled here, nothing was changed.
  !insertmacro Helper "" 'elevated'
  ${If} $0 = ${HELPER_ELEVATED}
    MessageBox MB_ICONEXCLAMATION|MB_OKCANCEL "$(ElevatedWarning)" /SD IDOK IDOK elevated_goes_on
    !insertmacro ReportResult 1
    SetErrorLevel 1
    Quit
    elevated_goes_on:
  ${EndIf}
  ${GetParameters} $R1

  ; No older version over a newer one, unless asked for.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $R0 != ""
    ClearErrors
    ${GetOptions} $R1 "/AllowDowngrade" $0
    ${If} ${Errors}
      !insertmacro Helper "" 'compare "$R0" "${VERSION}"'
      ${If} $0 = ${HELPER_OLDER}
        !insertmacro Stop "$(Downgrade)" 2
      ${EndIf}
    ${EndIf}
  ${EndIf}

  ; Start at sign-in: on for a new installation, as it is for an upgrade,
  ; or as /StartAtSignIn= says.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
    !insertmacro Helper "" 'startup "$R0" current'
    ${If} $0 != 0
      !insertmacro UnselectSection ${SectionStartAtSignIn}
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R1 "/StartAtSignIn=" $R0
  ${IfNot} ${Errors}
    ${If} $R0 == "1"
      !insertmacro SelectSection ${SectionStartAtSignIn}
    ${ElseIf} $R0 == "0"
      !insertmacro UnselectSection ${SectionStartAtSignIn}
    ${Else}
      !insertmacro Stop "$(BadOption)" 2
    ${EndIf}
  ${EndIf}
FunctionEnd

; A file that could not be written into the staging folder: nothing of the
; installation changed.
Function .onInstFailed
  StrCpy $R0 "$R6"
  ${If} $R0 == ""
    StrCpy $R0 "$INSTDIR"
  ${EndIf}
  Call DiscardStaging
  !insertmacro ReportResult 2
  Call StartEndedHosts
  MessageBox MB_ICONSTOP|MB_OK "$(StagingFailed)" /SD IDOK
  SetErrorLevel 2
FunctionEnd

; Removes the staging folder of this setup, and the installation folder and
; every folder above it that this setup made, while they are empty again.
Function DiscardStaging
  ; Out of the staging folder, and not into the plug-in folder (which must
  ; not be the current folder at the end, or it stays behind in %TEMP%).
  SetOutPath "$TEMP"
  ${If} $R6 != ""
    RMDir /r "$R6"
    StrCpy $R6 ""
  ${EndIf}
  ${If} $R8 != ""
    StrCpy $1 "$R8"
    ${DoWhile} $1 != $R3
      ${If} $1 == ""
        ${Break}
      ${EndIf}
      RMDir "$1"
      ${GetParent} "$1" $1
    ${Loop}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro OneSetupAtATime
FunctionEnd

; Removes what the install made, file by file from its record: never a
; folder's whole content, since /D= may have pointed at a folder that holds
; other files too. Nothing is removed unless every file can be; the entry,
; the shortcut and the uninstaller go only when every other file is gone.
; The user's settings (%APPDATA%\OrvellList\window.ini) stay.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro ExtractHelper
  !insertmacro EndRunningHosts "un."
  ; A setup that ended in the middle of its swap is finished or undone
  ; first, so that what is removed is one version.
  !insertmacro Helper "un." 'recover "$INSTDIR" "$PLUGINSDIR\result.txt"'
  ${If} $0 = ${HELPER_PARTLY}
    Call un.StartEndedHosts
    !insertmacro ReadNamedFile
    !insertmacro Stop "$(UnMixed)" 3
  ${EndIf}
  StrCpy $2 "$INSTDIR\${RECORD}"
  ${IfNot} ${FileExists} $2
    ; The record is gone: the files of this version's bundle.
    StrCpy $2 "$PLUGINSDIR\bundle.lst"
  ${EndIf}
  !insertmacro Helper "un." 'remove "$INSTDIR" "$PLUGINSDIR\result.txt" "$2"'
  ${If} $0 = ${HELPER_IN_USE}
    Call un.StartEndedHosts
    !insertmacro ReadNamedFile
    !insertmacro Stop "$(UnFileInUse)" 2
  ${ElseIf} $0 != 0
    !insertmacro ReadNamedFile
    !insertmacro Stop "$(UnFileLeft)" 3
  ${EndIf}

  StrCpy $R0 "$INSTDIR\${RECORD}"
  ${If} ${FileExists} $R0
    ClearErrors
    Delete $R0
    ${If} ${Errors}
      !insertmacro Stop "$(UnFileLeft)" 3
    ${EndIf}
  ${EndIf}
  ; This program itself, when it runs from the folder (_?=), cannot be
  ; deleted while it runs: a copy of the helper in the temporary folder
  ; deletes it, and the folder if that leaves it empty, as soon as this
  ; process has ended, and then has itself deleted. Nothing of the uninstall
  ; stays in the temporary folder.
  StrCpy $R0 "$INSTDIR\${UNINSTALLER_FILE}"
  ClearErrors
  Delete $R0
  ${If} ${Errors}
    GetTempFileName $1
    File "/oname=$1" "${HELPER}"
    System::Call 'kernel32::GetCurrentProcessId() i .r2'
    ClearErrors
    Exec '"$1" finish $2 "$INSTDIR"'
    ${If} ${Errors}
      Delete $1
      !insertmacro Stop "$(UnFileLeft)" 3
    ${EndIf}
  ${EndIf}
  RMDir "$INSTDIR"
  ; Started directly (uninstall.exe /S, without _?=), the uninstaller runs
  ; from a copy of itself that it made in the temporary folder: that
  ; copy and its folder go the same way once this process has ended.
  ${If} $EXEDIR != $INSTDIR
    GetTempFileName $1
    File "/oname=$1" "${HELPER}"
    System::Call 'kernel32::GetCurrentProcessId() i .r2'
    ClearErrors
    Exec '"$1" forget $2 "$EXEPATH"'
    ${If} ${Errors}
      Delete $1
    ${EndIf}
  ${EndIf}

  ; The entry and the shortcut only when they are this installation's.
  ; Each part that cannot be removed is named at the end (code 3); the
  ; others are removed all the same.
  StrCpy $R5 ""
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
    Delete "${SHORTCUT}"
    ${If} ${FileExists} "${SHORTCUT}"
      StrCpy $R5 "$R5$\r$\n$(UnShortcutPart)"
    ${EndIf}
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ClearErrors
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${IfNot} ${Errors}
      StrCpy $R5 "$R5$\r$\n$(UnEntryPart)"
    ${EndIf}
  ${EndIf}
  ; Start at sign-in, the link scheme and the notifications' registration
  ; go with this installation, never another copy's.
  !insertmacro RunHelper 'startup "$INSTDIR" off'
  ${If} $0 != 0
    StrCpy $R5 "$R5$\r$\n$(UnStartupPart)"
  ${EndIf}
  !insertmacro RunHelper 'unregister "$INSTDIR"'
  ${If} $0 != 0
    StrCpy $R5 "$R5$\r$\n$(UnLinksPart)"
  ${EndIf}
  ${If} $R5 != ""
    !insertmacro Stop "$(UnPartsLeft)" 3
  ${EndIf}
SectionEnd
