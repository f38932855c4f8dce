#!/usr/bin/env bash
# Installs what building and testing the collector need on a Debian machine
# (run as root). Does nothing for packages already present.
set -euo pipefail
packages=(
  cmake ninja-build ccache g++ clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev
  iproute2 util-linux tar gzip procps iptables
  rpm dpkg-dev file binutils groff-base man-db mandoc ansible-core python3 python3-apt
  libarchive-dev libisal-dev nlohmann-json3-dev pkg-config libssl-dev
  chromium poppler-utils
  busybox-static strace time
  python3-fusepy libfuse2 fuse3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
