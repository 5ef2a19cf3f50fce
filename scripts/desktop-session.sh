#!/usr/bin/env bash
# A throwaway desktop session for the tests that need a real one: an X server
# (Xvfb) with a window manager (openbox), and a D-Bus session bus on which
# the accessibility bus starts when a program asks for it.
#
#   desktop-session.sh start DIR   prints DISPLAY=... and DBUS_SESSION_BUS_ADDRESS=...
#   desktop-session.sh stop DIR    stops it (does nothing when it is not running)
set -euo pipefail

die() { echo "desktop-session: $*" >&2; exit 1; }

[ $# -eq 2 ] || die "usage: $0 start|stop DIR"
cmd=$1
dir=$(realpath -m "$2")

wait_for() { # seconds, then a command that succeeds when ready
    local n=$(( $1 * 10 )); shift
    while ! "$@" >/dev/null 2>&1; do
        n=$((n - 1))
        [ $n -gt 0 ] || return 1
        sleep 0.1
    done
}

start() {
    mkdir -p "$dir"
    for p in Xvfb openbox dbus-daemon xprop; do
        command -v "$p" >/dev/null || die "$p is missing (scripts/test installs it)"
    done
    : >"$dir/display"
    # -displayfd picks a free display number and tells us which.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" \
        >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    wait_for 10 test -s "$dir/display" || die "Xvfb did not start (see $dir/xvfb.log)"
    local display=":$(head -n 1 "$dir/display")"
    # The accessibility bus puts its socket in the runtime folder (else in
    # ~/.cache, where sessions beside this one would share it): one of our own.
    mkdir -p -m 700 "$dir/runtime"
    XDG_RUNTIME_DIR=$dir/runtime dbus-daemon --session --fork --nopidfile --print-address=4 --print-pid=5 \
        4>"$dir/dbus.address" 5>"$dir/dbus.pid" >/dev/null 2>"$dir/dbus.log"
    wait_for 10 test -s "$dir/dbus.address" || die "the D-Bus session bus did not start"
    local bus
    bus=$(head -n 1 "$dir/dbus.address")
    # Qt waits for the accessibility bus to appear and never starts it
    # itself: asking for its address starts it, as a desktop's session does.
    DBUS_SESSION_BUS_ADDRESS=$bus timeout 10 dbus-send --session --dest=org.a11y.Bus --print-reply \
        /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || die "the accessibility bus did not start"
    DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$bus openbox --sm-disable >"$dir/openbox.log" 2>&1 &
    echo $! >"$dir/openbox.pid"
    # The window manager is ready once it has announced itself on the root window.
    wait_for 10 sh -c "DISPLAY=$display xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" \
        || die "openbox did not start (see $dir/openbox.log)"
    echo "DISPLAY=$display"
    echo "DBUS_SESSION_BUS_ADDRESS=$bus"
}

stop() {
    [ -d "$dir" ] || return 0
    local f pid
    for f in openbox.pid dbus.pid xvfb.pid; do
        [ -s "$dir/$f" ] || continue
        pid=$(head -n 1 "$dir/$f")
        kill "$pid" 2>/dev/null || true
        # The accessibility bus started on our session bus goes with it.
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$dir/$f"
    done
    # What the session bus started (the accessibility bus and its registry)
    # does not always notice that bus go: end every process of this session.
    local e
    for e in /proc/[0-9]*/environ; do
        grep -qsz "^XDG_RUNTIME_DIR=$dir/runtime\$" "$e" || continue
        pid=${e#/proc/}; pid=${pid%/environ}
        kill "$pid" 2>/dev/null || true
    done
}

case "$cmd" in
    start) start ;;
    stop) stop ;;
    *) die "usage: $0 start|stop DIR" ;;
esac
