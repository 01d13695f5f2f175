#!/usr/bin/env bash
# The agent as a service under a real systemd.
#
# Boots a throw-away systemd as PID 1 of its own namespaces, on an overlay of
# the host's root with a tmpfs upper layer (nothing on the machine changes),
# and drives the agent through it: the unit "quorvant -install" writes, then
# the Debian package from install to purge. Every command runs under a
# time-out; an EXIT trap powers the container off and removes what the run
# made. Prints the measured start, stop and restart times.
#
# usage: .ci/systemd.sh [BUILD_DIR]     (default: build; built here if needed)
# env:   KEEP_LOGS=1   keep the work folder (boot log, journal) after the run
set -uo pipefail
cd "$(dirname "$0")/.."
SRC=$PWD
BUILD=$(realpath -m "${1:-build}")
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quorvant-systemd.XXXXXX")
CG=quorvant-ci-$$
LIFETIME=900 # hard cap on the container's life, seconds
UNIT=quorvant.service
DATA=/var/lib/Balvix
UDP_PORT=5000 # the sample's Port=5002, minus 2

T() { timeout --kill-after=5 "$@"; }
log() { printf '[%(%T)T] %s\n' -1 "$*"; }
die() {
    log "FAIL: $*"
    exit 1
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }

failures=0
# check TEXT COMMAND...: runs the command; records a failure when it fails.
check() {
    local what=$1
    shift
    if "$@"; then
        log "ok: $what"
    else
        log "FAIL: $what"
        failures=$((failures + 1))
    fi
}

[ "$(id -u)" = 0 ] || die "must run as root"
[ -x /lib/systemd/systemd ] || die "systemd is not installed"
for tool in nsenter unshare lintian cpack dpkg-deb; do
    command -v "$tool" >/dev/null || die "$tool is missing"
done

# --- the programs and two packages, the second one a later version ---------
export CCACHE_BASEDIR=$SRC CCACHE_NOHASHDIR=1
if [ ! -f "$BUILD/build.ninja" ]; then
    T 300 cmake -S "$SRC" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null ||
        die "cmake configure"
fi
# Everything the package installs.
T 1200 cmake --build "$BUILD" -j"$(nproc)" >/dev/null || die "build"
VERSION=$(sed -n 's/^project(quorvant VERSION \([0-9.]*\).*/\1/p' "$SRC/CMakeLists.txt")
NEXT=$VERSION+ci1
mkdir -p "$WORK/deb1" "$WORK/deb2"
(cd "$BUILD" && T 600 cpack -G DEB -B "$WORK/deb1" >/dev/null &&
    T 600 cpack -G DEB -B "$WORK/deb2" -D CPACK_PACKAGE_VERSION="$NEXT" >/dev/null) ||
    die "cpack"
