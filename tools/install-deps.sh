#!/usr/bin/env bash
# Installs every Debian package that building, testing and the end-to-end run need.
# Does nothing when all of them are present already.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format sqlite3
  qt6-base-dev qt6-qpa-plugins libqt6sql6-sqlite
  libcurl4-openssl-dev libssl-dev libsqlite3-dev
  # the SMTP password in the desktop's secret store; the keyring, certificates and mail reader of its tests
  qtkeychain-qt6-dev ca-certificates gnome-keyring python3-cryptography neomutt tmux
  libgtest-dev
  # namespaces of the tests' own: tools/private-net.sh, and tools/root-net.sh,
  # which maps an ordinary user's subordinate ids for Postfix's user switches
  util-linux iproute2 uidmap
  xvfb xdotool trayer python3-xlib imagemagick
  # the end-to-end run's StatusNotifierItem panel, its window manager, and the
  # accessibility bus that shows what the program's boxes and dialogs say
  xfce4-panel lxqt-panel xfwm4 dbus-daemon at-spi2-core python3-dbus
  fonts-ipafont-gothic
  # the tray under GNOME Shell (X11) with its AppIndicator extension and its
  # dconf settings; a native Wayland session (sway, waybar's tray, Qt's
  # Wayland platform)
  gnome-shell gnome-shell-extension-appindicator dconf-service dconf-gsettings-backend
  libglib2.0-bin libgl1-mesa-dri
  sway waybar qt6-wayland
  # GNOME Shell as a headless Wayland compositor with XWayland, where the
  # desktop program runs through XWayland
  xwayland
  # MATE's panel, whose notification area takes StatusNotifierItems
  mate-panel
  # LXDE's panel, an XEmbed tray
  lxpanel
  # Cinnamon, whose panel's notification area is an XEmbed tray, and the
  # watcher that hands its status applet StatusNotifierItems (recommended)
  cinnamon xapp-sn-watcher
  python3-aiosmtpd
  # a private Postfix instance with Dovecot's SASL for the mail tests; never the
  # machine's own (see below)
  postfix dovecot-core
  tzdata
  # the Debian package: its icons, dependencies and checks
  qt6-svg-dev qt6-translations-l10n dpkg-dev file lintian desktop-file-utils appstream
  # the service units (systemd-analyze verify) and the server package's
  # install into a clean Debian 12 root
  systemd debootstrap
  # a look into the mail helper's memory (gcore), libFuzzer for its decoders,
  # and the system unit's system call filter without systemd
  gdb clang python3-seccomp
  # a bench's peak resident size of a short command (GNU time)
  time
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
  user=$(id -un)
else
  sudo=
  user=${SUDO_USER:-}
  [ "$user" = root ] && user=
fi

# tools/root-net.sh, run by an ordinary user (or whoever ran this through
# sudo), maps that user's 65536 subordinate ids in a user namespace for
# Postfix's user switches. Root gives the range once: the first 65536 ids
# above every range given so far. Root itself needs none.
give_subordinate_ids() {
  local uid
  uid=$(id -u "$user")
  if grep -qE "^($user|$uid):" /etc/subuid 2>/dev/null && grep -qE "^($user|$uid):" /etc/subgid 2>/dev/null; then
    return 0
  fi
  local first
  first=$(cat /etc/subuid /etc/subgid 2>/dev/null |
          awk -F: 'BEGIN { m = 100000 } { if ($2 + $3 > m) m = $2 + $3 } END { print m }')
  local range=$first-$((first + 65535))
  if [ -n "$sudo" ] && ! command -v sudo >/dev/null; then
    echo "install-deps: $user has no subordinate ids for tools/root-net.sh; once, as root: usermod --add-subuids $range --add-subgids $range $user" >&2
    return 0
  fi
  echo "Giving $user the subordinate ids $range (/etc/subuid, /etc/subgid) for tools/root-net.sh"
  $sudo usermod --add-subuids "$range" --add-subgids "$range" "$user"
}

