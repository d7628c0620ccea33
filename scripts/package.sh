#!/usr/bin/env bash
# Builds the Debian package and the Windows zip into build/packages/, runs
# lintian on the package, then tries both: the package installed into this
# machine's system (its programs, man page, completion and dialog under Xvfb)
# and removed again, the zip's programs under wine64, the x64 installer
# installed, run and removed under wine64.
#
# usage: bash scripts/package.sh [--quick]
#   --quick  reuse the build trees that are configured already (the test
#            command's form: the Windows builds come from test-windows.sh)
# Installing and removing the package needs root (or sudo). A kelvane package
# installed before is put back as it was, or the install checks are skipped.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$PWD

quick=0
case ${1:-} in
    --quick) quick=1 ;;
    "") ;;
    *)
        echo "usage: bash scripts/package.sh [--quick]" >&2
        exit 2
        ;;
esac

bash scripts/setup.sh || exit 1

# shellcheck source=scripts/lib/test-kit.sh
source scripts/lib/test-kit.sh

out=$root/build/packages
kit_begin package "$root/build/package/logs"
logs=$KIT_LOGS
work=$(mktemp -d)
chmod 755 "$work" # apt's sandbox user reads the saved package from here
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# check WHAT COMMAND...: counts COMMAND's success as WHAT.
check() {
    local what=$1
    shift
    if "$@"; then kit_pass "$what"; else kit_fail "$what"; fi
}

kelvane_pid=""
# shellcheck disable=SC2317  # run at exit
cleanup() {
    [ -n "$kelvane_pid" ] && kill "$kelvane_pid" 2>/dev/null
    rm -rf "$work"
}
kit_on_exit cleanup

finish() {
    kit_summary
    kit_status
    exit
}

# --- build ---------------------------------------------------------------------
mkdir -p "$out"

# Configures PRESET unless --quick finds it configured already.
configure() {
    local preset=$1
    if ((quick)) && [ -f "build/$preset/build.ninja" ]; then
        return 0
    fi
    cmake --preset "$preset" >"$logs/configure-$preset.log" 2>&1 ||
        { cat "$logs/configure-$preset.log"; return 1; }
}

echo "== package: the programs and the Debian package"
if ! configure package || ! cmake --build --preset package -j2 ||
    ! cpack --preset package >"$logs/cpack.log" 2>&1; then
    [ -f "$logs/cpack.log" ] && cat "$logs/cpack.log"
    kit_fail "the Debian package is built"
    finish
fi
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/package/CMakeCache.txt)
arch=$(dpkg --print-architecture)
deb=$out/kelvane_${version}_${arch}.deb
rm -f "$out"/kelvane_*.deb
cp "build/package/cpack/kelvane_${version}_${arch}.deb" "$deb"
check "the Debian package is built: ${deb#"$root"/}" test -s "$deb"

echo "== package: Windows programs and the zip"
zip_file=$out/kelvane-${version}-windows.zip
# The zip's one folder, which unzipping anywhere creates.
zip_folder=kelvane-${version}-windows
staging=$work/zip/$zip_folder
zip_built=1
# ship_stripped PRESET PROGRAM FOLDER: PROGRAM of the build without its debug
# information into FOLDER; the information stays beside the build's program
# (PROGRAM.debug), named in the shipped one for a debugger that is given both.
ship_stripped() {
    local triplet=x86_64-w64-mingw32 built=$2 debug=$2.debug
    [ "$1" = mingw-i686 ] && triplet=i686-w64-mingw32
    "$triplet-objcopy" --only-keep-debug "$built" "$debug" &&
        (cd "$(dirname "$debug")" && "$triplet-objcopy" --strip-all \
            --add-gnu-debuglink="$(basename "$debug")" "$(basename "$built")" "$3/$(basename "$built")")
}
for preset in mingw-i686 mingw-x64; do
    folder=x64
    [ "$preset" = mingw-i686 ] && folder=x86
    mkdir -p "$staging/$folder"
    if ! configure "$preset" || ! cmake --build --preset "$preset" -j2 --target Kelvane kelvane-cli ||
        ! ship_stripped "$preset" "$root/build/$preset/app/Kelvane.exe" "$staging/$folder" ||
        ! ship_stripped "$preset" "$root/build/$preset/cli/kelvane-cli.exe" "$staging/$folder"; then
        zip_built=0
    fi
