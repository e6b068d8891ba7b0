#!/usr/bin/env bash
# Installs the R package (R-package/, compiled from the library's sources in
# src/ and include/) into the project-local library R-lib/. Installs R and
# testthat from Debian first when they are missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" r-base-core r-base-dev r-cran-testthat
mkdir -p "$root/R-lib"
# --preclean: the package's objects depend on the library's private headers,
# which make does not track, so every install compiles from scratch.
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --preclean --no-multiarch \
  -l "$root/R-lib" "$root/R-package"
