#!/usr/bin/env bash
# Runs the throughput benchmarks one after the other (agent exchanges and browser pages, the
# inventory stored in PostgreSQL, the probe's full inventory) and prints their targets in one
# table at the end. About five minutes on two cores; each benchmark's own output is kept in
# the directory named on the last line.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVARIX_BENCH_BUILD_DIR:-$top/build-bench}
export KELVARIX_BENCH_BUILD_DIR=$build
out=$(mktemp -d)

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target bench_agentexchange bench_leanclient bench_ingestion \
    bench_inventory KelvarixServer -j "$(nproc)" >/dev/null

echo "agent exchanges and browser pages ..."
bash "$top/bench/server/run-bench.sh" >"$out/exchanges.txt" 2>&1
echo "inventory ingestion ..."
"$build/bin/bench_ingestion" >"$out/ingestion.txt" 2>&1
echo "probe ..."
bash "$top/bench/probe/run-bench.sh" "$build" >"$out/probe.txt" 2>&1

echo
grep -E '^(exchanges, 256 agents|the same with 1,000 pages|a text relayed)' "$out/exchanges.txt"
grep -E '^documents stored:' "$out/ingestion.txt"
# The probe's figures beside its targets: at most 0.15 s and 20 MiB.
awk '$1 == "InvProbe" && $2 ~ /^[0-9.]+$/ {
    verdict = ($2 <= 0.15 && $3 <= 20480) ? "met" : "NOT MET"
    printf "full inventory (probe): %s s, %s KiB (target <= 0.15 s, <= 20480 KiB) -> %s\n",
        $2, $3, verdict
}' "$out/probe.txt"
echo "(each benchmark's output: $out)"
