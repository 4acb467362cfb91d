# Starts a persistent wineserver (streams on /dev/null, so Wine's service processes never hold a
# caller's pipe) and boots the build's prefix once; fonts make dialog units as on Windows.
wine_start() {
  mkdir -p "$WINEPREFIX"
  if [ ! -f "$WINEPREFIX/.vqn-booted" ]; then
    # First boot with an ordinary server, then wait until every process of the set-up has ended
    # (a prefix still being set up makes process starts fail now and then).
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    "$WINE64" wineboot -i </dev/null >/dev/null 2>&1 || true
    # Unmanaged windows: without a window manager Wine waits seconds whenever a managed window hides.
    "$WINE64" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1 || true
    "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    local fonts="$WINEPREFIX/drive_c/windows/Fonts"
    mkdir -p "$fonts"
    for f in tahoma.ttf tahomabd.ttf; do
      [ -f "/usr/share/wine/fonts/$f" ] && cp -f "/usr/share/wine/fonts/$f" "$fonts/"
    done
    touch "$WINEPREFIX/.vqn-booted"
  fi
  # An already running server (started by scripts/wine) is fine.
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  "$WINE64" wineboot </dev/null >/dev/null 2>&1 || true
}
wine_stop() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
}
# Xvfb on a free display for the tests that show windows.
xvfb_start() {
  if [ -n "${DISPLAY:-}" ] && [ -z "${VQN_OWN_XVFB:-}" ]; then return 0; fi
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    if kill -0 "$XVFB_PID" 2>/dev/null; then export DISPLAY=":$n"; return 0; fi
  done
  echo "Xvfb could not be started" >&2
  return 1
}
xvfb_stop() {
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
}
