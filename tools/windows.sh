#!/usr/bin/env bash
# Builds Tessaline for Windows on Debian 12 with MinGW-w64, and tests it under Wine.
#
#   ./tools/windows.sh            install what is missing, build the third-party
#                                 code once, cross-build Tessaline, write the
#                                 portable zip and the installer into
#                                 build/windows/package/ and print both paths,
#                                 the installer last
#   ./tools/windows.sh build      the same without the package
#   ./tools/windows.sh package    the programs and the package, without the tests
#   ./tools/windows.sh test       build, then run the Windows tests under Wine in
#                                 the tests' private network
#   ./tools/windows.sh thirdparty only the third-party code
#   ./tools/windows.sh screenshots  the README's pictures of the program under Wine, into docs/
#
# Third-party code is built from Debian's own source packages (Qt's qtbase,
# curl, SQLite) into a cache outside the tree, one folder per package keyed by
# its Debian version, the compiler and the build's options, and reused:
#   ${TESSALINE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaline-windows}
# The source packages come through a private sources list and lists folder made
# from the machine's own apt sources, so the system's apt is left alone.
# TESSALINE_JOBS caps the parallel jobs (default 6).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
command=${1:-all}
jobs=${TESSALINE_JOBS:-6}
cache=${TESSALINE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaline-windows}
build=$root/build/windows
targets=
triplet=x86_64-w64-mingw32

say() { echo "windows.sh: $*" >&2; }

install_packages() {
  local packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
    qt6-base-dev-tools qt6-translations-l10n cmake ninja-build dpkg-dev xz-utils
    wine wine64 nsis zip unzip googletest tcl8.6 gcc make
    # the end-to-end runs: a display, a tray for Wine to dock into, Japanese fonts
    xvfb trayer xdotool x11-utils python3-xlib imagemagick fonts-ipafont-gothic python3-aiosmtpd
    util-linux iproute2
  )
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  say "installing: ${missing[*]}"
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
}

