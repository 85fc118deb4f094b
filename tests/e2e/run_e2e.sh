#!/usr/bin/env bash
# End-to-end runs of the window program, driven the way a person uses it.
#
#   run_e2e.sh window     KELVARN KELVARN_CLI E2E_TOOL ARTIFACTS_DIR
#   run_e2e.sh no-display KELVARN KELVARN_CLI E2E_TOOL ARTIFACTS_DIR
#
# window: under a virtual X display (xvfb-run) the program is started with
# its standard output going to a file; the run clicks its buttons, types
# into its file dialog, directory dialog and radius field, clicks on the
# picture, and checks each step on screenshots of the window (xwd). The
# console lines and the results file are compared with what kelvarn-cli
# prints and writes for the same files.
#
# The program runs as on a desktop that would get in its way: no
# XDG_RUNTIME_DIR, a fresh HOME, Qt's window options on its command line,
# QT_SCALE_FACTOR=2, QT_STYLE_OVERRIDE=Windows (and -style Windows) and a
# display of 192 dpi (Xft.dpi). It must show the window as stored all the
# same, pixel for pixel, write nothing on standard error and nothing under
# HOME. A Return that closes its file dialog and is
# released only later (as xdotool's key --window can leave it) loads once.
# Error boxes show names and typed texts as they are: markup typed into the
# radius field or in a directory's name shows as its characters, and
# full-width digits are drawn by the machine's CJK font (unlike on a machine
# without one).
# SIGTERM or SIGHUP during a batch run ends it with whole lines. Space or
# Return held on a button, beside a CPU-bound process, presses it once.
# Started with standard input, output or error closed (alone or together),
# the program runs as with /dev/null there: without standard output the
# first console line fails with "I/O error 105." and the picture is not
# drawn.
#
# no-display: started without any display, or with one it cannot reach, the
# program writes the start-up failure report on standard error and ends with
# status 1.
#
# The screenshots and files of a failed run stay in ARTIFACTS_DIR/<mode>.
set -u -o pipefail

