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
#
# A missing package, a failed configure or a first build that does not
# compile stops the script at once: nothing can be tested. Failing tests, a
# failed package step or a sanitizer build that does not compile do not:
# the script goes on to the end, so that one run shows every problem, then
# lists them all and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build

problems=()
# failed_tests DIR: the tests that failed in DIR's last ctest run, one a line.
failed_tests() {
  sed -E 's/^[0-9]+:/  /' "$1/Testing/Temporary/LastTestsFailed.log" 2>/dev/null || true
}

echo "== The tests"
if ! ctest --test-dir build --output-on-failure -j2; then
  problems+=("tests failed in build/:"$'\n'"$(failed_tests build)")
fi

echo "== The packages, made as the README says"
if ! scripts/package.sh; then
  problems+=("scripts/package.sh failed (its output is above)")
fi

echo "== The same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
if cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
         -DGRINDLE_SANITIZE=ON > /dev/null && cmake --build build-sanitize; then
  # Packages and the fleet are about the shipped binary, which is built
  # without sanitizers; the fuzz targets are sanitized builds of their own,
  # made in build/ only, and the browser test is about the page, not the
  # program: they ran above.
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
       ctest --test-dir build-sanitize --output-on-failure -j2 -LE '^(packaging|fleet|fuzz)$' \
             -E '^inspect\.(fuzz|browser)_test$'; then
    problems+=("tests failed in build-sanitize/ (AddressSanitizer, UndefinedBehaviorSanitizer):"$'\n'"$(failed_tests build-sanitize)")
  fi
else
  problems+=("the sanitizer build (build-sanitize/) did not configure or compile: its tests did not run")
fi

if [[ ${#problems[@]} -gt 0 ]]; then
  echo "== FAILED"
  printf '%s\n' "${problems[@]}"
  exit 1
fi
echo "== All passed"