done
# Windows' own line ends, for Notepad.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' packaging/windows/README.txt >"$staging/README.txt"
sed -e 's/$/\r/' LICENSE >"$staging/LICENSE.txt"
rm -f "$zip_file"
if ((zip_built)) && (cd "$staging/.." && zip -qX -r "$zip_file" "$zip_folder"); then
    kit_pass "the Windows zip is built: ${zip_file#"$root"/}"
else
    kit_fail "the Windows zip is built"
fi

echo "== package: the Windows installers"
# The install folder on the system PATH, for the feature SystemPath: wixl writes
# no Environment table, so it is added to the built installer. "=-*PATH" sets
# the system's variable at install and takes the entry out at removal; "[~];"
# appends the folder to what PATH holds.
msi_path_entry=(
    -q "CREATE TABLE \`Environment\` (\`Environment\` CHAR(72) NOT NULL, \`Name\` CHAR(255) NOT NULL LOCALIZABLE, \`Value\` CHAR(255) LOCALIZABLE, \`Component_\` CHAR(72) NOT NULL PRIMARY KEY \`Environment\`)"
    -q "INSERT INTO \`Environment\` (\`Environment\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('PathEntry', '=-*PATH', '[~];[INSTALLDIR]', 'SystemPathEntry')"
    # Where Windows Installer's standard sequence has them.
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('WriteEnvironmentStrings', 5200)"
)
# build_msi ARCH VERSION FILE: the installer of the zip's ARCH programs, as VERSION.
# wixl takes only relative paths, so it runs in the zip's folder.
build_msi() {
    local bits=64 program_files=ProgramFiles64Folder win64=yes
    if [ "$1" = x86 ]; then
        bits=32 program_files=ProgramFilesFolder win64=no
    fi
    cp res/kelvane.ico "$work/zip/"
    (cd "$work/zip" && wixl -a "$1" -D Version="$2" -D Programs="$zip_folder/$1" -D Bits="$bits-bit" \
        -D ProgramFiles="$program_files" -D Win64="$win64" -D Texts="$zip_folder" \
        -o "$3" "$root/packaging/windows/kelvane.wxs" && msibuild "$3" "${msi_path_entry[@]}") \
        >"$logs/wixl-$1.log" 2>&1 || { cat "$logs/wixl-$1.log"; return 1; }
}
rm -f "$out"/kelvane-*.msi
for arch in x64 x86; do
    msi=$out/kelvane-${version}-$arch.msi
    if ((zip_built)) && build_msi "$arch" "$version" "$msi"; then
        kit_pass "the Windows installer is built: ${msi#"$root"/}"
    else
        kit_fail "the Windows installer for $arch is built"
    fi
done

ls -l "$out"

# --- what the package holds --------------------------------------------------------
echo "== package: contents"
contents=$work/contents
# One path a line, as dpkg -L writes them: /usr/bin, /usr/bin/kelvane-cli.
dpkg-deb --contents "$deb" | awk '{ print $6 }' | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^$' >"$contents"
has_kelvane=0
grep -qx /usr/bin/kelvane "$contents" && has_kelvane=1
# The menu icon's sizes: the ones desktops use.
icon_sizes=(16 32 48 64 128 256)
expected=(
    /usr/bin/kelvane-cli
    /usr/bin/qv7730-sim
    /usr/share/man/man1/kelvane-cli.1.gz
    /usr/share/man/man1/qv7730-sim.1.gz
    /usr/share/bash-completion/completions/kelvane-cli
    /usr/share/doc/kelvane/README.md
    /usr/share/doc/kelvane/docs/cli.md
    /usr/share/doc/kelvane/copyright
    /usr/share/doc/kelvane/changelog.gz
    /usr/share/lintian/overrides/kelvane
)
if ((has_kelvane)); then
    expected+=(
        /usr/share/man/man1/kelvane.1.gz
        /usr/share/applications/kelvane.desktop
    )
    for size in "${icon_sizes[@]}"; do
        expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/kelvane.png")
    done
else
    echo "note: no kelvane program in this build (Qt dialog not built); its files are not checked"
fi
for path in "${expected[@]}"; do
    check "the package holds $path" grep -qx "$path" "$contents"
