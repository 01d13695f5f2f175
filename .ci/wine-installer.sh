#!/usr/bin/env bash
# Runs the setup program under Wine, silently, as a scripted installation
# would: fresh install, upgrade from an older version, the refusals, and the
# uninstaller. The service binds the gateway port 799, so the script runs in
# a private network (and mount) namespace, with the wineserver started
# inside it. Every step has a time limit; no Wine process is left behind.
set -u

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD_DIR:-$ROOT/build-win}
LINUX_BUILD=${LINUX_BUILD_DIR:-$ROOT/build}
STEP_TIMEOUT=${STEP_TIMEOUT:-120}

if [ "${QUORVANT_IN_NAMESPACE:-}" != 1 ]; then
    export QUORVANT_IN_NAMESPACE=1
    exec timeout -k 10 "${INSTALLER_TESTS_TIMEOUT:-900}" \
        unshare -n -m --propagation private bash -c 'ip link set lo up && exec bash "$0" "$@"' \
        "$0" "$@"
fi

SETUP=$(ls "$BUILD"/installer/quorvant-*-setup.exe 2>/dev/null | head -1)
GWSIM=$LINUX_BUILD/tools/quorvant-gwsim
QUERY=$LINUX_BUILD/tools/quorvant-query
for f in "$SETUP" "$GWSIM" "$QUERY"; do
    if [ ! -f "$f" ]; then
        echo "missing ${f:-the setup program in $BUILD/installer}: run .ci/windows-build.sh and the Linux build first" >&2
        exit 1
    fi
done
VERSION=$(basename "$SETUP" | sed 's/^quorvant-\(.*\)-setup\.exe$/\1/')

. "$ROOT/.ci/wine-prefix.sh"

failures=0
pass() { echo "PASS: $1"; }
fail() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}

wine_step() {
    timeout -k 5 "$STEP_TIMEOUT" wine "$@" </dev/null >>"$WINE_WORK/steps.log" 2>&1
}

