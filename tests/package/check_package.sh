#!/usr/bin/env bash
# Builds the two Debian packages and checks them: their file lists and
# dependencies (the server package's whole dependency closure free of any X,
# Wayland or Qt Gui library), lintian (no errors), the systemd units
# (systemd-analyze verify), the menu entry and the metainfo, the server
# package alone (the command without the desktop program), and the unpacked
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
built=$(./tools/package.sh | tee >(cat >&2) | tail -n 2)
daemon_deb=$(head -n 1 <<<"$built")
deb=$(tail -n 1 <<<"$built")
[ -f "$deb" ] || fail "tools/package.sh printed no package: $deb"
[ -f "$daemon_deb" ] && [[ "$daemon_deb" == */tessaline-daemon_*.deb ]] ||
  fail "tools/package.sh printed no server package: $daemon_deb"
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
  ./usr/lib/tessaline/Tessaline
  ./usr/share/applications/$id.desktop
  ./usr/share/doc/tessaline/changelog.gz
  ./usr/share/doc/tessaline/copyright
  ./usr/share/icons/hicolor/scalable/apps/$id.svg
  ./usr/share/metainfo/$id.metainfo.xml
)
for size in 16 22 24 32 48 64 128 256; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
contents=$(dpkg-deb -c "$deb")
diff -u <(printf '%s\n' "${expected[@]}" | sort) \
        <(awk '$1 !~ /^d/ { print $6 }' <<<"$contents" | sort) ||
  fail "the package's file list differs (- expected, + found)"
depends=$(dpkg-deb -f "$deb" Depends)
version=$(dpkg-deb -f "$deb" Version)
for needed in "tessaline-daemon (= $version)" libqt6widgets6 libsqlite3-0 libcurl4 \
              libqt6keychain1 qt6-translations-l10n 'fonts-ipafont-gothic | fonts-noto-cjk'; do
  [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done

daemon_expected=(
  ./lib/systemd/system/tessaline.service
  ./usr/bin/tessaline
  ./usr/lib/systemd/user/tessaline.service
  ./usr/lib/sysusers.d/tessaline.conf
  ./usr/lib/tessaline/tessaline-cli
  ./usr/lib/tessaline/tessaline-mailer
  ./usr/lib/tessaline/vorn.qzt
  ./usr/share/doc/tessaline-daemon/changelog.gz
  ./usr/share/doc/tessaline-daemon/copyright
  ./usr/share/man/ja/man1/tessaline.1.gz
  ./usr/share/man/man1/tessaline.1.gz
)
daemon_contents=$(dpkg-deb -c "$daemon_deb")
diff -u <(printf '%s\n' "${daemon_expected[@]}" | sort) \
        <(awk '$1 !~ /^d/ { print $6 }' <<<"$daemon_contents" | sort) ||
  fail "the server package's file list differs (- expected, + found)"
grep -q ' \./usr/bin/tessaline -> \.\./lib/tessaline/tessaline-cli$' <<<"$daemon_contents" ||
  fail "/usr/bin/tessaline is no link to the command"
[ "$(dpkg-deb -f "$daemon_deb" Version)" = "$version" ] || fail "the two packages' versions differ"
# The version names the commit it was built from, and a build of the commit
# before sorts lower: apt takes a rebuilt package for a newer one.
[[ "$version" == *"+git"*".$(git rev-parse --short HEAD)" ]] ||
  fail "the version $version does not name the commit $(git rev-parse --short HEAD)"
if git rev-parse -q --verify HEAD~1 >/dev/null; then
  before=$(./tools/version.sh "${version%%+*}" HEAD~1)
  dpkg --compare-versions "$before" lt "$version" ||
    fail "the version of the commit before ($before) is not lower than $version"
fi

# What installing the server package pulls into a clean Debian 12 root: the
# closure of its dependencies (every alternative counted, recommendations not
# installed). None of it may draw a picture.
daemon_depends=$(dpkg-deb -f "$daemon_deb" Depends)
mapfile -t direct < <(tr ',|' '\n\n' <<<"$daemon_depends" | sed 's/(.*)//; s/ //g' | grep .)
closure=$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
            --no-replaces --no-enhances "${direct[@]}" | grep -v '^ ' | sort -u)
