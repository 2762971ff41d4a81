#!/usr/bin/env bash
# The Debian package, as a user gets it: built with CPack from this build
# tree, checked by lintian, unpacked into a scratch root, and then each
# installed file looked for where Linux's conventions put it, the programs run
# from there, the desktop entry and metadata validated, and the icons checked
# to be the window's own at the size their folder names. No network, no root:
# the package is unpacked, not installed.
#
#   package_test.sh BUILD_DIR
set -uo pipefail
build=$1
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
app_id=org.tolvarin.Update
work=$(mktemp -d /tmp/tolvarin-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for tool in cpack lintian dpkg-deb apt-get desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing: run scripts/install-deps"; exit 1; }
done

# --- Build the package --------------------------------------------------------
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
deb=$(ls "$work"/out/tolvarin-update_"$version"_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { ls -l "$work/out"; echo "FAIL: no tolvarin-update_${version}_*.deb"; exit 1; }

# --- lintian: no error and no warning; apt would install it here ---------------
# The two only read the package: they run side by side. apt's is a simulation,
# nothing installed and nothing fetched, every dependency resolved against
# what install-deps put on this machine.
apt-get install -s -q "$deb" >"$work/apt.log" 2>&1 &
apt_pid=$!
if ! lintian --fail-on error,warning --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1; then
  cat "$work/lintian.log"
  fail "lintian finds errors or warnings"
fi
if ! wait "$apt_pid" || ! grep -q "^Inst tolvarin-update " "$work/apt.log"; then
  cat "$work/apt.log"
  fail "apt cannot install the package"
fi

# --- The control fields --------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tolvarin-update ] || fail "package name is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "package version is '$(field Version)'"
depends=$(field Depends)
for needed in 'libqt6widgets6' 'libc6' 'fonts-wqy-microhei | fonts-noto-cjk'; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks '$needed': $depends"
done
description=$(field Description)
[[ $description == *"camera database"* && $description == *"tolvarin-flash"* ]] ||
  fail "the description does not say what the package does: $description"

# --- Each file where the conventions put it, and nothing else -------------------
root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: cannot unpack"; exit 1; }
expected=(
  /usr/bin/tolvarin-flash
  /usr/bin/tolvarin-update
  /usr/share/applications/$app_id.desktop
  /usr/share/bash-completion/completions/tolvarin-flash
  /usr/share/doc/tolvarin-update/changelog.gz
  /usr/share/doc/tolvarin-update/copyright
  /usr/share/man/man1/tolvarin-flash.1.gz
  /usr/share/man/man1/tolvarin-update.1.gz
  /usr/share/metainfo/$app_id.metainfo.xml
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
found=$(cd "$root" && find . -type f -printf '/%P\n' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
while IFS= read -r file; do [ -n "$file" ] && fail "$file is missing"; done < <(comm -13 <(echo "$found") <(echo "$wanted"))
while IFS= read -r file; do [ -n "$file" ] && fail "$file is not expected"; done < <(comm -23 <(echo "$found") <(echo "$wanted"))
for program in tolvarin-flash tolvarin-update; do
  [ "$(stat -c %a "$root/usr/bin/$program")" = 755 ] || fail "/usr/bin/$program is not executable by all"
done

# --- The programs run from there -------------------------------------------------
# No display: --version must answer before the window needs one.
for program in tolvarin-flash tolvarin-update; do
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$program" --version 2>&1)
  [ "$got" = "$program $version" ] || fail "installed $program --version says '$got'"
done
grep -q "License: MIT" "$root/usr/share/doc/tolvarin-update/copyright" || fail "the copyright file names no MIT licence"
[[ $(zcat "$root/usr/share/doc/tolvarin-update/changelog.gz" | head -n 1) == "tolvarin-update ($version) "* ]] ||
  fail "the change log's latest entry is not of version $version"

# --- Desktop entry, metadata, completion -------------------------------------------
desktop=$root/usr/share/applications/$app_id.desktop
out=$(desktop-file-validate "$desktop" 2>&1)
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -q "^Exec=tolvarin-update %f$" "$desktop" || fail "the desktop entry does not pass the file opened"
grep -q "^Icon=$app_id$" "$desktop" || fail "the desktop entry's icon is not $app_id"
grep -q "^Name=Tolvarin Update$" "$desktop" && grep -q "^Categories=Utility;$" "$desktop" ||
  fail "the menu does not show Tolvarin Update under Utilities"
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; fail "appstreamcli rejects the metadata"; }
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metadata has no release entry for $version"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "the metadata does not launch the desktop entry"
registered=$(bash -c "source '$root/usr/share/bash-completion/completions/tolvarin-flash' && complete -p tolvarin-flash")
[ "$registered" = "complete -F _tolvarin_flash tolvarin-flash" ] || fail "the installed completion does not register: $registered"

# --- Icons: the size their folder says, and the window's own ------------------------
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$1"; }
for icon in "$root"/usr/share/icons/hicolor/*/apps/$app_id.png; do
  folder=$(basename "$(dirname "$(dirname "$icon")")")
  [ "$(png_size "$icon")" = "$folder" ] || fail "$icon is $(png_size "$icon"), its folder says $folder"
done
for size in 16 32; do
  cmp -s "$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png" "$build/ui/artwork/icon_$size.png" ||
    fail "the ${size}x${size} theme icon is not the one the window shows"
done

[ "$failures" -eq 0 ] && echo "package: $(basename "$deb") is lintian-clean and installs where it should"
exit $((failures > 0))