# apt with a sources list of deb-src lines made from the machine's own deb822
# sources (same URIs, suites, components and keys), and lists of its own.
apt_private() {
  local dir=$cache/apt
  mkdir -p "$dir/lists/partial"
  if [ ! -s "$dir/sources.list" ]; then
    local sources
    for sources in /etc/apt/sources.list.d/*.sources; do
      [ -e "$sources" ] || continue
      awk '
        /^[A-Za-z-]+:/ { k = $1; sub(/:$/, "", k); $1 = ""; sub(/^ /, ""); f[k] = $0; next }
        /^[ \t]*$/ { emit() }
        END { emit() }
        function emit(  n, i, s, opt) {
          if (!("URIs" in f) || f["Types"] !~ /deb/) { delete f; return }
          opt = ("Signed-By" in f) ? " [signed-by=" f["Signed-By"] "]" : ""
          n = split(f["Suites"], s, " ")
          for (i = 1; i <= n; i++) print "deb-src" opt " " f["URIs"] " " s[i] " " f["Components"]
          delete f
        }' "$sources"
    done >"$dir/sources.list.new"
    # One-line sources as well (older machines).
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list >>"$dir/sources.list.new"
    fi
    [ -s "$dir/sources.list.new" ] || { say "no apt sources found to make deb-src lines from"; exit 1; }
    mv "$dir/sources.list.new" "$dir/sources.list"
  fi
  local cmd=$1
  shift
  "$cmd" -o Dir::Etc::SourceList="$dir/sources.list" -o Dir::Etc::SourceParts=/dev/null \
    -o Dir::State::Lists="$dir/lists" -o APT::Sandbox::User=root "$@"
}

apt_lists_ready=
source_version() {
  if [ -z "$apt_lists_ready" ]; then
    # A day-old list is good enough; a missing one is fetched.
    if [ -z "$(find "$cache/apt/lists" -maxdepth 1 -name '*Sources*' -mtime -1 2>/dev/null | head -n 1)" ]; then
      apt_private apt-get update -qq >/dev/null
    fi
    apt_lists_ready=1
  fi
  # The newest version any of the suites offers.
  apt_private apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' |
    sort -V | tail -n 1 | grep . || { say "no source package $1"; exit 1; }
}

# Unpacks a source package (Debian's patches applied) into $2; the tarballs are
# kept in the cache so a rebuild needs no download.
unpack_source() {
  local package=$1 version=$2 dest=$3
  local downloads=$cache/downloads
  mkdir -p "$downloads"
  local dsc=$downloads/${package}_${version#*:}.dsc
  if [ ! -f "$dsc" ]; then
    (cd "$downloads" && apt_private apt-get source -qq --download-only "$package=$version" >/dev/null)
  fi
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  dpkg-source --no-check -x "$dsc" "$dest" >"$dest.unpack.log" 2>&1 || {
    cat "$dest.unpack.log" >&2
    exit 1
  }
}

compiler_version() {
  $triplet-g++-posix -dumpfullversion
}

options_hash() {
  printf '%s\n' "$@" | sha256sum | cut -c1-8
}

qt_options=(
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=OFF
  -DFEATURE_dbus=OFF -DFEATURE_sql_sqlite=OFF -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF
  -DFEATURE_sql_mysql=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF
  # Debian's tarball has no src/3rdparty/wintab, which the tablet support needs.
  -DFEATURE_tabletevent=OFF
)

# Builds one third-party package into $cache/<key> unless that is there already.
# $1 name, $2 source package, $3 function that configures, builds and installs
# from the unpacked source in $src into $prefix; the rest: the options, part of the key.
third_party() {
  local name=$1 package=$2 builder=$3
  shift 3
  local version key
  version=$(source_version "$package")
  key=$name-${version//[:~]/_}-gcc$(compiler_version)-$(options_hash "$@")
  prefix=$cache/$key
  if [ -f "$prefix/.built" ]; then
    echo "$prefix"
    return
  fi
  local work=$cache/work/$key
  say "building $package $version into $prefix (once)"
  src=$work/src
  unpack_source "$package" "$version" "$src"
  rm -rf "$prefix"
  mkdir -p "$prefix"
  (cd "$work" && "$builder" "$@") >"$work/build.log" 2>&1 || {
    tail -n 40 "$work/build.log" >&2
    say "building $package failed; the whole log: $work/build.log"
    exit 1
  }
  touch "$prefix/.built"
  rm -rf "$work/src" "$work/build"
  echo "$prefix"
}

build_qt() {
  cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build build -j "${QT_JOBS:-$jobs}"
  cmake --install build
}

qt_prefix() {
  third_party qtbase qt6-base build_qt "${qt_options[@]}"
}

curl_options=(
  -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_USE_SCHANNEL=ON
  -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNICODE=ON
  -DCURL_DISABLE_LDAP=ON
  # No CA file of the build host: on Windows the system's certificate store
  # decides. (Cross-built, curl would take this machine's
  # /etc/ssl/certs/ca-certificates.crt as its default and check every server
  # against that file instead, which no Windows has.)
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none
)

build_curl() {
  cmake -S "$src" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build build -j "$jobs"
  cmake --install build
}

curl_prefix() {
  third_party curl curl build_curl "${curl_options[@]}"
}

# Debian's own compile-time options of its libsqlite3.
sqlite_options=(
  -O2 -fno-strict-aliasing -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1 -DSQLITE_ENABLE_LOAD_EXTENSION
  -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS -DSQLITE_THREADSAFE=1
  -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1 -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION -DSQLITE_ENABLE_STMTVTAB
  -DSQLITE_MAX_VARIABLE_NUMBER=250000
)

# The amalgamation is made on this machine (tclsh and the host's compiler), then
# compiled for Windows into a static library.
build_sqlite() {
  mkdir -p build
  (cd build && "$src/configure" --disable-tcl >/dev/null && make -j "$jobs" sqlite3.c sqlite3.h)
  $triplet-gcc-posix "$@" -c build/sqlite3.c -o build/sqlite3.o
  mkdir -p "$prefix/include" "$prefix/lib"
  $triplet-ar rcs "$prefix/lib/libsqlite3.a" build/sqlite3.o
  cp build/sqlite3.h "$src/src/sqlite3ext.h" "$prefix/include/"
}

sqlite_prefix() {
  third_party sqlite sqlite3 build_sqlite "${sqlite_options[@]}"
}

# Qt Sql's SQLite driver, for the tests, which read and damage settings files
# through a connection of their own: built on its own against the Qt above
# and the SQLite library above (Debian's qtbase tarball carries no SQLite).
build_qsqlite() {
  "$qt/bin/qt-cmake" -S "$src/src/plugins/sqldrivers" -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64.cmake" \
    -DTESSALINE_WINDOWS_PREFIXES="$qt;$sqlite" -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build build -j "$jobs"
  cmake --install build
}

qsqlite_prefix() {
  third_party qsqlite qt6-base build_qsqlite -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
    -DFEATURE_sql_odbc=OFF -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF -DFEATURE_sql_db2=OFF \
    -DFEATURE_sql_ibase=OFF -DFEATURE_sql_oci=OFF -DTESSALINE_WITH="$(basename "$qt") $(basename "$sqlite")"
}

build_googletest() {
  cmake -S /usr/src/googletest -B build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build build -j "$jobs"
  cmake --install build
}

# googletest from Debian's googletest package, which ships its source.
googletest_prefix() {
  local version key
  version=$(dpkg-query -W -f='${Version}' googletest)
  key=googletest-${version//[:~]/_}-gcc$(compiler_version)
  prefix=$cache/$key
  if [ ! -f "$prefix/.built" ]; then
    local work=$cache/work/$key
    say "building googletest $version into $prefix (once)"
    rm -rf "$work" "$prefix"
    mkdir -p "$work" "$prefix"
    (cd "$work" && build_googletest -Dgtest_disable_pthreads=OFF) >"$work/build.log" 2>&1 || {
      tail -n 40 "$work/build.log" >&2
      say "building googletest failed; the whole log: $work/build.log"
      exit 1
    }
    touch "$prefix/.built"
    rm -rf "$work/build"
  fi
  echo "$prefix"
}

# One build of the third-party code at a time, whoever asks (two worktrees may).
third_party_all() {
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  qt=$(qt_prefix)
  curl=$(curl_prefix)
  sqlite=$(sqlite_prefix)
  qsqlite=$(qsqlite_prefix)
  googletest=$(googletest_prefix)
  flock -u 9
  prefixes="$qt;$curl;$sqlite;$googletest"
}

# MinGW's runtime DLLs, the POSIX threading variants.
mingw_runtime() {
  local gcc_dir
  gcc_dir=$(dirname "$($triplet-g++-posix -print-libgcc-file-name)")
  echo "$gcc_dir/libstdc++-6.dll" "$gcc_dir/libgcc_s_seh-1.dll" \
    "/usr/$triplet/lib/libwinpthread-1.dll"
}

# The DLLs and Qt plugins a Windows program of ours needs beside it ($1).
deploy_runtime() {
  local dest=$1 dll
  mkdir -p "$dest/platforms" "$dest/styles" "$dest/translations"
  for dll in $(mingw_runtime) "$curl/bin/libcurl.dll" \
    "$qt"/bin/Qt6{Core,Gui,Widgets,Network,Sql,Test}.dll; do
    cp -u "$dll" "$dest/"
  done
  cp -u "$qt/plugins/platforms/qwindows.dll" "$dest/platforms/"
  # The widget tests draw offscreen; the tests read settings files through Qt Sql.
  if [ "${2:-}" = tests ]; then
    cp -u "$qt/plugins/platforms/qoffscreen.dll" "$dest/platforms/"
    mkdir -p "$dest/sqldrivers"
    cp -u "$qsqlite/plugins/sqldrivers/qsqlite.dll" "$dest/sqldrivers/"
  fi
  cp -u "$qt/plugins/styles/qwindowsvistastyle.dll" "$dest/styles/"
  # Qt's Japanese texts, the same files as on Linux.
  cp -u /usr/share/qt6/translations/qtbase_ja.qm "$dest/translations/"
}

configure_and_build() {
  mkdir -p "$build"
  cmake -S "$root" -B "$build/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64.cmake" \
    -DTESSALINE_WINDOWS_PREFIXES="$prefixes" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tools/windows/wine-run.sh" \
    -DCMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE=PRE_TEST \
    -DTESSALINE_WERROR=ON >"$build/configure.log" || {
    cat "$build/configure.log" >&2
    exit 1
  }
  cmake --build "$build/build" -j "$jobs" ${targets:+--target $targets} ${TESSALINE_WINDOWS_KEEP_GOING:+-- -k 0}
  deploy_runtime "$build/build/app"
  deploy_runtime "$build/build/tests" tests
  deploy_runtime "$build/build/bench" tests
}

version() {
  sed -n 's/^project(Tessaline VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt"
}

# The installed program: the same sources built to keep its settings in
# %LOCALAPPDATA%\Tessaline (decided by the build, as on Linux); only the
# programs, no tests.
build_installed() {
  cmake -S "$root" -B "$build/installed" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/tools/windows/mingw-w64.cmake" \
    -DTESSALINE_WINDOWS_PREFIXES="$prefixes" -DTESSALINE_INSTALLED=ON \
    -DTESSALINE_TESTS=OFF -DTESSALINE_BENCH=OFF -DTESSALINE_WERROR=ON >"$build/configure-installed.log" || {
    cat "$build/configure-installed.log" >&2
    exit 1
  }
  cmake --build "$build/installed" -j "$jobs"
}

# A folder as the user gets it: Tessaline.exe with vorn.qzt beside it, the
# console program as tessaline.com (Windows' names ignore case, so it cannot be
# tessaline.exe beside Tessaline.exe; typed as `tessaline`, .com comes first),
# its mail helper, the DLLs and Qt's plugins and Japanese texts.
stage() {
  local app=$1 dest=$2
  rm -rf "$dest"
  mkdir -p "$dest"
  cp "$app/Tessaline.exe" "$app/tessaline-mailer.exe" "$app/vorn.qzt" "$dest/"
  cp "$app/tessaline-cli.exe" "$dest/tessaline.com"
  deploy_runtime "$dest"
  printf '[Paths]\nPrefix=.\nPlugins=.\nTranslations=translations\n' >"$dest/qt.conf"
  $triplet-strip --strip-unneeded "$dest"/*.exe "$dest/tessaline.com"
}

package() {
  local out=$build/package
  local v
  v=$(version)
  build_installed
  rm -rf "$out"
  mkdir -p "$out"

  stage "$build/build/app" "$out/stage/Tessaline"
  local zip=$out/Tessaline-$v-windows-x64.zip
  (cd "$out/stage" && zip -qr -X "$zip" Tessaline)

  stage "$build/installed/app" "$out/stage-installed"
  # The uninstaller deletes exactly what was installed.
  (cd "$out/stage-installed" && find . -type f | sed 's|^\./||' | sort | while read -r f; do
    printf 'Delete "$INSTDIR\\%s"\n' "${f//\//\\}"
  done
  find . -mindepth 1 -type d | sed 's|^\./||' | sort -r | while read -r d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "${d//\//\\}"
  done) >"$out/uninstall-files.nsh"
  local installer=$out/Tessaline-$v-windows-x64-installer.exe
  makensis -V2 -INPUTCHARSET UTF8 -DSTAGE="$out/stage-installed" -DFILES="$out/uninstall-files.nsh" \
    -DVERSION="$v" -DOUTFILE="$installer" "$root/tools/windows/installer.nsi" >"$out/makensis.log" || {
    cat "$out/makensis.log" >&2
    exit 1
  }
  echo "$zip"
  echo "$installer"
}

# A Wine prefix made once per Wine version, which the tests copy or share:
# a fresh one takes Wine several seconds. Made inside the private network, as
# the tests run, so its owner is the one the tests see. Wine's own dialogs
# draw with a Japanese font, as on a Japanese Windows (Wine's Tahoma has no
# Japanese), and a crash ends the program instead of opening a dialog.
wine_template() {
  local wine_version
  # Bump the number when the prefix's settings below change.
  wine_version="$(wine --version) settings 2"
  template=$build/wine-template
  if [ "$(cat "$template/.made-by" 2>/dev/null)" != "$wine_version" ]; then
    say "making a Wine prefix for the tests ($wine_version)"
    rm -rf "$template"
    ./tools/private-net.sh env WINEPREFIX="$template" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
      sh -c 'wineboot -i &&
        wine reg add "HKCU\Software\Wine\WineDbg" /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null &&
        wine reg add "HKCU\Software\Wine\Fonts\Replacements" /v Tahoma /d IPAPGothic /f >/dev/null &&
        wine reg add "HKCU\Software\Wine\Fonts\Replacements" /v "MS Shell Dlg" /d IPAPGothic /f >/dev/null &&
        wineserver -w'
    echo "$wine_version" >"$template/.made-by"
  fi
}

# Tests left out under Wine, each for its reason in docs/testing.md ("Windows,
# under Wine"): what Wine cannot do, and what is not yet mended there.
wine_left_out=(
  # Wine refuses to make a file whose name is no valid UTF-16.
  'WindowsListingTest\.ANameThatIsNoValidUtf16IsEscapedLikeUndecodableBytes'
  # A Linux-only run as another user, through tools/root-net.sh.
  'ShowWindowRequestsAsAnotherUserTest\.'
  # The offscreen platform under Wine measures its fallback font.
  'ui\.ScreenFit\.'
)

# The cross-built unit tests through ctest and Wine (one prefix for all, as
# separate test processes share it safely), and the end-to-end runs, each in a
# prefix of its own copied from the template; all in the private network.
run_tests() {
  wine_template
  rm -rf "$build/wineprefix"
  cp -a "$template" "$build/wineprefix"
  local status=0
  local left_out
  left_out=$(IFS='|'; echo "${wine_left_out[*]}")
  ./tools/private-net.sh env WINEPREFIX="$build/wineprefix" TESSALINE_WINE_TEMPLATE="$template" \
    sh -c 'ctest "$@"; status=$?; wineserver -k 2>/dev/null
      # What a test left running (a Linux child of a Windows program, which
      # Wine cannot end) goes with the run: nothing else shares its network.
      net=$(readlink /proc/$$/ns/net)
      for proc in /proc/[0-9]*; do
        pid=${proc#/proc/}
        [ "$pid" != $$ ] && [ "$(readlink "$proc/ns/net" 2>/dev/null)" = "$net" ] && kill -9 "$pid" 2>/dev/null
      done
      exit $status' ctest \
    --test-dir "$build/build" -j "${TESSALINE_WINDOWS_TEST_JOBS:-4}" --no-tests=error \
    --timeout 300 --output-on-failure -E "$left_out" "$@" | tee "$build/ctest.log" || status=$?
  return $status
}

case $command in
  qt)
    install_packages
    mkdir -p "$cache"
    qt_prefix
    ;;
  thirdparty)
    install_packages
    third_party_all
    printf '%s\n' $qt $curl $sqlite $qsqlite $googletest
    ;;
  all)
    install_packages
    third_party_all
    configure_and_build
    package
    ;;
  package)
    # The programs and their packages alone, without the tests.
    install_packages
    third_party_all
    targets="Tessaline tessaline-cli tessaline-mailer"
    configure_and_build
    package
    ;;
  build)
    install_packages
    third_party_all
    configure_and_build
    ;;
  wine-template)
    wine_template
    echo "$template"
    ;;
  test)
    shift
    install_packages
    third_party_all
    configure_and_build
    package >/dev/null
    run_tests "$@"
    ;;
  screenshots)
    # The README's pictures of the Windows program, taken under Wine.
    install_packages
    third_party_all
    targets="Tessaline tessaline-cli tessaline-mailer"
    configure_and_build
    package >/dev/null
    wine_template
    ./tools/private-net.sh timeout 900 /usr/bin/python3 tests/windows/tray_run_test.py \
      --app-dir "$build/package/stage/Tessaline" --sink tests/support/smtp_sink.py \
      --wine-template "$template" --screenshots "$root/docs"
    ;;
  *)
    say "unknown command $command"
    exit 2
    ;;
esac
