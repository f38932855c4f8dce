#!/usr/bin/env bash
# Builds the collector and runs the whole test suite: unit tests and the
# end-to-end tests on the sandboxed sample host. Run as root (the sandbox
# needs namespaces); installs missing build packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build
ctest --test-dir build --output-on-failure -j2
