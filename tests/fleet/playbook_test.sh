#!/usr/bin/env bash
# The fleet playbook on hosts that are sandboxes on this machine (the
# grindle_sandbox connection; the collector never runs outside them).
#
# Run 1, with the password from an Ansible Vault file and -vvvv output: three
# hosts give exactly three bundles named after their inventory names, each
# from a run with the password (the fake control tool saw it); a fourth host
# whose collector fails is reported and gets no bundle; a fifth, whose
# stand-in collector makes a bundle and exits with 3 (some reports
# incomplete), gets its bundle fetched and a warning; the collector gets the
# password on its standard input, after --password-stdin; the planted
# password appears nowhere in Ansible's output or log; bundle and copied
# collector are gone from every host.
# Run 2, without a password, the collector installed from the DEB package:
# the prompt is answered, the bundle holds no daemonControl.txt.
source "$(dirname "$0")/lib.sh"
planted='Fleet-Pl4nted-S3cret_7c1e'

# inventory FILE HOST...: sandbox hosts, each with its own state directory.
inventory() {
  local file=$1 host
  shift
  {
    echo "[quorbelin_servers]"
    for host in "$@"; do echo "$host grindle_sandbox_state_dir=$work/state/$host"; done
    echo "[quorbelin_servers:vars]"
    echo "ansible_connection=grindle_sandbox"
    echo "ansible_become=false"
    echo "ansible_python_interpreter=/usr/bin/python3"
    echo "grindle_binary=$GRINDLE"
  } > "$file"
}

# ---- run 1: with the password, four hosts, one of which fails ----
good=(lic-1.eu.example lic-2.us.example lic-3)
inventory "$work/inv1.ini" "${good[@]}" broken-host
sed -i 's|^broken-host .*|& grindle_binary=/bin/false|' "$work/inv1.ini"
# The stand-in notes its arguments and standard input, makes a bundle of one
# report and says some reports are incomplete.
cat > "$work/partial-collector" <<'EOF'
#!/bin/bash
printf '%s\n' "$@" > /var/sandbox/partial-args
cat > /var/sandbox/partial-stdin
mkdir -p /tmp/QuorbelinDiagnostic
echo "some reports" > /tmp/QuorbelinDiagnostic/partial.txt
tar -C /tmp -czf /tmp/QuorbelinDiag.tgz QuorbelinDiagnostic
rm -rf /tmp/QuorbelinDiagnostic
echo "Some reports are incomplete: see the bundle."
exit 3
EOF
echo "partial-host grindle_sandbox_state_dir=$work/state/partial-host grindle_binary=$work/partial-collector" \
  > "$work/partial-line"
sed -i "/^broken-host /r $work/partial-line" "$work/inv1.ini"
printf 'grindle_admin_password: "%s"\n' "$planted" > "$work/secrets.yml"
echo 'vault-pass-for-the-test' > "$work/vault-pass"
ansible-vault encrypt --vault-password-file "$work/vault-pass" "$work/secrets.yml" > /dev/null 2>&1
check "the secrets file is encrypted" bash -c "! grep -qF '$planted' '$work/secrets.yml'"

# ---- run 2 needs the DEB package ----
cpack --config "$BUILD/CPackConfig.cmake" -G DEB -B "$work/pk" > "$work/cpack.log" 2>&1
deb=$(ls "$work"/pk/grindleprobe_*.deb 2>/dev/null | head -1)
check "the DEB package for run 2 is built" test -n "$deb"
inventory "$work/inv2.ini" from-package

(cd "$FLEET" && ANSIBLE_LOG_PATH=$work/run1.log ansible-playbook -vvvv -i "$work/inv1.ini" collect.yml \
   --vault-password-file "$work/vault-pass" -e @"$work/secrets.yml" \
   -e grindle_bundles_dir="$work/bundles1" -e grindle_inspect="$BUILD/inspect/grindle-inspect" \
   > "$work/run1.out" 2>&1; echo $? > "$work/run1.status") &
(cd "$FLEET" && ANSIBLE_LOG_PATH=$work/run2.log ansible-playbook -v -i "$work/inv2.ini" collect.yml \
   -e grindle_package="$deb" -e grindle_bundles_dir="$work/bundles2" \
   > "$work/run2.out" 2>&1; echo $? > "$work/run2.status") &
wait

# The sandboxes end once ansible-playbook has gone; wait for their last word.
for host in "${good[@]}" broken-host partial-host from-package; do
  for _ in $(seq 50); do [[ -f $work/state/$host/exit-status ]] && break; sleep 0.2; done
done

