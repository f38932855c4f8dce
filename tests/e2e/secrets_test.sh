#!/usr/bin/env bash
# Secrets the host's own files hold (a configuration's password= line, a
# token in JSON, a database URL with its password, an Authorization header,
# a private key) reach no bundle, plain or obfuscated; the keys and the key's
# armour stay so support sees what was there, and the run says once how
# many it masked.
source "$(dirname "$0")/lib.sh"
QUICK=$(dirname "$GRINDLE")/Grindleprobe_quick

host=$E2E_WORK/host
mkdir -p "$host/etc/quorbelin/logs" "$host/etc/quorbelin/db/data"
cat > "$host/etc/quorbelin/Halvermoorixd.conf" <<'EOF'
ServerName licence-server
AdminPassword = canary-pw-one two
api_token: canary-tok-2
EOF
cat > "$host/etc/quorbelin/db/data/store.conf" <<'EOF'
{"user": "licdb", "password": "canary-pw-3", "pool": {"size": 4}}
<store url="postgres://licdb:canary-pw-4@db:5432/lic" secret='canary-sec-5'/>
-----BEGIN RSA PRIVATE KEY-----
Y2FuYXJ5LWtleS1ib2R5LTYK
Y2FuYXJ5LWtleS1ib2R5LTcK
-----END RSA PRIVATE KEY-----
EOF
cat > "$host/etc/quorbelin/logs/server.log" <<'EOF'
2026-12-07 09:00:04 INFO listening on 27000
2026-12-07 09:00:05 DEBUG request GET /seats?access_key=canary-ak-8&pool=main
2026-12-07 09:00:06 DEBUG header Authorization: Bearer canary-bearer-9
2026-12-07 09:00:07 INFO token checks: 3 passed
EOF

canaries=(canary-pw-one canary-tok-2 canary-pw-3 canary-pw-4 canary-sec-5 Y2FuYXJ5LWtleS1ib2R5
  canary-ak-8 canary-bearer-9)
plain=$(new_state plain) obfuscated=$(new_state obfuscated)
sandbox "$plain" --host "$host" -- "$QUICK" pw-secrets-1 &
sandbox "$obfuscated" --host "$host" -- "$QUICK" --obfuscate pw-secrets-1 &
wait

for state in "$plain" "$obfuscated"; do
  name=$(basename "$state")
  check "$name: exit 0 ($(cat "$state/exit-status"))" [ "$(cat "$state/exit-status")" = 0 ]
  dir=$(unpack "$state")
  for canary in "${canaries[@]}"; do
    check "$name: $canary is in no member" bash -c "! grep -rqF -- '$canary' '$dir'"
  done
  check "$name: the terminal says once how many secrets were masked" \
    [ "$(grep -c "The host's own files hold secrets (passwords, tokens, private keys): 8 of them were masked with \*\*\*\*\*\*\*\*\." "$state/stdout")" = 1 ]
  check "$name: collector.txt says it too" grep -qF ": 8 of them were masked" "$dir/collector.txt"
done

# What stays: the keys, the armour, the text around the values.
dir=$plain/bundle/QuorbelinDiagnostic
check "a configuration line keeps its key" grep -qxF 'AdminPassword = ********' "$dir/Halvermoorixd.conf"
check "a JSON value keeps its quotes and the rest of the line" \
  grep -qF '{"user": "licdb", "password": "********", "pool": {"size": 4}}' "$dir/store.conf"
check "a URL keeps its user and host" grep -qF 'postgres://licdb:********@db:5432/lic' "$dir/store.conf"
check "a private key keeps its armour" \
  grep -qzF -e $'-----BEGIN RSA PRIVATE KEY-----\n********\n-----END RSA PRIVATE KEY-----\n' "$dir/store.conf"
check "a query string keeps its other fields" grep -qF 'access_key=********&pool=main' "$dir/server.log"
check "an ordinary line that names a token is kept" grep -qF 'INFO token checks: 3 passed' "$dir/server.log"

finish
