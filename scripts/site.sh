#!/usr/bin/env bash
# Builds the documentation site with pkgdown into out/site/ (home page,
# reference grouped by task, articles with their figures, news), then checks
# it as a reader would see it:
#   - every internal link, stylesheet, script and image of every page
#     resolves to a file of the site (relative paths resolved from the page);
#   - no page is blank: its main text is not nearly empty;
#   - headless Chromium takes screenshots of the home page, cohmix_fit's
#     reference page and the getting-started article (out/site-shots/), and
#     none of them is a single colour.
# Fails on the first problem, naming the page. Runs offline: pkgdown is told
# not to reach the package archive, and Chromium resolves no host name.
#
# Uses the package installed in R-lib/ by the main command
# (scripts/demo.sh); installs it first when it is not there. Chromium is the
# one on PATH, or the program named by $CHROMIUM.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" r-base-core r-cran-pkgdown r-cran-xml2 r-cran-png \
  r-cran-knitr r-cran-rmarkdown pandoc chromium
[ -f "$root/R-lib/cohmix/DESCRIPTION" ] || "$root/scripts/install-r-package.sh"
site="$root/out/site"
shots="$root/out/site-shots"
export R_LIBS="$root/R-lib${R_LIBS:+:$R_LIBS}"

# pkgdown reads the package's sources (DESCRIPTION, man/, vignettes/, NEWS.md,
# pkgdown/index.md) and writes scratch files beside the vignettes: it works on
# a copy, so that the checkout stays as it was. The package itself comes from
# R-lib/: its examples and articles run against what the main command installed.
stage=$(mktemp -d "${TMPDIR:-/tmp}/cohmix-site.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/cohmix"
(cd "$root/R-package" && cp -R DESCRIPTION NAMESPACE LICENSE NEWS.md _pkgdown.yml R man \
   vignettes pkgdown "$stage/cohmix/")
started=$(date +%s)

# Headless Chromium, as root only without its sandbox.
chromium=${CHROMIUM:-}
if [ -z "$chromium" ]; then
  for c in chromium chromium-browser google-chrome; do
    if command -v "$c" >/dev/null; then chromium=$(command -v "$c"); break; fi
  done
fi
[ -n "$chromium" ] || { echo "site: no Chromium on PATH; name one in \$CHROMIUM" >&2; exit 1; }
flags=(--headless --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars
       --host-resolver-rules="MAP * ~NOTFOUND")
[ "$(id -u)" -ne 0 ] || flags+=(--no-sandbox)
# shot FILE PNG [FLAG...]: a screenshot of the page FILE, each time with a
# fresh profile.
shot() {
  local page=$1 png=$2 profile
  shift 2
  [ -f "$page" ] || { echo "site: no page $page" >&2; exit 1; }
  profile=$(mktemp -d "$stage/chromium.XXXXXX")
  timeout 120 "$chromium" "${flags[@]}" "$@" --user-data-dir="$profile" --screenshot="$png" \
    "file://$page" >"$stage/chromium.log" 2>&1 ||
    { tail -n 20 "$stage/chromium.log"; echo "site: Chromium failed on $page" >&2; exit 1; }
  [ -s "$png" ] || { echo "site: Chromium wrote no screenshot of $page" >&2; exit 1; }
}

# The favicons, from the logo (man/figures/logo.svg): pkgdown would ask a web
# service for them.
favicons="$stage/cohmix/pkgdown/favicon"
mkdir -p "$favicons"
printf '<html><body style="margin:0"><img src="%s" style="display:block;margin:auto;height:180px"></body></html>\n' \
  "file://$root/R-package/man/figures/logo.svg" >"$stage/logo.html"
shot "$stage/logo.html" "$stage/logo.png" --window-size=180,180 --default-background-color=00000000
Rscript --vanilla "$root/scripts/site.R" favicons "$stage/logo.png" "$favicons"

rm -rf "$site"
(cd "$stage" && Rscript --vanilla -e '
  options(pkgdown.internet = FALSE)
  args <- commandArgs(trailingOnly = TRUE)
  pkgdown::build_site("cohmix", install = FALSE, new_process = FALSE, preview = FALSE,
                      override = list(destination = args[[1]]))' "$site") >"$stage/pkgdown.log" 2>&1 ||
  { tail -n 40 "$stage/pkgdown.log"; echo "site: pkgdown failed (above)" >&2; exit 1; }
echo "site: built $site in $(( $(date +%s) - started )) s"

# The pages' links, images and text; first the checks themselves, on a
# made-up site with a fault of each kind.
Rscript --vanilla "$root/scripts/site.R" selftest
Rscript --vanilla "$root/scripts/site.R" pages "$site"

# Screenshots of three pages, each checked for content.
rm -rf "$shots"
mkdir -p "$shots"
shot "$site/index.html" "$shots/home.png" --window-size=1280,1600
shot "$site/reference/cohmix_fit.html" "$shots/reference-cohmix_fit.png" --window-size=1280,1600
shot "$site/articles/cohmix.html" "$shots/article-cohmix.png" --window-size=1280,1600
Rscript --vanilla "$root/scripts/site.R" shots "$shots"
echo "site: $site checked in $(( $(date +%s) - started )) s; screenshots in $shots"
