#!/usr/bin/env bash
# The shipped collector is one static executable: no program interpreter,
# no shared library, no symbol version asked of any C library, and a
# kernel floor no higher than the README's "Required kernel:" line. It
# makes a complete bundle in a root that holds no shared library at all
# (only the collector, a static busybox, the sample host and the fakes),
# with every system call newer than Linux 3.10 failing as it would there
# (tests/tools/old_kernel.cc): the same reports as a run on the full sample
# host.
source "$(dirname "$0")/../e2e/lib.sh"
BUILD=$(readlink -f "$2")
old_kernel=$BUILD/old_kernel
c++ -O1 -o "$old_kernel" "$E2E_REPO/tests/tools/old_kernel.cc" || exit 1

readme=$E2E_REPO/README.md
described=$(file -L "$GRINDLE")
check "file calls it statically linked ($described)" grep -q 'ELF 64-bit.*statically linked' <<< "$described"
check "no program interpreter" bash -c "! readelf -lW '$GRINDLE' | grep -q INTERP"
check "no shared library needed" bash -c "! readelf -dW '$GRINDLE' 2>/dev/null | grep -q NEEDED"
check "no symbol version asked for" \
  bash -c "! objdump -T '$GRINDLE' 2>/dev/null | grep -qE '(GLIBC|GCC|GLIBCXX)_[0-9]'"
check "the README promises no symbol version" grep -qx 'Required symbol versions: none' "$readme"

# The kernel the C library was built for (the ELF ABI note) is at most the
# one the README names.
floor=$(grep -oP 'for GNU/Linux \K[0-9.]+' <<< "$described")
promised=$(grep -oP '^Required kernel: \K[0-9.]+' "$readme")
check "the README names the oldest kernel" test -n "$promised"
check "built for kernel ${floor:-?}, at most the README's ${promised:-?}" \
  test -n "$floor" -a "$(printf '%s\n%s\n' "$floor" "$promised" | sort -V | tail -1)" = "$promised"

# One run on the full sample host for reference, one in the bare root as if
# on Linux 3.10; both with the password, at the same time.
password='static-root-Pw'
ref=$(new_state reference)
sandbox "$ref" -- "$GRINDLE" "$password" &
bare=$(new_state bare)
sandbox "$bare" -- bash -c '
  set -e
  root=/tmp/static-root
  "$1/make_root.sh" "$0" "$root"
  # Every executable in the root is static, and nothing is a shared library.
  find "$root" -path "$root/proc" -prune -o -path "$root/dev" -prune -o \
       -path "$root/var" -prune -o \( -name "*.so" -o -name "*.so.*" -o -name "ld-linux*" \) -print \
    > /var/sandbox/libraries
  for program in $(find "$root" -path "$root/proc" -prune -o -path "$root/dev" -prune -o \
                        -type f -perm /111 -print); do
    if readelf -lW "$program" 2>/dev/null | grep -q INTERP; then echo "$program"; fi
  done > /var/sandbox/dynamic-programs
  "$3" grep "^Seccomp:" /proc/self/status > /var/sandbox/seccomp
  status=0
  env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin SANDBOX=/var/sandbox \
    "$3" chroot "$root" /usr/sbin/Grindleprobe "$2" > /var/sandbox/bare-stdout 2>&1 || status=$?
  cp "$root/tmp/QuorbelinDiag.tgz" /var/sandbox/bare-bundle.tgz || true
  exit "$status"' "$GRINDLE" "$E2E_REPO/tests/packaging/static_root" "$password" "$old_kernel"
wait

check "the bare root holds no shared library ($(tr '\n' ' ' < "$bare/libraries"))" \
  test -f "$bare/libraries" -a ! -s "$bare/libraries"
check "every program in the bare root is static ($(tr '\n' ' ' < "$bare/dynamic-programs"))" \
  test -f "$bare/dynamic-programs" -a ! -s "$bare/dynamic-programs"
check "the bare-root run has newer system calls filtered" grep -qP '^Seccomp:\t2$' "$bare/seccomp"
check "the bare-root run ends with status 0 (was $(cat "$bare/exit-status"))" \
  test "$(cat "$bare/exit-status")" = 0
check "the reference run ends with status 0" test "$(cat "$ref/exit-status")" = 0
members() {
  tar -tzf "$1" 2>/dev/null | sort
}
expected=$(members "$ref/bundle.tgz")
check "the reference bundle holds the password run's reports" \
  grep -qx 'QuorbelinDiagnostic/daemonControl.txt' <<< "$expected"
if diff -u <(echo "$expected") <(members "$bare/bare-bundle.tgz") > "$E2E_WORK/members.diff"; then
  pass
else
  fail "the bare root's bundle holds other files than the reference's"
  head -40 "$E2E_WORK/members.diff" >&2
fi

# What only works when the built-in services, the fakes and busybox's tar
# did their part.
mv "$bare/bare-bundle.tgz" "$bare/bundle.tgz"
dir=$(unpack "$bare")
refdir=$(unpack "$ref")
for report in daemonControl.txt systemctl.log journalctl.log license/server.lic; do
  check "$report is the reference's" \
    cmp -s <(normalize "$refdir/$report") <(normalize "$dir/$report")
done
check "owners known to /etc/passwd show by name" grep -qE ' daemon +daemon .* owned\.lmd$' "$dir/daemon.txt"
check "owners without an entry show as numbers" grep -qE ' 4242 +4242 .* ghost\.txt$' "$dir/daemon.txt"
check "the farewell is printed" grep -q 'Please send /tmp/QuorbelinDiag.tgz' "$bare/bare-stdout"
if [[ $E2E_FAILED -gt 0 ]]; then cat "$bare/bare-stdout" "$bare/stderr" >&2; fi

finish
