; The players' installer: per user, no administrator rights, into %LOCALAPPDATA%\Programs, with a
; Start-menu shortcut, an uninstaller and an entry in Apps & features (all under HKCU).
; makensis is given: VERSION, STAGE (folder with vorlan-launcher.exe and assets\), ICON, OUTFILE.
; With SIGN_COMMAND (a program that signs the file it is given in place), the uninstaller is signed
; as makensis builds it; package-windows signs the launcher before and the installer after.
; The launcher updates itself by running this installer with /S /WAITPID=<its process id>: the
; installer waits (at most 30 s) for that process to end, replaces the program (putting the old one
; back when that fails) and starts the new launcher. Exit codes: 3 the launcher did not end in time,
; 4 the old program could not be moved aside, 5 the new one could not be written; the old install
; stays as it was in each case.
; A 64-bit installer for the 64-bit program (it also runs under 64-bit-only Wine).
Target amd64-unicode
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define APP_NAME "Vorlan Launcher"
!define APP_EXE "vorlan-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VorlanLauncher"

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"'
!endif

Name "${APP_NAME}"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"

Var WaitPid

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/WAITPID=" $WaitPid
  ${If} ${Errors}
    StrCpy $WaitPid 0
  ${EndIf}
  IntOp $WaitPid $WaitPid + 0
FunctionEnd

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  ${If} $WaitPid > 0
    ; SYNCHRONIZE (0x00100000) is all a wait needs. A launcher already gone cannot be opened: no wait.
    System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i $WaitPid) p .r0'
    ${If} $0 != 0
      System::Call 'kernel32::WaitForSingleObject(p r0, i 30000) i .r1'
      System::Call 'kernel32::CloseHandle(p r0)'
      ${If} $1 != 0
        SetErrorLevel 3
        Quit
      ${EndIf}
    ${EndIf}
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; The old program is moved aside first, so that a failed write can put it back.
  Delete "$INSTDIR\${APP_EXE}.old"
  ${If} ${FileExists} "$INSTDIR\${APP_EXE}"
    ClearErrors
    Rename "$INSTDIR\${APP_EXE}" "$INSTDIR\${APP_EXE}.old"
    ${If} ${Errors}
      SetErrorLevel 4
      Quit
    ${EndIf}
  ${EndIf}
  ClearErrors
  SetOverwrite try
  File "${STAGE}/${APP_EXE}"
  ${If} ${Errors}
    Delete "$INSTDIR\${APP_EXE}"
    Rename "$INSTDIR\${APP_EXE}.old" "$INSTDIR\${APP_EXE}"
    SetErrorLevel 5
    Quit
  ${EndIf}
  SetOverwrite on
  Delete "$INSTDIR\${APP_EXE}.old"
  SetOutPath "$INSTDIR\assets"
  File /r "${STAGE}/assets/*"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Vorlan"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $WaitPid > 0
    Exec '"$INSTDIR\${APP_EXE}"'
  ${EndIf}
SectionEnd

; Removes only what the installer wrote: the game folder and the settings live elsewhere and stay.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\${APP_EXE}"
  RMDir /r "$INSTDIR\assets"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