# The package check installs the server package into a clean Debian 12 root
# (tests/package/clean_install.sh, as root only). Its Debian is fetched here,
# once, so the check itself reaches no registry: debootstrap's minbase, and
# the server package's dependencies (those of its programs, as dpkg-shlibdeps
# gives them) with all they pull in, from the same mirror. Made again when
# that list changes. TESSALINE_DEBIAN_MIRROR names another mirror.
clean_root_packages=libc6,libgcc-s1,libstdc++6,libqt6core6,libsqlite3-0,libcurl4,libssl3
fetch_clean_root() {
  local repo cache mirror
  repo=$(cd "$(dirname "$0")/.." && pwd)
  cache=$repo/build/clean-root
  mirror=${TESSALINE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  if [ -f "$cache/minbase.tgz" ] && [ -f "$cache/depends.tgz" ] &&
     [ "$(cat "$cache/depends.list" 2>/dev/null)" = "$clean_root_packages" ]; then
    return 0
  fi
  echo "Fetching a Debian 12 minbase and $clean_root_packages for the clean-root install check"
  rm -rf "$cache"
  mkdir -p "$cache"
  debootstrap --variant=minbase --make-tarball="$cache/minbase.tgz" bookworm "$cache/work" \
    "$mirror" >"$cache/minbase.log" 2>&1 ||
    { echo "install-deps: debootstrap failed: $(tail -n 3 "$cache/minbase.log")" >&2; return 1; }
  debootstrap --variant=minbase --include="$clean_root_packages" \
    --make-tarball="$cache/depends.tgz" bookworm "$cache/work" "$mirror" >"$cache/depends.log" 2>&1 ||
    { echo "install-deps: debootstrap failed: $(tail -n 3 "$cache/depends.log")" >&2; return 1; }
  rm -rf "$cache/work"
  echo "$clean_root_packages" >"$cache/depends.list"
}

if [ ${#missing[@]} -eq 0 ]; then
  [ -z "$user" ] || give_subordinate_ids
  [ -n "$sudo" ] || fetch_clean_root
  exit 0
fi
installing() {
  [[ " ${missing[*]} " == *" $1 "* ]]
}
echo "Installing: ${missing[*]}"
# The tests run Postfix with a configuration of their own: "No configuration"
# leaves the machine without a main.cf, so no system instance starts or listens.
if installing postfix; then
  echo "postfix postfix/main_mailer_type select No configuration" | $sudo debconf-set-selections
fi
had_network_manager=$(dpkg-query -W -f='${Status}' network-manager 2>/dev/null || true)
# No daemon the install brings (Postfix, Dovecot, and NetworkManager, udisks2
# and upower with Cinnamon) may start while it installs: invoke-rc.d and
# deb-systemd-invoke ask policy-rc.d first, and 101 means "not now". Only a
# policy this run put there is taken away again.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  trap '$sudo rm -f "$policy"' EXIT
fi
$sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
# Dovecot's package starts its service: stopped and disabled again, so only the
# tests' own instances run. Only what this run installed, never a server the
# machine had before. Stopping a service that is not running fails: let it.
for service in postfix dovecot; do
  package=$service
  [ "$service" = dovecot ] && package=dovecot-core
  installing "$package" || continue
  if [ -d /run/systemd/system ]; then
    $sudo systemctl disable --now "$service.service" "$service.socket" 2>/dev/null || true
  else
    $sudo invoke-rc.d "$service" stop 2>/dev/null || true
    $sudo update-rc.d "$service" disable 2>/dev/null || true
  fi
done
# Cinnamon pulls in NetworkManager, which, started, would take over the
# machine's network: stopped and disabled again when this run installed it.
if [[ "$had_network_manager" != *"install ok installed"* ]] && [ -d /run/systemd/system ] &&
   dpkg-query -W -f='${Status}' network-manager 2>/dev/null | grep -q 'install ok installed'; then
  $sudo systemctl disable --now NetworkManager.service NetworkManager-wait-online.service \
    NetworkManager-dispatcher.service 2>/dev/null || true
fi
[ -z "$user" ] || give_subordinate_ids
[ -n "$sudo" ] || fetch_clean_root
