#!/usr/bin/env bash
# Runs the sustained ring benchmark N times (default 10) and counts each day database's executions
# with Python's sqlite3, independently of the recorder's own counters.
# Usage: bench/recording/sustained_runs.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-10}
bench="$build/bench/recording/bench_databaseworker"
for i in $(seq 1 "$runs"); do
    log=$(mktemp)
    KORVU_BENCH_KEEP_DB=1 "$bench" --benchmark_filter=BM_SustainedThroughRing >"$log" 2>&1 || true
    folder=$(sed -n 's/^day database folder: //p' "$log" | tail -1)
    counters=$(grep -o 'lost=[^ ]*\|written=[^ ]*\|complete=[^ ]*' "$log" | tr '\n' ' ')
    rows=$(python3 - "$folder" <<'PY'
import glob, sqlite3, sys
total = 0
for f in glob.glob(sys.argv[1] + "/*.db"):
    with sqlite3.connect(f"file:{f}?mode=ro", uri=True) as db:
        total += db.execute("SELECT COUNT(*) FROM job_executions").fetchone()[0]
print(total)
PY
)
    echo "run $i (load $(cut -d' ' -f1 /proc/loadavg)): $counters rows counted by Python: $rows"
    rm -rf "$folder" "$log"
done
