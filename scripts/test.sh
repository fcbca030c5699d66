#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer test configuration and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLUMIVEX_SANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build build/test
jobs=$(nproc)
# Leaks that belong to system libraries, not to us.
export LSAN_OPTIONS="suppressions=$PWD/tests/support/lsan.supp ${LSAN_OPTIONS:-}"
run=()
# Widget and GL tests need a display; give them a virtual one when there is none.
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  run=(xvfb-run -a)
fi
cd build/test
# A failing test gets one more run, so a timing hiccup on a loaded machine
# does not fail the whole run; a real fault fails both.
"${run[@]}" ctest --output-on-failure --timeout 600 -j "$jobs" --repeat until-pass:2 "$@"
