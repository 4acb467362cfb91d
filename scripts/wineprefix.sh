# Starts a persistent wineserver (streams on /dev/null, so Wine's service processes never hold a
# caller's pipe) and boots the build's prefix once; fonts make dialog units as on Windows. The prefixes
# of other screen resolutions are made from the booted prefix here too.
wine_start() {
  wine_boot
  wine_no_debugger "$WINEPREFIX"
  wine_dpi_prefixes
  local dpi
  if [ "$WINEPREFIX" = "$BUILD_DIR/wine" ]; then
    for dpi in $VQN_DPIS; do
      [ -f "$(wine_dpi_prefix "$dpi")/.vqn-booted" ] && wine_no_debugger "$(wine_dpi_prefix "$dpi")"
    done
  fi
  # An already running server (started by scripts/wine) is fine.
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  "$WINE64" wineboot </dev/null >/dev/null 2>&1 || true
}
wine_boot() {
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
}
# A program that crashes (an unhandled exception) ends at once, with the exception code as its exit code
# (an access violation gives 5): the AeDebug debugger command is empty, so no debugger starts. Wine's
# default, winedbg, shows its crash dialog and waits, and a crashed test would hang until its time-out.
# Prefixes booted before this setting get it at the next start; a prefix that has it costs no Wine run.
wine_no_debugger() {
  local prefix=$1
  wine_has_no_debugger "$prefix" && return 0
  WINEPREFIX="$prefix" "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$prefix" "$WINE64" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /d '' /f </dev/null >/dev/null 2>&1 || true
  # Until its server has ended, the prefix's registry file may lack the value.
  WINEPREFIX="$prefix" "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  wine_has_no_debugger "$prefix" || echo "The crash debugger could not be switched off in $prefix" >&2
}
# Whether the prefix's saved registry has the empty debugger command.
wine_has_no_debugger() {
  awk '/^\[/ { key = index($0, "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\AeDebug]") == 1 }
       key && $0 == "\"Debugger\"=\"\"" { found = 1 }
       END { exit !found }' "$1/system.reg" 2>/dev/null
}
# Screen resolutions of the DPI cases (CTest entries made by vqn_dpi_cases in CMakeLists.txt). Wine reads
# LogPixels when a process starts, so each resolution has a prefix of its own: build/wine-dpi<N>, a copy
# of the booted prefix (made while no server runs in it) with LogPixels set.
VQN_DPIS="120 144"
wine_dpi_prefix() {
  echo "$BUILD_DIR/wine-dpi$1"
}
wine_dpi_prefixes() {
  [ "$WINEPREFIX" = "$BUILD_DIR/wine" ] || return 0
  local dpi prefix missing=
  for dpi in $VQN_DPIS; do
    [ -f "$(wine_dpi_prefix "$dpi")/.vqn-booted" ] || missing=1
  done
  [ -n "$missing" ] || return 0
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
  for dpi in $VQN_DPIS; do
    prefix=$(wine_dpi_prefix "$dpi")
    [ -f "$prefix/.vqn-booted" ] && continue
    rm -rf "$prefix" "$prefix.tmp"
    cp -a "$WINEPREFIX" "$prefix.tmp"
    rm -f "$prefix.tmp/.vqn-booted" "$prefix.tmp/wineserver"
    WINEPREFIX="$prefix.tmp" "$WINE64" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
      /d "$dpi" /f </dev/null >/dev/null 2>&1 || true
    WINEPREFIX="$prefix.tmp" "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    if grep -qi '"LogPixels"=dword:0*'"$(printf '%x' "$dpi")" "$prefix.tmp/user.reg"; then
      touch "$prefix.tmp/.vqn-booted"
      mv "$prefix.tmp" "$prefix"
    else
      echo "LogPixels could not be set in $prefix.tmp" >&2
    fi
  done
}
# Stops the servers of the build's prefixes.
wine_stop() {
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  local dpi prefix
  for dpi in $VQN_DPIS; do
    prefix=$(wine_dpi_prefix "$dpi")
    if [ -d "$prefix" ]; then
      WINEPREFIX="$prefix" "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    fi
  done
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
