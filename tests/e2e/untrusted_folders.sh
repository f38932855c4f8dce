#!/usr/bin/env bash
# The daemon's account against a run, inside the sandbox: it owns the
# daemon's directory /etc/quorbelin, and puts in the place of its folders
# at each depth (logs, db, db/data) a link to the root-only folder
# /etc/secret, or a root-only folder it found in its tree (stash/ and
# db/stash/, root's, which it may move), whose files root alone may read.
# Every file of those holds a canary that no bundle may hold.
#   untrusted_folders.sh setup      lays the tree (as root)
#   untrusted_folders.sh links      logs and db/data made links, and the web
#                                   tree's css (as the account; then returns)
#   untrusted_folders.sh foreign    logs and db/data made root's folders, and a
#                                   root's folder in the web tree
#   untrusted_folders.sh swap       swaps each in turn, and back, until killed
set -u
q=/etc/quorbelin secret=/etc/secret
as_account() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

# put DEPTH-PATH KIND: the folder at PATH (under $q) made a link or root's.
put() {
  local parent=$q/$(dirname "$1") name=$(basename "$1")
  cd "$parent" || exit 1
  mv -T "$name" "$name.real" || return
  if [ "$2" = link ]; then ln -s "$secret" "$name"; else mv -T stash "$name"; fi
}
# back PATH KIND: as it was.
back() {
  local parent=$q/$(dirname "$1") name=$(basename "$1")
  cd "$parent" || exit 1
  if [ "$2" = link ]; then rm -f "$name"; else mv -T "$name" stash; fi
  mv -T "$name.real" "$name"
}

case $1 in
  setup)
    mkdir -m 700 "$secret" "$q/stash" "$q/stash/data" "$q/db/stash"
    for f in server.log x.lic postgresql.conf; do printf 'CANARY-secret-%s\n' "$f" > "$secret/$f"; done
    printf 'CANARY-stash\n' > "$q/stash/server.log"
    printf 'CANARY-stash\n' > "$q/stash/data/postgresql.conf"
    printf 'CANARY-stash\n' > "$q/db/stash/postgresql.conf"
    umount "$q/failing.lic" && rm -f "$q/failing.lic"
    # The account's tree; the stashes stay root's, and /var/www/html is
    # the web server's (www-data's).
    find "$q" -path "$q/stash" -prune -o -path "$q/db/stash" -prune -o -exec chown -h 65534:65534 {} +
    ;;
  links | foreign)
    kind=${1%s}; [ "$kind" = foreign ] && kind=root
    for folder in logs db/data; do as_account bash -c "$(declare -f put); q=$q secret=$secret; put $folder $kind"; done
    if [ "$kind" = link ]; then
      mv -T /var/www/html/css /var/www/html/css.real && ln -s "$secret" /var/www/html/css
      chown -h 33:33 /var/www/html/css
    else
      mkdir -m 700 /var/www/html/stash && printf 'CANARY-web\n' > /var/www/html/stash/index.html
    fi
    ;;
  swap)
    exec setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "$(declare -f put back)
      q=$q secret=$secret
      while :; do
        for folder in logs db db/data; do
          for kind in link root; do put \$folder \$kind; sleep 0.01; back \$folder \$kind; done
        done
      done"
    ;;
esac
