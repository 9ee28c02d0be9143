#!/bin/sh
# Installs what is missing, builds, and runs every test: the unit tests (also under
# AddressSanitizer and UndefinedBehaviorSanitizer), the page tests in a headless chromium, then
# the integration tests, which start their own Xvfb, window manager and servers and stop them
# again.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
. "$top/scripts/node_path.sh"
jobs=$(nproc 2>/dev/null || echo 2); [ "$jobs" -gt 4 ] && jobs=4

cmake -S "$top" -B "$top/build/test" -DCMAKE_BUILD_TYPE=Debug -DTAVRINO_TEST_BUILD=ON -DTAVRINO_WERROR=ON >/dev/null
cmake --build "$top/build/test" -j "$jobs"
cmake -S "$top" -B "$top/build/asan" -DCMAKE_BUILD_TYPE=Debug -DTAVRINO_TEST_BUILD=ON -DTAVRINO_WERROR=ON \
  -DTAVRINO_SANITIZE=ON >/dev/null
cmake --build "$top/build/asan" --target tavrino_unit_tests -j "$jobs"

status=0
(cd "$top/build/test" && ctest -L unit -j "$jobs" --output-on-failure) || status=1
(cd "$top/build/asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -L unit -j "$jobs" --output-on-failure) || status=1
# The main page in a headless chromium; no display needed.
(cd "$top/build/test" && ctest -L page -j "$jobs" --output-on-failure) || status=1
# One at a time: each test drives a whole desktop session.
(cd "$top/build/test" && ctest -L integration --output-on-failure) || status=1
exit $status
