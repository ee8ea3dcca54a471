#!/usr/bin/env bash
# Builds and runs a server benchmark: agentexchange (the default) or hostile; options after
# the name (or in place of it) go to the benchmark.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELVARIX_BENCH_BUILD_DIR:-$top/build-bench}
bench=bench_agentexchange
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
    bench=bench_$1
    shift
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target "$bench" KelvarixServer -j "$(nproc)"
exec "$build/bin/$bench" "$@"
