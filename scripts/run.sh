#!/usr/bin/env bash
# Installs what is missing, builds, creates the demo workspace ./demo when it
# is missing, and starts the tool on it: the window when a display is
# available, otherwise the headless folder watch.
# BUILD_DIR selects another build folder; WORKSPACE another workspace.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$repo/build}
workspace=${WORKSPACE:-$repo/demo}

bash "$repo/scripts/install-deps.sh"
BUILD_DIR=$build bash "$repo/scripts/build.sh"
bash "$repo/scripts/make-workspace.sh" "$workspace" "$build/bin/ip.txt"

export FIREBIRD
FIREBIRD=$(realpath -m -- "$workspace/firebird")
if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
    exec "$build/bin/Project1" "$@"
fi
echo "no display: starting the headless folder watch (Ctrl+C stops it)"
exec "$build/bin/Project1" watch "$@"
