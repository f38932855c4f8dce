#!/usr/bin/env bash
# Builds the shipped collector (no tests, portable linking) in
# build-package/ and makes its DEB and RPM packages in
# build-package/packages/. Installs missing build packages first (as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF > /dev/null
cmake --build build-package
(cd build-package && cpack -G "DEB;RPM")
ls -l build-package/packages/*.deb build-package/packages/*.rpm
