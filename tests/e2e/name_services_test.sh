#!/usr/bin/env bash
# Owner, group and host lookups never load a name-service plug-in, even
# when nsswitch.conf puts sss, ldap, systemd and myhostname first. Each of
# those plug-ins is a trap on the sample host: a library that notes which
# program loaded it. An ordinary lookup (getent) shows the traps work; a
# run of the collector with the password loads none and opens none
# (strace), its listings still name the owners /etc/passwd knows and show
# the others as numbers.
source "$(dirname "$0")/lib.sh"

trap_source=$E2E_WORK/trap.cc
cat > "$trap_source" <<'EOF'
#include <fcntl.h>
#include <unistd.h>
// Runs when the library is loaded: appends the loading program's name.
__attribute__((constructor)) static void noteLoad() {
  char name[64] = {};
  int comm = open("/proc/self/comm", O_RDONLY);
  ssize_t got = comm >= 0 ? read(comm, name, sizeof name - 1) : 0;
  int log = open("/var/sandbox/plugins-loaded", O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (log >= 0 && got > 0) write(log, name, got);
}
EOF
g++ -shared -fPIC -o "$E2E_WORK/trap.so" "$trap_source"
check "the trap plug-in builds" test -f "$E2E_WORK/trap.so"

state=$(new_state run)
sandbox "$state" --expose "$E2E_WORK" -- bash -c '
  trap=$1
  cat > /etc/nsswitch.conf <<EOF
passwd: sss ldap systemd files
group: sss ldap systemd files
hosts: myhostname sss ldap files dns
services: sss ldap files
protocols: sss ldap files
networks: sss ldap files
EOF
  libdir=/usr/lib/$(uname -m)-linux-gnu
  for service in sss ldap systemd myhostname; do
    install -m 0755 "$trap" "$libdir/libnss_$service.so.2"
  done
  getent passwd 4242 > /dev/null
  mv /var/sandbox/plugins-loaded /var/sandbox/getent-loaded
  # (LeakSanitizer, in a sanitizer build, cannot work under ptrace.)
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    strace -o /var/sandbox/opens -e trace=open,openat "$0" "pw-name-services"
' "$GRINDLE" "$E2E_WORK/trap.so"

check "the run completes (status $(cat "$state/exit-status"))" test "$(cat "$state/exit-status")" = 0
check "the traps catch an ordinary lookup" grep -q getent "$state/getent-loaded"
check "the collector loads no plug-in" \
  bash -c "! grep -q Grindleprobe '$state/plugins-loaded' 2>/dev/null"
check "strace saw the collector's opens" grep -q 'QuorbelinDiagnostic' "$state/opens"
check "the collector opens no plug-in" bash -c "! grep libnss_ '$state/opens'"
dir=$(unpack "$state")
check "owners in /etc/passwd show by name" grep -qE ' daemon +daemon .* owned\.lmd$' "$dir/daemon.txt"
check "other owners show as numbers" grep -qE ' 4242 +4242 .* ghost\.txt$' "$dir/daemon.txt"

finish
