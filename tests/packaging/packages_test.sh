#!/usr/bin/env bash
# Builds the DEB and RPM packages from the build tree, checks what each
# holds and needs (tar and gzip only), and installs the DEB with dpkg on the sandboxed sample
# host: the man page is found, the installed collector runs and makes its
# bundle there, and the package removes cleanly.
source "$(dirname "$0")/../e2e/lib.sh"
BUILD=$(readlink -f "$2")
work=$E2E_WORK

cpack --config "$BUILD/CPackConfig.cmake" -B "$work/pk" > "$work/cpack.log" 2>&1
deb=$(ls "$work"/pk/grindleprobe_*_amd64.deb 2>/dev/null)
rpm=$(ls "$work"/pk/grindleprobe-*.x86_64.rpm 2>/dev/null)
check "one command builds the DEB" test -f "$deb"
check "one command builds the RPM" test -f "$rpm"
[[ -f $deb && -f $rpm ]] || { cat "$work/cpack.log" >&2; finish; exit; }

# Files: path and mode, as each format lists them.
deb_files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, substr($6, 2)}')
rpm_files=$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" 2>/dev/null)
for listing in deb rpm; do
  files=${listing}_files
  check "$listing: the collector is /usr/sbin/Grindleprobe, mode 0755" \
    grep -qx -- '-rwxr-xr-x /usr/sbin/Grindleprobe' <<< "${!files}"
  check "$listing: the man page is /usr/share/man/man8/Grindleprobe.8.gz" \
    grep -qx -- '-rw-r--r-- /usr/share/man/man8/Grindleprobe.8.gz' <<< "${!files}"
  check "$listing: the fleet playbook is in the docs" \
    grep -qx -- '-rw-r--r-- /usr/share/doc/grindleprobe/fleet/collect.yml' <<< "${!files}"
  check "$listing: no file outside /usr/sbin and /usr/share/{man,doc}" \
    bash -c "! grep -vE ' /usr/(sbin/Grindleprobe|share/man/man8/Grindleprobe\.8\.gz|share/doc/grindleprobe(/|$))' <<< \"\$0\"" "${!files}"
done
check "rpm: owns no system directory" \
  bash -c "! rpm -qpl '$rpm' 2>/dev/null | grep -qxE '/usr(/sbin|/share|/share/man|/share/man/man8|/share/doc|/lib/\.build-id.*)?'"
check "the packaged man page is the source's" \
  cmp -s <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/man/man8/Grindleprobe.8.gz | gzip -dc) \
         "$E2E_REPO/man/Grindleprobe.8"
check "the packaged collector is stripped" \
  grep -q ', stripped' <(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/sbin/Grindleprobe | file -)

# Dependencies: tar and gzip for the bundle and nothing else (the collector
# is static), apart from the rpmlib() features rpm adds to every package.
depends=$(dpkg-deb -f "$deb" Depends)
requires=$(rpm -qp --requires "$rpm" 2>/dev/null | grep -v '^rpmlib(' | sort | tr '\n' ' ')
check "deb: depends on tar and gzip only ($depends)" test "$depends" = "tar, gzip"
check "rpm: requires tar and gzip only ($requires)" test "$requires" = "gzip tar "
check "rpm: nothing but rpmlib() features besides" \
  bash -c "rpm -qp --requires '$rpm' 2>/dev/null | grep -vxE 'tar|gzip' | grep -qv '^rpmlib('; test \$? = 1"
# Each rpmlib() feature names the rpm release that brought it: RHEL 7's
# rpm 4.11 must know them all (a zstd payload, for one, it would not).
newest=$(rpm -qp --requires "$rpm" 2>/dev/null | sed -n 's/^rpmlib(.*) <= \([0-9.]*\)-.*/\1/p' | sort -V | tail -1)
check "rpm: installs with RHEL 7's rpm 4.11 (newest rpmlib feature: ${newest:-none})" \
  test "$(printf '%s\n' "${newest:-0}" 4.11 | sort -V | tail -1)" = 4.11
check "both name the same version" \
  test "$(dpkg-deb -f "$deb" Version)-1" = "$(rpm -qp --qf '%{VERSION}-%{RELEASE}' "$rpm" 2>/dev/null)"

