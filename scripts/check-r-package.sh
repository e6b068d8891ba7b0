#!/usr/bin/env bash
# R CMD check --as-cran on the source tarball, as a user would get it:
#  1. the help pages and NAMESPACE must be what roxygen2 makes of R/*.R
#     (scripts/document.sh --check);
#  2. scripts/build-r-package.sh builds cohmix_<version>.tar.gz into build-r/;
#  3. the tarball is installed into an empty library from a directory outside
#     the repository;
#  4. R CMD check --as-cran runs on it, offline (the checks that need the
#     network are switched off below), into build-r/cohmix.Rcheck/.
# Fails on any ERROR or WARNING, and on any NOTE not among the expected ones,
# each explained in docs/development.md ("R CMD check").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" r-base-core r-base-dev r-cran-testthat r-cran-roxygen2 \
  r-cran-knitr r-cran-rmarkdown r-cran-future r-cran-future.apply r-cran-progressr \
  r-cran-generics r-cran-future.batchtools pandoc qpdf tidy devscripts file \
  texlive-latex-base texlive-latex-recommended texlive-fonts-recommended
# R CMD check quietly skips a test whose tool is absent (checkbashisms on the
# configure and cleanup scripts, qpdf on PDFs, tidy on the HTML manual,
# pdflatex on the PDF manual): each must be there, or the check would pass
# without having looked.
for tool in checkbashisms qpdf tidy pdflatex file; do
  command -v "$tool" >/dev/null || { echo "check: '$tool' is missing after installing the dependencies" >&2; exit 1; }
done
out="$root/build-r"
jobs=$(nproc)

# The check runs checkbashisms on these two silently (under "top-level
# files"); run here too, so that the log shows it ran and what it found.
checkbashisms "$root/R-package/configure" "$root/R-package/cleanup" ||
  { echo "check: checkbashisms finds non-POSIX shell in configure or cleanup (above)" >&2; exit 1; }
echo "check: checkbashisms finds configure and cleanup portable"
"$root/scripts/document.sh" --check
tarball=$("$root/scripts/build-r-package.sh" "$out" | tail -n 1)
echo "check: built $tarball"

# Installs anywhere: into an empty library, from a directory outside the
# repository, with no path into it.
away=$(mktemp -d "${TMPDIR:-/tmp}/cohmix-away.XXXXXX")
trap 'rm -rf "$away"' EXIT
cp "$tarball" "$away/"
mkdir "$away/lib"
(cd "$away" && MAKEFLAGS="-j$jobs" R CMD INSTALL --no-test-load -l lib "$(basename "$tarball")" \
   >install.log 2>&1) || { tail -n 40 "$away/install.log"; echo "check: the tarball does not install" >&2; exit 1; }
(cd "$away" && R_LIBS="$away/lib" Rscript --vanilla -e '
  suppressPackageStartupMessages(library(cohmix))
  cat("check: installed", format(packageVersion("cohmix")), "into an empty library outside the repository\n")')
# Other packages' calls by plain name, against that install.
(cd "$away" && R_LIBS="$away/lib" Rscript --vanilla "$root/scripts/check-plain-names.R")
# Every example in one session, as a user would paste them.
(cd "$away" && R_LIBS="$away/lib" Rscript --vanilla "$root/scripts/check-examples.R" "$root/R-package")

# Offline: no CRAN database (incoming feasibility, URLs, DOIs), no time server
# (future file time stamps). Suggested packages are all installed above; the
# check still runs where one is missing rather than stop.
export _R_CHECK_CRAN_INCOMING_=false
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_FORCE_SUGGESTS_=false
export _R_CHECK_SYSTEM_CLOCK_=0
# The installed shared object is stripped of its debugging information
# only (its symbol table stays, for the check of the compiled code):
# unstripped, R's -g makes it several times the size of its code and the
# check notes an installed size above 5 Mb.
export _R_SHLIB_STRIP_=true
export R_STRIP_SHARED_LIB="strip --strip-debug"
export MAKEFLAGS="-j$jobs"
# The PDF manual in LaTeX's standard fonts: R's default typewriter font,
# inconsolata, comes only with the 500 MB texlive-fonts-extra.
export R_RD4PDF="times,hyper"
cd "$out"
rm -rf cohmix.Rcheck
rc=0
R CMD check --as-cran "$tarball" >check.out 2>&1 || rc=$?
log=cohmix.Rcheck/00check.log
[ -f "$log" ] || { cat check.out; echo "check: no $log" >&2; exit 1; }
status=$(grep '^Status:' "$log" || true)

# The NOTEs this package expects, by the line that opens them, each explained
# in docs/development.md. None at present.
expected_notes=()
notes=$(grep -E '\.\.\. NOTE$' "$log" | sed -e 's/^\* //' -e 's/ \.\.\. NOTE$//' || true)
unexpected=""
while IFS= read -r note; do
  [ -n "$note" ] || continue
  known=0
  for e in "${expected_notes[@]}"; do [ "$note" = "$e" ] && known=1; done
  [ "$known" -eq 1 ] || unexpected+="  $note"$'\n'
done <<<"$notes"

if [ "$rc" -ne 0 ] || grep -qE '\.\.\. (ERROR|WARNING)$' "$log" || [ -n "$unexpected" ]; then
  sed -n '/\.\.\. \(ERROR\|WARNING\|NOTE\)$/,/^\* /p' "$log"
  for f in cohmix.Rcheck/00install.out cohmix.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "--- end of $f"; tail -n 40 "$f"; }
  done
  [ -z "$unexpected" ] || printf 'check: NOTEs not expected:\n%s' "$unexpected" >&2
  echo "check: R CMD check --as-cran failed ($status); full log: $out/$log" >&2
  exit 1
fi

# Nothing exported or bundled without a help page (R CMD check says so too,
# as a WARNING; this names the objects).
R_LIBS="$out/cohmix.Rcheck" Rscript --vanilla -e '
  u <- tools::undoc("cohmix")
  if (length(unlist(u))) { print(u); quit(status = 1) }
  cat("check: tools::undoc() finds every object documented\n")'
echo "check: R CMD check --as-cran: $status"
