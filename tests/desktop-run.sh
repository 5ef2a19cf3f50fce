#!/usr/bin/env bash
# Runs one test in the desktop session scripts/test started: a real X server
# with a window manager and a session bus. Skipped (77) outside such a run;
# fails when a session was promised but does not answer.
set -u
if [ -z "${AVTOREESTR_TEST_DISPLAY:-}" ]; then
    echo "no test desktop session (AVTOREESTR_TEST_DISPLAY is not set; scripts/test starts one)"
    exit 77
fi
export DISPLAY=$AVTOREESTR_TEST_DISPLAY
export DBUS_SESSION_BUS_ADDRESS=${AVTOREESTR_TEST_DBUS:-}
export QT_QPA_PLATFORM=xcb
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
if ! timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; then
    echo "the test desktop session $DISPLAY does not answer"
    exit 1
fi
exec "$@"
