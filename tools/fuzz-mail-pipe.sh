#!/bin/sh
# Fuzzes the mail helper's request and outcome decoders with libFuzzer under
# ASan and UBSan: tools/fuzz-mail-pipe.sh [SECONDS] (default 600).
# The corpus grows in tests/fuzz/mail_pipe_corpus; no input may allocate over 64 MiB.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
out=${TESSALINE_FUZZ_BUILD:-$root/build/fuzz}
corpus=$root/tests/fuzz/mail_pipe_corpus
mkdir -p "$out" "$corpus"
qt=$(pkg-config --cflags --libs Qt6Core)
sources="$root/tests/fuzz/mail_pipe_fuzzer.cpp $root/src/mail/mail_pipe.cpp"
# shellcheck disable=SC2086
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -I"$root/src" \
    $sources $qt -o "$out/mail_pipe_fuzzer"
if [ -z "$(ls -A "$corpus")" ]; then
    # shellcheck disable=SC2086
    clang++ -std=c++20 -fPIC -DTESSALINE_FUZZ_SEEDS -I"$root/src" $sources $qt \
        -o "$out/mail_pipe_seeds"
    "$out/mail_pipe_seeds" "$corpus"
fi
exec "$out/mail_pipe_fuzzer" -max_total_time="$seconds" -malloc_limit_mb=64 -rss_limit_mb=512 \
    -timeout=10 "$corpus"
