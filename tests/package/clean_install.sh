#!/usr/bin/env bash
# Installs the server package into a clean Debian 12 root (debootstrap
# minbase, no recommendations) and checks what the install pulled in: no X,
# Wayland, OpenGL, font or Qt Gui library; then runs its command there.
# Needs root and Debian's mirror. Measured: about 30 s for the root, 7 s for
# the install.
#   clean_install.sh PATH/tessaline-daemon_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
mirror=${TESSALINE_DEBIAN_MIRROR:-http://deb.debian.org/debian}

fail() {
  echo "clean_install: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  fail "debootstrap failed: $(tail -n 5 "$work/debootstrap.log")"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/before"
cp "$deb" "$root/tmp/"
chroot "$root" sh -c "apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb")" >"$work/install.log" 2>&1 ||
  fail "the install failed: $(tail -n 10 "$work/install.log")"
chroot "$root" dpkg-query -W -f '${Package}\n' | sort >"$work/after"
pulled=$(comm -13 "$work/before" "$work/after")
drawing=$(grep -E '^(libx11|libxcb|libxext|libxrender|libxkbcommon|libxi6|libxfixes|libxrandr|libxcursor|libxau|libxdmcp|libwayland|libqt6gui|libqt6widgets|libqt6dbus|libgl1|libegl|libgles|libopengl|libdrm|libfontconfig|libfreetype|libharfbuzz|libpng|libgtk|xkb-data|fonts-)' <<<"$pulled" || true)
[ -z "$drawing" ] || fail "the server package pulled in display libraries: $drawing"
mkdir -p "$root/tmp/watched"
chroot "$root" env -u DISPLAY tessaline config --settings /tmp/settings folder add /tmp/watched >/dev/null ||
  fail "tessaline config in the clean root"
chroot "$root" tessaline status --settings /tmp/settings >/dev/null || fail "tessaline status in the clean root"
echo "clean_install: the server package pulled $(wc -l <<<"$pulled") packages into a clean root:" $pulled
