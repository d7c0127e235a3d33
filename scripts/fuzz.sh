#!/usr/bin/env bash
# Fuzzes the XML reader for SECONDS (default 60): configures build-fuzz/ with
# clang and -DBUILD_FUZZ=ON, builds xml_fuzz, copies the seed corpus into a
# scratch folder and runs libFuzzer on it. Exits non-zero when the fuzzer
# finds a crash, a sanitizer error, a leak or a hang (the input is then in
# build-fuzz/fuzz-artifacts/).
set -euo pipefail

seconds=${1:-60}
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$repo/build-fuzz

if [[ ! -f $build/build.ninja ]]; then
    CC=clang CXX=clang++ cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DBUILD_FUZZ=ON -DBUILD_APP=OFF -DBUILD_BENCH=OFF
fi
cmake --build "$build" --target xml_fuzz -- -j2

corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
rm -rf "$corpus"
mkdir -p "$corpus" "$artifacts"
cp "$repo"/fuzz/corpus/* "$corpus"/

"$build/bin/xml_fuzz" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus"
