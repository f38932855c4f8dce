#!/usr/bin/env bash
# The run as an administrator sees it: the prompt and the command line, the
# output directory and the bundle, and what happens when either is unsafe or
# the archiver fails. All runs here are without the password (fast).
source "$(dirname "$0")/lib.sh"

FAREWELL='
Please send /tmp/QuorbelinDiag.tgz to Quorbelin for analysis.

If you'"'"'d like to see what information is collected by this
diagnostic, copy /tmp/QuorbelinDiag.tgz to a directory of
your choosing, and run the command

tar zxf QuorbelinDiag.tgz

All information will be in the QuorbelinDiagnostic directory.
'
PROMPT='
Usage: ./Grindleprobe [daemonAdminPassword]

The daemon'"'"'s admin password will not be recorded by this code.
If you do not provide the password, this code will be unable
to collect complete diagnostic information about your system.
This code will attempt to stop and restart the daemon as well
as perform other diagnostics, so do not run this code with
a password if you do not wish the daemon to be restarted.

Continue without password? [y/N] '

# --- The answer at the prompt: a table of answers and whether the run goes
# on. All runs at once, then the checks.
PROMPT_TABLE='y|y\n|yes
Y|Y\n|yes
space-y| y\n|yes
ny|ny\n|yes
yes-no-newline|yes|yes
n|n\n|no
N|N\n|no
no|no\n|no
empty|\n|no
third-y|  y\n|no
eof||no'
while IFS='|' read -r label answer goes_on; do
  state=$(new_state "prompt-$label")
  if [[ $label == eof ]]; then : > "$state/in"; else printf '%b' "$answer" > "$state/in"; fi
  SANDBOX_STDIN=$state/in sandbox "$state" -- "$GRINDLE" &
done <<< "$PROMPT_TABLE"
wait
while IFS='|' read -r label answer goes_on; do
  state=$E2E_WORK/prompt-$label
  status=$(cat "$state/exit-status")
  check "prompt $label: exit status 0" [ "$status" = 0 ]
  if [[ $goes_on == yes ]]; then
    check "prompt $label: bundle made" [ -f "$state/bundle.tgz" ]
    check "prompt $label: prompt then farewell" \
      [ "$(cat "$state/stdout")" = "$(printf '%s%s' "$PROMPT" "$FAREWELL")" ]
    check "prompt $label: no control sequence without password" \
      bash -c "! grep -qx stop '$state/calls.log'"
  else
    check "prompt $label: nothing created" \
      bash -c "! grep -q Quorbelin '$state/tmp-listing'"
    expected=$PROMPT
    [[ $label == eof ]] && expected+=$'NULL buffer error, returning...'
    check "prompt $label: prompt only" [ "$(cat "$state/stdout")" = "$expected" ]
  fi
done <<< "$PROMPT_TABLE"

# --- One empty argument: no prompt, no password, so no control sequence.
state=$(new_state empty-arg)
sandbox "$state" -- "$GRINDLE" ''
check "empty argument: farewell only" [ "$(cat "$state/stdout")" = "$(printf "%s" "$FAREWELL")" ]
check "empty argument: daemon untouched" bash -c "! grep -qx stop '$state/calls.log'"
check "empty argument: no daemonControl.txt" \
  bash -c "! tar -tzf '$state/bundle.tgz' | grep -q daemonControl"

# --- Two arguments: the prompt, and even a "y" gives no password.
state=$(new_state two-args)
printf 'y\n' > "$state/in"
SANDBOX_STDIN=$state/in sandbox "$state" -- "$GRINDLE" secretA secretB
check "two arguments: prompt shown" grep -q 'Continue without password' "$state/stdout"
check "two arguments: daemon untouched" bash -c "! grep -qx stop '$state/calls.log'"
check "two arguments: bundle made" [ -f "$state/bundle.tgz" ]

# --- A left-over OUTDIR (safe, ours) is moved aside with its files, so the
# bundle holds only this run's; an old bundle is replaced.
state=$(new_state reuse)
sandbox "$state" -- bash -c '
  mkdir -m 0700 /tmp/QuorbelinDiagnostic
  echo "from an earlier run" > /tmp/QuorbelinDiagnostic/left-over.txt
  echo "old bundle" > /tmp/QuorbelinDiag.tgz
  "$0" ""' "$GRINDLE"
check "left-over: exit 0" [ "$(cat "$state/exit-status")" = 0 ]
check "left-over: its file is not packed" bash -c "! tar -tzf '$state/bundle.tgz' | grep -q left-over.txt"
check "left-over: moved aside, and said" \
  grep -qE '^An earlier run.s reports were left in /tmp/QuorbelinDiagnostic/: moved to /tmp/QuorbelinDiagnostic\.[0-9]{8}-[0-9]{6}/, continuing\.\.\.$' "$state/stdout"
