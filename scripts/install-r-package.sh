#!/usr/bin/env bash
# Installs the R package into the project-local library R-lib/ as a user gets
# it: from the source tarball of scripts/build-r-package.sh, which carries the
# library's sources and the built vignettes, so that
# vignette(package = "cohmix", lib.loc = "R-lib") lists them.
# Installs R, pandoc and the packages the R code and the vignettes use from
# Debian first when missing.
#
# For a quicker install without the vignettes, straight from the checkout
# (R-package/configure then finds the library's sources in src/ and include/):
#   R CMD INSTALL --preclean -l R-lib R-package
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" r-base-core r-base-dev r-cran-testthat \
  r-cran-future r-cran-future.apply r-cran-progressr r-cran-generics r-cran-future.batchtools \
  r-cran-knitr r-cran-rmarkdown pandoc
mkdir -p "$root/R-lib"
# R CMD build compiles the package once to knit the vignettes; the tarball is
# then compiled again where it is installed, from a clean copy of the sources.
tarball=$("$root/scripts/build-r-package.sh" "$root/build-r" | tail -n 1)
MAKEFLAGS="-j$(nproc)" R CMD INSTALL --no-multiarch -l "$root/R-lib" "$tarball"
