#!/usr/bin/env bash
# Benchmark of the socket section (run as root): in private network and pid
# namespaces, 5,000 sockets held by 300 processes; prints the section's wall
# time against `ss -tuanp` and against the per-row walk, measured in one run.
#   bench/sockets.sh [SOCKETS [PROCESSES [ROUNDS]]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build "$build" --target grindle_core > /dev/null
c++ -std=c++17 -O2 -Wall -Wextra -I diagnostics bench/sockets_bench.cc "$build/libgrindle_core.a" \
  -o "$build/sockets_bench"
exec unshare --net --pid --fork --mount-proc \
  bash -c 'ip link set lo up && exec "$0" "$@"' "$PWD/$build/sockets_bench" "$@"
