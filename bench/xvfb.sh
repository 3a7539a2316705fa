# Sourced by the benchmarks that run the program under Xvfb (preview-xvfb, startup-xvfb,
# capture-realtime).
#   start_xvfb WORK CORE XVFB-ARGUMENTS...
# starts Xvfb on display STROVIA_XVFB_DISPLAY (a number, or :number) when it is set, else
# on a free one that Xvfb picks; pinned to CORE unless CORE is empty, so that the X server
# works beside the program and not on its core. Sets xvfb (its pid) and display (:N), and
# returns once the server listens.
start_xvfb() {
    local work=$1 core=$2
    shift 2
    local pin=()
    [ -n "$core" ] && pin=(taskset -c "$core")
    if [ -n "${STROVIA_XVFB_DISPLAY:-}" ]; then
        display=:${STROVIA_XVFB_DISPLAY#:}
        "${pin[@]}" Xvfb "$display" "$@" >"$work/xvfb.log" 2>&1 &
        xvfb=$!
        # Its socket appears once it listens; a display already taken makes it exit.
        until [ -S "/tmp/.X11-unix/X${display#:}" ] && sleep 0.2 && kill -0 "$xvfb" 2>/dev/null; do
            kill -0 "$xvfb" 2>/dev/null || {
                echo "Xvfb could not take display $display:" >&2
                cat "$work/xvfb.log" >&2
                return 1
            }
            sleep 0.1
        done
    else
        # Xvfb picks the number and writes it once it listens.
        "${pin[@]}" Xvfb -displayfd 3 "$@" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
        xvfb=$!
        until [ -s "$work/display" ]; do
            kill -0 "$xvfb" 2>/dev/null || {
                echo "Xvfb did not start:" >&2
                cat "$work/xvfb.log" >&2
                return 1
            }
            sleep 0.1
        done
        display=:$(cat "$work/display")
    fi
}