done
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
check "its dependencies are computed (libc6, libstdc++6)" \
    grep -q 'libc6 (>= .*libstdc++6 (>= ' <<<"$depends"
echo "Installed-Size: $(dpkg-deb --field "$deb" Installed-Size) KiB"

echo "== package: lintian"
lintian_log=$logs/lintian.log
lintian --fail-on error,warning --display-info "$deb" >"$lintian_log" 2>&1
lintian_status=$?
cat "$lintian_log"
[ -s "$lintian_log" ] || echo "(lintian: nothing to report)"
check "lintian finds no error and no warning" test "$lintian_status" -eq 0

# --- the zip ------------------------------------------------------------------------
# wine's menu builder copies each Start menu entry, and the file types of the
# prefix, into this user's own desktop menus; kit_wine_prefix turns it off.
# Whatever lands there during this run is a failure at the end of the wine checks.
menu_stamp=$work/menu-stamp
touch "$menu_stamp"
user_menu_files() {
    find "$HOME/.local/share/applications" "$HOME/.local/share/icons" \
        "$HOME/.local/share/desktop-directories" "$HOME/.local/share/mime" "$HOME/.config/menus" \
        -newer "$menu_stamp" ! -type d 2>/dev/null
}
echo "== package: the zip's programs"
# debug_sections EXE: the names of the Windows program's debug sections, one a line.
debug_sections() {
    x86_64-w64-mingw32-objdump -h "$1" | awk '$2 ~ /^\.z?debug/ { print $2 }'
}
unpacked=$work/unpacked
mkdir -p "$unpacked"
if unzip -q "$zip_file" -d "$unpacked" 2>/dev/null; then
    outside=$(unzip -Z1 "$zip_file" | grep -v "^$zip_folder/")
    check "the zip holds one folder, $zip_folder/${outside:+ (also: $outside)}" test -z "$outside"
    unpacked=$unpacked/$zip_folder
    for exe in x86/Kelvane.exe x86/kelvane-cli.exe; do
        check "$exe is a 32-bit x86 program" \
            grep -q 'PE32 executable.*Intel 80386' <<<"$(file -b "$unpacked/$exe")"
    done
    for exe in x64/Kelvane.exe x64/kelvane-cli.exe; do
        check "$exe is an x86-64 program" \
            grep -q 'PE32+ executable.*x86-64' <<<"$(file -b "$unpacked/$exe")"
    done
    for exe in x86/Kelvane.exe x86/kelvane-cli.exe x64/Kelvane.exe x64/kelvane-cli.exe; do
        sections=$(debug_sections "$unpacked/$exe" | tr '\n' ' ')
        check "$exe is stripped: no debug section ($(du -k "$unpacked/$exe" | cut -f1) KiB)${sections:+ (has $sections)}" \
            test -z "$sections"
    done
    for preset in mingw-x64 mingw-i686; do
        for program in app/Kelvane.exe cli/kelvane-cli.exe; do
            check "build/$preset/$program.debug keeps the debug information" \
                test -n "$(debug_sections "build/$preset/$program.debug")"
        done
    done
    for text in README.txt LICENSE.txt; do
        check "$text has Windows line ends" \
            test "$(grep -c $'\r$' "$unpacked/$text")" -eq "$(wc -l <"$unpacked/$text")"
    done
    wine_version=""
    if kit_wine_prefix "$root/build/package/wineprefix"; then
        wine_version=$(cd "$unpacked/x64" && kit_wine_run kelvane-cli.exe --version 2>"$logs/wine.log" |
            tr -d '\r')
        kit_wine_server_stop
    fi
    echo "x64/kelvane-cli.exe --version: $wine_version"
    check "x64/kelvane-cli.exe --version under wine64 prints kelvane-cli $version" \
        test "$wine_version" = "kelvane-cli $version"
else
    kit_fail "the zip unpacks"
fi

