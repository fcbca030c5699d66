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
# A test that fails is run once more, so one timing hiccup on a loaded machine
# does not fail the whole run; a fault that comes back fails it. Every test
# that passed only on its second run is named at the end: a race that shows
# once in a few runs must not pass unseen.
status=0
"${run[@]}" ctest --output-on-failure --timeout 600 -j "$jobs" "$@" || status=$?
failed_log=Testing/Temporary/LastTestsFailed.log
if [ "$status" -ne 0 ] && [ -s "$failed_log" ]; then
  first_failures=$(cut -d: -f2- "$failed_log" | sort)
  status=0
  "${run[@]}" ctest --output-on-failure --timeout 600 -j "$jobs" --rerun-failed "$@" || status=$?
  still_failing=""
  if [ "$status" -ne 0 ] && [ -s "$failed_log" ]; then
    still_failing=$(cut -d: -f2- "$failed_log" | sort)
  fi
  passed_on_rerun=$(comm -23 <(printf '%s\n' "$first_failures") <(printf '%s\n' "$still_failing") | sed '/^$/d')
  echo
  echo "== Tests that failed and then passed when run again (look for a race or a timing fault):"
  if [ -n "$passed_on_rerun" ]; then
    printf '   %s\n' $passed_on_rerun
  else
    echo "   none"
  fi
  if [ -n "$still_failing" ]; then
    echo "== Tests that failed twice:"
    printf '   %s\n' $still_failing
  fi
fi
exit "$status"
