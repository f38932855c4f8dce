#!/usr/bin/env bash
# Builds the collector and grindle-inspect and runs the whole test suite:
# unit tests, the end-to-end tests on the sandboxed sample host (hung tools
# and dead mounts among them), the inspector's bundle, browser and fuzz
# tests, the package, man page and portable-binary checks and the fleet
# playbook. Makes the packages with scripts/package.sh. Then builds both
# again with AddressSanitizer and UndefinedBehaviorSanitizer
# (build-sanitize/) and runs the unit and end-to-end tests once more there.
# Run as root (the sandbox needs namespaces); installs missing build
# packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2

echo "== The packages, made as the README says"
scripts/package.sh

echo "== The same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DGRINDLE_SANITIZE=ON > /dev/null
cmake --build build-sanitize
# Packages and the fleet are about the shipped binary, which is built
# without sanitizers; the fuzz targets are sanitized builds of their own,
# made in build/ only, and the browser test is about the page, not the
# program: they ran above.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j2 -LE '^(packaging|fleet|fuzz)$' \
        -E '^inspect\.(fuzz|browser)_test$'
