#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the CTest suite and
# then, when present, the fuzz run (scripts/fuzz.sh 60). Exits non-zero when
# anything fails. BUILD_DIR selects another build folder.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}

bash "$repo/scripts/install-deps.sh"
BUILD_DIR=$build bash "$repo/scripts/build.sh"

# Widgets tests never need a real display.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

status=0
ctest --test-dir "$build" --output-on-failure -j2 || status=1
if [[ -f $repo/scripts/fuzz.sh ]]; then
    bash "$repo/scripts/fuzz.sh" 60 || status=1
fi
exit $status