if [[ $# -ne 5 ]]; then
  echo "usage: $0 window|no-display KELVARN KELVARN_CLI E2E_TOOL ARTIFACTS_DIR" >&2
  exit 2
fi
MODE=$1
absolute() { [[ $1 == /* ]] && echo "$1" || echo "$PWD/$1"; }
KELVARN=$(absolute "$2")
CLI=$(absolute "$3")
TOOL=$(absolute "$4")
ARTIFACTS=$(absolute "$5")

if [[ $MODE == window ]]; then
  # Our own X server for this run; -a takes a free display number.
  exec xvfb-run -a -s "-screen 0 1600x1200x24 -nolisten tcp" \
    "$0" window-inside "$KELVARN" "$CLI" "$TOOL" "$ARTIFACTS"
fi

case $MODE in
  window-inside) WORK=$ARTIFACTS/window ;;
  no-display) WORK=$ARTIFACTS/no-display ;;
  *)
    echo "unknown mode $MODE" >&2
    exit 2
    ;;
esac
rm -rf "$WORK"
mkdir -p "$WORK" || exit 1
WORK=$(cd "$WORK" && pwd)

STEP="setup"
KPID=""  # the program under test
BOXPID=""  # a reference message box
XEVPID=""  # xev watching the main window's keys
BUSYPID=""  # a CPU-bound neighbour
PASSED=0

step() {
  STEP=$1
  echo "-- $STEP"
}

fail() {
  echo "FAIL in step '$STEP': $*" >&2
  exit 1
}

finish() {
  local pid
  for pid in $KPID $BOXPID $XEVPID $BUSYPID; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null; fi
  done
  if [[ $PASSED == 1 ]]; then
    rm -rf "$WORK"
    echo "PASS"
  else
    echo "Screenshots and files of this run: $WORK" >&2
    if [[ -s $WORK/stderr.txt ]]; then
      echo "The program's standard error:" >&2
      cat "$WORK/stderr.txt" >&2
    fi
  fi
}
trap finish EXIT

# Polls a command until it succeeds: wait_until SECONDS WHAT COMMAND...
wait_until() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    if ((SECONDS >= deadline)); then fail "timed out after ${seconds}s waiting for $what"; fi
    sleep 0.1
  done
}

# ---------------------------------------------------------------------------
if [[ $MODE == no-display ]]; then
  # No display named at all; one that nobody serves (Qt's own complaints
  # about it must not show).
  for display in "" ":$((900 + $$ % 90))"; do
    step "start with DISPLAY='$display'"
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ${display:+DISPLAY=$display} \
      timeout 60 "$KELVARN" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" || status=$?
    [[ $status == 1 ]] || fail "exit status $status, expected 1"
    [[ ! -s $WORK/stdout.txt ]] || fail "standard output is not empty"
    mapfile -t report <"$WORK/stderr.txt"
    [[ ${#report[@]} == 3 ]] || fail "the report has ${#report[@]} lines, expected 3"
    [[ ${report[0]} =~ ^Exception\ [^[:space:]]+\ in\ module\ kelvarn\ at\ [0-9A-F]{8}\.$ ]] ||
      fail "first line of the report: '${report[0]}'"
    [[ ${report[1]} == "Cannot connect to the display." ]] ||
      fail "second line of the report: '${report[1]}'"
    [[ -z ${report[2]} ]] || fail "third line of the report is not empty: '${report[2]}'"
    echo "   ${report[0]} / ${report[1]}"
  done
  PASSED=1
  exit 0
fi

# ---------------------------------------------------------------------------
# Under the virtual display from here on.
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI QT_STYLE_OVERRIDE
export QT_AUTO_SCREEN_SCALE_FACTOR=0
export XDG_RUNTIME_DIR=$WORK/runtime XDG_CONFIG_HOME=$WORK/config XDG_CACHE_HOME=$WORK/cache
mkdir -m 700 "$XDG_RUNTIME_DIR"
# The program's own surroundings (start_program): a fresh HOME and nothing
# else of the user's folders, Qt told to scale by 2 and to use its Windows
# style (the program keeps its own).
HOME_DIR=$WORK/home
mkdir -p "$HOME_DIR" || exit 1
# start_program [CLOSED]: in the background, as KPID, its standard output
# going to console.txt and its standard error to stderr.txt; CLOSED lists
# those of the descriptors 0, 1 and 2 it starts without.
start_program() {
  local closed=" ${1:-} "
  : >"$WORK/console.txt"
  : >"$WORK/stderr.txt"
  (
    if [[ $closed == *" 0 "* ]]; then exec 0<&-; fi
    if [[ $closed == *" 1 "* ]]; then exec 1>&-; else exec 1>"$WORK/console.txt"; fi
    if [[ $closed == *" 2 "* ]]; then exec 2>&-; else exec 2>"$WORK/stderr.txt"; fi
    exec env -u XDG_RUNTIME_DIR -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME \
      HOME="$HOME_DIR" QT_SCALE_FACTOR=2 QT_STYLE_OVERRIDE=Windows \
      "$KELVARN" -qwindowtitle X -qwindowgeometry 10x10+500+500 -style Windows
  ) &
  KPID=$!
}
# The display's density for the clients that connect from now on.
set_display_dpi() {
  if [[ -n $1 ]]; then
    xprop -root -format RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "Xft.dpi:	$1" ||
      fail "xprop failed"
  else
    xprop -root -remove RESOURCE_MANAGER || fail "xprop failed"
  fi
}

declare -A SHOT_WIDTH

# shot NAME WINDOW: a screenshot of the window's client area as NAME.png,
# its pixels also as raw RGB for pixel reads.
shot() {
  local name=$1 window=$2
  xwd -silent -id "$window" -out "$WORK/$name.xwd" || fail "xwd of window $window failed"
  convert "$WORK/$name.xwd" "$WORK/$name.png" || fail "convert of $name failed"
  convert "$WORK/$name.png" -depth 8 "rgb:$WORK/$name.rgb" || fail "convert of $name failed"
  rm -f "$WORK/$name.xwd"
  SHOT_WIDTH[$name]=$(identify -format %w "$WORK/$name.png")
}

# pixel NAME X Y: "R G B" of the screenshot.
pixel() {
  local offset=$((($3 * ${SHOT_WIDTH[$1]} + $2) * 3))
  od -An -tu1 -v -j "$offset" -N3 "$WORK/$1.rgb" | awk '{ print $1, $2, $3 }'
}

expect_pixel() {  # expect_pixel NAME X Y "R G B" WHAT
  local got
  got=$(pixel "$1" "$2" "$3")
  [[ $got == "$4" ]] || fail "$5: pixel ($2, $3) of $1.png is ($got), expected ($4)"
}

# count_colour NAME LEFT TOP WIDTH HEIGHT "R G B": pixels of that colour in
# the rectangle of the screenshot.
count_colour() {
  convert "$WORK/$1.png" -crop "$4x$5+$2+$3" +repage -depth 8 rgb:- |
    od -An -tu1 -v -w3 | awk -v c="$6" '{ if ($1 " " $2 " " $3 == c) n++ } END { print n + 0 }'
}

# same_region A B LEFT TOP WIDTH HEIGHT: true when the two screenshots agree
# pixel for pixel there.
same_region() {
  convert "$WORK/$1.png" -crop "$5x$6+$3+$4" +repage "$WORK/region-a.png" &&
    convert "$WORK/$2.png" -crop "$5x$6+$3+$4" +repage "$WORK/region-b.png" &&
    [[ $(compare -metric AE "$WORK/region-a.png" "$WORK/region-b.png" null: 2>&1) == 0 ]]
}

# The colour kelvarn-cli reads at (X, Y) of a picture file, as "R G B".
decoded_colour() {
  local hex
  hex=$("$CLI" probe "$1" "$2" "$3" | sed -n 's/^Pixel color=\([0-9A-F]\{6\}\)$/\1/p')
  [[ ${#hex} == 6 ]] || fail "kelvarn-cli probe $1 $2 $3 gave no colour"
  echo "$((16#${hex:4:2})) $((16#${hex:2:2})) $((16#${hex:0:2}))"  # BBGGRR
}

# Visible top-level windows of the program with exactly this title.
program_windows() {
  local id
  for id in $(xdotool search --all --onlyvisible --pid "$KPID" --name "$1" 2>/dev/null); do
    [[ $(xdotool getwindowname "$id") == "$1" ]] && echo "$id"
  done
}
one_window() {  # one_window TITLE VAR: true once exactly one is shown
  local found
  found=$(program_windows "$1")
  [[ -n $found && $(wc -l <<<"$found") == 1 ]] || return 1
  printf -v "$2" '%s' "$found"
}
no_window() { [[ -z $(program_windows "$1") ]]; }
has_focus() { [[ $(xdotool getwindowfocus 2>/dev/null) == "$1" ]]; }

click() {  # click X Y: a left click at client position (X, Y) of the main window
  xdotool mousemove --sync --window "$WIN" "$1" "$2" click 1 || fail "xdotool click failed"
}
pointer_away() { xdotool mousemove --sync 1590 1190; }  # off every window
# xdotool reads the text's characters in its locale's encoding: UTF-8,
# whatever locale (or none) the test runs in.
type_text() { LC_ALL=C.UTF-8 xdotool type --delay 15 -- "$1" || fail "xdotool type failed"; }
key() { xdotool key "$@" || fail "xdotool key failed"; }
# load_shot: "Load one screenshot" at (24, 40), 121 x 25; shot.jpg typed
# into the file dialog, Enter.
load_shot() {
  click 84 52
  wait_until 20 "the file dialog" one_window "Open" DIALOG
  wait_until 10 "the file dialog to take the keyboard" has_focus "$DIALOG"
  type_text "$SHOT"
  key Return
  wait_until 20 "the file dialog to close" no_window "Open"
  pointer_away
}

# Round half to even of a value given in thousandths.
round_milli() {
  awk -v m="$1" 'BEGIN { q = int(m / 1000); r = m - q * 1000; if (r < 0) { q -= 1; r += 1000 }
                         if (r > 500 || (r == 500 && q % 2 != 0)) q += 1; print q }'
}
milli() { tr -d . <<<"$1" | awk '{ print $1 + 0 }'; }  # "-4.640" -> -4640

# ---------------------------------------------------------------------------
step "fixtures and expected output (kelvarn-cli)"
"$TOOL" fixtures "$WORK/data" || fail "e2e_tool fixtures failed"
SHOT=$WORK/data/shot.jpg
BATCH=$WORK/data/batch
cp -r "$BATCH" "$WORK/data/batch-copy" || fail "copy of the batch directory failed"
"$CLI" find "$SHOT" >"$WORK/cli-find.txt" || fail "kelvarn-cli find failed"
SIZE_LINE=$(head -n 1 "$WORK/cli-find.txt")
[[ $SIZE_LINE =~ ^([0-9]+)x([0-9]+)$ ]] || fail "size line '$SIZE_LINE'"
PIC_W=${BASH_REMATCH[1]} PIC_H=${BASH_REMATCH[2]}
SPOT_LINE=$(sed -n 2p "$WORK/cli-find.txt")
[[ $SPOT_LINE =~ ^Spot:\ \(\ *(-?[0-9]+\.[0-9]{3}),\ *(-?[0-9]+\.[0-9]{3})\)$ ]] ||
  fail "spot line '$SPOT_LINE'"
SPOT_X=$(milli "${BASH_REMATCH[1]}") SPOT_Y=$(milli "${BASH_REMATCH[2]}")
CX=$((PIC_W / 2)) CY=$((PIC_H / 2))
XC=$(round_milli $((CX * 1000 + SPOT_X)))  # the cross: the centroid rounded
YC=$(round_milli $((CY * 1000 - SPOT_Y)))
PX=$((XC + 2)) PY=$((YC + 2))  # a spot pixel off the cross
"$CLI" probe "$SHOT" "$PX" "$PY" >"$WORK/cli-probe.txt" || fail "kelvarn-cli probe failed"
grep -q '^Pixel color=FF00A0$' "$WORK/cli-probe.txt" || fail "($PX, $PY) of the fixture is no spot pixel"
SPOT_PIXELS=$(sed -n 's/^\([0-9]\+\) pixels found$/\1/p' "$WORK/cli-probe.txt")
((SPOT_PIXELS > 0)) || fail "the probe of the fixture finds no spot pixels"
"$CLI" batch "$WORK/data/batch-copy" >"$WORK/cli-batch.txt" || fail "kelvarn-cli batch failed"
[[ -s $WORK/data/batch-copy/KelvarnResults.txt ]] || fail "kelvarn-cli wrote no results"
{
  echo "$SIZE_LINE"
  echo "$SIZE_LINE"                 # loaded again
  tail -n +2 "$WORK/cli-find.txt"   # Find
  tail -n +2 "$WORK/cli-probe.txt"  # the click on the spot
  tail -n +2 "$WORK/cli-find.txt"   # Find again after the failed one
  cat "$WORK/cli-batch.txt"         # the batch run
} >"$WORK/expected-console.txt"
echo "   $PIC_W x $PIC_H, cross at ($XC, $YC), $SPOT_PIXELS spot pixels"

# ---------------------------------------------------------------------------
step "1. start: the window 'Kelvarn by Quarrix', client 1260x1000 at (50, 1)"
cd "$WORK" || fail "no work directory"
set_display_dpi 192
start_program
WIN=$(timeout 30 xdotool search --sync --onlyvisible --name '^Kelvarn by Quarrix$' | head -n 1)
[[ -n $WIN ]] || fail "no window titled 'Kelvarn by Quarrix' within 30 s"
set_display_dpi ""  # the reference boxes below are made at the usual density
[[ $(xdotool getwindowname "$WIN") == "Kelvarn by Quarrix" ]] || fail "window title"
painted() {  # buttons, field and label drawn: many colours on the screenshot
  shot start "$WIN"
  (($(identify -format %k "$WORK/start.png") > 8))
}
pointer_away
wait_until 20 "the window to be painted" painted
[[ $(identify -format %wx%h "$WORK/start.png") == 1260x1000 ]] ||
  fail "client size $(identify -format %wx%h "$WORK/start.png"), expected 1260x1000"
geometry=$(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x "," y }')
[[ $geometry == "50,1" ]] || fail "window at ($geometry), expected (50,1)"
FACE=$(pixel start 700 700)  # the bare window
expect_pixel start 1250 990 "$FACE" "window background"
expect_pixel start 330 300 "$FACE" "window background"
# Each caption keeps clear of its button's sides: inside the frame, the
# three outermost columns on either side are bare face (the face looks the
# same in every column; the first one is the reference).
caption_columns() {  # caption_columns LEFT TOP WIDTH HEIGHT: first and last column with text
  convert "$WORK/start.png" -crop "$(($3 - 6))x$(($4 - 8))+$(($1 + 3))+$(($2 + 4))" +repage \
    -depth 8 rgb:- | od -An -tu1 -v -w3 |
    awk -v w=$(($3 - 6)) '{ x = (NR - 1) % w; p = $1 " " $2 " " $3
                            if (x == 0) face = p; else if (p != face) { if (first == "" || x < first) first = x
                                                                       if (x > last) last = x } }
                          END { print first + 0, last + 0 }'
}
for button in "24 40 121 25" "24 96 121 25" "24 144 121 25"; do
  read -r x y w h <<<"$button"
  read -r first last < <(caption_columns "$x" "$y" "$w" "$h")
  ((first >= 3 && last > first && last <= w - 6 - 1 - 3)) ||
    fail "the caption of the button at ($x, $y) spans columns $first..$last of $((w - 6)) inside its frame"
  echo "   caption of the button at ($x, $y): columns $first..$last of $((w - 6)) inside the frame"
done

# ---------------------------------------------------------------------------
step "2. Load one screenshot: file dialog, typed path, Enter"
load_shot
TOP_LEFT=$(decoded_colour "$SHOT" 5 5)
picture_shown() {
  shot loaded "$WIN"
  [[ $(pixel loaded 5 5) == "$TOP_LEFT" ]]
}
wait_until 20 "the picture at the top-left corner" picture_shown
for at in "5 5" "$((PIC_W - 5)) 5" "5 $((PIC_H - 5))" "$((PIC_W - 1)) $((PIC_H - 1))" \
  "$((PIC_W / 2)) 100" "$XC $YC" "$PX $PY" "30 218" "100 220"; do
  read -r x y <<<"$at"
  expect_pixel loaded "$x" "$y" "$(decoded_colour "$SHOT" "$x" "$y")" "picture pixel"
done
expect_pixel loaded "$PX" "$PY" "160 0 255" "spot pixel before Find"
expect_pixel loaded "$PIC_W" 100 "$FACE" "right of the picture"
expect_pixel loaded 100 "$PIC_H" "$FACE" "below the picture"
expect_pixel loaded 1000 800 "$FACE" "window background"
# The buttons and the field stay on top of the picture, unchanged (but for
# their rounded corners, through which the window surface shows).
for control in "24 40 121 25" "24 96 121 25" "24 144 121 25" "24 232 121 21"; do
  read -r x y w h <<<"$control"
  same_region start loaded $((x + 2)) $((y + 2)) $((w - 4)) $((h - 4)) ||
    fail "the control at ($x, $y) ${w}x$h looks different after the load"
done

# ---------------------------------------------------------------------------
step "2b. Load it again, Return held down from the dialog on: one load"
# As when xdotool sends Return to the dialog's window: the press goes
# through the server, the dialog closes, and the release, sent to the
# dialog's window, never reaches the server. The key stays down and
# repeats on the main window until it is released there.
click 84 52
wait_until 20 "the file dialog" one_window "Open" DIALOG
wait_until 10 "the file dialog to take the keyboard" has_focus "$DIALOG"
xev -id "$WIN" -event keyboard >"$WORK/keys.txt" 2>/dev/null &
XEVPID=$!
key_repeats() { (($(grep -c '^KeyPress event' "$WORK/keys.txt") >= 3)); }
xdotool keydown --window "$DIALOG" Return || fail "xdotool keydown failed"
wait_until 20 "the file dialog to close" no_window "Open"
wait_until 20 "the held Return to repeat on the main window" key_repeats
xdotool keyup Return || fail "xdotool keyup failed"
kill "$XEVPID" 2>/dev/null
wait "$XEVPID" 2>/dev/null
XEVPID=""

step "3. Find in the loaded pic: white spot pixels and the green cross at ($XC, $YC)"
GREEN="0 128 0"
WHITE="255 255 255"
click 84 108  # "Find in the loaded pic" at (24, 96)
pointer_away
cross_drawn() {
  shot found "$WIN"
  [[ $(pixel found "$XC" $((YC - 20))) == "$GREEN" ]]
}
wait_until 20 "the green cross" cross_drawn
for at in "$XC $((YC - 30))" "$XC $((YC + 29))" "$((XC - 30)) $YC" "$((XC + 29)) $YC" "$XC $YC"; do
  read -r x y <<<"$at"
  expect_pixel found "$x" "$y" "$GREEN" "cross"
done
for at in "$XC $((YC - 31))" "$XC $((YC + 30))" "$((XC - 31)) $YC" "$((XC + 30)) $YC" \
  "$((XC + 1)) $((YC - 25))" "$((XC - 25)) $((YC + 1))"; do
  read -r x y <<<"$at"
  expect_pixel found "$x" "$y" "$(decoded_colour "$SHOT" "$x" "$y")" "beside the cross"
done
expect_pixel found "$PX" "$PY" "$WHITE" "spot pixel after Find"
expect_pixel found $((2 * XC - PX)) $((2 * YC - PY)) "$WHITE" "spot pixel after Find"
SQUARE=($((CX - 80)) $((CY - 80)) 161 161)  # the search square of radius 80
whites=$(count_colour found "${SQUARE[@]}" "$WHITE")
greens=$(count_colour found "${SQUARE[@]}" "$GREEN")
((whites > 0 && whites <= SPOT_PIXELS)) || fail "$whites white pixels, expected 1..$SPOT_PIXELS"
# Two strokes of 60 pixels that share the centre pixel.
((greens == 119)) || fail "$greens green pixels in the search square, expected 119"

# ---------------------------------------------------------------------------
step "4. click on the spot pixel ($PX, $PY): the probe"
click "$PX" "$PY"
pointer_away
probe_painted() {  # every spot pixel of the square white again, the cross's too
  shot probed "$WIN"
  [[ $(count_colour probed "${SQUARE[@]}" "$WHITE") == "$SPOT_PIXELS" ]]
}
wait_until 20 "$SPOT_PIXELS white pixels in the search square" probe_painted

# ---------------------------------------------------------------------------
# error_box_of NAME: waits for the error box, takes it as NAME.png and
# closes it.
error_box_of() {
  wait_until 20 "the error box" one_window "kelvarn" BOX
  wait_until 10 "the error box to take the keyboard" has_focus "$BOX"
  shot "$1" "$BOX"
  key Return
  wait_until 20 "the error box to close" no_window "kelvarn"
}
# find_with_radius TEXT NAME: TEXT typed into the radius field (at (24,
# 232)), Find (at (24, 96)); the error box as NAME.png.
find_with_radius() {
  click 84 242
  wait_until 10 "the main window to take the keyboard" has_focus "$WIN"
  key ctrl+a
  type_text "$1"
  click 84 108
  pointer_away
  error_box_of "$2"
}

step "5. bad radius '8 0': error box titled 'kelvarn'"
find_with_radius "8 0" errorbox
shot afterbox "$WIN"
same_region probed afterbox 150 0 $((PIC_W - 150)) "$PIC_H" ||
  fail "the failed Find changed the picture on the window"

# The text of the box: the error box must look exactly like a plain critical
# message box of the same title showing the expected message in the
# program's fonts, and unlike one whose text differs by its last character.
# reference_box NAME TEXT [KIND [NAME=VALUE...]]: KIND box (plain text, as
# the program shows it) or rich-box, in the environment with NAME=VALUE.
reference_box() {
  env "${@:4}" "$TOOL" "${3:-box}" kelvarn "$2" 2>>"$WORK/stderr-reference.txt" &
  BOXPID=$!
  local ref
  ref=$(timeout 20 xdotool search --sync --all --onlyvisible --pid "$BOXPID" --name '^kelvarn$' |
    head -n 1)
  [[ -n $ref ]] || fail "the reference message box did not show"
  wait_until 10 "the reference box to take the keyboard" has_focus "$ref"
  shot "$1" "$ref"
  key Return
  wait_until 10 "the reference box to close" eval "! kill -0 $BOXPID 2>/dev/null"
  wait "$BOXPID"
  BOXPID=""
}
same_image() {
  [[ $(identify -format %wx%h "$WORK/$1.png") == $(identify -format %wx%h "$WORK/$2.png") ]] &&
    [[ $(compare -metric AE "$WORK/$1.png" "$WORK/$2.png" null: 2>&1) == 0 ]]
}
reference_box reference-box "''8 0'' is not a valid integer value."
reference_box other-box "''8 0'' is not a valid integer value"
same_image reference-box other-box && fail "the box comparison cannot tell texts apart"
same_image errorbox reference-box ||
  fail "the error box does not look like a plain one of Qt's style showing \"''8 0'' is not a valid integer value.\" (see errorbox.png, reference-box.png)"

# The machine's font configuration without its fonts for Chinese and
# Japanese (those of the program's set stay).
NO_CJK=$WORK/no-cjk-fonts.conf
printf '%s\n' '<?xml version="1.0"?>' '<fontconfig>' \
  '<include ignore_missing="yes">/etc/fonts/fonts.conf</include>' '<selectfont><rejectfont>' \
  '<pattern><patelt name="lang"><string>ja</string></patelt></pattern>' \
  '<pattern><patelt name="lang"><string>zh-cn</string></patelt></pattern>' \
  '</rejectfont></selectfont>' '</fontconfig>' >"$NO_CJK"

step "5b. radius '<b>8</b>0': the box shows the markup as typed"
find_with_radius "<b>8</b>0" markup-box
TEXT="''<b>8</b>0'' is not a valid integer value."
reference_box markup-reference "$TEXT"
reference_box markup-rich "$TEXT" rich-box
same_image markup-reference markup-rich && fail "the box comparison cannot tell markup from its text"
same_image markup-box markup-reference ||
  fail "the error box does not show \"$TEXT\" as typed (see markup-box.png, markup-reference.png)"

step "5c. radius '１２' (full-width digits): the box draws them"
find_with_radius "１２" cjk-box
TEXT="''１２'' is not a valid integer value."
reference_box cjk-reference "$TEXT"
reference_box cjk-no-font "$TEXT" box "FONTCONFIG_FILE=$NO_CJK"
same_image cjk-reference cjk-no-font &&
  fail "the box comparison cannot tell drawn digits from missing-glyph boxes (is a CJK font installed? tools/install-deps.sh test)"
same_image cjk-box cjk-reference ||
  fail "the error box does not draw \"$TEXT\" as a plain box does (see cjk-box.png, cjk-reference.png)"

step "5. the window keeps working: radius 80 again, Find"
click 84 242
wait_until 10 "the main window to take the keyboard" has_focus "$WIN"
key ctrl+a
type_text "80"
click 84 108
pointer_away
cross_again() {  # the probe left the centre white; Find draws the cross over it
  shot found-again "$WIN"
  [[ $(pixel found-again "$XC" "$YC") == "$GREEN" ]]
}
wait_until 20 "the cross drawn again" cross_again

# ---------------------------------------------------------------------------
step "6. Process many screens: directory typed into the dialog, OK"
click 84 156  # "Process many screens" at (24, 144)
wait_until 20 "the directory dialog" one_window "Select Directory" DIRDIALOG
wait_until 10 "the directory dialog to take the keyboard" has_focus "$DIRDIALOG"
key ctrl+a
type_text "$BATCH"
key Return  # OK is the dialog's default button
wait_until 20 "the directory dialog to close" no_window "Select Directory"
results_written() { cmp -s "$BATCH/KelvarnResults.txt" "$WORK/data/batch-copy/KelvarnResults.txt"; }
wait_until 60 "KelvarnResults.txt equal to kelvarn-cli's" results_written
# The last file of the listing stays on show.
LAST=$BATCH/d.Jpg
last_shown() {
  shot batch "$WIN"
  [[ $(pixel batch 320 100) == "$(decoded_colour "$LAST" 320 100)" ]]
}
wait_until 20 "the last picture of the batch on the window" last_shown
expect_pixel batch 5 5 "$(decoded_colour "$LAST" 5 5)" "last picture of the batch"
# ... with its cross, at its centroid from the last results line (every
# fixture has the size of shot.jpg).
read -r last_x last_y _ < <(tail -n 1 "$WORK/data/batch-copy/KelvarnResults.txt")
last_xc=$(round_milli $((CX * 1000 + $(milli "$last_x"))))
last_yc=$(round_milli $((CY * 1000 - $(milli "$last_y"))))
expect_pixel batch "$last_xc" $((last_yc - 20)) "$GREEN" "cross of the last picture"
expect_pixel batch $((last_xc - 20)) "$last_yc" "$GREEN" "cross of the last picture"

step "6b. Process many screens over a folder holding a directory '<b>old.jpg'"
TAGGED=$WORK/data/tagged
mkdir -p "$TAGGED/<b>old.jpg" || fail "mkdir failed"
click 84 156
wait_until 20 "the directory dialog" one_window "Select Directory" DIRDIALOG
wait_until 10 "the directory dialog to take the keyboard" has_focus "$DIRDIALOG"
key ctrl+a
type_text "$TAGGED"
key Return
wait_until 20 "the directory dialog to close" no_window "Select Directory"
error_box_of tagged-box
TEXT="Cannot open file \"$TAGGED/<b>old.jpg\". Is a directory."
reference_box tagged-reference "$TEXT"
same_image tagged-box tagged-reference ||
  fail "the error box does not show \"$TEXT\" as it is (see tagged-box.png, tagged-reference.png)"

# ---------------------------------------------------------------------------
step "7. close the window: exit status 0, the console lines of every step"
# Written to a file the console goes out in 128-byte blocks; the rest at exit.
before=$(stat -c %s "$WORK/console.txt")
((before % 128 == 0)) || fail "$before bytes on the console before exit: not whole 128-byte blocks"
cmp -s -n "$before" "$WORK/console.txt" "$WORK/expected-console.txt" ||
  fail "the console's first $before bytes differ from the expected lines"
"$TOOL" close "$WIN" || fail "could not send the close request"
wait_until 20 "the program to end" eval "! kill -0 $KPID 2>/dev/null"
status=0
wait "$KPID" || status=$?
KPID=""
[[ $status == 0 ]] || fail "exit status $status, expected 0"
if ! cmp -s "$WORK/console.txt" "$WORK/expected-console.txt"; then
  diff -u "$WORK/expected-console.txt" "$WORK/console.txt" >&2
  fail "the console lines differ from the expected ones"
fi
echo "   $(wc -l <"$WORK/console.txt") console lines, $before bytes of them before exit"
[[ ! -s $WORK/stderr.txt ]] || fail "the program wrote on standard error"
left=$(find "$HOME_DIR" -mindepth 1)
[[ -z $left ]] || fail "the program left files under HOME: $left"

# ---------------------------------------------------------------------------
# A long batch run ended by a signal: the run stops after the file it is
# measuring, the results file and the console keep whole lines only, and the
# program ends with status 0.
LONG=$WORK/data/long
mkdir -p "$LONG" || fail "mkdir failed"
FILES=300
for ((i = 0; i < FILES; i++)); do
  ln "$BATCH/a.jpg" "$(printf '%s/%03d.jpg' "$LONG" "$i")" || fail "ln failed"
done
whole_lines() {  # whole_lines FILE REGEX: every line matches and the last one ends
  [[ ! -s $1 || $(tail -c 1 "$1" | od -An -tx1) == " 0a" ]] || return 1
  ! grep -Evq "$2" "$1"
}
RESULT_LINE='^ *-?[0-9]+\.[0-9]{3} +-?[0-9]+\.[0-9]{3} +-?[0-9]+\.[0-9]{3} '$'\r''$'
for signal in TERM HUP; do
  step "8. SIG$signal during a batch run of $FILES files: whole lines, exit status 0"
  rm -f "$LONG/KelvarnResults.txt"
  start_program
  WIN=$(timeout 30 xdotool search --sync --onlyvisible --pid "$KPID" --name '^Kelvarn by Quarrix$' |
    head -n 1)
  [[ -n $WIN ]] || fail "no window within 30 s"
  click 84 156
  wait_until 20 "the directory dialog" one_window "Select Directory" DIRDIALOG
  wait_until 10 "the directory dialog to take the keyboard" has_focus "$DIRDIALOG"
  key ctrl+a
  type_text "$LONG"
  key Return
  # Running: its first 128-byte block of results is out.
  run_started() { [[ -s $LONG/KelvarnResults.txt ]]; }
  wait_until 60 "the first results of the run" run_started
  # Held still while the signal is sent, so that the run is surely mid-way.
  kill -STOP "$KPID"
  seen=$(wc -l <"$LONG/KelvarnResults.txt")
  kill -"$signal" "$KPID"
  kill -CONT "$KPID"
  wait_until 60 "the program to end" eval "! kill -0 $KPID 2>/dev/null"
  status=0
  wait "$KPID" || status=$?
  KPID=""
  [[ $status == 0 ]] || fail "exit status $status, expected 0"
  done_lines=$(wc -l <"$LONG/KelvarnResults.txt")
  ((done_lines >= seen && done_lines < FILES)) ||
    fail "$done_lines results lines, expected $seen..$((FILES - 1))"
  whole_lines "$LONG/KelvarnResults.txt" "$RESULT_LINE" ||
    fail "the results file holds more than whole results lines"
  [[ $(sort -u "$LONG/KelvarnResults.txt" | wc -l) == 1 ]] ||
    fail "the results of one picture differ"
  whole_lines "$WORK/console.txt" '^(Spot is not found!)?$' ||
    fail "the console holds more than whole lines"
  [[ ! -s $WORK/stderr.txt ]] || fail "the program wrote on standard error"
  echo "   stopped after $done_lines of $FILES files ($seen results out when the signal came)"
done
left=$(find "$HOME_DIR" -mindepth 1)
[[ -z $left ]] || fail "the program left files under HOME: $left"

# ---------------------------------------------------------------------------
# show_window: starts the program (start_program CLOSED) and waits for its
# main window, as WIN.
show_window() {
  start_program "$@"
  WIN=$(timeout 30 xdotool search --sync --onlyvisible --pid "$KPID" --name '^Kelvarn by Quarrix$' |
    head -n 1)
  [[ -n $WIN ]] || fail "no window within 30 s"
  pointer_away
}
close_program() {  # close_program: closes the window, expects exit status 0
  "$TOOL" close "$WIN" || fail "could not send the close request"
  wait_until 20 "the program to end" eval "! kill -0 $KPID 2>/dev/null"
  local status=0
  wait "$KPID" || status=$?
  KPID=""
  [[ $status == 0 ]] || fail "exit status $status, expected 0"
}

step "9. Space, then Return, held on 'Find in the loaded pic' beside a CPU-bound process"
# Each key is held until it has repeated many times; a repetition that the
# program takes for a new press runs Find once more. The console tells how
# often Find ran.
show_window
load_shot
wait_until 20 "the picture at the top-left corner" picture_shown
click 30 219  # on the label, where a press runs nothing
wait_until 10 "the main window to take the keyboard" has_focus "$WIN"
key Tab Tab  # from "Load one screenshot" over "Process many screens"
bash -c 'while :; do :; done' &
BUSYPID=$!
REPEATS=25
for held in space Return; do
  xev -id "$WIN" -event keyboard >"$WORK/keys.txt" 2>/dev/null &
  XEVPID=$!
  held_repeats() { (($(grep -c '^KeyPress event' "$WORK/keys.txt") >= REPEATS)); }
  xdotool keydown "$held" || fail "xdotool keydown failed"
  wait_until 60 "$held to repeat $REPEATS times" held_repeats
  xdotool keyup "$held" || fail "xdotool keyup failed"
  kill "$XEVPID" 2>/dev/null
  wait "$XEVPID" 2>/dev/null
  XEVPID=""
done
kill "$BUSYPID"
wait "$BUSYPID" 2>/dev/null
BUSYPID=""
close_program
finds=$(grep -c '^Spot:' "$WORK/console.txt")
{
  echo "$SIZE_LINE"
  tail -n +2 "$WORK/cli-find.txt"
  tail -n +2 "$WORK/cli-find.txt"
} >"$WORK/expected-held.txt"
cmp -s "$WORK/console.txt" "$WORK/expected-held.txt" ||
  fail "Find ran $finds times for two held keys, expected 2 (see console.txt, expected-held.txt)"
echo "   Find ran $finds times for Space and Return held $REPEATS repetitions each"

# ---------------------------------------------------------------------------
reference_box io-error-box "I/O error 105."
for closed in "0" "1" "2" "0 1" "0 1 2"; do
  step "10. started with descriptors $closed closed, then Load one screenshot"
  show_window "$closed"
  load_shot
  if [[ " $closed " == *" 1 "* ]]; then
    error_box_of closed-box
    same_image closed-box io-error-box ||
      fail "the error box does not show \"I/O error 105.\" (see closed-box.png, io-error-box.png)"
    shot closed-window "$WIN"
    same_region start closed-window 150 0 $((PIC_W - 150)) "$PIC_H" ||
      fail "the picture was drawn although its size line failed"
    expected=""
  else
    wait_until 20 "the picture at the top-left corner" picture_shown
    expected=$SIZE_LINE
  fi
  close_program
  [[ $(cat "$WORK/console.txt") == "$expected" ]] ||
    fail "standard output holds '$(cat "$WORK/console.txt")', expected '$expected'"
  [[ ! -s $WORK/stderr.txt ]] || fail "the program wrote on standard error"
done
PASSED=1
