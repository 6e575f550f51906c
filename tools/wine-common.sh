# Shared by the Wine scripts: the environment every Wine process here runs with,
# and the making of the base prefix. Sourced, not run.

# Quiet, no installers, no desktop menu entries, and no debugger: a crash ends
# the process at once with a non-zero status instead of a dialog that hangs.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
export WINEARCH=win64

# A prefix is made again when Wine or the way we make prefixes changes.
wine_stamp() {
  printf '%s %s %s\n' "$(wine --version 2>/dev/null)" \
    "$(stat -c %Y /usr/share/wine/wine.inf 2>/dev/null)" \
    "$(md5sum <"${BASH_SOURCE[0]}" | cut -c1-12)"
}

# make_base_prefix DIR [MODE]: a prefix at 96 DPI with Wine's own fonts and the
# CJK font linked behind the UI fonts. MODE "desktop" (the default): a
# 1920x1080 virtual desktop with its task bar. MODE "monitors": no virtual
# desktop, every X screen a monitor of its own, windows unmanaged.
# Made once; made again when Wine changes.
make_base_prefix() {
  local dir=$1 mode=${2:-desktop}
  if [[ -f $dir/.orvell-stamp && "$(cat "$dir/.orvell-stamp")" == "$(wine_stamp)" ]]; then
    return 0
  fi
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  echo "wine: making the prefix $dir" >&2
  (
    export WINEPREFIX=$dir
    env -u DISPLAY wineboot -i >/dev/null 2>&1
    wineserver -w
  )
  cat >>"$dir/user.reg" <<'REG'

[Control Panel\\Desktop]
"LogPixels"=dword:00000060
REG
  if [[ $mode == monitors ]]; then
    cat >>"$dir/user.reg" <<'REG'

[Software\\Wine\\X11 Driver]
"UseXRandR"="N"
"Managed"="N"
REG
  else
    cat >>"$dir/user.reg" <<'REG'

[Software\\Wine\\Explorer]
"Desktop"="Default"

[Software\\Wine\\Explorer\\Desktops]
"Default"="1920x1080"

[Software\\Wine\\Explorer\\Desktops\\Default]
"EnableShell"=dword:00000001
REG
  fi
  {
    printf '\n[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\FontLink\\\\SystemLink]\n'
    local font
    for font in "Tahoma" "Tahoma Bold" "System" "MS Shell Dlg" "MS Shell Dlg 2" \
                "Microsoft Sans Serif" "Segoe UI" "Arial"; do
      printf '"%s"=str(7):"wqy-microhei.ttc,WenQuanYi Micro Hei\\0"\n' "$font"
    done
  } >>"$dir/system.reg"
  # The user folders link to $HOME; tests must not reach outside the prefix.
  local link
  for link in "$dir"/drive_c/users/*/*; do
    if [[ -L "$link" ]]; then
      rm -f "$link"
      mkdir -p "$link"
    fi
  done
  mkdir -p "$dir/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/*.ttf "$dir/drive_c/windows/Fonts/" 2>/dev/null || true
  wine_stamp >"$dir/.orvell-stamp"
}

# start_x_server PID_VARIABLE COMMAND...: starts an X server that picks a free
# display (COMMAND gets -displayfd 3); sets the variable to its process id and
# DISPLAY to the display.
start_x_server() {
  local pid_variable=$1 fifo display
  shift
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  "$@" -displayfd 3 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  printf -v "$pid_variable" '%s' "$!"
  read -r -t 20 display <"$fifo" || true
  rm -f "$fifo"
  if [[ -z "$display" ]]; then
    echo "wine: $1 did not start" >&2
    return 1
  fi
  export DISPLAY=:$display
}

# start_xvfb W H: an Xvfb display; sets XVFB_PID and DISPLAY.
start_xvfb() {
  start_x_server XVFB_PID Xvfb -screen 0 "${1}x${2}x24"
}

# start_two_monitors: an X display with two monitors, the primary 1920x1080 and
# a second of 1280x1024 to its left (Xephyr with Xinerama inside an Xvfb).
# Sets XVFB_PID, XEPHYR_PID and DISPLAY.
start_two_monitors() {
  start_xvfb 3400 1200 || return 1
  start_x_server XEPHYR_PID Xephyr +xinerama \
    -origin 1280,0 -screen 1920x1080 -origin 0,0 -screen 1280x1024
}
