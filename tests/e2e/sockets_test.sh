#!/usr/bin/env bash
# End to end: known sockets open in the sandbox's own network namespace
# (listeners, an established pair over loopback, UDP, IPv6 on ::1, a socket
# shared by a parent and its child, one that no process holds, a process
# whose name cannot be read), and the socket section of network.txt
# checked row by row, run as root and unprivileged. The owner snapshot is
# also compared with the per-row walk on the sandbox's live /proc.
source "$(dirname "$0")/lib.sh"
BUILD=$(readlink -f "$2")

c++ -O1 -o "$BUILD/socket_holder" "$E2E_REPO/tests/tools/socket_holder.cc" || exit 1
state=$(new_state sockets)
printf 'y\n' > "$state/yes"

cat > "$state/inner.sh" <<EOF
set -u
cd /var/sandbox
mkfifo /tmp/hold
# The holders run until the write end of /tmp/hold closes.
"$BUILD/socket_holder" tcp4-any:5500 tcp4-pair:5501 udp4:5502 tcp6-listen:5503 udp6:5504 \\
  fork:sharechild:5510 tcp4-timewait:5506 < /tmp/hold > pids.main 3>&- &
exec 3> /tmp/hold
"$BUILD/socket_holder" tcp4-listen:5505 unix:/tmp/noname.sock < /tmp/hold > pids.noname 3>&- &
while [[ \$(cat pids.main pids.noname 2>/dev/null | wc -l) -lt 3 ]]; do sleep 0.1; done
# The name file of the second holder cannot be opened any more.
mount --bind /tmp/noname.sock /proc/\$(cat pids.noname)/comm

"$GRINDLE" < yes > root.out 2>&1 3>&-
cp /tmp/QuorbelinDiag.tgz root.tgz && rm -f /tmp/QuorbelinDiag.tgz

# Unprivileged: every other process's descriptors are out of reach.
# (listed by the shell itself: no process of its own may join the list)
pids=(/proc/[0-9]*)
printf "%s\\n" "\${pids[@]#/proc/}" > pids.before
setpriv --reuid=65534 --regid=65534 --clear-groups "$GRINDLE" < yes > nobody.out 2>&1 3>&-
cp /tmp/QuorbelinDiag.tgz nobody.tgz

"$BUILD/grindle_tests" --gtest_filter='OwnersLive.*' > live.root 2>&1; echo \$? > live.root.rc
setpriv --reuid=65534 --regid=65534 --clear-groups "$BUILD/grindle_tests" \\
  --gtest_filter='OwnersLive.*' > live.nobody 2>&1 3>&-; echo \$? > live.nobody.rc
exec 3>&-
wait
EOF
sandbox "$state" --expose "$BUILD" -- bash /var/sandbox/inner.sh

main=$(sed -n 1p "$state/pids.main")
child=$(sed -n 2p "$state/pids.main")
noname=$(cat "$state/pids.noname")

# The section of a bundle's network.txt.
section() {
  mkdir -p "$state/$1"
  tar -C "$state/$1" -xzf "$state/$1.tgz"
  sed -n '/^netstat:$/,$p' "$state/$1/QuorbelinDiagnostic/network.txt"
}

rows_held() {
  local before=$1
  cat <<ROWS | sed "s/\\\\t/\t/g"
tcp\t0.0.0.0:5500\t\t0.0.0.0:*\t\tLISTEN\t\t${before}$main/socket_holder
tcp\t127.0.0.1:5501\t\t0.0.0.0:*\t\tLISTEN\t\t${before}$main/socket_holder
tcp\t127.0.0.1:5501\t\t127.0.0.1:5601\t\tESTABLISHED\t${before}$main/socket_holder
tcp\t127.0.0.1:5601\t\t127.0.0.1:5501\t\tESTABLISHED\t${before}$main/socket_holder
tcp\t127.0.0.1:5505\t\t0.0.0.0:*\t\tLISTEN\t\t${before}$noname/-
tcp\t127.0.0.1:5606\t\t127.0.0.1:5506\t\tTIME_WAIT\t${before}-
tcp6\t::1:5503\t\t:::*\t\t\tLISTEN\t\t${before}$main/socket_holder
udp\t127.0.0.1:5502\t\t0.0.0.0:*\t\tCLOSE\t\t${before}$main/socket_holder
udp\t127.0.0.1:5510\t\t0.0.0.0:*\t\tCLOSE\t\t${before}$child/sharechild
udp6\t::1:5504\t\t:::*\t\t\tCLOSE\t\t${before}$main/socket_holder
ROWS
}

# The section's frame exactly, its rows as a set (the kernel's own order
# within a table is not fixed), and the tables in their order. A row with
# "continuing..." lines before its owner is joined into one line, with a
# literal \n at each line end.
check_section() {
  local what=$1 section=$2 before=$3 dir=$state/check.$1
  mkdir -p "$dir"
  head -4 "$section" > "$dir/frame"
  tail -3 "$section" > "$dir/separator"
  sed '1,4d' "$section" | head -n -3 |
    awk '{ row = row $0 } /continuing\.\.\.$/ { row = row "\\n"; next } { print row; row = "" }' > "$dir/rows"
  sort "$dir/rows" > "$dir/rows.sorted"
  expect_same "$what: frame" "$(printf 'netstat:\n\nActive Internet connections (only servers)\nProto\tLocal Address\t\tForeign Address\t\tState\t\tPID/Program name')
" "$dir/frame"
  expect_same "$what: separator" $'\n---------------------\n\n' "$dir/separator"
  expect_same "$what: rows" "$(rows "$before" | sort)
" "$dir/rows.sorted"
  check "$what: tables in order" \
    bash -c "cut -f1 '$dir/rows' | uniq | tr '\n' ' ' | grep -qx 'tcp tcp6 udp udp6 '"
}

rows() { rows_held "$1"; }
section root > "$state/root.section"
check_section root "$state/root.section" ""

# Unprivileged, each row starts with one line per process (in /proc order)
# whose descriptors cannot be read: all that ran before the collector. Without
# the holders' descriptors, no row names its owner.
before=""
while read -r p; do
  before+="can't open directory /proc/$p/fd, continuing...\\n"
done < <(sort -n "$state/pids.before")
section nobody > "$state/nobody.section"
rows() {
  local before=$1
  rows_held "$before" | sed -E 's#[0-9]+/(socket_holder|sharechild|-)$#-#'
}
check_section unprivileged "$state/nobody.section" "$before"

for who in root nobody; do
  if grep -qx 0 "$state/live.$who.rc" && grep -q "PASSED.*1 test" "$state/live.$who"; then
    pass
  else
    fail "live /proc as $who: the snapshot differs from the per-row walk"
    cat "$state/live.$who" >&2
  fi
done
finish
