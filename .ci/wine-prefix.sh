# Sourced by the Wine stages: boots a throw-away Wine prefix and tears it
# down on exit, leaving no Wine process behind.
#
# After `wine_prefix_boot`, WINEPREFIX names a booted prefix served by a
# wineserver of its own; `wine_prefix_teardown` (run on EXIT) kills that
# server and its processes and removes the prefix.
#
# Wine sets ALLUSERSPROFILE itself, whatever the Linux environment says:
# C:\ProgramData for ordinary processes and, unless told otherwise,
# C:\users\Public for services. The boot points both at C:\ProgramData, so
# the agent's data folder is WINE_DATA_DIR (C:\ProgramData\Balvix\) in
# every mode; it starts empty with each new prefix.

WINE_BOOT_TIMEOUT=${WINE_BOOT_TIMEOUT:-180}
WINE_WAIT_TIMEOUT=${WINE_WAIT_TIMEOUT:-60}
# How long the server outlives its last process. Long enough for the gaps
# between two test steps, short enough that a killed script leaves nothing
# running for long.
WINE_SERVER_LINGER=${WINE_SERVER_LINGER:-120}

wine_prefix_teardown() {
    if [ -n "${WINE_WORK:-}" ] && [ -d "$WINE_WORK" ]; then
        timeout 30 wineserver -k >/dev/null 2>&1 || true
        timeout 30 wineserver -w >/dev/null 2>&1 || true
        rm -rf "$WINE_WORK"
    fi
}

# Boots the prefix under a new temporary folder, exported as WINE_WORK.
wine_prefix_boot() {
    WINE_WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvant-wine.XXXXXX")
    export WINE_WORK
    export WINEPREFIX="$WINE_WORK/prefix"
    export WINEARCH=win64
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    trap wine_prefix_teardown EXIT
    trap 'exit 130' INT TERM

    # The first Wine process hands its stderr to the system processes it
    # starts: it must go to a file, never to a pipe.
    if ! timeout "$WINE_BOOT_TIMEOUT" wine wineboot --init </dev/null >"$WINE_WORK/init.log" 2>&1; then
        echo "wine prefix: wineboot --init failed" >&2
        tail -20 "$WINE_WORK/init.log" >&2
        return 1
    fi
    # Let the boot's processes end before the persistent server starts, or
    # two service managers can result.
    timeout "$WINE_WAIT_TIMEOUT" wineserver -w || true
    timeout "$WINE_WAIT_TIMEOUT" wine reg add \
        'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' \
        /v Public /t REG_EXPAND_SZ /d 'C:\ProgramData' /f </dev/null >>"$WINE_WORK/init.log" 2>&1 || true
    timeout "$WINE_WAIT_TIMEOUT" wineserver -w || true
    export WINE_DATA_DIR="$WINEPREFIX/drive_c/ProgramData/Balvix"
    # The same folder as the agent names it.
    export WINE_DATA_DIR_AGENT='C:\ProgramData\Balvix\'
    mkdir -p "$WINE_DATA_DIR"
    timeout 10 wineserver -p"$WINE_SERVER_LINGER" || true
    # Restarts the system processes under the persistent server; the event
    # log's texts appear in this log.
    WINEDEBUG=-all,trace+eventlog timeout "$WINE_WAIT_TIMEOUT" wine wineboot </dev/null \
        >"$WINE_WORK/wine-sys.log" 2>&1 || true
}

# A Linux path as Wine's Z: drive shows it.
wine_path() {
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
}