# Run 1.
check "run 1 ends with the failed host's status 2 (was $(cat "$work/run1.status"))" \
  test "$(cat "$work/run1.status")" = 2
expected=$(printf '%s.tgz\n' "${good[@]}" partial-host | sort)
check "the good hosts and the partial one give exactly their bundles" \
  test "$(ls "$work/bundles1" | grep -v -e '^fleet.html$' -e '^fleet-status.json$' | sort)" = "$expected"
check "the fleet page is made beside the bundles" test -s "$work/bundles1/fleet.html"
check "the record of each host is made beside the bundles" \
  test "$(grep -c '"host": ' "$work/bundles1/fleet-status.json")" = 5
for host in "${good[@]}" partial-host; do
  check "the fleet page has $host's bundle" grep -qF "$host.tgz" "$work/bundles1/fleet.html"
done
check "the fleet summary is shown" grep -q 'Fleet page: .*/bundles1/fleet.html' "$work/run1.out"
check "the summary names each host's state" \
  grep -qE '(CRITICAL|WARNING|OK|critical|warning|ok)' <(sed -n '/Show the fleet summary/,$p' "$work/run1.out")
for host in "${good[@]}"; do
  bundle=$work/bundles1/$host.tgz
  check "$host: bundle holds the password run's report" \
    grep -qx 'QuorbelinDiagnostic/daemonControl.txt' <(tar -tzf "$bundle" 2>/dev/null)
  check "$host: the control tool got the password" grep -qxF -- "$planted" "$work/state/$host/calls.log"
  check "$host: bundle removed from the host" bash -c "! grep -q QuorbelinDiag '$work/state/$host/tmp-listing'"
  check "$host: copied collector removed from the host" bash -c "! grep -q grindleprobe '$work/state/$host/tmp-listing'"
  check "$host: the sandbox has ended" test -f "$work/state/$host/exit-status"
done
# (/bin/false may end before the password is written to it: then the
# status is that of the broken pipe, 32.)
check "the failing host is reported" grep -qE 'broken-host.*Grindleprobe failed with exit status (1|32)' \
  <(tr -d '\n' < "$work/run1.out" | sed 's/TASK \[/\n/g')
check "the failing host's copy is removed" bash -c "! grep -q grindleprobe '$work/state/broken-host/tmp-listing'"
check "the play recap counts one failed host" grep -qE '^broken-host +: .*failed=1' "$work/run1.out"
check "the partial host's bundle is fetched" \
  grep -qx 'QuorbelinDiagnostic/partial.txt' <(tar -tzf "$work/bundles1/partial-host.tgz" 2>/dev/null)
check "the partial host is warned about" grep -q 'partial-host.*WARNING: .*incomplete (Grindleprobe exit status 3)' \
  <(tr -d '\n' < "$work/run1.out" | sed 's/TASK \[/\n/g')
check "the play recap counts the warning as ignored, not failed" \
  grep -qE '^partial-host +: .*failed=0 .*ignored=1' "$work/run1.out"
check "the partial host's bundle and copy are removed" \
  bash -c "! grep -qi -e grindleprobe -e QuorbelinDiag '$work/state/partial-host/tmp-listing'"
check "the collector is called with --password-stdin only" \
  test "$(cat "$work/state/partial-host/partial-args")" = --password-stdin
check "the password arrives on standard input, as one line" \
  cmp -s <(printf '%s\n' "$planted") "$work/state/partial-host/partial-stdin"
check "the run with the password went through Ansible at all" grep -q 'Run the collector' "$work/run1.out"
for file in run1.out run1.log; do
  check "the password is not in $file" bash -c "! grep -qF -- '$planted' '$work/$file'"
done

# Run 2.
check "run 2 succeeds (status $(cat "$work/run2.status"))" test "$(cat "$work/run2.status")" = 0
check "run 2 gives its one bundle" test "$(ls "$work/bundles2" | grep -v -e '^fleet.html$' -e '^fleet-status.json$')" = from-package.tgz
members=$(tar -tzf "$work/bundles2/from-package.tgz" 2>/dev/null)
check "run 2's bundle holds the reports" grep -qx 'QuorbelinDiagnostic/systemctl.log' <<< "$members"
check "run 2 ran without the password" bash -c "! grep -q daemonControl <<< '$members'"
check "run 2 touched no daemon" bash -c "! grep -q quorControl '$work/state/from-package/calls.log' 2>/dev/null"

if [[ $E2E_FAILED -gt 0 ]]; then
  for file in run1.out run2.out; do echo "== $file" >&2; tail -40 "$work/$file" >&2; done
fi
finish
