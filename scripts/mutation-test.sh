#!/usr/bin/env bash
# Mutation test: plants small faults in the code, one at a time, and checks
# that the project's own tests catch each one. A fault the tests let through
# names a test that is missing.
#
#   scripts/mutation-test.sh              every mutant of the table below
#   scripts/mutation-test.sh NAME ...     only those named
#   scripts/mutation-test.sh --list       the table: name, layer, file, tests
#
# Each mutant is a file, a text that must occur in it exactly once (else the
# mutant is stale: the code moved, and the table must follow it), its
# replacement, and the tests that run in CI anyway and must fail on it: test
# files of the R package ("R test-a.R test-b.R") or a ctest filter of the C++
# suite ("ctest REGEX"). The tree is copied once into out/mutation/ and built
# there once for each language: the R package installed from that copy,
# keeping its objects, and the CMake build of the C++ tests. An R mutant gets
# its own copy of the package (the library's sources hard-linked, the
# mutated file a private copy), reinstalled into its own library: make
# recompiles only the objects the fault touches (for a header, those that
# include it), and a fault in R code recompiles nothing. The ctest mutants
# run one after another in the CMake copy, each rebuilding only what its
# file changes. Before any mutant counts, the same tests must pass on the
# unmutated copy. Mutants run in parallel, one job per core
# (MUTATION_JOBS to change it).
#
# Ends with one line "N of M mutants caught"; exits non-zero unless N == M.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" cmake g++ make libgtest-dev r-base-core r-base-dev r-cran-testthat \
  r-cran-future r-cran-future.apply r-cran-progressr r-cran-generics
work="$root/out/mutation"
jobs=${MUTATION_JOBS:-$(nproc)}
start=$(date +%s)

