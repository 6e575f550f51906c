#!/usr/bin/env bash
# A real click on the tray icon of the Wine desktop's task bar: the right
# button opens the menu at the icon, a left click on "显示主界面" brings the
# hidden window back. Runs under tools/wine-env with a desktop of its own, so
# that our icon is the only one (the first icon sits at 1910,1070).
#
#   tray_click_test.sh BIN_DIR BUNDLE_DIR
#
# Not -e: the checks run commands that are expected to fail, and each failure
# ends the host through fail() before the script ends.
set -uo pipefail
(($# == 2)) || { echo "usage: tray_click_test.sh BIN_DIR BUNDLE_DIR" >&2; exit 2; }
bin=$1
bundle=$2
[[ -f "$bin/orvellctl.exe" && -f "$bundle/orvell.exe" ]] ||
  { echo "tray_click_test.sh: no orvellctl.exe in '$bin' or no orvell.exe in '$bundle'" >&2; exit 2; }
ctl() { wine "$bin/orvellctl.exe" "$@" | tr -d '\r'; }
fail() { echo "FAILED: $*" >&2; ctl command exit >/dev/null 2>&1; wait; exit 1; }

WINEDEBUG=-all FLUTTER_STANDIN_TEST_PORT=1 wine "$bundle/orvell.exe" &
host=$!
ctl wait-visible 20 >/dev/null || fail "the window did not show"
ctl close
for _ in $(seq 50); do ctl state | grep -q '^visible: no' && break; sleep 0.1; done
ctl state | grep -q '^visible: no' || fail "close did not hide the window"

# The first hide shows the balloon above the icon after about two seconds;
# the menu opened after it stays on top of it.
sleep 3
menu=
for attempt in 1 2 3; do
  # Hover first: the shell needs the pointer on the icon before the click.
  xdotool mousemove 1910 1000
  xdotool mousemove 1910 1070
  sleep 0.5
  xdotool click 3

  for _ in $(seq 20); do
    menu=$(ctl menu | sed -n 's/^menu: \([-0-9,]*\)$/\1/p')
    [[ -n "$menu" ]] && break 2
    sleep 0.1
  done
  echo "no menu after right click $attempt"
done
[[ -n "$menu" ]] || fail "the right click did not open the menu"
IFS=, read -r left top right bottom <<<"$menu"
echo "menu at $menu"
# The first entry is the top row of the menu.
xdotool mousemove $((left + (right - left) / 2)) $((top + 12)) click 1
for _ in $(seq 50); do ctl state | grep -q '^visible: yes' && break; sleep 0.1; done
ctl state | grep -q '^visible: yes' || fail "choosing the first entry did not show the window"
ctl state | grep -q '^foreground: yes' || fail "the window did not come to the front"

ctl command exit
wait "$host"
status=$?
[[ $status -eq 0 ]] || fail "the host ended with $status"
echo "tray click: passed"
