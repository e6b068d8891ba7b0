#!/usr/bin/env bash
# Installs the R package from the checkout into the project-local library
# R-lib/: R-package/configure finds the library's sources in src/ and include/
# (the source tarball of scripts/build-r-package.sh carries its own copy).
# Installs R and the packages the R code uses from Debian first when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" r-base-core r-base-dev r-cran-testthat \
  r-cran-future r-cran-future.apply r-cran-progressr r-cran-generics r-cran-future.batchtools
mkdir -p "$root/R-lib"
# --preclean: the package's objects depend on the library's private headers,
# which make does not track, so every install compiles from scratch.
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --preclean --no-multiarch \
  -l "$root/R-lib" "$root/R-package"
