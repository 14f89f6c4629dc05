# shellcheck shell=bash
# Sourced by the scripts: makes sure an X display with OpenGL (Mesa llvmpipe) is there.
# When DISPLAY is unset it starts Xvfb on a free display number and stops it on exit.
qel_ensure_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local n=99
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  QEL_XVFB_PID=$!
  trap 'kill "$QEL_XVFB_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X$n" ] && break
    sleep 0.1
  done
  export DISPLAY=":$n"
}
