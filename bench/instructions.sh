#!/bin/bash
# Instructions per decision of the coding layer (the escape estimate, the
# coder's step and the table's training), counted by callgrind: each
# benchmark runs twice with a fixed number of iterations, and the
# difference over the difference in iterations is its cost per iteration,
# free of set-up. The harness's loop (reading the recorded decision) is
# taken off the layer's.
#
#   bench/instructions.sh [MICRO_BENCH]   (default build-bench/bench/quellpack_micro_bench)
set -euo pipefail
bin=$(realpath "${1:-build-bench/bench/quellpack_micro_bench}")
command -v valgrind >/dev/null || { echo "instructions.sh needs valgrind" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

total() {
    QUELLPACK_BENCH_ITERATIONS=$2 valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" "$bin" \
        --benchmark_filter="^$1/" >/dev/null 2>&1
    callgrind_annotate "$tmp/cg" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
perIteration() {
    local few many
    few=$(total "$1" 200000)
    many=$(total "$1" 1200000)
    echo $(((many - few + 500000) / 1000000))
}

echo "| input | layer | coder alone | harness | layer per decision |"
echo "|---|---|---|---|---|"
for input in text binary; do
    layer=$(perIteration "BM_CodingLayer/$input")
    coder=$(perIteration "BM_RangeCoder/$input")
    harness=$(perIteration "BM_CodingHarness/$input")
    echo "| $input | $layer | $coder | $harness | $((layer - harness)) |"
done
