; Setup program of the Quorvant agent for 64-bit Windows.
;
; Installs the agent and its tools into "Program Files\Quorvant", creates the
; data folder "%ALLUSERSPROFILE%\Balvix\" with the sample balvix.ini when it
; holds none, installs the service (automatic start) with the agent's own
; -install and starts it. Over an older installation it stops the service,
; replaces the programs, keeps the configuration and starts it again. The
; uninstaller stops and removes the service and the programs and keeps the
; data folder. Both run silently with /S.
;
; makensis defines (all required):
;   VERSION      the version, e.g. 0.1.0
;   AGENT_EXE    the built quorvant.exe
;   QUERY_EXE    the built quorvant-query.exe
;   GWSIM_EXE    the built quorvant-gwsim.exe
;   SAMPLE_INI   the sample balvix.ini (CR LF line ends)
;   OUTFILE      the setup program to write
;
; Exit codes: 0 done; 1 cancelled by the user; 2 stopped by a check with a
; message (no administrator rights, the data folder cannot be written, the
; programs are in use); nothing has been changed in those cases.

Unicode true
; A 64-bit setup program: it sees the native Program Files folder, system
; folder and registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Quorvant"
!define DISPLAY_NAME "Quorvant - KLD347 Monitor"
!define PUBLISHER "Balvix"
!define SERVICE "Quorvant"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvant"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\Quorvant"
!define UNINSTALLER "uninstall.exe"
!define EXIT_CHECK_FAILED 2
; How long a stopping service and its process may take: the agent's stop
; sequence needs about one second; its stop-pending hint is 5 s.
!define STOP_WAIT_ROUNDS 60
!define STOP_WAIT_MS 500
; How long the freshly started service may take to report running.
!define START_WAIT_ROUNDS 30
!define START_WAIT_MS 500

Name "${DISPLAY_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the installed version is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${DISPLAY_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var DataDir
Var WasRunning

; ---------------------------------------------------------------------------
; Service helpers, shared by setup and uninstaller.

; Whether the text holds the word: leaves 1 or 0 on the stack. Push the
; text, then the word.
!macro Contains un
Function ${un}Contains
    Exch $1 ; word
    Exch
    Exch $0 ; text
    Push $2
    Push $3
    Push $4
    StrLen $2 $1
    StrLen $3 $0
    IntOp $3 $3 - $2
    StrCpy $4 0
    ${Do}
        ${If} $4 > $3
            StrCpy $0 0
            ${Break}
        ${EndIf}
        StrLen $2 $1
        StrCpy $2 $0 $2 $4
        ${If} $2 == $1
            StrCpy $0 1
            ${Break}
        ${EndIf}
        IntOp $4 $4 + 1
    ${Loop}
    Pop $4
    Pop $3
    Pop $2
    ; The stack holds the caller's $1 under its $0.
    Exch $0
    Exch
    Pop $1
FunctionEnd
!macroend
!insertmacro Contains ""
!insertmacro Contains "un."

; The service's state word as "sc query" prints it (RUNNING, STOPPED,
; STOP_PENDING, ...), or "NONE" when the service is not installed.
!macro ServiceState un
Function ${un}ServiceState
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICE}'
    Pop $0
    Pop $1
    StrCpy $2 "NONE"
    ${If} $0 == 0
        StrCpy $2 "UNKNOWN"
        ; The pending states first: their names hold the others.
        ${For} $3 0 3
            ${Select} $3
            ${Case} 0
                StrCpy $0 "STOP_PENDING"
            ${Case} 1
                StrCpy $0 "START_PENDING"
            ${Case} 2
                StrCpy $0 "RUNNING"
            ${Case} 3
                StrCpy $0 "STOPPED"
            ${EndSelect}
            Push $1
            Push $0
            Call ${un}Contains
            Pop $4
            ${If} $4 == 1
                StrCpy $2 $0
                ${Break}
            ${EndIf}
        ${Next}
    ${EndIf}
    StrCpy $0 $2
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro ServiceState ""
!insertmacro ServiceState "un."