# The RPM installs into (and erases from) a scratch root with its own
# database; this machine's rpm knows none of the packages it depends on.
rpmroot=$work/rpmroot
mkdir -p "$rpmroot"
rpm --root "$rpmroot" --nodeps --noscripts -i "$rpm" > "$work/rpm.log" 2>&1
check "rpm installs the collector" test -x "$rpmroot/usr/sbin/Grindleprobe"
check "rpm installs the man page" test -f "$rpmroot/usr/share/man/man8/Grindleprobe.8.gz"
check "rpm knows the package installed" grep -qx 'grindleprobe-.*\.x86_64' <(rpm --root "$rpmroot" -qa 2>/dev/null)
rpm --root "$rpmroot" --nodeps -e grindleprobe >> "$work/rpm.log" 2>&1
check "rpm erases every file it installed" test -z "$(find "$rpmroot/usr" -type f 2>/dev/null)"

# cmake --install, as the README gives it, into a scratch root.
DESTDIR=$work/root cmake --install "$BUILD" --prefix /usr > "$work/install.log" 2>&1
check "cmake --install puts the collector in /usr/sbin" test -x "$work/root/usr/sbin/Grindleprobe"
check "cmake --install puts the man page in /usr/share/man/man8" \
  test -f "$work/root/usr/share/man/man8/Grindleprobe.8.gz"

# The bundle reader's own packages: the program and its man page, with the
# shared libraries it links as dependencies; the collector's packages hold
# none of it.
ideb=$(ls "$work"/pk/grindle-inspect_*_amd64.deb 2>/dev/null)
irpm=$(ls "$work"/pk/grindle-inspect-*.x86_64.rpm 2>/dev/null)
check "grindle-inspect: a DEB and an RPM" test -f "$ideb" -a -f "$irpm"
# (Files only, in path order: the RPM also lists the schema's directory, which
# it owns, and the two formats list in orders of their own.)
for listing in "$(dpkg-deb -c "$ideb" 2>/dev/null | awk '$1 !~ /^d/ {print $1, substr($6, 2)}' | sort -k2)" \
               "$(rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$irpm" 2>/dev/null | grep -v '^d' | sort -k2)"; do
  check "grindle-inspect: /usr/bin/grindle-inspect, its JSON schema and its man page, nothing else" \
    test "$listing" = "-rwxr-xr-x /usr/bin/grindle-inspect
-rw-r--r-- /usr/share/grindle-inspect/grindle-inspect.v1.json
-rw-r--r-- /usr/share/man/man1/grindle-inspect.1.gz"
done
check "grindle-inspect: the DEB depends on libarchive" grep -q 'libarchive13' <<< "$(dpkg-deb -f "$ideb" Depends 2>/dev/null)"
check "grindle-inspect: the RPM requires libarchive" grep -q 'libarchive.so.13' <(rpm -qpR "$irpm" 2>/dev/null)

# Install, look up the man page, run, remove: all on the sandboxed host,
# whose /usr, /etc and /var are throw-away overlays.
state=$(new_state install)
sandbox "$state" -- bash -c '
  set -e
  dpkg -i "$1" > /var/sandbox/dpkg-install.log
  dpkg -s grindleprobe | grep "^Status:"
  man -w Grindleprobe
  MANWIDTH=80 man Grindleprobe 2>&1 | grep -m1 "collect diagnostics"
  echo y | /usr/sbin/Grindleprobe > /var/sandbox/run.log
  cp /tmp/QuorbelinDiag.tgz /var/sandbox/installed-bundle.tgz
  dpkg -r grindleprobe > /var/sandbox/dpkg-remove.log
  ls /usr/sbin/Grindleprobe /usr/share/man/man8/Grindleprobe.8.gz 2>&1 || true
  dpkg -i "$2" > /var/sandbox/dpkg-install-inspect.log
  man -w grindle-inspect
  grindle-inspect /var/sandbox/installed-bundle.tgz > /var/sandbox/inspect.out || true
  dpkg -r grindle-inspect > /var/sandbox/dpkg-remove-inspect.log
' _ "$deb" "$ideb"
out=$state/stdout
check "dpkg installs the package" grep -qx 'Status: install ok installed' "$out"
check "man finds the page" grep -qx '/usr/share/man/man8/Grindleprobe.8.gz' "$out"
check "man renders the page" grep -q 'Grindleprobe - collect diagnostics' "$out"
check "the installed collector makes its bundle" \
  grep -qx 'QuorbelinDiagnostic/systemctl.log' <(tar -tzf "$state/installed-bundle.tgz" 2>/dev/null)
check "the package removes its files" test "$(grep -c 'No such file' "$out")" = 2
check "man finds the reader's page" grep -qx '/usr/share/man/man1/grindle-inspect.1.gz' "$out"
check "the installed reader reads the installed collector's bundle" \
  grep -q "$(uname -n)" "$state/inspect.out"
if [[ $E2E_FAILED -gt 0 ]]; then cat "$out" "$state/stderr" >&2; fi

finish