# ---- The mutants -------------------------------------------------------------
# Blocks of "key: value" lines, one block per mutant, blank lines between.
# `find` and `replace` are taken literally, to the end of their line.
read_table() {
cat <<'MUTANTS'
name: logit-derivative
layer: link (C++)
file: src/model/links.h
find: static double derivative(double v) { return v * (1 - v); }
replace: static double derivative(double v) { return v * (1 + v); }
tests: R test-fit.R test-inference.R

name: mlogit-chain-rest
layer: link (C++)
file: src/model/links.h
find: return share * (a - weighted / rest);
replace: return share * (a - weighted);
tests: R test-engine.R

name: interval-survival-slope
layer: link (C++)
file: src/model/links.h
find: return interval * intervalSurvival(phi, interval - 1.0);
replace: return intervalSurvival(phi, interval - 1.0);
tests: ctest ^RecruitmentMap\.

name: recruitment-quotient-rule
layer: recruitment map (C++)
file: src/model/recruitment_map.cpp
find: dN1.grad[k] = (dNk - E.grad[k]) / D.value - N1 * D.grad[k] / D.value;
replace: dN1.grad[k] = (dNk - E.grad[k]) / D.value + N1 * D.grad[k] / D.value;
tests: ctest ^RecruitmentMap\.

name: growth-chain-rule
layer: recruitment map (C++)
file: src/model/arrays.cpp
find: if (m.recruitment == kGrowth) dPhi -= dF * intervalSurvivalSlope(
replace: if (m.recruitment == kGrowth) dPhi += dF * intervalSurvivalSlope(
tests: R test-engine.R

name: hessian-column-step
layer: Hessian (C++)
file: src/model/hessian.cpp
find: = -(plus[slot][i] - minus[slot][i]) / (2 * h);
replace: = -(plus[slot][i] - minus[slot][i]) / (2 * rel);
tests: R test-fit.R test-inference.R

name: kernel-summation-order
layer: library kernel (C++)
file: src/entry_exit/entry_exit_table.cpp
find: for (std::size_t i = 0; i < count; ++i) sum += terms[i];
replace: for (std::size_t i = count; i-- > 0;) sum += terms[i];
tests: ctest ^Shards/BitIdentitySweep\.

name: gradient-unseen-digamma
layer: library gradient (C++)
file: src/gradient/gradient.cpp
find: digamma((Extended(popSize) - seen) + 1)
replace: digamma(Extended(popSize) - seen)
tests: ctest ^Gradient\.

name: span-tail-carry
layer: span route (C++)
file: src/gradient/span_paths.cpp
find: dSurv[row + t] += static_cast<double>(carry * (missed(t + 1) * next - 1));
replace: dSurv[row + t] += static_cast<double>(carry * (missed(t + 1) * next));
tests: ctest ^Model\.

name: cjs-never-seen-again
layer: CJS likelihood (C++)
file: src/model/rows.cpp
find: a[t] = (1.0 - S[t]) + static_cast<LD>(S[t]) * (1.0 - p[t + 1]) * a[t + 1];
replace: a[t] = (1.0 - S[t]) + static_cast<LD>(S[t]) * a[t + 1];
tests: R test-rows.R

name: horvitz-sampling-weight
layer: Horvitz-Thompson N (C++)
file: src/model/rows.cpp
find: const double w = row.freq * P0 / (seen * seen);
replace: const double w = row.freq * P0 / seen;
tests: R test-rows.R

name: horvitz-sampling-variance
layer: Horvitz-Thompson N (R)
file: R-package/R/derived-horvitz.R
find: tab <- .derived_table(fit, layout, h$N, h$J, interior, sampling, R, level)
replace: tab <- .derived_table(fit, layout, h$N, h$J, interior, 0, R, level)
tests: R test-rows.R

name: derived-conditional-variance
layer: derived variance (R)
file: R-package/R/derived-vcov.R
find: se <- sqrt(pmax(rowSums((J %*% V) * J) + condVar, 0))
replace: se <- sqrt(pmax(rowSums((J %*% V) * J), 0))
tests: R test-derived.R

name: realised-upper-rounded
layer: derived limits (R)
file: R-package/R/derived-vcov.R
find: ci$ucl[whole] <- ceiling(ci$ucl[whole] - 1e-9)
replace: ci$ucl[whole] <- round(ci$ucl[whole] - 1e-9)
tests: R test-derived.R

name: averaged-f-on-logit
layer: model averaging (R)
file: R-package/R/model-table.R
find: ci <- .real_limits(nm, est, se, level)
replace: ci <- .real_limits(if (nm %in% c("f", "lambda")) "Phi" else nm, est, se, level)
tests: R test-models.R

name: rank-tolerance
layer: estimability (R)
file: R-package/R/estimability-structural.R
find: .rank_tolerance <- 1e-8
replace: .rank_tolerance <- 1e-17
tests: R test-identifiability.R

name: entry-label
layer: labels of reals (R)
file: R-package/R/design-labels.R
find: if (v == "entry") "b" else
replace: if (v == "entry") "" else
tests: R test-labels.R

name: reader-leading-zero
layer: data readers (R)
file: R-package/R/data-delimited.R
find: || any(grepl("^[+-]?0[0-9]", u, perl = TRUE))) next
replace: ) next
tests: R test-readers.R

name: lognormal-limits
layer: limits (R)
file: R-package/R/links.R
find: C <- exp(z * sqrt(log1p((se / excess)^2)))
replace: C <- exp(z * se / excess)
tests: R test-derived.R

name: wald-delta-method
layer: limits (R)
file: R-package/R/links.R
find: .link_se <- function(link, est, se, offset = 0) se / link$mu.eta(link$linkfun(est, offset), offset)
replace: .link_se <- function(link, est, se, offset = 0) se * link$mu.eta(link$linkfun(est, offset), offset)
tests: R test-fit.R

name: profile-target
layer: profile limits (R)
file: R-package/R/profile.R
find: target <- llMax - scale * stats::qchisq(level, 1) / 2
replace: target <- llMax - scale * stats::qchisq(level, 1)
tests: R test-profile.R
MUTANTS
}

names=() layers=() files=() finds=() repls=() tests=()
parse_table() {
  local line key value n=-1
  while IFS= read -r line; do
    [ -z "$line" ] && continue
    key=${line%%: *}
    value=${line#*: }
    if [ "$key" = name ]; then
      n=$((n + 1))
      names[n]=$value layers[n]="" files[n]="" finds[n]="" repls[n]="" tests[n]=""
      continue
    fi
    case $key in
      layer) layers[n]=$value ;;
      file) files[n]=$value ;;
      find) finds[n]=$value ;;
      replace) repls[n]=$value ;;
      tests) tests[n]=$value ;;
      *) echo "mutation-test: unknown key '$key' in the table (mutant ${names[n]:-?})" >&2; exit 2 ;;
    esac
  done < <(read_table)
}
parse_table

