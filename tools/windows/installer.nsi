; The per-user installer of Tessaline for Windows: no administrator rights,
; the program in %LOCALAPPDATA%\Programs\Tessaline, a Start menu entry, an
; uninstaller listed under the user's own programs. The settings the program
; makes in %LOCALAPPDATA%\Tessaline stay when it is uninstalled.
;
; makensis -DSTAGE=<folder of the installed build> -DFILES=<Delete lines>
;          -DVERSION=<x.y> -DOUTFILE=<installer.exe> installer.nsi
; A 64-bit installer: the program is 64-bit, and it then runs where only
; 64-bit Windows programs run (Wine without its 32-bit half).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\フォルダ監視.lnk"

Name "Tessaline"
Caption "Tessaline ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tessaline"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Tessaline ${VERSION}"

!define MUI_FINISHPAGE_RUN "$INSTDIR\Tessaline.exe"
!define MUI_FINISHPAGE_RUN_TEXT "フォルダ監視を起動する"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Tessaline"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "${SHORTCUT}" "$INSTDIR\Tessaline.exe" "" "$INSTDIR\Tessaline.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tessaline (フォルダ監視)"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tessaline.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only the files this installer put there, so a folder chosen by hand that
; held other files keeps them.
Section "Uninstall"
  !include "${FILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"
  ; A start at login of the removed program would fail at every login; one of
  ; a portable copy elsewhere stays.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Tessaline"
  StrCmp $0 '"$INSTDIR\Tessaline.exe" --start' 0 +2
    DeleteRegValue HKCU "${RUN_KEY}" "Tessaline"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
