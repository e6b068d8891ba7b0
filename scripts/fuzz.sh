#!/usr/bin/env bash
# Builds the call fuzzer (clang, libFuzzer, ASan + UBSan) in build-fuzz/ and
# runs it from the seed corpus in fuzz/corpus/ for FUZZ_SECONDS (default 60).
# New inputs go to build-fuzz/corpus/, kept between runs; a crash, sanitizer
# report, contract violation, timeout or out-of-memory fails the script and
# leaves its input in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" cmake make clang-14 libclang-rt-14-dev
build="$root/build-fuzz"
seconds=${FUZZ_SECONDS:-60}
cmake -S "$root/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j "$(nproc)"

mkdir -p "$build/corpus" "$build/artifacts"
cp "$root"/fuzz/corpus/* "$build/corpus/"
# Half the cores as fuzzing workers (at least one, at most eight).
workers=$(( $(nproc) / 2 ))
[ "$workers" -ge 1 ] || workers=1
[ "$workers" -le 8 ] || workers=8
log="$build/fuzz.log"
rc=0
(cd "$build" && ASAN_OPTIONS="allocator_may_return_null=1" \
  ./cohmix_call_fuzzer -fork="$workers" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=2048 -ignore_crashes=0 -ignore_timeouts=0 -ignore_ooms=0 \
    -artifact_prefix="$build/artifacts/" corpus) >"$log" 2>&1 || rc=$?
runs=$(grep -oE '^#[0-9]+' "$log" | tail -1 | tr -d '#')
echo "fuzz: ${runs:-0} executions in ${seconds} s with ${workers} workers, corpus $(ls "$build/corpus" | wc -l) inputs"
if [ "$rc" -ne 0 ]; then
  tail -60 "$log"
  echo "fuzz: finding (exit $rc); inputs in $build/artifacts/:" >&2
  ls -l "$build/artifacts" >&2
  exit 1
fi
