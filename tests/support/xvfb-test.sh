#!/bin/sh
# Runs a window test program on its own Xvfb display. BP_XVFB_SCREEN picks
# another screen size (WIDTHxHEIGHTxDEPTH) for layout tests of small screens,
# BP_XVFB_DPI another resolution (default 96) for layout tests of large fonts.
# BP_QPA_PLATFORM replaces the X display platform, e.g. with Qt's offscreen
# platform and a configuration file of several monitors (which Xvfb cannot
# present to Qt as such). BP_XVFB_WM=openbox runs that window manager on the
# display first, for tests of the frame it puts around windows.
dpi="${BP_XVFB_DPI:-96}"
export QT_QPA_PLATFORM="${BP_QPA_PLATFORM:-xcb}"
export QT_FONT_DPI="$dpi"
export QT_SCALE_FACTOR=1
export QT_ENABLE_HIGHDPI_SCALING=0
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export TZ=UTC
# No OpenGL on the test display: the share context the map's web engine asks
# for would otherwise load the software GL driver, whose allocations are
# reported as leaks with no stack to suppress them by.
export QT_XCB_GL_INTEGRATION=none
# Tests play sound into nothing.
export SDL_AUDIODRIVER=dummy
# No session bus: the accessibility bridge and desktop portals stay off.
export DBUS_SESSION_BUS_ADDRESS=disabled:
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=0
export NO_AT_BRIDGE=1
# Leaks of the desktop libraries Qt loads are theirs, not ours.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan-window-tests.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="suppressions=$(dirname "$0")/tsan-window-tests.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
runtime="$(mktemp -d)"
export XDG_RUNTIME_DIR="$runtime"
scratch="$(mktemp -d)"
trap 'rm -rf "$runtime" "$scratch"' EXIT
screen="${BP_XVFB_SCREEN:-1920x1080x24}"
# Parallel tests start their searches for a free display at different
# numbers, so two servers do not race for the same one.
run_on_display() {
  if [ "${BP_XVFB_WM:-}" = openbox ]; then
    set -- sh -c "$with_window_manager" with-window-manager "$scratch/wm-ready" "$@"
  fi
  xvfb-run -a -n $((100 + $$ % 20000)) -s "-screen 0 ${screen} -dpi ${dpi} -nolisten tcp" "$@"
}
# Starts the window manager, waits (at most 10 s) until it manages the
# screen, runs the test and ends the window manager.
with_window_manager='
ready="$1"; shift
rm -f "$ready"
openbox --sm-disable --startup "touch $ready" >/dev/null 2>&1 &
wm=$!
tries=0
while [ ! -e "$ready" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
[ -e "$ready" ] || echo "xvfb-test.sh: the window manager did not start" >&2
"$@"
status=$?
kill $wm 2>/dev/null
wait $wm 2>/dev/null
exit $status
'
# The leak checker's own thread-stopping helper now and then crashes at the
# exit of a many-threaded program ("Tracer caught signal 11"). That says
# nothing about the program, so a run that failed only that way (no test
# failed) is made once more, with the leak check still on.
output="$scratch/output"
status_file="$scratch/status"
{ run_on_display "$@"; echo $? >"$status_file"; } 2>&1 | tee "$output"
status=$(cat "$status_file")
if [ "$status" -ne 0 ] && grep -q "LeakSanitizer has encountered a fatal error" "$output" &&
   ! grep -q "^\[  FAILED  \]" "$output"; then
  echo "xvfb-test.sh: the leak checker crashed at exit; running the test once more"
  run_on_display "$@"
  status=$?
fi
exit "$status"
