#!/usr/bin/env bash
# Grindleprobe(8): the formatters find nothing to warn about, man renders
# every section an administrator looks for, and every file a run with the
# password puts into the bundle on the sample host is named in the page
# (the copies of the host's own logs, configuration and licence files
# apart, which the page describes by where they come from).
source "$(dirname "$0")/../e2e/lib.sh"
BUILD=$(readlink -f "$2")
page=$E2E_REPO/man/Grindleprobe.8
work=$E2E_WORK

check "groff -ww finds nothing to warn about" \
  test -z "$(groff -ww -z -man "$page" 2>&1)"
if command -v mandoc > /dev/null; then
  check "mandoc -T lint finds nothing to warn about" \
    test -z "$(mandoc -T lint -W warning "$page" 2>&1)"
else
  fail "mandoc is not installed (scripts/install-deps.sh installs it)"
fi
MANWIDTH=80 man -l "$page" > "$work/rendered" 2> "$work/man.err"
check "man -l renders without a message" test ! -s "$work/man.err"
for section in NAME SYNOPSIS DESCRIPTION ARGUMENTS 'THE BUNDLE' 'EXIT STATUS' FILES SECURITY EXAMPLES; do
  check "section $section" grep -qx "$section" "$work/rendered"
done
check "the build's compressed page is the source" \
  cmp -s <(gzip -dc "$BUILD/man/Grindleprobe.8.gz") "$page"

# The bundle of a run with the password on the sample host.
state=$(new_state run)
sandbox "$state" -- "$GRINDLE" 'man-page-test-password'
check "the sample run makes a bundle" test -f "$state/bundle.tgz"
host=$E2E_REPO/tests/sandbox/host
copies=$( (ls "$host/etc/quorbelin/logs" "$host/etc/quorbelin/db/data") 2>/dev/null)
# Plain text without hyphenation, so no name is split across lines.
text=$(LC_ALL=C groff -man -Tascii -rHY=0 -P-cbou "$page" | tr -s ' \n' ' ')
while read -r member; do
  name=${member#QuorbelinDiagnostic/}
  [[ -z $name || $name == license/?* ]] && continue
  grep -qxF -- "$name" <<< "$copies" && continue
  check "the page names $name" grep -qF -- "$name" <<< "$text"
done < <(tar -tzf "$state/bundle.tgz" 2>/dev/null)

finish