DEB1=$(ls "$WORK"/deb1/*.deb)
DEB2=$(ls "$WORK"/deb2/*.deb)

lint=$(T 300 lintian "$DEB1" 2>&1)
echo "$lint" | sed 's/^/    lintian: /'
check "lintian reports no errors" bash -c "! grep -q '^E:' <<<\"\$1\"" _ "$lint"

# --- boot -------------------------------------------------------------------
CGDIRS=()
if [ "$(stat -fc %T /sys/fs/cgroup)" = cgroup2fs ]; then
    LAYOUT=unified
    CGDIRS=(/sys/fs/cgroup/$CG)
else
    [ -d /sys/fs/cgroup/systemd ] || die "cgroup v1 without a name=systemd hierarchy"
    LAYOUT=hybrid
    CGDIRS=(/sys/fs/cgroup/systemd/$CG)
    if [ "$(stat -fc %T /sys/fs/cgroup/unified 2>/dev/null)" = cgroup2fs ]; then
        CGDIRS+=(/sys/fs/cgroup/unified/$CG)
    else
        LAYOUT=legacy
    fi
fi

TPID=
L=
teardown() {
    set +e
    if [ -n "$L" ] && kill -0 "$L" 2>/dev/null; then
        kill -s SIGRTMIN+4 "$L" # poweroff
        for _ in $(seq 100); do
            kill -0 "$TPID" 2>/dev/null || break
            sleep 0.1
        done
    fi
    if [ -n "$TPID" ] && kill -0 "$TPID" 2>/dev/null; then
        log "container did not power off: SIGKILL"
        [ -n "$L" ] && kill -KILL "$L" # ends the whole PID namespace
        for _ in $(seq 50); do
            kill -0 "$TPID" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$TPID" 2>/dev/null
    fi
    [ -n "$TPID" ] && wait "$TPID" 2>/dev/null
    for d in "${CGDIRS[@]}"; do
        [ -d "$d" ] && find "$d" -depth -type d -exec rmdir {} + 2>/dev/null
        [ -d "$d" ] && log "WARNING: cgroup $d is still busy"
    done
    grep -q " $WORK/" /proc/mounts && log "WARNING: mounts left under $WORK"
    if [ "${KEEP_LOGS:-0}" = 1 ]; then log "logs kept in $WORK"; else rm -rf "$WORK"; fi
}
trap teardown EXIT
trap 'exit 130' INT TERM

for d in "${CGDIRS[@]}"; do mkdir "$d" || die "mkdir $d"; done

cat >"$WORK/boot.sh" <<EOF
#!/bin/bash
# Runs in the new namespaces: an overlay root, then systemd as PID 1.
set -e
export LIBMOUNT_UTAB=$WORK/utab
B=$WORK/mnt
mkdir -p \$B
mount -t tmpfs -o mode=755,size=1g quorvant-ci \$B
mkdir -p \$B/lower \$B/upper \$B/work \$B/root
mount --bind / \$B/lower
mount -o remount,bind,ro \$B/lower
U=\$B/upper
mkdir -p \$U/etc/systemd/system
# Services of the host that would start inside too.
for u in timers.target getty.target remote-fs.target cron.service ssh.service \
         postgresql.service mariadb.service mysql.service redis-server.service \
         systemd-timesyncd.service systemd-pstore.service e2scrub_reap.service; do
    ln -sf /dev/null \$U/etc/systemd/system/\$u
done
mount -t overlay overlay -o lowerdir=\$B/lower,upperdir=\$U,workdir=\$B/work \$B/root
R=\$B/root
mount -t proc -o nosuid,nodev,noexec proc \$R/proc
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs \$R/sys
case $LAYOUT in
unified) mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 \$R/sys/fs/cgroup ;;
*)
    mount -t tmpfs -o mode=755,nosuid,nodev,noexec,size=4m cgroup \$R/sys/fs/cgroup
    mkdir \$R/sys/fs/cgroup/systemd
    mount -t cgroup -o nosuid,nodev,noexec,none,name=systemd cgroup \$R/sys/fs/cgroup/systemd
    if [ $LAYOUT = hybrid ]; then
        mkdir \$R/sys/fs/cgroup/unified
        mount -t cgroup2 -o nosuid,nodev,noexec cgroup2 \$R/sys/fs/cgroup/unified
    fi ;;
esac
mount -t tmpfs -o mode=755,nosuid,size=4m dev \$R/dev
for n in null zero full random urandom tty; do
    touch \$R/dev/\$n
    mount --bind /dev/\$n \$R/dev/\$n
done
mkdir -p \$R/dev/pts \$R/dev/shm
mount -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts \$R/dev/pts
ln -s pts/ptmx \$R/dev/ptmx
mount -t tmpfs -o mode=1777,nosuid,nodev shm \$R/dev/shm
ln -s /proc/self/fd \$R/dev/fd
mount -t tmpfs -o mode=755,nosuid,nodev run \$R/run
mkdir -p \$R/run/systemd
echo quorvant-ci >\$R/run/systemd/container
hostname quorvant-ci
cd \$R
mkdir -p .oldroot
pivot_root . .oldroot
umount -l /.oldroot
rmdir /.oldroot
export container=quorvant-ci
exec /lib/systemd/systemd systemd.unit=multi-user.target
EOF
chmod 755 "$WORK/boot.sh"

CGW=$(printf 'echo $$ > %s/cgroup.procs; ' "${CGDIRS[@]}")
t0=$(now_ms)
setsid timeout --kill-after=5 "$LIFETIME" sh -c \
    "$CGW exec unshare --pid --fork --mount --uts --ipc --net --cgroup --propagation private $WORK/boot.sh" \
    </dev/null >"$WORK/boot.log" 2>&1 &
TPID=$!

# The container's PID 1: a descendant of the launcher, PID 1 in its namespace.
find_leader() {
    local queue=("$TPID") p
    while [ ${#queue[@]} -gt 0 ]; do
        p=${queue[0]}
        queue=("${queue[@]:1}")
        if [ "$p" != "$TPID" ] &&
            [ "$(awk '/^NSpid/{print $NF}' "/proc/$p/status" 2>/dev/null)" = 1 ] &&
            [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ]; then
            echo "$p"
            return 0
        fi
        queue+=($(pgrep -P "$p"))
    done
    return 1
}
for _ in $(seq 150); do
    L=$(find_leader) && break
    kill -0 "$TPID" 2>/dev/null || break
    sleep 0.1
done
[ -n "$L" ] || {
    cat "$WORK/boot.log"
    die "systemd did not start"
}
R=/proc/$L/root # the container's root, written from the host into its tmpfs layer
# This machine's policy may forbid maintainer scripts to start services; the
# booted system is to behave like an ordinary one.
rm -f "$R/usr/sbin/policy-rc.d"
for _ in $(seq 300); do
    [ -S "$R/run/systemd/private" ] && break
    sleep 0.1
done

# S SECONDS COMMAND...: runs a command inside the container.
S() {
    local limit=$1
    shift
    T "$limit" nsenter -t "$L" -a "$@"
}
state=$(S 60 systemctl is-system-running --wait)
log "booted in $(($(now_ms) - t0)) ms, state $state"
[ "$state" = running ] || S 10 systemctl --failed --no-pager

# --- helpers over systemd's view of the unit --------------------------------
show() { S 10 systemctl show -p "$1" --value "$UNIT"; }
props() {
    S 10 systemctl show -p ActiveState,SubState,ExecMainCode,ExecMainStatus,UnitFileState,Result \
        "$UNIT" | sort | tr '\n' ' '
}
# expect TEXT SETTINGS...: each KEY=VALUE setting must be in systemd's view.
expect() {
    local what=$1 p s missing=
    shift
    p=" $(props)"
    for s in "$@"; do [[ $p == *" $s "* ]] || missing+=" $s"; done
    if [ -z "$missing" ]; then
        log "ok: $what: $p"
    else
        log "FAIL: $what: lacks$missing in$p"
        S 20 journalctl -u "$UNIT" --no-pager -n 15 | sed 's/^/    journal: /'
        failures=$((failures + 1))
    fi
}
# wait_for PROPERTY VALUE SECONDS: polls until the property has the value.
wait_for() {
    local end=$(($(now_ms) + $3 * 1000))
    while [ "$(now_ms)" -lt "$end" ]; do
        [ "$(show "$1")" = "$2" ] && return 0
        sleep 0.1
    done
    return 1
}
# wait_new_pid OLD SECONDS: polls until the service runs under another PID.
wait_new_pid() {
    local end=$(($(now_ms) + $2 * 1000)) pid
    while [ "$(now_ms)" -lt "$end" ]; do
        pid=$(show MainPID)
        [ "$pid" != 0 ] && [ "$pid" != "$1" ] && [ "$(show SubState)" = running ] && return 0
        sleep 0.1
    done
    return 1
}
journal_has() { S 20 journalctl -u "$UNIT" --no-pager -o cat | grep -qF -- "$1"; }
# A gateway round for units 1 and 2, then a client's status request. The
# agent reports itself ready before it opens its ports, so a service just
# started gets a few tries.
answered() {
    local try
    for try in 1 2 3 4 5; do
        S 30 quorvant-gwsim --count 1 --period 0.2 1:korax:online 2:velda:battery=12 \
            >/dev/null 2>&1 &&
            S 15 quorvant-query --port "${1:-$UDP_PORT}" --timeout 1000 status 1 >/dev/null &&
            return 0
        sleep 1
    done
    return 1
}
start_ms=-1
stop_ms=-1
timed_start() {
    local t
    t=$(now_ms)
    S 30 "$@" || return 1
    start_ms=$(($(now_ms) - t))
}
timed_stop() {
    local t
    t=$(now_ms)
    S 30 "$@" || return 1
    stop_ms=$(($(now_ms) - t))
}
security() {
    S 60 systemd-analyze security --no-pager "$UNIT" |
        sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'
}
rated_low() { awk -v v="$1" 'BEGIN { exit !(v != "" && v <= 2.0) }'; }
sample_config() {
    mkdir -p "$1"
    install -m 0644 "$SRC/examples/Balvix/balvix.ini" "$1/balvix.ini"
}
event_log() { tr -d '\r' <"$R$DATA/event.log" 2>/dev/null; }
figures=()

# === the unit "quorvant -install" writes, without the package ================
log "--- quorvant -install"
install -m 0755 "$BUILD/src/quorvant" "$R/usr/local/sbin/quorvant"
install -m 0755 "$BUILD/tools/quorvant-gwsim" "$BUILD/tools/quorvant-query" "$R/usr/local/bin/"
sample_config "$R$DATA"
check "-install" S 30 quorvant -install
check "-install wrote the unit" test -f "$R/etc/systemd/system/$UNIT"
expect "installed" ActiveState=inactive UnitFileState=enabled
rating=$(security)
figures+=("exposure of the -install unit: $rating")
check "-install unit rated $rating (at most 2.0)" rated_low "$rating"

check "-start" S 30 quorvant -start
check "-start: running" wait_for SubState running 10
expect "after -start" ActiveState=active SubState=running
check "a client is answered through the running service" answered
pid=$(show MainPID)
check "the agent runs unprivileged" test "$(stat -c %u "$R/proc/$pid")" != 0
check "its only capability is CAP_NET_BIND_SERVICE" \
    grep -qx 'CapEff:.0000000000000400' "$R/proc/$pid/status"

check "-stop" S 30 quorvant -stop
check "-stop: stopped" wait_for ActiveState inactive 10
expect "after -stop" ActiveState=inactive SubState=dead ExecMainCode=1 ExecMainStatus=0 \
    UnitFileState=enabled Result=success

check "-start" S 30 quorvant -start
check "-start: running" wait_for SubState running 10
pid=$(show MainPID)
check "-restart" S 30 quorvant -restart
check "-restart: running under a new process" wait_new_pid "$pid" 15
expect "after -restart" ActiveState=active SubState=running UnitFileState=enabled

check "-remove" S 30 quorvant -remove
check "-remove: stopped" wait_for ActiveState inactive 10
check "-remove deleted the unit" test ! -e "$R/etc/systemd/system/$UNIT"
check "-remove: systemd no longer knows the unit" wait_for LoadState not-found 10

# A data folder the service's account cannot write: the agent runs and
# answers; its event log cannot be written and is left out without a word.
log "--- a data folder the service cannot write"
sample_config "$R/srv/ro/Balvix"
chmod 0755 "$R/srv/ro/Balvix"
check "-install over /srv/ro" S 30 env ALLUSERSPROFILE=/srv/ro quorvant -install
check "start" S 30 systemctl start "$UNIT"
expect "runs over an unwritable folder" ActiveState=active SubState=running
check "and answers" answered
check "no event.log was written" test ! -e "$R/srv/ro/Balvix/event.log"
S 30 quorvant -remove >/dev/null
wait_for ActiveState inactive 10 >/dev/null

# === the Debian package ======================================================
log "--- the package"
rm -rf "${R:?}$DATA" "$R/var/lib/private/Balvix" "$R/usr/local/sbin/quorvant" \
    "$R/usr/local/bin/quorvant-"*
cp "$DEB1" "$DEB2" "$R/tmp/"
out=$(S 120 dpkg -i "/tmp/$(basename "$DEB1")" 2>&1)
check "dpkg -i" test $? = 0
echo "$out" | sed 's/^/    dpkg: /'
check "without balvix.ini the package says how to start" grep -q "systemctl enable --now" <<<"$out"
check "the sample is in the data folder" test -f "$R$DATA/balvix.ini.sample"
check "the data folder is root's until the first start" test "$(stat -c %U:%a "$R$DATA")" = root:755
expect "not started without a configuration" ActiveState=inactive UnitFileState=disabled
rating=$(security)
figures+=("exposure of the packaged unit: $rating")
check "packaged unit rated $rating (at most 2.0)" rated_low "$rating"

# A missing balvix.ini: exit code 2, the agent's message, no restarts.
# The agent reports itself running before it loads the configuration, so
# the start job succeeds and the unit fails a moment later.
S 30 systemctl start "$UNIT"
wait_for ActiveState failed 10
sleep 3
expect "missing balvix.ini" ActiveState=failed ExecMainCode=1 ExecMainStatus=2 Result=exit-code
check "not restarted" test "$(show NRestarts)" = 0
check "the agent's message is in the journal" journal_has "Cannot open initialization file!"
S 10 systemctl reset-failed "$UNIT"

cp "$R$DATA/balvix.ini.sample" "$R$DATA/balvix.ini"
check "systemctl enable" S 30 systemctl enable "$UNIT"
check "systemctl start" timed_start systemctl start "$UNIT"
figures+=("systemctl start to READY=1: $start_ms ms")
check "ready within 1 s ($start_ms ms)" test "$start_ms" -le 1000
expect "started" ActiveState=active SubState=running UnitFileState=enabled
check "the data folder moved to systemd's private state folder" test -L "$R$DATA"
check "the data folder belongs to the service's account now" \
    test "$(stat -c %u:%a "$R/var/lib/private/Balvix")" = "$(stat -c %u "$R/proc/$(show MainPID)")":755
check "a client is answered through the running service" answered

# Reload is not offered: refused, the agent keeps running.
pid=$(show MainPID)
check "systemctl reload is refused" bash -c "! timeout -k 5 30 nsenter -t $L -a systemctl reload $UNIT"
expect "after the refused reload" ActiveState=active SubState=running
check "same process after reload" test "$(show MainPID)" = "$pid"

# SIGHUP is no stop request under the service manager.
S 10 systemctl kill -s HUP --kill-who=main "$UNIT"
sleep 2
expect "after SIGHUP" ActiveState=active SubState=running
check "same process after SIGHUP" test "$(show MainPID)" = "$pid"
check "SIGHUP traced in the journal" journal_has "SIGHUP ignored"

# A configuration changed while running has no effect until a restart.
sed -i 's/^Port=5002/Port=6002/' "$R$DATA/balvix.ini"
check "still answered on the old port after the change" answered "$UDP_PORT"
check "stop" timed_stop systemctl stop "$UNIT"
figures+=("systemctl stop: $stop_ms ms")
check "stopped within 2 s ($stop_ms ms)" test "$stop_ms" -le 2000
expect "stopped" ActiveState=inactive ExecMainCode=1 ExecMainStatus=0 Result=success
check "event.log records the start" grep -q "Start Lintavor" <<<"$(event_log)"
check "event.log records the stop" grep -q "Stop service Lintavor" <<<"$(event_log)"
check "start" S 30 systemctl start "$UNIT"
check "the new port after the restart" answered 6000
sed -i 's/^Port=6002/Port=5002/' "$R$DATA/balvix.ini"
S 30 systemctl restart "$UNIT"

# Crashes are restarted within seconds. Each group of restarts below starts
# from a fresh start limit.
S 10 systemctl reset-failed "$UNIT"
for sig in SEGV ABRT; do
    pid=$(show MainPID)
    t=$(now_ms)
    S 10 systemctl kill -s "$sig" --kill-who=main "$UNIT"
    check "SIG$sig: restarted" wait_new_pid "$pid" 10
    figures+=("SIG$sig to running again: $(($(now_ms) - t)) ms")
done
check "answered after the restarts" answered

# A hung agent stops feeding the watchdog and is restarted.
S 10 systemctl reset-failed "$UNIT"
pid=$(show MainPID)
t=$(now_ms)
S 10 systemctl kill -s STOP --kill-who=main "$UNIT"
check "a stopped agent is restarted by the watchdog" wait_new_pid "$pid" 30
figures+=("SIGSTOP to running again (watchdog 10 s): $(($(now_ms) - t)) ms")
check "the watchdog's restart is in the journal" \
    bash -c "timeout -k 5 20 nsenter -t $L -a journalctl -u $UNIT --no-pager | grep -q 'Watchdog timeout'"

# A unit that keeps crashing is given up after the start limit.
S 10 systemctl reset-failed "$UNIT"
restarted=0
for _ in $(seq 10); do
    [ "$(show ActiveState)" = failed ] && break
    pid=$(show MainPID)
    [ "$pid" != 0 ] && S 10 systemctl kill -s SEGV --kill-who=main "$UNIT"
    if wait_new_pid "$pid" 5; then restarted=$((restarted + 1)); fi
done
check "a crash loop ends failed" wait_for ActiveState failed 10
check "at the start limit" journal_has "Start request repeated too quickly"
figures+=("restarts before the start limit: $restarted")
check "restarted, at most 5 times ($restarted)" test "$restarted" -ge 2 -a "$restarted" -le 5
S 10 systemctl reset-failed "$UNIT"

# The gateway port taken by another program.
S 30 systemctl stop "$UNIT"
T 60 nsenter -t "$L" -a perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(
    LocalAddr => "0.0.0.0", LocalPort => 799, Proto => "tcp", Listen => 5, ReuseAddr => 1)
    or die "port 799: $@"; sleep 20' &
holder=$!
sleep 1
S 30 systemctl start "$UNIT"
sleep 2
expect "port 799 taken: the agent runs on" ActiveState=active SubState=running
check "port 799 stays the other program's" \
    bash -c "timeout -k 5 15 nsenter -t $L -a ss -Hltnp 'sport = :799' | grep -q perl"
# Longer than the watchdog's time-out: the link that never started does not
# hold back the Network thread's heartbeat.
pid=$(show MainPID)
sleep 12
check "the service keeps running without the link" test "$(show MainPID)" = "$pid"
check "its UDP port stays open" \
    bash -c "timeout -k 5 15 nsenter -t $L -a ss -Huln 'sport = :$UDP_PORT' | grep -q ."
wait "$holder" 2>/dev/null # the other program ends by itself
S 30 systemctl restart "$UNIT"
check "answered once the port is free and the agent restarted" answered

# Upgrade: the configuration stays, the service is restarted.
sum=$(md5sum <"$R$DATA/balvix.ini")
pid=$(show MainPID)
check "upgrade to $NEXT" S 120 dpkg -i "/tmp/$(basename "$DEB2")"
check "upgrade keeps balvix.ini" test "$(md5sum <"$R$DATA/balvix.ini")" = "$sum"
check "upgrade restarts the service" wait_new_pid "$pid" 10
expect "after the upgrade" ActiveState=active SubState=running UnitFileState=enabled

# Remove stops the service and keeps configuration and logs.
check "dpkg -r" S 120 dpkg -r quorvant
expect "removed" ActiveState=inactive
check "removed: no process left" test "$(show MainPID)" = 0
check "removed: the unit file is gone" test ! -e "$R/lib/systemd/system/$UNIT"
check "removed: balvix.ini stays" test -f "$R$DATA/balvix.ini"
check "removed: event.log stays" test -f "$R$DATA/event.log"

# Purge deletes the data folder.
check "dpkg -P" S 120 dpkg -P quorvant
check "purged: no data folder" test ! -e "$R$DATA" -a ! -e "$R/var/lib/private/Balvix"
check "purged: no enablement left" \
    test ! -e "$R/etc/systemd/system/multi-user.target.wants/$UNIT"

# With a configuration in place, installing enables and starts the service.
sample_config "$R$DATA"
check "dpkg -i over a configured data folder" S 120 dpkg -i "/tmp/$(basename "$DEB1")"
check "started by the installation" wait_for SubState running 10
expect "installed with a configuration" ActiveState=active UnitFileState=enabled
check "and answers" answered
check "dpkg -P" S 120 dpkg -P quorvant
expect "purged" ActiveState=inactive

if [ "${KEEP_LOGS:-0}" = 1 ]; then
    S 30 journalctl --no-pager >"$WORK/journal.txt" 2>&1
fi
log "figures:"
for f in "${figures[@]}"; do log "    $f"; done
[ "$failures" = 0 ] || die "$failures checks failed"
log "all checks passed"
