#!/usr/bin/env bash
# End to end, by hand: starts the player with the README's run command on a
# virtual X display, opens a generated 1080p H.264 + AAC MP4 through the Open
# dialog (driven with xdotool: Ctrl+O, the path, Return), plays it with Space
# and takes a screenshot of the whole display.
#
#   bash tests/Lumivex/e2e/run-e2e.sh [screenshot.png]
#
# Needs Xvfb, xdotool, ImageMagick's import and the ffmpeg tool. The player
# runs with the dummy SDL audio device (no sound card needed) and a scratch
# settings folder, so the user's recent list is left alone.
set -euo pipefail

root="$(cd "$(dirname "$0")/../../.." && pwd)"
work="$(mktemp -d /tmp/lumivex-e2e.XXXXXX)"
shot="$(realpath -m "${1:-$work/e2e.png}")"

for tool in Xvfb xdotool import ffmpeg xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool (apt-get install xvfb xdotool imagemagick ffmpeg x11-utils)" >&2; exit 2; }
done

xvfb_pid=""
player_pid=""
cleanup() {
  [ -n "$player_pid" ] && kill "$player_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds="$1"; shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# A realistic clip: 1080p25 H.264 with the encoder's default 250-frame GOP and
# B-frames, stereo AAC whose level swells and falls (the meters move).
clip="$work/e2e clip 1080p.mp4"
ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
  -f lavfi -i "aevalsrc=0.6*sin(2*PI*440*t)*(0.55+0.45*sin(2*PI*0.5*t))|0.4*sin(2*PI*660*t):s=48000:c=stereo" \
  -t 12 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 160k "$clip"

# A free display number.
display=""
for n in $(seq 90 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "no free X display" >&2; exit 1; }
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY="$display"
wait_for 20 xwininfo -root || { echo "Xvfb did not start" >&2; exit 1; }

# The README's run command.
log_start="$(stat -c %s /tmp/Lumivex_debug.log 2>/dev/null || echo 0)"
export SDL_AUDIODRIVER=dummy
export XDG_CONFIG_HOME="$work/config"
bash "$root/scripts/run.sh" >"$work/player.log" 2>"$work/player.err" &
player_pid=$!

# The first window (a release build may have to be made first).
# Take the window of that name that accepts the focus (there may be an
# unmapped one of the same name while Qt starts).
player_window() {
  local w
  for w in $(xdotool search --onlyvisible --name "^$1\$"); do
    if xdotool windowfocus --sync "$w" 2>/dev/null; then win="$w"; return 0; fi
  done
  return 1
}
wait_for 1800 xdotool search --onlyvisible --name '^Lumivex$' || { echo "no player window" >&2; exit 1; }
win=""
for attempt in $(seq 1 50); do player_window Lumivex && break; sleep 0.2; done
[ -n "$win" ] || { echo "the player window takes no focus" >&2; exit 1; }

# Ctrl+O, the path into the dialog's file name field, Return.
xdotool key --clearmodifiers ctrl+o
dialog_open() { [ "$(xdotool search --onlyvisible --name '.' | wc -l)" -gt 1 ]; }
wait_for 20 dialog_open || { echo "the Open dialog did not appear" >&2; exit 1; }
dialog="$(xdotool search --onlyvisible --name '.' | grep -v "^$win\$" | tail -1)"
xdotool windowfocus --sync "$dialog"
xdotool type --delay 15 "$clip"
xdotool key Return

loaded() { grep -q "PlayerWindowView: Loading media from $clip" "$work/player.log"; }
wait_for 30 loaded || { echo "the file was not opened"; cat "$work/player.log"; exit 1; }
titled() { xdotool search --onlyvisible --name "^$(basename "$clip")\$"; }
wait_for 30 titled || { echo "the window title did not name the file" >&2; exit 1; }
# The window showing the video is the window that was opened (Qt replaces a
# window that gets its first GL picture late, and the focus goes with it).
[ "$(titled | head -1)" = "$win" ] || { echo "the player window was replaced when the video appeared" >&2; exit 1; }

# Space plays once the window is ready for playback (before that it does
# nothing): press it until the window's debug log reports a play with an
# engine, then let it play.
debug_log=/tmp/Lumivex_debug.log
played() { tail -c +"$((log_start + 1))" "$debug_log" 2>/dev/null | grep -q "play() - engine: true"; }
for attempt in $(seq 1 15); do
  player_window "$(basename "$clip")" || { sleep 1; continue; }
  xdotool key space
  if wait_for 2 played; then break; fi
done
played || { echo "Space did not start playback" >&2; exit 1; }
sleep 4
import -window root "$shot"
echo "screenshot: $shot"
echo "player output: $work/player.log"
grep '^PlayerWindowView: ' "$work/player.log"