; Waits until the service is neither running nor stopping; leaves its last
; state on the stack.
!macro WaitServiceStopped un
Function ${un}WaitServiceStopped
    Push $0
    Push $1
    StrCpy $1 0
    ${Do}
        Call ${un}ServiceState
        Pop $0
        ${If} $0 == "STOPPED"
        ${OrIf} $0 == "NONE"
            ${Break}
        ${EndIf}
        ${If} $1 >= ${STOP_WAIT_ROUNDS}
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
        Sleep ${STOP_WAIT_MS}
    ${Loop}
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro WaitServiceStopped ""
!insertmacro WaitServiceStopped "un."

; Deletes a program file, waiting while a process that is ending still holds
; it. Leaves "ok" or "busy" on the stack.
!macro DeleteProgram un
Function ${un}DeleteProgram
    Exch $0
    Push $1
    StrCpy $1 0
    ${Do}
        ClearErrors
        Delete "$0"
        ${IfNot} ${FileExists} "$0"
            StrCpy $0 "ok"
            ${Break}
        ${EndIf}
        ${If} $1 >= ${STOP_WAIT_ROUNDS}
            StrCpy $0 "busy"
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
        Sleep ${STOP_WAIT_MS}
    ${Loop}
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro DeleteProgram ""
!insertmacro DeleteProgram "un."

!macro RequireAdmin
    UserInfo::GetAccountType
    Pop $0
    ${If} $0 != "Admin"
        MessageBox MB_OK|MB_ICONSTOP "${DISPLAY_NAME} can only be set up or removed by an administrator.$\r$\nRun this program again as an administrator. Nothing has been changed." /SD IDOK
        SetErrorLevel ${EXIT_CHECK_FAILED}
        Quit
    ${EndIf}
!macroend

; ---------------------------------------------------------------------------
; Setup

Function .onInit
    !insertmacro RequireAdmin
    ReadEnvStr $DataDir ALLUSERSPROFILE
    StrCpy $DataDir "$DataDir\Balvix"
    ; The agent keeps its configuration and writes its logs there; a folder
    ; that cannot be written is refused before anything is changed.
    ClearErrors
    CreateDirectory "$DataDir"
    FileOpen $0 "$DataDir\setup.tmp" w
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "The data folder $DataDir cannot be written (it is read-only or not accessible).$\r$\n${DISPLAY_NAME} keeps its configuration and its logs there. Make the folder writable for administrators and run this setup again. Nothing has been changed." /SD IDOK
        SetErrorLevel ${EXIT_CHECK_FAILED}
        Quit
    ${EndIf}
    FileClose $0
    Delete "$DataDir\setup.tmp"
FunctionEnd

; Stops the installed service and frees the program files. On failure it
; starts the service again when it ran, says why, and ends the setup with
; nothing replaced.
Function StopInstalled
    Call ServiceState
    Pop $0
    StrCpy $WasRunning "no"
    ${If} $0 == "NONE"
        Return
    ${EndIf}
    ${If} $0 != "STOPPED"
        StrCpy $WasRunning "yes"
        DetailPrint "Stopping the service ${SERVICE}"
        nsExec::ExecToLog '"$SYSDIR\sc.exe" stop ${SERVICE}'
        Pop $0
        Call WaitServiceStopped
        Pop $0
        ${If} $0 != "STOPPED"
        ${AndIf} $0 != "NONE"
            MessageBox MB_OK|MB_ICONSTOP "The service ${SERVICE} did not stop (state $0). Stop it and run this setup again. Nothing has been changed." /SD IDOK
            SetErrorLevel ${EXIT_CHECK_FAILED}
            Quit
        ${EndIf}
    ${EndIf}
FunctionEnd

Function FreePrograms
    ${For} $1 0 2
        ${Select} $1
        ${Case} 0
            StrCpy $2 "$INSTDIR\quorvant.exe"
        ${Case} 1
            StrCpy $2 "$INSTDIR\quorvant-query.exe"
        ${Case} 2
            StrCpy $2 "$INSTDIR\quorvant-gwsim.exe"
        ${EndSelect}
        ${If} ${FileExists} "$2"
            Push $2
            Call DeleteProgram
            Pop $0
            ${If} $0 != "ok"
                ${If} $WasRunning == "yes"
                    nsExec::ExecToLog '"$SYSDIR\sc.exe" start ${SERVICE}'
                    Pop $0
                ${EndIf}
                MessageBox MB_OK|MB_ICONSTOP "$2 is in use (an agent started by hand may still run). End it and run this setup again." /SD IDOK
                SetErrorLevel ${EXIT_CHECK_FAILED}
                Quit
            ${EndIf}
        ${EndIf}
    ${Next}
