#!/usr/bin/env bash
# First run on a fresh machine: installs what is missing (R from Debian when
# absent, the cohmix package with its vignettes into the project-local
# library R-lib/), then fits the bundled data (scripts/demo.R), writes its
# plots to out/ and says how to load the package and open its articles.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/out"
mkdir -p "$out"
log="$out/install.log"
echo "Installing R (if missing) and the cohmix package into $root/R-lib (log: $log) ..."
if ! "$root/scripts/install-r-package.sh" >"$log" 2>&1; then
  echo "Installation failed; the end of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
cd "$root"
R_LIBS="$root/R-lib${R_LIBS:+:$R_LIBS}" Rscript "$root/scripts/demo.R" "$out"
cat <<MSG

The package is installed in $root/R-lib. In R, from $root:
  library(cohmix, lib.loc = "R-lib")
  vignette(package = "cohmix", lib.loc = "R-lib")   # the articles; vignette("cohmix", lib.loc = "R-lib") to start
MSG
