#!/usr/bin/env bash
# The whole C++ test suite under AddressSanitizer + UndefinedBehaviorSanitizer
# (build-asan/), then under ThreadSanitizer (build-tsan/) the concurrency test
# of the library and the R package's model (src/model/) on its worker threads.
# Any sanitizer report stops the test that made it and fails this script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" cmake g++ gcc make libgtest-dev binutils pkg-config
jobs=$(nproc)

asan_flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
asan="$root/build-asan"
cmake -S "$root" -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOHMIX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="$asan_flags" -DCMAKE_CXX_FLAGS="$asan_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$asan" -j "$jobs"
# The library handles a null block from the nothrow allocator itself, so the
# sanitizer's allocator returns null too instead of stopping the process.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:allocator_may_return_null=1:detect_stack_use_after_return=1:strict_init_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# The install check builds a consumer outside this build, without the
# sanitizer runtime, from the staged package: it checks packaging, which the
# release build covers.
ctest --test-dir "$asan" --output-on-failure -j "$jobs" -E '^install\.'

tsan="$root/build-tsan"
cmake -S "$root" -B "$tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOHMIX_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS="-fsanitize=thread" -DCMAKE_CXX_FLAGS="-fsanitize=thread" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan" -j "$jobs" --target cohmix_concurrency_tests cohmix_model_threads_tests
# Kernels with more address-space randomisation than the thread sanitizer
# expects make it fail at start-up; running without randomisation avoids that.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1" \
  "${norandom[@]}" "$tsan/tests/robustness/cohmix_concurrency_tests"
TSAN_OPTIONS="halt_on_error=1:exitcode=66:second_deadlock_stack=1" \
  "${norandom[@]}" "$tsan/tests/robustness/cohmix_model_threads_tests"