[ -n "$closure" ] || fail "apt-cache gave no dependency closure for: ${direct[*]}"
drawing=$(grep -E '^(libx11|libxcb|libxext|libxrender|libxkbcommon|libwayland|libqt6gui|libqt6widgets|libqt6dbus|libgl1|libegl|libgles|libopengl|libdrm|libfontconfig|libfreetype|libharfbuzz|libpng|libgtk|xkb-data)' <<<"$closure" || true)
[ -z "$drawing" ] || fail "the server package pulls in display libraries: $drawing"
echo "check_package: the server package pulls $(wc -l <<<"$closure") packages:" $closure
# And for real, into a clean Debian 12 root, where debootstrap can run; then a
# rebuild at a later version over it, as the next commit's package would be:
# this commit cloned, one more commit on top (dated as this one, so that only
# the count moves), packaged the same way.
later_package() {
  local clone=$work/later
  git clone -q --no-checkout . "$clone"
  git -C "$clone" checkout -q --detach "$(git rev-parse HEAD)"
  GIT_COMMITTER_DATE=$(git log -1 --format=%cI HEAD) GIT_AUTHOR_DATE=$(git log -1 --format=%aI HEAD) \
    git -C "$clone" -c user.name=check_package -c user.email=check_package@localhost \
    -c commit.gpgsign=false commit -q --allow-empty --no-verify -m "A later commit"
  (cd "$clone" && cmake --preset package >/dev/null &&
    cmake --build --preset package -j 4 --target package) >"$work/later-build.log" 2>&1 ||
    fail "the rebuild at the next commit failed: $(tail -n 10 "$work/later-build.log")"
  ls "$clone"/build/package/tessaline-daemon_*.deb
}
if [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null; then
  later=$(later_package)
  ./tests/package/clean_install.sh "$daemon_deb" "$later"
else
  echo "check_package: no clean-root install (needs root and debootstrap); the closure above stands for it"
fi

# --- Debian's checks ---
lintian_status=0
lintian --fail-on error "$deb" "$daemon_deb" >"$work/lintian" 2>&1 || lintian_status=$?
lintian_out=$(grep -v '^running with root privileges' "$work/lintian" || true)
[ "$lintian_status" = 0 ] || fail "lintian found errors:"$'\n'"$lintian_out"

# The server package alone: the command works without the desktop program.
server=$work/server
dpkg-deb -x "$daemon_deb" "$server"
if ldd "$server/usr/lib/tessaline/tessaline-cli" | grep -E 'Qt6(Gui|Widgets|DBus)|libX|libxcb|wayland'; then
  fail "the command links a display library"
fi
# The service maps libcurl and its TLS stack only in its mail helper.
if ldd "$server/usr/bin/tessaline" | grep -E 'libcurl|libssl|libcrypto|libgnutls'; then
  fail "the command links the SMTP transport"
fi
ldd "$server/usr/lib/tessaline/tessaline-mailer" | grep -q libcurl ||
  fail "the mail helper does not link libcurl"
alone=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
"${alone[@]}" "$server/usr/bin/tessaline" config --settings "$work/server-settings" show >/dev/null ||
  fail "tessaline config show of the server package alone"
[ -s "$work/server-settings/Tessaline.qzt" ] || fail "no settings file from the server package's template"
status=0
"${alone[@]}" "$server/usr/bin/tessaline" 2>"$work/err" || status=$?
[ "$status" = 1 ] && grep -q 'tessaline パッケージ' "$work/err" ||
  fail "without the desktop program: status $status, $(cat "$work/err")"
# Its --help, --version and config --help answer all the same.
for words in --help --version "config --help"; do
  # shellcheck disable=SC2086  # the words split on purpose
  out=$("${alone[@]}" "$server/usr/bin/tessaline" $words 2>"$work/err") ||
    fail "tessaline $words of the server package alone: $(cat "$work/err")"
  [ -n "$out" ] && [ ! -s "$work/err" ] || fail "tessaline $words of the server package alone said nothing"
done
[[ "$("${alone[@]}" "$server/usr/bin/tessaline" --help)" == *"  config "* ]] ||
  fail "--help of the server package alone lists no subcommands"

# The units, with their command pointed at the unpacked one (verify wants it
# executable; the package's own path exists only once installed).
units=$work/units
mkdir -p "$units/system" "$units/user" "$work/runtime"
chmod 700 "$work/runtime"
sed "s|/usr/bin/tessaline|$server/usr/bin/tessaline|" "$server/lib/systemd/system/tessaline.service" \
  >"$units/system/tessaline.service"
sed "s|/usr/bin/tessaline|$server/usr/bin/tessaline|" "$server/usr/lib/systemd/user/tessaline.service" \
  >"$units/user/tessaline.service"
systemd-analyze verify --man=no "$units/system/tessaline.service" ||
  fail "systemd-analyze verify: the system unit"
XDG_RUNTIME_DIR=$work/runtime systemd-analyze verify --man=no --user "$units/user/tessaline.service" ||
  fail "systemd-analyze verify: the user unit"
for setting in ProtectSystem=strict NoNewPrivileges=yes StateDirectory=tessaline User=tessaline; do
  grep -qx "$setting" "$server/lib/systemd/system/tessaline.service" || fail "the system unit lacks $setting"
done

root=$work/root
dpkg-deb -x "$daemon_deb" "$root"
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

echo "check_package: $deb and $daemon_deb pass (lintian: ${lintian_out:-no tags})"
