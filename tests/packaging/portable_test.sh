#!/usr/bin/env bash
# The shipped collector needs no C++ runtime on the host: libstdc++ is
# linked in, the only shared libraries are libc, its loader and libgcc_s,
# and the symbol versions it asks of them are at most those the README's
# "Required symbol versions:" line promises. Finally it runs in a sandbox
# whose libstdc++ has been made unloadable.
source "$(dirname "$0")/../e2e/lib.sh"

readme=$E2E_REPO/README.md
needed=$(readelf -d "$GRINDLE" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
versions=$(objdump -T "$GRINDLE" | grep -oE '\((GLIBC|GCC)_[0-9.]+\)' | tr -d '()' | sort -uV)

check "the binary is a dynamically linked ELF executable" \
  grep -q 'ELF 64-bit.*dynamically linked' <(file -L "$GRINDLE")
check "libc is shared" grep -qx 'libc.so.6' <<< "$needed"
for lib in $needed; do
  case $lib in
    libc.so.6 | libgcc_s.so.1 | ld-linux-*.so.*) pass ;;
    *) fail "unexpected shared library $lib" ;;
  esac
done
check "no libstdc++ symbol version is asked for" bash -c "! objdump -T '$GRINDLE' | grep -q GLIBCXX_"

# highest PREFIX VERSIONS: the highest PREFIX_x.y.z among VERSIONS.
highest() {
  grep -E "^$1_" <<< "$2" | sort -V | tail -1
}
promised=$(grep '^Required symbol versions:' "$readme" | grep -oE '(GLIBC|GCC)_[0-9.]+')
check "the README states the required symbol versions" test -n "$promised"
for prefix in GLIBC GCC; do
  have=$(highest "$prefix" "$versions")
  limit=$(highest "$prefix" "$promised")
  if [[ -z $have ]]; then
    pass
  elif [[ -n $limit && $(printf '%s\n%s\n' "$have" "$limit" | sort -V | tail -1) == "$limit" ]]; then
    pass
  else
    fail "the binary needs $have, the README promises at most ${limit:-nothing}"
  fi
done

# A run on a host whose libstdc++ cannot be loaded: the prompt appears and
# the run stops at the end of input, as on any host.
state=$(new_state nolibstdcxx)
sandbox "$state" -- bash -c '
  for lib in /usr/lib/x86_64-linux-gnu/libstdc++.so.6*; do
    [[ -f $lib && ! -L $lib ]] && mount --bind /dev/null "$lib"
  done
  "$0"' "$GRINDLE"
check "runs without a loadable libstdc++ (exit status $(cat "$state/exit-status"))" \
  test "$(cat "$state/exit-status")" = 0
check "prints the prompt without libstdc++" grep -q 'Continue without password' "$state/stdout"
if ! grep -q 'Continue without password' "$state/stdout"; then cat "$state/stderr" >&2; fi

finish
