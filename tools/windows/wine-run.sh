#!/bin/sh
# Runs a Windows program under Wine: ctest's emulator for the cross-built tests.
# The prefix is the caller's WINEPREFIX, else one of the build's own; Wine's
# own prompts (Mono, Gecko) and its debug channels stay off.
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:=$here/../../build/windows/wineprefix}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
