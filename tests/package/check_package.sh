#!/usr/bin/env bash
# Builds the Debian package and checks it: its file list and dependencies,
# lintian (no errors), the menu entry and the metainfo, and the unpacked
# program itself on the offscreen platform with a temporary home folder: its
# options, its login entry, and that the settings file appears in the data
# folder while the program folder (the whole unpacked tree) stays untouched.
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() {
  echo "check_package: $*" >&2
  exit 1
}

# Shown on the inherited standard error: reopening /dev/stderr would truncate a
# log file it points at and write over it.
deb=$(./tools/package.sh | tee >(cat >&2) | tail -n 1)
[ -f "$deb" ] || fail "tools/package.sh printed no package: $deb"
work=$(mktemp -d)
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --- What the package holds ---
id=org.tessaline.Tessaline
expected=(
  ./usr/bin/tessaline
  ./usr/lib/tessaline/Tessaline
  ./usr/lib/tessaline/vorn.qzt
  ./usr/share/applications/$id.desktop
  ./usr/share/doc/tessaline/changelog.gz
  ./usr/share/doc/tessaline/copyright
  ./usr/share/icons/hicolor/scalable/apps/$id.svg
  ./usr/share/man/ja/man1/tessaline.1.gz
  ./usr/share/man/man1/tessaline.1.gz
  ./usr/share/metainfo/$id.metainfo.xml
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
contents=$(dpkg-deb -c "$deb")
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
        <(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sort) ||
  fail "the package's file list differs (- expected, + found)"
grep -q ' \./usr/bin/tessaline -> \.\./lib/tessaline/Tessaline$' <<<"$contents" ||
  fail "/usr/bin/tessaline is no link to the program"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6sql6-sqlite libcurl4 libqt6keychain1 qt6-translations-l10n \
              'fonts-ipafont-gothic | fonts-noto-cjk'; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

# --- Debian's checks ---
lintian_status=0
lintian --fail-on error "$deb" >"$work/lintian" 2>&1 || lintian_status=$?
lintian_out=$(grep -v '^running with root privileges' "$work/lintian" || true)
[ "$lintian_status" = 0 ] || fail "lintian found errors:"$'\n'"$lintian_out"
root=$work/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" >/dev/null ||
  appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml"
grep -qx "Icon=$id" "$root/usr/share/applications/$id.desktop" || fail "the menu entry names another icon"
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  [[ "$(file -b "$png")" == "PNG image data, $size x $size,"* ]] || fail "$png: $(file -b "$png")"
done

# --- The unpacked program ---
# Everything the unpacked package holds, with sizes, modes and times: a new,
# changed or removed file anywhere in it shows.
snapshot() { (cd "$root" && find . -printf '%p %s %m %T@\n' | sort); }
before=$(snapshot)
tessaline=$root/usr/bin/tessaline
home=$work/home
mkdir -p "$home"
in_home=(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen)
run() { "${in_home[@]}" "$@"; }

version=$(dpkg-deb -f "$deb" Version)
[ "$(run "$tessaline" --version)" = "Tessaline バージョン $version" ] || fail "--version"
[[ "$(run "$tessaline" --help)" == *"--autostart on"* ]] || fail "--help"
status=0
run "$tessaline" --bogus 2>"$work/err" || status=$?
[ "$status" = 2 ] && grep -q -- '「--bogus」' "$work/err" || fail "a wrong option: status $status"

entry=$home/.config/autostart/tessaline.desktop
[[ "$(run "$tessaline" --autostart on)" == *"$entry"* ]] || fail "--autostart on says nothing"
grep -qx 'Exec=tessaline --start' "$entry" || fail "the login entry does not run tessaline --start"
desktop-file-validate "$entry"
run "$tessaline" --autostart off >/dev/null
[ ! -e "$entry" ] || fail "--autostart off left the login entry"

# A first start, with XDG_DATA_HOME unset and set. The program waits in its
# warning about the missing mail settings, by then the settings file is made.
first_start() {
  local data=$1
  shift
  # Not through run(): $! must be the program itself, not a subshell.
  "${in_home[@]}" "$@" "$tessaline" 2>"$work/app.err" &
  app_pid=$!
  for _ in $(seq 300); do
    [ -s "$data/Tessaline.qzt" ] && [ -e "$data/Tessaline.lock" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended early: $(cat "$work/app.err")"
    sleep 0.1
  done
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
  app_pid=
  [ -s "$data/Tessaline.qzt" ] || fail "no settings file in $data"
  [ "$(stat -c %a "$data")" = 700 ] || fail "$data is not private to its user"
}
first_start "$home/.local/share/Tessaline"
first_start "$work/data/Tessaline" XDG_DATA_HOME="$work/data"
[ "$(snapshot)" = "$before" ] || fail "the program folder was written to:"$'\n'"$(diff <(echo "$before") <(snapshot))"

echo "check_package: $deb passes (lintian: ${lintian_out:-no tags})"