if [ "${1:-}" = --list ]; then
  for i in "${!names[@]}"; do
    printf '%-30s %-26s %-40s %s\n' "${names[i]}" "${layers[i]}" "${files[i]}" "${tests[i]}"
  done
  exit 0
fi

# The mutants to run: all, or those named.
selected=()
if [ $# -eq 0 ]; then
  selected=("${!names[@]}")
else
  for want in "$@"; do
    found=""
    for i in "${!names[@]}"; do [ "${names[i]}" = "$want" ] && found=$i; done
    if [ -z "$found" ]; then echo "mutation-test: no mutant named '$want' (see --list)" >&2; exit 2; fi
    selected+=("$found")
  done
fi

# How often `find` occurs in a file.
occurrences() { { grep -F -o -e "$2" "$1" || true; } | wc -l; }

# A stale mutant (its file or text missing, or the text not unique) is
# named at once and counts as not caught, so that the run fails: the table
# must follow the code.
stale=()
for i in "${selected[@]}"; do
  f="$root/${files[i]}"
  if [ ! -f "$f" ]; then
    echo "mutation-test: STALE mutant ${names[i]}: ${files[i]} does not exist" >&2
    stale+=("$i")
    continue
  fi
  k=$(occurrences "$f" "${finds[i]}")
  if [ "$k" -ne 1 ]; then
    echo "mutation-test: STALE mutant ${names[i]}: its text occurs $k times in ${files[i]} (must be once): ${finds[i]}" >&2
    stale+=("$i")
  fi
done
runnable=()
for i in "${selected[@]}"; do
  [[ " ${stale[*]} " == *" $i "* ]] || runnable+=("$i")
done

# ---- The copy of the tree, built once for each language ----------------------
base="$work/base"    # R: the package installed from here, its objects kept
cpp="$work/cpp"      # C++: the CMake build, the ctest mutants in turn
results="$work/results"
logs="$work/logs"
rm -rf "$work"
mkdir -p "$base" "$results" "$logs"
# The files git knows (tracked, and new ones not ignored), as they are in
# the working tree: build outputs are never copied.
(cd "$root" && git ls-files -z --cached --others --exclude-standard -- CMakeLists.txt cmake include src tests fuzz R-package |
   tar --null -T - --ignore-failed-read -cf - 2>/dev/null) | tar -C "$base" -xf -
mkdir -p "$cpp"
cp -al "$base/CMakeLists.txt" "$base/cmake" "$base/include" "$base/src" "$base/tests" "$base/fuzz" "$cpp/"

# Replaces `find` by `replace` in file $1 through a new file, so that a file
# hard-linked into another copy of the tree stays as it was there.
write_mutant() {
  local file=$1 find=$2 replace=$3 text
  text=$(cat "$file"; printf x)
  text=${text%x}
  printf '%s' "${text/"$find"/"$replace"}" > "$file.mutant"
  mv "$file.mutant" "$file"
}

ctest_mutants=() r_mutants=()
for i in "${runnable[@]}"; do
  case ${tests[i]} in
    "ctest "*) ctest_mutants+=("$i") ;;
    "R "*) r_mutants+=("$i") ;;
    *) echo "mutation-test: mutant ${names[i]}: 'tests' must start with 'R ' or 'ctest ': ${tests[i]}" >&2; exit 2 ;;
  esac
done

# The R test runner: the named files of the testthat suite against the
# package installed in R_LIBS. Exit status 10 when a test fails or errs (the
# failing tests on stdout), 3 when a file named is not in the suite; any
# other error stops the run as it would stop the suite in CI.
cat > "$work/run-tests.R" <<'RUNNER'
files <- commandArgs(TRUE)
suppressPackageStartupMessages({ library(testthat); library(cohmix) })
stems <- sub("^test-", "", sub("\\.R$", "", files))
res <- test_dir(file.path(Sys.getenv("MUTATION_ROOT"), "R-package/tests/testthat"), package = "cohmix",
                load_package = "installed", reporter = "silent", stop_on_failure = FALSE,
                filter = paste0("^(", paste(stems, collapse = "|"), ")$"))
