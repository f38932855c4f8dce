#!/usr/bin/env bash
# Builds the collector and runs it, with a password, on the sandboxed sample
# host (private namespaces, fake service tools, nothing of this machine is
# touched), then shows what the bundle holds. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build > /dev/null
state=$(mktemp -d /var/tmp/grindle-demo.XXXXXX)
echo "== Running: Grindleprobe <password> on the sandboxed sample host"
tests/sandbox/run --state "$state" -- build/Grindleprobe 'demo-admin-password'
echo
echo "== The bundle /tmp/QuorbelinDiag.tgz holds:"
tar -tzvf "$state/bundle.tgz"
mkdir -p "$state/unpacked"
tar -C "$state/unpacked" -xzf "$state/bundle.tgz"
for report in daemonControl.txt network.txt; do
  if [[ -f $state/unpacked/QuorbelinDiagnostic/$report ]]; then
    echo
    echo "== $report"
    cat "$state/unpacked/QuorbelinDiagnostic/$report"
  fi
done
echo
echo "(unpacked reports: $state/unpacked/QuorbelinDiagnostic)"
