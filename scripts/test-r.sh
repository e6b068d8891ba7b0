#!/usr/bin/env bash
# Installs the R package into R-lib/ and runs its testthat suite against the
# installed copy. Exits non-zero on any failing or erroring test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-r-package.sh"
cd "$root"
R_LIBS="$root/R-lib" Rscript -e '
  library(testthat)
  library(cohmix)
  res <- test_dir("R-package/tests/testthat", package = "cohmix",
                  load_package = "installed", reporter = "summary",
                  stop_on_failure = TRUE)
  df <- as.data.frame(res)
  if (any(df$failed > 0) || any(df$error)) quit(status = 1)
'
