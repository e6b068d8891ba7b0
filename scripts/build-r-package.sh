#!/usr/bin/env bash
# Builds the R source package, cohmix_<version>.tar.gz, into build-r/ (or the
# directory given as $1) and prints its path on the last line.
#
# git keeps one copy of the library, under src/ and include/; the package
# compiles it from there when installed from the checkout. The tarball must
# install anywhere, so the package is staged in a scratch directory with the
# library's src/ and include/ copied into its src/libcohmix/ (where
# R-package/configure looks first), and R CMD build runs on that stage.
# Nothing a previous in-place install left in R-package/src is taken along.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" r-base-core r-base-dev r-cran-knitr r-cran-rmarkdown pandoc
out=${1:-$root/build-r}
mkdir -p "$out"
out=$(cd "$out" && pwd)

stage=$(mktemp -d "${TMPDIR:-/tmp}/cohmix-build.XXXXXX")
trap 'rm -rf "$stage"' EXIT
pkg="$stage/cohmix"
cp -R "$root/R-package" "$pkg"
(cd "$pkg" && ./cleanup)
rm -rf "$pkg"/*.Rcheck "$pkg"/..Rcheck "$pkg/src/libcohmix"
mkdir -p "$pkg/src/libcohmix"
cp -R "$root/src" "$root/include" "$pkg/src/libcohmix/"

version=$(sed -n 's/^Version:[[:space:]]*//p' "$pkg/DESCRIPTION")
rm -f "$out/cohmix_$version.tar.gz"
# R CMD build installs the package into a scratch library to build the
# vignettes: compile in parallel.
(cd "$out" && MAKEFLAGS="-j$(nproc)" R CMD build "$pkg")
tarball="$out/cohmix_$version.tar.gz"
[ -f "$tarball" ] || { echo "R CMD build made no $tarball" >&2; exit 1; }

# What must (and must not) be in it.
listing=$(tar -tzf "$tarball")
for f in cohmix/configure cohmix/src/Makevars.in cohmix/src/libcohmix/include/cohmix.h \
         cohmix/src/libcohmix/src/sources.txt cohmix/src/libcohmix/src/model/sources.txt \
         cohmix/src/libcohmix/src/exact_flags.txt; do
  grep -qx "$f" <<<"$listing" || { echo "$tarball lacks $f" >&2; exit 1; }
done
if grep -E '\.(o|so|dll)$|/cohmixlib/|^cohmix/src/Makevars$' <<<"$listing"; then
  echo "$tarball holds build products (above)" >&2
  exit 1
fi
echo "$tarball"
