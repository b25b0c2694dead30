#!/usr/bin/env bash
# Installs the server package into a clean Debian 12 root (debootstrap
# minbase, no recommendations) and checks what the install pulled in: no X,
# Wayland, OpenGL, font or Qt Gui library; then runs its command there.
# Needs root. Reaches no registry: the root comes from the minbase that
# tools/install-deps.sh fetched (build/clean-root/minbase.tgz), and apt in it
# takes the package's dependencies from a local repository of the packages
# fetched beside it (depends.tgz). A dependency missing there fails the
# install, naming it: add it to install-deps.sh's clean_root_packages.
#   clean_install.sh PATH/tessaline-daemon_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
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
