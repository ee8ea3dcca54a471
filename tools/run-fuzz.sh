#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers) in
# build-fuzz/ and runs each for the given number of seconds (default 60), one after another,
# each on its own working corpus seeded from tests/fuzz/corpus. Crashes land in
# build-fuzz/crashes/<target>/; add each to the target's corpus once mended.
#
#     bash tools/run-fuzz.sh 3600 fuzz_messagereader   # one target for an hour
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=($(sed -n 's/^kelvarix_fuzz_target(\([a-z_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt))
fi

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKELVARIX_FUZZ=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j2 --target "${targets[@]}"

for target in "${targets[@]}"; do
    work=build-fuzz/corpus/$target
    crashes=build-fuzz/crashes/$target
    mkdir -p "$work" "$crashes"
    echo "== $target: ${seconds}s"
    ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen \
        build-fuzz/bin/"$target" -max_total_time="$seconds" -rss_limit_mb=4096 \
        -artifact_prefix="$crashes/" -print_final_stats=1 \
        "$work" tests/fuzz/corpus/"$target" 2>&1 | tail -n 25
done
