#!/usr/bin/env bash
# Every test of the project, from a fresh machine: installs what is missing,
# builds, and runs each suite in turn. Stops at the first failing suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/test-cpp.sh"
"$root/scripts/test-r.sh"
# The documentation site, built from the package test-r.sh installed: links,
# images and pages checked, screenshots in out/site-shots/.
"$root/scripts/site.sh"
# Robustness: sanitizers (ASan + UBSan suite, TSan threads), a minute of
# fuzzing, valgrind memcheck.
"$root/scripts/test-sanitizers.sh"
"$root/scripts/fuzz.sh"
"$root/scripts/test-valgrind.sh"
# The R source package as users install it: built, installed outside the
# repository, R CMD check --as-cran.
"$root/scripts/check-r-package.sh"
# The tests themselves: small faults planted one at a time in the code (a
# link, the kernels, the derived variances, the readers, ...), each of which
# the tests above must catch.
"$root/scripts/mutation-test.sh"