# A registry value's data as `reg query` prints it; empty when it is missing.
reg_value() {
    timeout -k 5 "$STEP_TIMEOUT" wine reg query "$1" /v "$2" </dev/null 2>/dev/null |
        tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
reg_key_exists() {
    timeout -k 5 "$STEP_TIMEOUT" wine reg query "$1" </dev/null >/dev/null 2>&1
}

# The service's state name (RUNNING, STOPPED, ...); empty when not installed.
service_state() {
    timeout -k 5 "$STEP_TIMEOUT" wine sc query Quorvant </dev/null 2>/dev/null | tr -d '\r' |
        sed -n 's/^ *STATE *: *[0-9]* *\([A-Z_]*\).*/\1/p'
}

wait_service() {
    local want=$1 state
    for _ in $(seq 1 50); do
        state=$(service_state)
        [ "$state" = "$want" ] && return 0
        sleep 0.2
    done
    return 1
}

# The gateway simulator feeds unit 1; then the client asks for its status.
answers() {
    local port=$1 out
    timeout -k 5 60 "$GWSIM" --period 0.3 --count 2 1:korax:battery=12 </dev/null \
        >"$WINE_WORK/gwsim.out" 2>&1 || return 1
    for _ in 1 2 3 4 5; do
        out=$(timeout -k 5 30 "$QUERY" --port "$port" --timeout 1000 status 1 </dev/null 2>&1) &&
            break
        sleep 0.5
    done
    grep -q 'status_text: "AC Fail ! Remaining 12 min"' <<<"$out"
}

# The service is up once it has opened the gateway port.
wait_port_799() {
    for _ in $(seq 1 50); do
        timeout 2 bash -c 'exec 3<>/dev/tcp/127.0.0.1/799' 2>/dev/null && return 0
        sleep 0.2
    done
    return 1
}

SERVICE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\Quorvant'
SOURCE_KEY='HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\Quorvant'
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvant'
WIN_PROGRAM_DIR='C:\Program Files\Quorvant'

wine_prefix_boot || exit 1
echo "wine prefix booted in $WINEPREFIX"
PROGRAM_DIR="$WINEPREFIX/drive_c/Program Files/Quorvant"
SAMPLE="$BUILD/installer/balvix.ini"

# An older version of the same programs, to upgrade from.
OLD_SETUP="$WINE_WORK/quorvant-0.0.1-setup.exe"
if ! timeout -k 5 "$STEP_TIMEOUT" makensis -V1 -WX -NOCD -DVERSION=0.0.1 \
    -DAGENT_EXE="$BUILD/src/quorvant.exe" -DQUERY_EXE="$BUILD/tools/quorvant-query.exe" \
    -DGWSIM_EXE="$BUILD/tools/quorvant-gwsim.exe" -DSAMPLE_INI="$SAMPLE" \
    -DOUTFILE="$OLD_SETUP" "$ROOT/packaging/windows/quorvant.nsi" >"$WINE_WORK/makensis.log" 2>&1; then
    fail "makensis could not make the older setup program"
    cat "$WINE_WORK/makensis.log"
fi

# A data folder that cannot be written is refused before anything changes.
mount --bind "$WINE_DATA_DIR" "$WINE_DATA_DIR" && mount -o remount,bind,ro "$WINE_DATA_DIR"
wine_step "$SETUP" /S
rc=$?
umount "$WINE_DATA_DIR"
if [ "$rc" -eq 2 ] && [ ! -e "$PROGRAM_DIR" ] && [ -z "$(service_state)" ] &&
    ! reg_key_exists "$UNINSTALL_KEY" && [ ! -e "$WINE_DATA_DIR/balvix.ini" ]; then
    pass "read-only data folder: refused with exit code 2, nothing installed"
else
    fail "read-only data folder: rc=$rc program folder $(ls -d "$PROGRAM_DIR" 2>&1) state='$(service_state)'"
fi

# Fresh installation of the older version: programs, the sample
# configuration, the running service and its registry values.
wine_step "$OLD_SETUP" /S
rc=$?
wait_service RUNNING
state=$(service_state)
description=$(reg_value "$SERVICE_KEY" Description)
start_type=$(reg_value "$SERVICE_KEY" Start)
message_file=$(reg_value "$SOURCE_KEY" EventMessageFile)
types=$(reg_value "$SOURCE_KEY" TypesSupported)
if [ "$rc" -eq 0 ] && [ "$state" = RUNNING ] && [ "$description" = "UPS KLD347 monitoring service" ] &&
    [ "$start_type" = 0x2 ] && [ "${message_file,,}" = "${WIN_PROGRAM_DIR,,}\\quorvant.exe" ] &&
    [ "$types" = 0x7 ] && cmp -s "$SAMPLE" "$WINE_DATA_DIR/balvix.ini" &&
    cmp -s "$BUILD/src/quorvant.exe" "$PROGRAM_DIR/quorvant.exe" &&
    [ -f "$PROGRAM_DIR/quorvant-query.exe" ] && [ -f "$PROGRAM_DIR/quorvant-gwsim.exe" ]; then
    pass "silent install: programs, sample balvix.ini, service RUNNING (automatic), its registry values"
else
    fail "silent install: rc=$rc state='$state' description='$description' start='$start_type' message file='$message_file' types='$types'"
    ls -la "$PROGRAM_DIR" "$WINE_DATA_DIR" 2>&1
    tail -20 "$WINE_WORK/steps.log"
fi

name=$(reg_value "$UNINSTALL_KEY" DisplayName)
version=$(reg_value "$UNINSTALL_KEY" DisplayVersion)
publisher=$(reg_value "$UNINSTALL_KEY" Publisher)
size=$(reg_value "$UNINSTALL_KEY" EstimatedSize)
uninstall=$(reg_value "$UNINSTALL_KEY" UninstallString)
quiet_uninstall=$(reg_value "$UNINSTALL_KEY" QuietUninstallString)
program_kb=$(du -sk "$PROGRAM_DIR" | cut -f1)
if [ "$name" = "Quorvant - KLD347 Monitor" ] && [ "$version" = 0.0.1 ] && [ "$publisher" = Balvix ] &&
    [ -n "$size" ] && [ $((size)) -gt $((program_kb / 2)) ] && [ $((size)) -le $((program_kb * 2)) ] &&
    [ "${uninstall,,}" = "\"${WIN_PROGRAM_DIR,,}\\uninstall.exe\"" ] &&
    [ "${quiet_uninstall,,}" = "\"${WIN_PROGRAM_DIR,,}\\uninstall.exe\" /s" ]; then
    pass "Add or Remove Programs: name, version, publisher, size ($((size)) KB), uninstall commands"
else
    fail "Add or Remove Programs: name='$name' version='$version' publisher='$publisher' size='$size' (folder ${program_kb} KB) uninstall='$uninstall' quiet='$quiet_uninstall'"
fi

if wait_port_799 && answers 5000; then
    pass "the installed service answers the gateway simulator and quorvant-query"
else
    fail "the installed service does not answer"
    tail -5 "$WINE_WORK/gwsim.out"
fi

# The upgrade over the running service keeps a changed configuration, which
# the restarted service reads.
CHANGED_INI=$(sed 's/^Port=5002\r$/Port=5012\r/' "$SAMPLE")
printf '%s\r\n' "$CHANGED_INI" >"$WINE_DATA_DIR/balvix.ini"
cp "$WINE_DATA_DIR/balvix.ini" "$WINE_WORK/changed.ini"
wine_step "$SETUP" /S
rc=$?
wait_service RUNNING
state=$(service_state)
version=$(reg_value "$UNINSTALL_KEY" DisplayVersion)
if [ "$rc" -eq 0 ] && [ "$state" = RUNNING ] && [ "$version" = "$VERSION" ] &&
    cmp -s "$WINE_WORK/changed.ini" "$WINE_DATA_DIR/balvix.ini" && wait_port_799 && answers 5010; then
    pass "upgrade 0.0.1 -> $VERSION over the running service: balvix.ini kept, service RUNNING on the changed port"
else
    fail "upgrade: rc=$rc state='$state' version='$version' ini kept: $(cmp "$WINE_WORK/changed.ini" "$WINE_DATA_DIR/balvix.ini" 2>&1 && echo yes)"
    tail -20 "$WINE_WORK/steps.log"
fi

# An agent started by hand from the program folder holds its program: the
# setup refuses with nothing replaced and the service running again.
timeout -k 5 60 wine "$PROGRAM_DIR/quorvant.exe" -debug </dev/null >"$WINE_WORK/by-hand.out" 2>&1 &
by_hand=$!
for _ in $(seq 1 100); do
    grep -a -q 'Timer thread \.\.\. OK' "$WINE_WORK/by-hand.out" 2>/dev/null && break
    sleep 0.2
done
wine_step "$SETUP" /S
rc=$?
wait_service RUNNING
state=$(service_state)
agent=$(ps -o pid= --ppid "$by_hand" | head -1)
kill -INT "${agent:-$by_hand}" 2>/dev/null
wait "$by_hand"
if [ "$rc" -eq 2 ] && [ "$state" = RUNNING ] && cmp -s "$BUILD/src/quorvant.exe" "$PROGRAM_DIR/quorvant.exe" &&
    [ -f "$PROGRAM_DIR/quorvant-query.exe" ] && wait_port_799 && answers 5010; then
    pass "setup while an agent started by hand runs: refused with exit code 2, service RUNNING again"
else
    fail "setup over an agent started by hand: rc=$rc state='$state'"
fi

# Silent uninstall, after the service was removed by hand. The uninstaller
# runs from a copy of itself in the temporary folder: the program folder
# vanishing marks its end.
timeout -k 5 "$STEP_TIMEOUT" wine sc stop Quorvant </dev/null >/dev/null 2>&1
wait_service STOPPED
timeout -k 5 "$STEP_TIMEOUT" wine sc delete Quorvant </dev/null >/dev/null 2>&1
touch "$WINE_DATA_DIR/event.log"
wine_step "$PROGRAM_DIR/uninstall.exe" /S
rc=$?
for _ in $(seq 1 100); do
    [ -e "$PROGRAM_DIR" ] || break
    sleep 0.2
done
if [ "$rc" -eq 0 ] && [ ! -e "$PROGRAM_DIR" ] && [ -z "$(service_state)" ] &&
    ! reg_key_exists "$SOURCE_KEY" && ! reg_key_exists "$UNINSTALL_KEY" &&
    cmp -s "$WINE_WORK/changed.ini" "$WINE_DATA_DIR/balvix.ini" && [ -f "$WINE_DATA_DIR/event.log" ]; then
    pass "silent uninstall after the service was removed by hand: programs, event source and entry gone, data folder kept"
else
    fail "uninstall: rc=$rc program folder: $(ls "$PROGRAM_DIR" 2>&1 | tr '\n' ' ') state='$(service_state)'"
    ls -la "$WINE_DATA_DIR"
fi

# Install and uninstall once more, the normal way: the uninstaller stops and
# removes the running service itself.
wine_step "$SETUP" /S
rc=$?
wait_service RUNNING
state=$(service_state)
wine_step "$PROGRAM_DIR/uninstall.exe" /S
for _ in $(seq 1 100); do
    [ -e "$PROGRAM_DIR" ] || break
    sleep 0.2
done
if [ "$rc" -eq 0 ] && [ "$state" = RUNNING ] && [ ! -e "$PROGRAM_DIR" ] &&
    [ -z "$(service_state)" ] && ! reg_key_exists "$SOURCE_KEY" &&
    cmp -s "$WINE_WORK/changed.ini" "$WINE_DATA_DIR/balvix.ini"; then
    pass "reinstall over the kept data folder, then uninstall of the running service"
else
    fail "reinstall and uninstall: rc=$rc state before='$state' after='$(service_state)'"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures installer check(s) failed"
    exit 1
fi
echo "all installer checks passed"
