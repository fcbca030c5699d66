#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts the player.
# Arguments go to the player unchanged: `bash scripts/run.sh FILE` opens FILE,
# named relative to the directory the command was given in.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  scripts/install-deps.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build build/release --target lumivex
)
exec "$root/build/release/Lumivex/lumivex" "$@"
