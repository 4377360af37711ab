; Per-user setup program for the player shell and its supervisor: no administrator rights, installs
; into the user's own program folder. packaging/CMakeLists.txt passes every input with -D:
;   OUTFILE      the setup program to write
;   PLAYER_EXE   the built glowmere-player.exe
;   WATCHDOG     the staged supervisor (binaries/watchdog), installed as watchdog.exe
;   ICON         the product icon (icon.ico)
;   VERSION      the product version, major.minor.patch
; The programs are x64 only, and so is the setup program: it then also runs where no 32-bit
; subsystem is installed.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define PRODUCT "Glowmere Player"
!define PUBLISHER "glowmere"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.glowmere.player"
!define RUN_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
Icon "${ICON}"
UninstallIcon "${ICON}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=glowmere-player.exe" "${PLAYER_EXE}"
  ; The shell looks for its supervisor under this name in its own folder.
  File "/oname=watchdog.exe" "${WATCHDOG}"
  File "/oname=icon.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The user's next login starts the player without a first start by hand: the player writes the
  ; login-autostart values its every start writes, and ends.
  ExecWait '"$INSTDIR\glowmere-player.exe" --enable-autostart'

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\glowmere-player.exe" "" "$INSTDIR\icon.ico" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\icon.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  ; The player registers itself for login at every start. Left behind, the entry would make every
  ; login try to start a file that no longer exists, so it goes with the program. Only this one
  ; value: the keys are shared with every other program of the user.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${PRODUCT}"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\glowmere-player.exe"
  Delete "$INSTDIR\watchdog.exe"
  Delete "$INSTDIR\icon.ico"
  Delete "$INSTDIR\uninstall.exe"
  ; Not recursive: the folder may have been chosen by the user and hold other files.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