# --- the installer under wine ------------------------------------------------------------
echo "== package: the x64 installer under wine64"
msi=$out/kelvane-${version}-x64.msi
# The same programs as one patch level newer: installing it must replace the first.
newer_version=$(awk -F. -v OFS=. '{ $3 += 1; print }' <<<"$version")
newer_msi=$work/kelvane-${newer_version}-x64.msi
if [ -s "$msi" ] && build_msi x64 "$newer_version" "$newer_msi" &&
    kit_wine_prefix "$root/build/package/wineprefix"; then
    installed_dir="$WINEPREFIX/drive_c/Program Files/Kelvane"
    # wine puts a machine's Start menu entries into the user's Start menu.
    start_menus=("$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
        "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs")
    start_menu_entries() { find "${start_menus[@]}" -name Kelvane.lnk 2>/dev/null; }
    # msiexec OPTION MSI [PROPERTY=VALUE...]
    msiexec() { kit_wine_run msiexec "$1" "Z:${2//\//\\}" /qn "${@:3}" >>"$logs/msiexec.log" 2>&1; }
    # The "Apps & features" entries named Kelvane: one "DisplayVersion Publisher" line each.
    apps_entries() {
        kit_wine_run reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
            tr -d '\r' | awk '
                /^HKEY/ { if (name == "Kelvane") print version, publisher; name = version = publisher = "" }
                $1 == "DisplayName" { name = $3 }
                $1 == "DisplayVersion" { version = $3 }
                $1 == "Publisher" { publisher = substr($0, index($0, $3)) }
                END { if (name == "Kelvane") print version, publisher }'
    }
    # The system's PATH as one string, and that string put back: wine's msiexec
    # leaves the separator it added when it takes the folder off (Windows
    # Installer takes both), and an empty entry ends wine's cmd's search of
    # PATH, so the prefix the next run reuses gets its PATH back as it was.
    environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
    system_path_value() {
        kit_wine_run reg query "$environment_key" /v Path 2>/dev/null | tr -d '\r' |
            sed -n 's/^ *Path *REG_[A-Z_]* *//p'
    }
    restore_system_path() {
        kit_wine_run reg add "$environment_key" /v Path /t REG_EXPAND_SZ /d "$1" /f \
            >>"$logs/wine-reg.log" 2>&1
    }
    # The same, one folder a line, and how often the install folder is on it.
    system_path() { system_path_value | tr ';' '\n'; }
    install_folder='C:\Program Files\Kelvane'
    times_on_path() { system_path | grep -icx -F -e "$install_folder" -e "$install_folder\\"; }
    # kelvane-cli by its name alone, from a console in C:\, as a user types it.
    cli_by_name() {
        kit_wine_run cmd /c 'cd /d C:\ && kelvane-cli --version' 2>>"$logs/wine.log" | tr -d '\r'
    }
    path_before=$(system_path | grep -v '^$')
    path_value_before=$(system_path_value)

    msiexec /i "$msi"
    for file in Kelvane.exe kelvane-cli.exe README.txt LICENSE.txt; do
        check "msiexec /i installs Program Files\\Kelvane\\$file" test -s "$installed_dir/$file"
    done
    for file in Kelvane.exe kelvane-cli.exe; do
        sections=$(debug_sections "$installed_dir/$file" | tr '\n' ' ')
        check "the installed $file is stripped${sections:+ (has $sections)}" test -z "$sections"
    done
    check "msiexec /i puts Kelvane in the Start menu" test -n "$(start_menu_entries)"
    installed_cli=$(kit_wine_run "$installed_dir/kelvane-cli.exe" --version 2>>"$logs/wine.log" | tr -d '\r')
    check "the installed kelvane-cli.exe --version prints kelvane-cli $version" \
        test "$installed_cli" = "kelvane-cli $version"
    entries=$(apps_entries)
    echo "Apps & features: $entries"
    check "Apps & features lists Kelvane $version by The Kelvane developers" \
        test "$entries" = "$version The Kelvane developers"
    echo "system PATH: $(system_path | tr '\n' ';')"
    check "msiexec /i puts $install_folder on the system PATH once" test "$(times_on_path)" = 1
    by_name=$(cli_by_name)
    check "kelvane-cli --version by name from C:\\ prints kelvane-cli $version ($by_name)" \
        test "$by_name" = "kelvane-cli $version"
    shortcut=$(start_menu_entries | head -n 1)
    working_folder=$([ -n "$shortcut" ] && python3 scripts/lib/lnk-working-folder.py "$shortcut")
    documents=$(kit_wine_run cmd /c 'echo %USERPROFILE%\Documents' 2>/dev/null | tr -d '\r')
    check "the Start menu entry starts Kelvane in the user's Documents, $documents ($working_folder)" \
        test "${working_folder%\\}" = "$documents"

    msiexec /i "$newer_msi"
    entries=$(apps_entries)
    check "installing $newer_version replaces $version: one entry, the newer ($entries)" \
        test "$entries" = "$newer_version The Kelvane developers"
    check "the files are there after the upgrade" test -s "$installed_dir/kelvane-cli.exe"
    check "the install folder is on the system PATH once after the upgrade" test "$(times_on_path)" = 1

    msiexec /x "$newer_msi"
    check "msiexec /x leaves none of its files" test ! -e "$installed_dir"
    check "msiexec /x removes the Start menu entry" test -z "$(start_menu_entries)"
    check "msiexec /x removes the Apps & features entry" test -z "$(apps_entries)"
    check "msiexec /x takes the install folder off the system PATH" test "$(times_on_path)" = 0
    check "msiexec /x leaves the rest of the system PATH as it was" \
        test "$(system_path | grep -v '^$')" = "$path_before"
    restore_system_path "$path_value_before"

    # The feature left out: ADDLOCAL names the features to install. Compared
    # with the PATH just before it, as wine's reg add now and then fails to
    # start and leaves the value the uninstall left.
    path_value_before_feature=$(system_path_value)
    msiexec /i "$msi" ADDLOCAL=Kelvane
    check "msiexec /i ADDLOCAL=Kelvane installs the programs" test -s "$installed_dir/kelvane-cli.exe"
    check "msiexec /i ADDLOCAL=Kelvane leaves the system PATH as it was" \
        test "$(system_path_value)" = "$path_value_before_feature"
    msiexec /x "$msi"
    check "msiexec /x removes the install without PATH" test ! -e "$installed_dir"
    kit_wine_server_stop
