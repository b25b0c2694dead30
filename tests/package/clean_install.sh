#!/usr/bin/env bash
# Installs the server package into a clean Debian 12 root (debootstrap
# minbase, no recommendations) and checks what the install pulled in: no X,
# Wayland, OpenGL, font or Qt Gui library; then runs its command there.
# Needs root. Reaches no registry: the root comes from the minbase that
# tools/install-deps.sh fetched (build/clean-root/minbase.tgz), and apt in it
# takes the package's dependencies from a local repository of the packages
# fetched beside it (depends.tgz). A dependency missing there fails the
# install, naming it: add it to install-deps.sh's clean_root_packages.
# Given a second package, a rebuild at a later version, then installs that
# one over the first as a user would (apt install ./….deb) and checks that it
# replaced the installed files.
#   clean_install.sh PATH/tessaline-daemon_<version>_<arch>.deb [LATER.deb]
set -euo pipefail
deb=$(realpath "$1")
later=${2:+$(realpath "$2")}
cache=${TESSALINE_CLEAN_ROOT_CACHE:-$(cd "$(dirname "$0")/../.." && pwd)/build/clean-root}

fail() {
  echo "clean_install: $*" >&2
  exit 1
}

for tarball in minbase depends; do
  [ -f "$cache/$tarball.tgz" ] ||
    fail "no $cache/$tarball.tgz: tools/install-deps.sh, run as root, fetches it"
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
# In a network of its own, with nothing but loopback: it cannot reach a mirror.
offline=(unshare --net --)
"${offline[@]}" debootstrap --variant=minbase --unpack-tarball="$cache/minbase.tgz" bookworm "$root" \
  >"$work/debootstrap.log" 2>&1 ||
  fail "debootstrap failed: $(tail -n 5 "$work/debootstrap.log")"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/before"

# The local repository: the fetched packages, signed by Debian when
# debootstrap fetched them, as a flat repository apt trusts in this root only.
repository=$root/var/local/debs
mkdir -p "$repository"
tar -xzf "$cache/depends.tgz" -C "$repository" --strip-components=4 \
  --wildcards 'var/cache/apt/archives/*.deb'
(cd "$repository" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
[ -s "$repository/Packages" ] || fail "no packages in $cache/depends.tgz"
echo "deb [trusted=yes] file:/var/local/debs ./" >"$root/etc/apt/sources.list"
rm -f "$root"/etc/apt/sources.list.d/*

cp "$deb" "$root/tmp/"
"${offline[@]}" chroot "$root" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  fail "the install failed: $(tail -n 10 "$work/install.log")"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/after"
pulled=$(comm -13 "$work/before" "$work/after")
drawing=$(grep -E '^(libx11|libxcb|libxext|libxrender|libxkbcommon|libxi6|libxfixes|libxrandr|libxcursor|libxau|libxdmcp|libwayland|libqt6gui|libqt6widgets|libqt6dbus|libgl1|libegl|libgles|libopengl|libdrm|libfontconfig|libfreetype|libharfbuzz|libpng|libgtk|xkb-data|fonts-)' <<<"$pulled" || true)
[ -z "$drawing" ] || fail "the server package pulled in display libraries: $drawing"
mkdir -p "$root/tmp/watched"
"${offline[@]}" chroot "$root" env -u DISPLAY tessaline config --settings /tmp/settings folder add /tmp/watched >/dev/null ||
  fail "tessaline config in the clean root"
"${offline[@]}" chroot "$root" tessaline status --settings /tmp/settings >/dev/null || fail "tessaline status in the clean root"
echo "clean_install: the server package pulled $(wc -l <<<"$pulled") packages into a clean root:" $pulled
[ -n "$later" ] || exit 0

# The rebuild over the installed package: its version, its command's answer
# and its programs' bytes replace the installed ones.
installed() { chroot "$root" dpkg-query -W -f '${Version}' tessaline-daemon; }
answer() { "${offline[@]}" chroot "$root" env -u DISPLAY tessaline --version; }
programs=(usr/lib/tessaline/tessaline-cli usr/lib/tessaline/tessaline-mailer)
sums() { (cd "$1" && sha256sum "${programs[@]}"); }
old_version=$(installed)
new_version=$(dpkg-deb -f "$later" Version)
[ "$(answer)" = "Tessaline バージョン $old_version" ] || fail "tessaline --version says: $(answer)"
dpkg --compare-versions "$new_version" gt "$old_version" ||
  fail "the rebuild's version $new_version is not later than $old_version"
mkdir "$work/later"
dpkg-deb -x "$later" "$work/later"
[ "$(sums "$work/later")" != "$(sums "$root")" ] || fail "the rebuild holds the same programs"
cp "$later" "$root/tmp/"
"${offline[@]}" chroot "$root" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive \
  apt install -y -q --no-install-recommends ./$(basename "$later")" >"$work/later.log" 2>&1 ||
  fail "installing the rebuild failed: $(tail -n 10 "$work/later.log")"
[ "$(installed)" = "$new_version" ] ||
  fail "after apt install of the rebuild, $(installed) is installed, not $new_version: $(tail -n 5 "$work/later.log")"
[ "$(answer)" = "Tessaline バージョン $new_version" ] || fail "tessaline --version says: $(answer)"
[ "$(sums "$root")" = "$(sums "$work/later")" ] ||
  fail "the installed programs are not the rebuild's:"$'\n'"$(diff <(sums "$root") <(sums "$work/later"))"
echo "clean_install: apt install ./$(basename "$later") replaced $old_version with $new_version, and its programs"
