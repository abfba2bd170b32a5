; The Windows installer: per user (the default) or per machine, a Start-menu entry for the
; window, plc2modbus on the user's PATH when asked (/PATH on the command line, or the
; component), and an uninstaller that removes all it put there.
; makensis -DVERSION=1.0.0 -DFILES=DIR -DOUTFILE=setup.exe installer.nsi
Unicode true
; A 64-bit installer for the 64-bit programs, which a 64-bit-only Wine runs too.
Target amd64-unicode
!define PRODUCT "PLC Modbus Mapper"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\plc-modbus-mapper"
!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_MUI
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include WinMessages.nsh

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
!define MUI_ICON "${FILES}\plc-modbus-mapper.ico"
!define MUI_UNICON "${FILES}\plc-modbus-mapper.ico"

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "The window and plc2modbus" SecMain
    SectionIn RO
    SetOutPath "$INSTDIR"
    File "${FILES}\plc-modbus-mapper.exe"
    File "${FILES}\plc2modbus.exe"
    File "${FILES}\plc-modbus-mapper.html"
    File "${FILES}\README.md"
    File "${FILES}\LICENSE"
    File "${FILES}\NOTICES.txt"
    SetOutPath "$INSTDIR\licences"
    File "${FILES}\licences\*.txt"
    SetOutPath "$INSTDIR"
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\plc-modbus-mapper.exe"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\plc-modbus-mapper.exe"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The user's own PATH, in the registry, and only the installation's folder added to it.
Section /o "Add plc2modbus to my PATH" SecPath
    ReadRegStr $0 HKCU "Environment" "Path"
    ClearErrors
    ${WordFind} "$0" ";" "E/$INSTDIR" $1  ; there already? an error when not
    ${If} $0 == ""
        WriteRegExpandStr HKCU "Environment" "Path" "$INSTDIR"
    ${ElseIf} ${Errors}
        WriteRegExpandStr HKCU "Environment" "Path" "$0;$INSTDIR"
    ${EndIf}
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "OnPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
SectionEnd

Function .onInit
    !insertmacro MULTIUSER_INIT
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} "$0" "/PATH" $1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecPath} ${SF_SELECTED}
    ${EndIf}
FunctionEnd

Function un.onInit
    !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
    ReadRegDWORD $0 SHCTX "${UNINSTALL_KEY}" "OnPath"
    ${If} $0 == 1
        ReadRegStr $1 HKCU "Environment" "Path"
        ${WordReplace} "$1" ";$INSTDIR" "" "+" $1
        ${WordReplace} "$1" "$INSTDIR;" "" "+" $1
        ${WordReplace} "$1" "$INSTDIR" "" "+" $1
        WriteRegExpandStr HKCU "Environment" "Path" "$1"
        SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=500
    ${EndIf}
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$INSTDIR\licences\*.txt"
    RMDir "$INSTDIR\licences"
    Delete "$INSTDIR\plc-modbus-mapper.exe"
    Delete "$INSTDIR\plc2modbus.exe"
    Delete "$INSTDIR\plc-modbus-mapper.html"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE"
    Delete "$INSTDIR\NOTICES.txt"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