check "left-over: kept where it was moved" grep -qE ' QuorbelinDiagnostic\.[0-9]{8}-[0-9]{6}$' "$state/tmp-listing"
check "left-over: this run's directory removed after packing" bash -c "! grep -q ' QuorbelinDiagnostic$' '$state/tmp-listing'"
check "left-over: bundle is private" bash -c "grep -E ' QuorbelinDiag.tgz$' '$state/tmp-listing' | grep -q '^-rw------- '"

# --- Unsafe output directories stop the run with one line and exit 1.
while IFS='|' read -r label setup line; do
  state=$(new_state "unsafe-$label")
  mkdir -p "$state/elsewhere"
  sandbox "$state" -- bash -c "$setup"'; "$0" ""' "$GRINDLE"
  check "$label: exit 1" [ "$(cat "$state/exit-status")" = 1 ]
  check "$label: one line says why" [ "$(cat "$state/stdout")" = "$line" ]
  check "$label: nothing written through the link" [ -z "$(ls -A "$state/elsewhere")" ]
done <<'TABLE'
outdir-symlink|ln -s /var/sandbox/elsewhere /tmp/QuorbelinDiagnostic|Unsafe directory /tmp/QuorbelinDiagnostic/: it is a symbolic link, returning...
outdir-foreign|mkdir -m 0700 /tmp/QuorbelinDiagnostic && chown 65534:65534 /tmp/QuorbelinDiagnostic|Unsafe directory /tmp/QuorbelinDiagnostic/: it is owned by another user, returning...
outdir-open|mkdir -m 0777 /tmp/QuorbelinDiagnostic && chmod 0777 /tmp/QuorbelinDiagnostic|Unsafe directory /tmp/QuorbelinDiagnostic/: it is writable by group or others, returning...
outdir-file|touch /tmp/QuorbelinDiagnostic|Unsafe directory /tmp/QuorbelinDiagnostic/: it is not a directory, returning...
TABLE

# --- Links planted in a left-over directory (at a report's path, at its
# license directory) and at the bundle's path are never written through: the
# directory is moved aside with them, the bundle replaces its link.
state=$(new_state planted-links)
echo "keep" > "$state/victim"
mkdir -p "$state/elsewhere"
sandbox "$state" -- bash -c '
  mkdir -m 0700 /tmp/QuorbelinDiagnostic
  ln -s /var/sandbox/victim /tmp/QuorbelinDiagnostic/systemctl.log
  ln -s /var/sandbox/elsewhere /tmp/QuorbelinDiagnostic/license
  ln -s /var/sandbox/victim /tmp/QuorbelinDiag.tgz
  "$0" ""' "$GRINDLE"
check "planted links: victim untouched" [ "$(cat "$state/victim")" = keep ]
check "planted links: nothing written through the license link" [ -z "$(ls -A "$state/elsewhere")" ]
check "planted links: the reports are this run's" \
  bash -c "tar -tzf '$state/bundle.tgz' | grep -qx QuorbelinDiagnostic/systemctl.log"
check "planted links: bundle is a regular file now" [ -f "$state/bundle.tgz" ]
check "planted links: run completes" [ "$(cat "$state/exit-status")" = 0 ]

# --- The archiver fails (tar itself, or its gzip): the reports stay, exit 1.
# The broken tool stands first in the system directories (/usr/sbin), where
# the collector looks for its programs.
for tool in tar gzip; do
  state=$(new_state "failing-$tool")
  sandbox "$state" -- bash -c '
    printf "#!/bin/sh\necho \"$1: simulated failure\" >&2\nexit 2\n" > "/usr/sbin/$1"
    chmod +x "/usr/sbin/$1"
    "$0" ""' "$GRINDLE" "$tool"
  check "failing $tool: exit 1" [ "$(cat "$state/exit-status")" = 1 ]
  # What the archiver said comes first (the cause), then one line naming
  # the reports' directory, and no farewell.
  check "failing $tool: the archiver's own words are shown" grep -qx "$tool: simulated failure" "$state/stdout"
  check "failing $tool: one line names the reports' directory, no farewell" [ "$(tail -n 1 "$state/stdout")" = \
    "Bundle creation error for /tmp/QuorbelinDiag.tgz, the reports stay in /tmp/QuorbelinDiagnostic/, returning..." ]
  check "failing $tool: reports kept" grep -q ' QuorbelinDiagnostic$' "$state/tmp-listing"
  check "failing $tool: no bundle, no temporary file" bash -c "! grep -q QuorbelinDiag.tgz '$state/tmp-listing'"
done

finish
