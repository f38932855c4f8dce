#!/usr/bin/env bash
# The fleet playbook with grindle_obfuscate: true, on sandbox hosts whose
# collector is a stand-in that notes its arguments, looks at the key file
# it is given (mode, owner, size, bytes) and writes an obfuscation map of
# its own into /var/lib/grindleprobe, as the collector does.
#
# Run 1, the key from an Ansible Vault file and -vvvv output: every host
# gets the same 32 key bytes in a root file of mode 0600, passed with
# --obfuscate --obfuscate-key (and the --obfuscate-word list); each host's
# map lands in maps/<host>/obfuscation.map (0600, in 0700 directories),
# none beside the bundles; a host whose collector fails gets no map; the
# key (as given, and its raw bytes) appears nowhere in Ansible's output or
# log; the key file is gone from every host.
# Runs 2 to 4: a key that is not 32 bytes, no key at all and a map
# directory inside the bundle directory are refused before any host is
# touched, and the refusal does not show the key.
source "$(dirname "$0")/lib.sh"
# 32 printable bytes, so that the raw key can be looked for in text too.
raw_key='Fleet-0bfusc4tion-K3y-canary-32B'
key=$(printf '%s' "$raw_key" | base64 -w0)
key_sha=$(printf '%s' "$raw_key" | sha256sum | cut -d' ' -f1)