FunctionEnd

Section "Quorvant"
    SetShellVarContext all
    Call StopInstalled
    Call FreePrograms

    SetOutPath "$INSTDIR"
    File "/oname=quorvant.exe" "${AGENT_EXE}"
    File "/oname=quorvant-query.exe" "${QUERY_EXE}"
    File "/oname=quorvant-gwsim.exe" "${GWSIM_EXE}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"

    ; An existing configuration is never touched.
    ${IfNot} ${FileExists} "$DataDir\balvix.ini"
        DetailPrint "Writing the sample configuration $DataDir\balvix.ini"
        SetOutPath "$DataDir"
        File "/oname=balvix.ini" "${SAMPLE_INI}"
        SetOutPath "$INSTDIR"
    ${EndIf}

    ; A service of this folder is kept as it is; one that names another
    ; program is replaced.
    ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
    Call ServiceState
    Pop $1
    ${If} $1 != "NONE"
    ${AndIf} $0 != '"$INSTDIR\quorvant.exe"'
        DetailPrint "Removing the service of $0"
        nsExec::ExecToLog '"$INSTDIR\quorvant.exe" -remove'
        Pop $2
        StrCpy $1 "NONE"
    ${EndIf}
    ${If} $1 == "NONE"
        DetailPrint "Installing the service ${SERVICE}"
        nsExec::ExecToLog '"$INSTDIR\quorvant.exe" -install'
        Pop $2
    ${EndIf}

    DetailPrint "Starting the service ${SERVICE}"
    nsExec::ExecToLog '"$INSTDIR\quorvant.exe" -start'
    Pop $2
    StrCpy $3 0
    ${Do}
        Call ServiceState
        Pop $1
        ${If} $1 == "RUNNING"
        ${OrIf} $3 >= ${START_WAIT_ROUNDS}
            ${Break}
        ${EndIf}
        IntOp $3 $3 + 1
        Sleep ${START_WAIT_MS}
    ${Loop}
    ${If} $1 != "RUNNING"
        DetailPrint "The service ${SERVICE} is $1"
        MessageBox MB_OK|MB_ICONEXCLAMATION "The programs are installed, but the service ${SERVICE} did not start (state $1).$\r$\nCheck $DataDir\balvix.ini and $DataDir\event.log, then start it with$\r$\n$\"$INSTDIR\quorvant.exe$\" -start" /SD IDOK
    ${EndIf}

    ; Add or Remove Programs.
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quorvant.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; ---------------------------------------------------------------------------
; Uninstaller

Function un.onInit
    !insertmacro RequireAdmin
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    ; The agent's -remove stops the service, deletes it and its event
    ; source; a service already removed by hand leaves only the event source.
    ${If} ${FileExists} "$INSTDIR\quorvant.exe"
        DetailPrint "Removing the service ${SERVICE}"
        nsExec::ExecToLog '"$INSTDIR\quorvant.exe" -remove'
        Pop $0
    ${EndIf}
    ; Without the agent's program (deleted by hand) the service manager
    ; does the same.
    Call un.ServiceState
    Pop $0
    ${If} $0 != "NONE"
        nsExec::ExecToLog '"$SYSDIR\sc.exe" stop ${SERVICE}'
        Pop $1
        Call un.WaitServiceStopped
        Pop $1
        nsExec::ExecToLog '"$SYSDIR\sc.exe" delete ${SERVICE}'
        Pop $1
        DeleteRegKey HKLM "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICE}"
    ${EndIf}

    ${For} $1 0 2
        ${Select} $1
        ${Case} 0
            StrCpy $2 "$INSTDIR\quorvant.exe"
        ${Case} 1
            StrCpy $2 "$INSTDIR\quorvant-query.exe"
        ${Case} 2
            StrCpy $2 "$INSTDIR\quorvant-gwsim.exe"
        ${EndSelect}
        Push $2
        Call un.DeleteProgram
        Pop $0
        ${If} $0 != "ok"
            MessageBox MB_OK|MB_ICONEXCLAMATION "$2 is in use and could not be deleted; it is removed when Windows restarts." /SD IDOK
            Delete /REBOOTOK "$2"
        ${EndIf}
    ${Next}
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ; The data folder (configuration and logs) stays.
SectionEnd