else
    kit_fail "the x64 installer is tried under wine64 (see $logs/wixl-x64.log, $logs/wineboot.log)"
fi
left_in_menus=$(user_menu_files)
check "wine left nothing in this user's desktop menus${left_in_menus:+: $(tr '\n' ' ' <<<"$left_in_menus")}" \
    test -z "$left_in_menus"

# --- installed into the system ---------------------------------------------------------
echo "== package: installed into the system"
if [ ${#sudo_cmd[@]} -ne 0 ] && ! sudo -n true 2>/dev/null; then
    echo "note: installing needs root or sudo without a password; the install checks are skipped"
    finish
fi
installed_version() {
    dpkg-query -W -f='${Status} ${Version}' kelvane 2>/dev/null | sed -n 's/^install ok installed //p'
}
# A kelvane package installed before the test is put back afterwards: from the
# system's package sources, which is where such a package comes from.
prior_version=$(installed_version)
prior_deb=""
prior_auto=0
if [ -n "$prior_version" ]; then
    mkdir -p "$work/prior" && chmod 777 "$work/prior"
    if (cd "$work/prior" && apt-get download -q "kelvane=$prior_version" >/dev/null 2>&1); then
        prior_deb=$(ls "$work/prior"/*.deb)
        apt-mark showauto kelvane | grep -qx kelvane && prior_auto=1
    else
        echo "note: kelvane $prior_version is installed and no copy of it can be fetched to put it back;"
        echo "      the install checks are skipped (remove it to run them)"
        finish
    fi
fi

# The package's directories that exist before it: they stay when it goes.
dirs_before=$work/dirs-before
while read -r path; do
    [ -d "$path" ] && echo "$path"
done <"$contents" >"$dirs_before"

export DEBIAN_FRONTEND=noninteractive
if "${sudo_cmd[@]}" dpkg -i "$deb" >"$logs/install.log" 2>&1 ||
    "${sudo_cmd[@]}" apt-get install -y -q --allow-downgrades "$deb" >>"$logs/install.log" 2>&1; then
    :
fi
check "the package installs (dpkg -i, apt-get install for its dependencies)" \
    test "$(installed_version)" = "$version"
[ "$(installed_version)" = "$version" ] || cat "$logs/install.log"

cli_version=$(/usr/bin/kelvane-cli --version 2>&1)
check "/usr/bin/kelvane-cli --version prints kelvane-cli $version" test "$cli_version" = "kelvane-cli $version"
sim_version=$(/usr/bin/qv7730-sim --version 2>&1)
check "/usr/bin/qv7730-sim --version prints qv7730-sim $version" test "$sim_version" = "qv7730-sim $version"
check "man finds kelvane-cli's page in /usr/share/man" \
    test "$(man -w kelvane-cli 2>/dev/null)" = /usr/share/man/man1/kelvane-cli.1.gz
man_page=$(MANWIDTH=100 man -P cat kelvane-cli 2>/dev/null)
check "man -P cat kelvane-cli shows the page" \
    grep -q 'kelvane-cli - the QV-7730 firmware updater from a terminal' <<<"$man_page"
check "kelvane-cli's page names its exit status 3" grep -q 'reports another version than the image' <<<"$man_page"
check "man qv7730-sim shows the page" \
    grep -q 'a QV-7730 device emulator on a pseudo-terminal' <<<"$(MANWIDTH=100 man -P cat qv7730-sim 2>/dev/null)"

# The completion as bash runs it: the commands, and the options of one.
complete_words() {
    bash -c 'source /usr/share/bash-completion/bash_completion
             source /usr/share/bash-completion/completions/kelvane-cli
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _kelvane_cli; printf "%s\n" "${COMPREPLY[@]}"' completion "$@"
}
check "bash completes kelvane-cli's commands" \
    test "$(complete_words kelvane-cli "do" | sort | tr '\n' ' ')" = "doctor download "
check "bash completes download's options" \
    grep -qx -- --no-verify <<<"$(complete_words kelvane-cli --port pts/3 download --n)"
check "bash completes history's results" \
    test "$(complete_words kelvane-cli history --result un | tr '\n' ' ')" = "unconfirmed unverified "

if ((has_kelvane)); then
    kelvane_version=$(/usr/bin/kelvane --version 2>&1)
    check "/usr/bin/kelvane --version prints kelvane $version" test "$kelvane_version" = "kelvane $version"
    check "the desktop entry is valid" desktop-file-validate /usr/share/applications/kelvane.desktop
    for size in "${icon_sizes[@]}"; do
        check "the ${size}x${size} icon is ${size}x${size}" \
            test "$(identify -format '%wx%h' "/usr/share/icons/hicolor/${size}x${size}/apps/kelvane.png")" = "${size}x${size}"
    done
    kit_start_xvfb || kit_fail "Xvfb starts"
    QT_QPA_PLATFORM=xcb /usr/bin/kelvane >"$logs/kelvane.log" 2>&1 &
    kelvane_pid=$!
    window=$(kit_wait_window '^QV-7730 KelvaneV1\.02$' 20)
    check "kelvane shows its dialog \"QV-7730 KelvaneV1.02\" under Xvfb" test -n "$window"
    [ -n "$window" ] || cat "$logs/kelvane.log"
    kill "$kelvane_pid" 2>/dev/null
    wait "$kelvane_pid" 2>/dev/null
    kelvane_pid=""
fi

echo "== package: removed"
installed_files=$work/installed
dpkg -L kelvane >"$installed_files"
"${sudo_cmd[@]}" apt-get remove -y -q kelvane >"$logs/remove.log" 2>&1
"${sudo_cmd[@]}" dpkg --purge kelvane >>"$logs/remove.log" 2>&1
check "the package is removed and purged" test -z "$(dpkg-query -W -f='${Status}' kelvane 2>/dev/null | grep -v not-installed)"
left=()
while read -r path; do
    [ "$path" = /. ] && continue
    if [ -d "$path" ] && [ ! -L "$path" ]; then
        grep -qx "$path" "$dirs_before" || left+=("$path")
    elif [ -e "$path" ] || [ -L "$path" ]; then
        left+=("$path")
    fi
done <"$installed_files"
check "no file of the package is left" test ${#left[@]} -eq 0
((${#left[@]} == 0)) || printf '  left: %s\n' "${left[@]}"

if [ -n "$prior_deb" ]; then
    "${sudo_cmd[@]}" apt-get install -y -q --allow-downgrades "$prior_deb" >"$logs/restore.log" 2>&1
    ((prior_auto)) && "${sudo_cmd[@]}" apt-mark auto kelvane >/dev/null
    check "the kelvane $prior_version installed before is back" test "$(installed_version)" = "$prior_version"
fi

finish