# The stand-in: notes what it got, writes a map that names its host (a
# random token per host, also noted) and makes a bundle of one report;
# its failing copy (FAIL=yes) makes nothing and exits 1.
cat > "$work/obfuscating-collector" <<'EOF'
#!/bin/bash
FAIL=no
printf '%s\n' "$@" > /var/sandbox/args
cat > /var/sandbox/stdin
key=
for ((i = 1; i <= $#; i++)); do
  [[ ${!i} == --obfuscate-key ]] && { j=$((i + 1)); key=${!j}; }
done
stat -c '%a %U %s' "$key" > /var/sandbox/key-stat
sha256sum < "$key" | cut -d' ' -f1 > /var/sandbox/key-sha256
[[ $FAIL == yes ]] && { echo "the stand-in fails"; exit 1; }
token=$(head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n')
echo "$token" > /var/sandbox/map-token
mkdir -p /var/lib/grindleprobe
(umask 077 && printf 'host-%s\tlic-host\n' "$token" > /var/lib/grindleprobe/obfuscation.map)
mkdir -p /tmp/QuorbelinDiagnostic
echo "host-$token" > /tmp/QuorbelinDiagnostic/network.txt
tar -C /tmp -czf /tmp/QuorbelinDiag.tgz QuorbelinDiagnostic
rm -rf /tmp/QuorbelinDiagnostic
exit 0
EOF
chmod 0755 "$work/obfuscating-collector"
sed 's/^FAIL=no$/FAIL=yes/' "$work/obfuscating-collector" > "$work/obfuscating-collector-fail"
chmod 0755 "$work/obfuscating-collector-fail"

good=(obf-1 obf-2 obf-3)
{
  echo "[quorbelin_servers]"
  for host in "${good[@]}"; do echo "$host grindle_sandbox_state_dir=$work/state/$host"; done
  echo "obf-broken grindle_sandbox_state_dir=$work/state/obf-broken grindle_binary=$work/obfuscating-collector-fail"
  # And the real collector (its quick test build), end to end.
  echo "obf-real grindle_sandbox_state_dir=$work/state/obf-real grindle_binary=$BUILD/Grindleprobe_quick"
  echo "[quorbelin_servers:vars]"
  echo "ansible_connection=grindle_sandbox"
  echo "ansible_become=false"
  echo "ansible_python_interpreter=/usr/bin/python3"
  echo "grindle_binary=$work/obfuscating-collector"
} > "$work/inv.ini"
printf 'grindle_obfuscation_key: "%s"\n' "$key" > "$work/secrets.yml"
echo 'vault-pass-for-the-test' > "$work/vault-pass"
ansible-vault encrypt --vault-password-file "$work/vault-pass" "$work/secrets.yml" > /dev/null 2>&1
check "the secrets file is encrypted" bash -c "! grep -qF '$key' '$work/secrets.yml'"

# play NAME [ansible-playbook arguments]: runs the playbook on the inventory
# above with the obfuscation on; output and status in $work/NAME.{out,status}.
play() {
  local name=$1
  shift
  (cd "$FLEET" && ANSIBLE_LOG_PATH=$work/$name.log ansible-playbook -vvvv -i "$work/inv.ini" collect.yml \
     -e grindle_obfuscate=true -e grindle_inspect="$BUILD/inspect/grindle-inspect" "$@" \
     > "$work/$name.out" 2>&1)
  echo $? > "$work/$name.status"
}

# ---- run 1: the shared key from the vault ----
play run1 --vault-password-file "$work/vault-pass" -e @"$work/secrets.yml" \
  -e grindle_bundles_dir="$work/bundles" -e grindle_maps_dir="$work/maps" \
  -e '{"grindle_obfuscate_words": ["Acme Bank", "Projekt-Zeus"]}'
for host in "${good[@]}" obf-broken obf-real; do
  for _ in $(seq 50); do [[ -f $work/state/$host/exit-status ]] && break; sleep 0.2; done
done

check "run 1 ends with the failed host's status 2 (was $(cat "$work/run1.status"))" test "$(cat "$work/run1.status")" = 2
for host in "${good[@]}" obf-broken; do
  state=$work/state/$host
  args=$(cat "$state/args" 2>/dev/null)
  check "$host: the collector runs with --obfuscate, the key file and the words ($(tr '\n' ' ' <<< "$args"))" \
    /usr/bin/python3 -c '
import sys
a = sys.argv[1].split("\n")
ok = (len(a) == 7 and a[0] == "--obfuscate" and a[1] == "--obfuscate-key" and a[2].endswith("/obfuscation.key")
      and a[3:] == ["--obfuscate-word", "Acme Bank", "--obfuscate-word", "Projekt-Zeus"])
sys.exit(0 if ok else 1)' "$args"
  check "$host: the key file is root's, mode 0600, 32 bytes ($(cat "$state/key-stat" 2>/dev/null))" \
    test "$(cat "$state/key-stat" 2>/dev/null)" = "600 root 32"
  check "$host: the key file holds the shared key's raw bytes" test "$(cat "$state/key-sha256" 2>/dev/null)" = "$key_sha"
  check "$host: the collector's private directory (and the key in it) is gone" \
    bash -c "! grep -q grindleprobe '$state/tmp-listing'"
done
check "the maps directory is its owner's only" test "$(stat -c %a "$work/maps")" = 700
for host in "${good[@]}"; do
  map=$work/maps/$host/obfuscation.map
  check "$host: its bundle is fetched" test -s "$work/bundles/$host.tgz"
  check "$host: its own map lands in maps/$host/" grep -qF "host-$(cat "$work/state/$host/map-token" 2>/dev/null)" "$map"
  check "$host: the map is mode 0600 in a 0700 directory" \
    test "$(stat -c %a "$map" 2>/dev/null) $(stat -c %a "$work/maps/$host")" = "600 700"
done
real=$work/bundles/obf-real.tgz
check "obf-real: the real collector's bundle says it is obfuscated" bash -c "
  tar -xzOf '$real' QuorbelinDiagnostic/manifest.json | /usr/bin/python3 -c '
import json, sys; sys.exit(json.load(sys.stdin)[\"options\"][\"obfuscated\"] is not True)'"
check "obf-real: its map of real tokens lands in maps/obf-real/" \
  test "$(stat -c %a "$work/maps/obf-real/obfuscation.map" 2>/dev/null)" = 600 -a -s "$work/maps/obf-real/obfuscation.map"
check "the failing host gets no map" test ! -e "$work/maps/obf-broken/obfuscation.map"
check "no map is among the bundles" \
  test -z "$(find "$work/bundles" -name '*.map' -o -name 'maps' 2>/dev/null)"
check "the bundles directory holds the bundles, the record and the page only" \
  test "$(ls "$work/bundles" | tr '\n' ' ')" = "fleet-status.json fleet.html obf-1.tgz obf-2.tgz obf-3.tgz obf-real.tgz "
check "the key went through Ansible at all" grep -q 'Put the obfuscation key on the host' "$work/run1.out"
for file in run1.out run1.log; do
  for shown in "$key" "$raw_key" "$(printf '%s' "$raw_key" | od -An -tx1 | tr -d ' \n')"; do
    check "the key ($shown) is not in $file" bash -c "! grep -qF -- '$shown' '$work/$file'"
  done
done

# ---- runs 2 to 4: refused before any host is touched ----
# (From files: ansible-playbook -vvvv shows the extra variables of its
# command line, which is why the README says to keep the key in a vault.)
bad_key=$(printf 'Thirty-one bytes of a bad key!!' | base64 -w0)
printf 'grindle_obfuscation_key: "%s"\n' "$bad_key" > "$work/bad-key.yml"
printf 'grindle_obfuscation_key: "%s"\n' "$key" > "$work/plain-key.yml"
play run2 -e @"$work/bad-key.yml" -e grindle_bundles_dir="$work/b2" -e grindle_maps_dir="$work/m2" \
  -e grindle_sandbox_state_dir="$work/state2"
play run3 -e grindle_bundles_dir="$work/b3" -e grindle_maps_dir="$work/m3" -e grindle_sandbox_state_dir="$work/state3"
play run4 -e @"$work/plain-key.yml" -e grindle_bundles_dir="$work/b4" -e grindle_maps_dir="$work/b4/maps" \
  -e grindle_sandbox_state_dir="$work/state4"
for run in run2 run3; do
  check "$run: a bad or missing key is refused" grep -q 'grindle_obfuscate needs grindle_obfuscation_key' "$work/$run.out"
  check "$run: the play fails" test "$(cat "$work/$run.status")" != 0
done
check "run 2: the bad key is not shown" bash -c "! grep -qF -- '$bad_key' '$work/run2.out' '$work/run2.log'"
check "run 4: a map directory inside the bundles is refused" grep -q 'must be apart' "$work/run4.out"
check "run 4: the play fails" test "$(cat "$work/run4.status")" != 0
for run in 2 3 4; do
  check "run $run: no host was touched" test ! -e "$work/state$run"
  check "run $run: no map directory was made" test ! -e "$work/m$run" -a ! -e "$work/b4/maps"
done

if [[ $E2E_FAILED -gt 0 ]]; then
  for file in run1.out run2.out run4.out; do echo "== $file" >&2; tail -40 "$work/$file" >&2; done
fi
finish
