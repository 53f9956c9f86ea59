#!/usr/bin/env bash
# Builds the unit tests (and, with clang, the fuzzers) with sanitizers into
# their own build folder and runs them. JUCE is instrumented too.
#   bash scripts/test-sanitized.sh address   ASan + UBSan unit tests, libFuzzer runs
#   bash scripts/test-sanitized.sh thread    TSan unit tests, the recorder stress test among them
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/checkout-owner.sh
kind=${1:?address or thread}
build_dir="build-$kind"
case "$kind" in
  address) sanitizers="address,undefined,fuzzer-no-link"; targets=(UnitTests FuzzMidiDragOut FuzzFallbackPage FuzzNativeFunctions FuzzWebViewHost FuzzPluginState)
           labels="unit|fuzz"; extra=(-DQTP_FUZZERS=ON) ;;
  thread)  sanitizers="thread"; targets=(UnitTests); labels="unit"; extra=() ;;
  *) echo "unknown sanitizer kind: $kind" >&2; exit 2 ;;
esac

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQTP_SANITIZERS="$sanitizers" -DQTP_DEVELOPMENT_BUILD=ON "${extra[@]}"
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]}"
cd "$build_dir"
# The recorder test of an impossible take size expects malloc to fail, not ASan to stop.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions="$PWD/../tests/sanitizers/lsan.supp"
export TSAN_OPTIONS="$TSAN_OPTIONS:suppressions=$PWD/../tests/sanitizers/tsan.supp"
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --no-tests=error --output-on-failure --timeout 900 -L "$labels"
