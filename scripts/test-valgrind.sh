#!/usr/bin/env bash
# Valgrind memcheck over the C++ tests (build-valgrind/, no sanitizers):
# fails on any invalid access, use of an uninitialised value or leak.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" cmake g++ gcc make libgtest-dev valgrind
build="$root/build-valgrind"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOHMIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target cohmix_tests cohmix_hostile_call_tests cohmix_concurrency_tests \
  cohmix_allocation_failure_tests cohmix_fuzz_replay

memcheck=(valgrind -q --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect,possible
          --track-origins=yes --error-exitcode=99)
cd "$build/tests"

# Valgrind computes long double arithmetic in double precision, so the unit
# tests that compare extended-precision results bit for bit (or to a few
# ULPs) may fail under it: for them only memcheck's verdict counts here; the
# native and sanitizer runs judge the numbers. Of the seeded sweeps, which are
# most of the suite's time under valgrind, two shards run.
memcheck_only() {
  local name=$1 rc=0
  shift
  "${memcheck[@]}" "$@" >"$name.valgrind.log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ] && [ "$rc" -ne 1 ]; then
    cat "$name.valgrind.log"
    echo "memcheck: errors in $name (exit $rc)" >&2
    exit 1
  fi
  [ "$rc" -eq 0 ] || echo "memcheck: $name clean; some numerical checks differ under valgrind's long double"
}
sweep='*BitIdentitySweep*'
memcheck_only unit-tests ./cohmix_tests --gtest_brief=1 --gtest_filter="-$sweep"
memcheck_only sweep-shards ./cohmix_tests --gtest_brief=1 --gtest_filter="$sweep/0:$sweep/1"

# The robustness tests do not depend on the precision: they must pass too.
"${memcheck[@]}" ./robustness/cohmix_hostile_call_tests --gtest_brief=1
"${memcheck[@]}" ./robustness/cohmix_concurrency_tests --gtest_brief=1
# That program brings its own allocation functions: valgrind must leave them
# in place (it still watches the malloc and free they call).
"${memcheck[@]}" --soname-synonyms=somalloc=nouserintercepts ./robustness/cohmix_allocation_failure_tests --gtest_brief=1
# The seed corpus, and what the fuzzer added to it when scripts/fuzz.sh ran:
# memcheck also sees reads of uninitialised values, which ASan does not.
corpora=("$root/fuzz/corpus")
[ -d "$root/build-fuzz/corpus" ] && corpora+=("$root/build-fuzz/corpus")
"${memcheck[@]}" ./robustness/cohmix_fuzz_replay "${corpora[@]}"
echo "memcheck: clean"