df <- as.data.frame(res)
missing <- setdiff(files, unique(df$file))
if (length(missing)) {
  cat("no such test file:", missing, "\n")
  quit(status = 3)
}
bad <- df[df$failed > 0 | df$error, , drop = FALSE]
if (nrow(bad)) {
  cat(paste0(bad$file, ": ", bad$test), sep = "\n")
  quit(status = 10)
}
RUNNER

r_install() {  # $1: tree, with R-package/ in it; $2: the library to install into
  mkdir -p "$2"
  MAKEFLAGS="-j$jobs" R CMD INSTALL --no-multiarch --no-docs --no-html --no-test-load --no-byte-compile \
    -l "$2" "$1/R-package"
}

r_tests() {  # $1: tree; $2: library; the rest: test files
  local tree=$1 lib=$2
  shift 2
  MUTATION_ROOT="$tree" R_LIBS="$lib" timeout 600 Rscript "$work/run-tests.R" "$@"
}

# The objects a mutated header reaches: every source of the package build
# whose includes take it in, by the compiler's own dependency list.
header_objects() {  # $1: tree; $2: header relative to the tree
  local tree=$1 header=$2 src cxx
  cxx="$(R CMD config CXX17) $(R CMD config CXX17STD) $(R CMD config --cppflags)"
  for src in $(cd "$tree" && ls src/*/*.cpp R-package/src/*.cpp 2>/dev/null); do
    # shellcheck disable=SC2086
    if $cxx -MM -I"$tree/src" -I"$tree/include" "$tree/$src" 2>/dev/null |
         tr ' ' '\n' | grep -qx "$tree/$header"; then
      case $src in
        src/*) src=${src#src/}; echo "R-package/src/cohmixlib/${src%.cpp}.o" ;;
        R-package/src/*) echo "${src%.cpp}.o" ;;
      esac
    fi
  done
}

echo "mutation-test: building the unmutated copy in out/mutation/ ($jobs jobs)"
cmake -S "$cpp" -B "$cpp/build" -DCMAKE_BUILD_TYPE=Release -DCOHMIX_BUILD_BENCH=OFF > "$logs/cmake.log" 2>&1 &
cmake_pid=$!
if ! r_install "$base" "$base/R-lib" > "$logs/r-install.log" 2>&1; then
  cat "$logs/r-install.log" >&2
  echo "mutation-test: the unmutated R package does not install" >&2
  exit 2
fi
wait "$cmake_pid" || { cat "$logs/cmake.log" >&2; echo "mutation-test: cmake fails on the unmutated copy" >&2; exit 2; }

# ---- The jobs ---------------------------------------------------------------
# Each writes one line to results/NAME: "caught <tests that failed>",
# "survived", or "broken <why>" (a mutant that does not build is no test).

r_mutant() {
  local i=$1 name=${names[$1]} m="$work/r/${names[$1]}" file=${files[$1]} o
  mkdir -p "$m"
  cp -a "$base/R-package" "$m/R-package"
  cp -al "$base/src" "$base/include" "$m/"
  write_mutant "$m/$file" "${finds[i]}" "${repls[i]}"
  if [[ $file == *.h ]]; then
    for o in $(header_objects "$m" "$file"); do rm -f "$m/$o"; done
  fi
  if ! r_install "$m" "$m/R-lib" > "$logs/$name.install.log" 2>&1; then
    echo "broken: does not install (logs/$name.install.log)" > "$results/$name"
    return
  fi
  local out status=0
  # shellcheck disable=SC2086
  out=$(r_tests "$base" "$m/R-lib" ${tests[i]#R } 2> "$logs/$name.tests.err") || status=$?
  printf '%s\n' "$out" > "$logs/$name.tests.log"
  case $status in
    0) echo "survived" > "$results/$name" ;;
    10) echo "caught by $(printf '%s' "$out" | head -n 3 | paste -sd ';' -)" > "$results/$name" ;;
    3) echo "broken: $out" > "$results/$name" ;;
    124) echo "caught: the tests time out" > "$results/$name" ;;
    *) echo "caught: the test run stops (status $status, logs/$name.tests.err)" > "$results/$name" ;;
  esac
}

cpp_chain() {
  local i name status regex all=""
  build() { cmake --build "$cpp/build" -j "$jobs" --target cohmix_tests cohmix; }
  if ! build > "$logs/cpp-build.log" 2>&1; then
    echo "broken: the unmutated C++ tests do not build (logs/cpp-build.log)" > "$results/control-ctest"
    return
  fi
  for i in "${ctest_mutants[@]}"; do all="$all${all:+|}(${tests[i]#ctest })"; done
  if ! ctest --test-dir "$cpp/build" -R "$all" --output-on-failure > "$logs/control-ctest.log" 2>&1; then
    echo "broken: the unmutated copy fails these tests (logs/control-ctest.log)" > "$results/control-ctest"
    return
  fi
  echo "passed" > "$results/control-ctest"
  for i in "${ctest_mutants[@]}"; do
    name=${names[i]}
    regex=${tests[i]#ctest }
    cp "$cpp/${files[i]}" "$work/original"
    write_mutant "$cpp/${files[i]}" "${finds[i]}" "${repls[i]}"
    if ! build > "$logs/$name.build.log" 2>&1; then
      echo "broken: does not build (logs/$name.build.log)" > "$results/$name"
    else
      status=0
      ctest --test-dir "$cpp/build" -R "$regex" --output-on-failure > "$logs/$name.tests.log" 2>&1 || status=$?
      if [ "$status" -eq 0 ]; then
        echo "survived" > "$results/$name"
      else
        echo "caught by $(grep -E '\(Failed\)|\(SEGFAULT\)|\(Subprocess aborted\)' "$logs/$name.tests.log" |
          sed -e 's/^[[:space:]]*[0-9]* - //' -e 's/ (.*//' | head -n 3 | paste -sd ';' -)" > "$results/$name"
      fi
    fi
    # Back to the original, as a new file: the next build recompiles it.
    mv "$work/original" "$cpp/${files[i]}"
    touch "$cpp/${files[i]}"
  done
}

r_control() {
  local i all=() out status=0
  for i in "${r_mutants[@]}"; do
    # shellcheck disable=SC2206
    all+=(${tests[i]#R })
  done
  mapfile -t all < <(printf '%s\n' "${all[@]}" | sort -u)
  out=$(r_tests "$base" "$base/R-lib" "${all[@]}") || status=$?
  printf '%s\n' "$out" > "$logs/control-r.log"
  if [ "$status" -eq 0 ]; then echo "passed" > "$results/control-r"; else
    echo "broken: the unmutated copy fails these tests: $(head -n 3 "$logs/control-r.log" | paste -sd ';' -)" > "$results/control-r"
  fi
}

# The C++ chain first (the longest), then the R control and the R mutants,
# at most $jobs at a time.
running=0
launch() {
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  "$@" &
  running=$((running + 1))
}
[ ${#ctest_mutants[@]} -gt 0 ] && launch cpp_chain
[ ${#r_mutants[@]} -gt 0 ] && launch r_control
for i in "${r_mutants[@]}"; do launch r_mutant "$i"; done
wait

# ---- The verdict -------------------------------------------------------------
void=""
for control in control-r control-ctest; do
  [ -f "$results/$control" ] || continue
  verdict=$(cat "$results/$control")
  if [ "$verdict" != passed ]; then
    echo "mutation-test: $control: $verdict" >&2
    void=1
  fi
done
caught=0
for i in "${selected[@]}"; do
  name=${names[i]}
  if [[ " ${stale[*]} " == *" $i "* ]]; then
    verdict="stale: the text to mutate is not in ${files[i]} exactly once"
  elif [ -f "$results/$name" ]; then
    verdict=$(cat "$results/$name")
  else
    verdict="broken: no result"
  fi
  case $verdict in caught*) [ -z "$void" ] && caught=$((caught + 1)) ;; esac
  printf '%-30s %-26s %s\n' "$name" "${layers[i]}" "$verdict"
done
[ -n "$void" ] && echo "mutation-test: the unmutated copy fails the tests, so no mutant counts as caught" >&2
echo "mutation-test: $(( $(date +%s) - start )) s; logs in out/mutation/logs/"
echo "$caught of ${#selected[@]} mutants caught"
[ "$caught" -eq "${#selected[@]}" ]
