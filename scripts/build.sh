#!/usr/bin/env bash
# Configures (once) and builds the project with Ninja, RelWithDebInfo, in
# build/ (or $BUILD_DIR). Extra arguments go to the CMake configure step and
# make it run again. Builds with two jobs: the machine is shared.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}

if [[ ! -f $build/build.ninja || $# -gt 0 ]]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
cmake --build "$build" -- -j2
