#!/usr/bin/env bash
# Builds the collector and runs it, with a password, on the sandboxed sample
# host (private namespaces, fake service tools, nothing of this machine is
# touched), then shows what the bundle holds and what grindle-inspect, the
# support side's reader, finds in it. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build --target Grindleprobe grindle-inspect > /dev/null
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
echo "== grindle-inspect's summary of the bundle (the support engineer's view)"
status=0
build/inspect/grindle-inspect "$state/bundle.tgz" || status=$?
[[ $status -eq 0 ]] || echo "(grindle-inspect ended with exit status $status)"
build/inspect/grindle-inspect --html "$state/fleet.html" "$state/bundle.tgz" > /dev/null || true
echo
echo "(unpacked reports: $state/unpacked/QuorbelinDiagnostic)"
echo "(fleet page: $state/fleet.html)"
