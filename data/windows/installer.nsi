; The Velloria installer: a per-user install (no administrator rights) of the packaged folder.
;   makensis -DVERSION=x.y.z -DPACKAGE_DIR=<package folder> -DOUTFILE=<setup.exe> installer.nsi
; Silent with "/SILENT" (what the updater passes) as well as NSIS's own "/S".
Unicode true
; A 64-bit installer, like the program (and Wine without its 32-bit half runs it).
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Name "Velloria"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Velloria"
SetCompressor /SOLID lzma
Icon "${PACKAGE_DIR}\bin\media\icon.ico"
UninstallIcon "${PACKAGE_DIR}\bin\media\icon.ico"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Velloria"
VIAddVersionKey "FileDescription" "Velloria installer"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Velloria"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velloria"
!define CONTEXT_VERB "Set as wallpaper with Velloria"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SILENT" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
FunctionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SILENT" $1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
FunctionEnd

; The running program holds its files open: ask it to end and wait a little for it.
!macro CLOSE_RUNNING
  StrCpy $2 0
  ${Do}
    ClearErrors
    FileOpen $3 "$INSTDIR\velloria.exe" a
    ${If} ${Errors}
      ${If} $2 >= 50
        ${Break}
      ${EndIf}
      IntOp $2 $2 + 1
      Sleep 200
    ${Else}
      FileClose $3
      ${Break}
    ${EndIf}
  ${Loop}
!macroend

Var Upgrade

Section "Velloria"
  SetOutPath "$INSTDIR"
  StrCpy $Upgrade 0
  ${If} ${FileExists} "$INSTDIR\velloria.exe"
    StrCpy $Upgrade 1
    !insertmacro CLOSE_RUNNING
  ${EndIf}
  ; A previous version's files go first, so that nothing stale is left beside the new ones
  ; (its logs stay).
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\ui"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\iconengines"
  RMDir /r "$INSTDIR\tls"
  File /r "${PACKAGE_DIR}\*.*"
  CreateDirectory "$INSTDIR\logs"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\Velloria.lnk" "$INSTDIR\velloria.exe" "" "$INSTDIR\velloria.exe" 0

  ; The velloria: URL protocol, as the program itself registers it.
  WriteRegStr HKCU "Software\Classes\velloria" "" "URL:Velloria Protocol"
  WriteRegStr HKCU "Software\Classes\velloria" "URL Protocol" ""
  WriteRegStr HKCU "Software\Classes\velloria\shell\open\command" "" '"$INSTDIR\velloria.exe" "%1"'

  ; Explorer's context menu for pictures and videos.
  WriteRegStr HKCU "Software\Classes\SystemFileAssociations\image\shell\Velloria" "" "${CONTEXT_VERB}"
  WriteRegStr HKCU "Software\Classes\SystemFileAssociations\image\shell\Velloria" "Icon" '"$INSTDIR\velloria.exe",0'
  WriteRegStr HKCU "Software\Classes\SystemFileAssociations\image\shell\Velloria\command" "" '"$INSTDIR\velloria.exe" "%1"'
  WriteRegStr HKCU "Software\Classes\SystemFileAssociations\video\shell\Velloria" "" "${CONTEXT_VERB}"
  WriteRegStr HKCU "Software\Classes\SystemFileAssociations\video\shell\Velloria" "Icon" '"$INSTDIR\velloria.exe",0'
  WriteRegStr HKCU "Software\Classes\SystemFileAssociations\video\shell\Velloria\command" "" '"$INSTDIR\velloria.exe" "%1"'

  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Velloria"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Velloria"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\velloria.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /SILENT'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The updater quits the program and runs this with /SILENT: start the new version for the user.
Function .onInstSuccess
  ${If} $Upgrade == 1
  ${AndIf} ${Silent}
    Exec '"$INSTDIR\velloria.exe"'
  ${EndIf}
FunctionEnd

; Removes the program and what points at it; the user's wallpapers (the Velloria folder in the
; profile) and settings (HKCU\Software\Velloria, the Credential Manager) stay.
Section "Uninstall"
  !insertmacro CLOSE_RUNNING
  Delete "$SMPROGRAMS\Velloria.lnk"
  DeleteRegKey HKCU "Software\Classes\velloria"
  DeleteRegKey HKCU "Software\Classes\SystemFileAssociations\image\shell\Velloria"
  DeleteRegKey HKCU "Software\Classes\SystemFileAssociations\video\shell\Velloria"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The start-at-login entry would name a program that is gone.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "Velloria"
  RMDir /r "$INSTDIR"
SectionEnd
