#!/usr/bin/env bash
# Runs inside the sandbox (tests/sandbox/run), after the sample host is set
# up: builds ROOT, a root file system that holds no shared library and no
# program loader at all, only
#   - the collector, as /usr/sbin/Grindleprobe;
#   - a static busybox for sh, tar, gzip, rm and what the fakes use;
#   - the sample host: /etc/quorbelin (bound, with its odd files), the
#     other fixture files of /etc, /var/www, /var/run, /var/log;
#   - the fake service tools, rewritten for busybox sh (fakes/ here).
# /proc, /dev and /var/sandbox are the sandbox's own; /tmp is a fresh tmpfs.
#
#   make_root.sh COLLECTOR ROOT
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
collector=$1 root=$2

# /run and /var/lib as every host has them: the run lock is taken there.
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,etc,var/sandbox,var/www,var/run,var/lib,var/log,run,tmp,proc,dev}
install -m 0755 "$(command -v busybox)" "$root/bin/busybox"
for applet in sh tar gzip gunzip rm cat date ls grep printf touch tr echo sleep mkdir; do
  ln -s busybox "$root/bin/$applet"
done
install -m 0755 "$collector" "$root/usr/sbin/Grindleprobe"
install -m 0755 "$here/fakes/systemctl" "$here/fakes/journalctl" "$here/fakes/systemd-run" \
  "$root/usr/bin/"

# The fixture's /etc, file by file (the machine's /etc holds links named
# after shared libraries), with the accounts and name-service files the
# listings and lookups read.
for item in quorbelin sysconfig udev httpd; do
  [[ -e /etc/$item ]] || continue
  mkdir -p "$root/etc/$item"
  mount --rbind "/etc/$item" "$root/etc/$item"
done
for file in redhat-release hosts passwd group nsswitch.conf resolv.conf; do
  [[ -e /etc/$file ]] && cp -a "/etc/$file" "$root/etc/$file"
done
mount --bind "$here/fakes/quorControl" "$root/etc/quorbelin/bin/quorControl"
for dir in var/www var/run var/log var/sandbox dev; do
  mount --rbind "/$dir" "$root/$dir"
done
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=1777 static-root-tmp "$root/tmp"
