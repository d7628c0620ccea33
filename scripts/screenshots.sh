#!/usr/bin/env bash
# Screenshots of the Windows dialog for the README: Kelvane.exe (x64) under
# wine64 on an Xvfb desktop, with qv7730-sim as COM5, worked by
# kelvane-driver.exe through a download of a small image:
#   docs/kelvane-message.png  the dialog with "Success Download!" over it
#   docs/kelvane-dialog.png   the dialog after the download: both versions, the full bar
# Each is cut to the windows it shows (where the driver reports them on the screen).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD
# shellcheck source=scripts/wine-gui.sh
source scripts/wine-gui.sh
kit_begin screenshots "$WINE_GUI_LOGS"

kelvane=$root/build/mingw-x64/app/Kelvane.exe
driver=$root/build/mingw-x64/tests/gui/kelvane-driver.exe
work=$root/build/mingw-x64/screenshots
die() {
    echo "screenshots: $*" >&2
    exit 1
}

# Runs the driver; its output goes to `log`, and it must pass every step.
drive() {
    local log=$1
    shift
    kit_wine_run "$driver" "$@" 2>&1 | tr -d '\r' >"$log"
    local status=${PIPESTATUS[0]}
    ((status == 0)) || die "kelvane-driver $1 failed $status step(s):
$(grep ': FAIL' "$log")"
}

# "X Y W H" of a window the driver reported ("driver: geometry: ok dialog X Y W H").
geometry() {
    sed -n "s/^driver: geometry: ok $2 //p" "$1" | tail -n 1
}

# A PNG of the part of the screen that holds the given rectangles ("X Y W H" each).
shot() {
    local file=$1 left=100000 top=100000 right=0 bottom=0 x y w h
    shift
    sleep 0.5  # let wine finish painting what the driver just saw
    for rectangle in "$@"; do
        read -r x y w h <<<"$rectangle"
        ((x < left)) && left=$x
        ((y < top)) && top=$y
        ((x + w > right)) && right=$((x + w))
        ((y + h > bottom)) && bottom=$((y + h))
    done
    import -display "$DISPLAY" -window root -crop "$((right - left))x$((bottom - top))+$left+$top" \
        +repage "$file" || die "import could not take $file"
    echo "screenshots: $file ($((right - left))x$((bottom - top)))"
}

if ! cmake --preset native >/dev/null ||
    ! cmake --build --preset native -j 2 --target qv7730-sim ||
    ! cmake --preset mingw-x64 >/dev/null ||
    ! cmake --build --preset mingw-x64 -j 2 --target Kelvane kelvane-driver; then
    die "the builds failed"
fi

mkdir -p "$work" docs
# The kit's EXIT trap ends the wine server, and with it Kelvane.exe, the emulator and Xvfb.
wine_gui_start || die "the desktop or the emulator did not start (see $KIT_LOGS)"

# A 4 KiB image of version 1.03 on a drive F: of its own, so that the path
# edit shows a short path.
image=$work/qv7730-103.bin
ln -sfn "$work" "$WINEPREFIX/dosdevices/f:"
kit_make_image "$image" 16 103

kit_wine_run "$kelvane" >"$KIT_LOGS/kelvane-screenshots.log" 2>&1 &

drive "$work/start.log" start 'F:\qv7730-103.bin' 1.02 1.03
dialog=$(geometry "$work/start.log" dialog)
message=$(geometry "$work/start.log" message)
if [ -z "$dialog" ] || [ -z "$message" ]; then
    die "the driver did not say where the windows are"
fi
shot docs/kelvane-message.png "$dialog" "$message"

drive "$work/finish.log" finish 1.03
dialog=$(geometry "$work/finish.log" dialog)
if [ -z "$dialog" ]; then
    die "the driver did not say where the dialog is"
fi
shot docs/kelvane-dialog.png "$dialog"
