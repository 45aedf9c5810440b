#!/usr/bin/env bash
# Compression on two threads under ThreadSanitizer (any report is fatal),
# with both stages delayed at random: the suites that compare two threads
# with one, then the program on the corpus and generated inputs, each
# compressed several times on two threads and compared with one thread's.
set -euo pipefail
cd "$(dirname "$0")/../.."

flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DQUELLPACK_BUILD_TESTS=ON \
  -DQUELLPACK_STAGE_JITTER=ON >/dev/null
cmake --build build-tsan -j"$(nproc)"
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1"
build-tsan/tests/quellpack_tests --gtest_filter='Stages.*:Conformance.*:CApi.ThreadFlags*'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, sys
work = sys.argv[1]
r = random.Random(5)
open(f"{work}/random", "wb").write(bytes(r.getrandbits(8) for _ in range(600_000)))
open(f"{work}/run", "wb").write(b"z" * 300_000)
words = [b"Stage ", b"the ", b"ring ", b"of ", b"blocks ", b"\n", b"Order ", b"four "]
open(f"{work}/text", "wb").write(b"".join(r.choice(words) for _ in range(150_000)))
PY
cat ../shared/corpus/* > "$work/corpus"
for input in "$work/corpus" "$work/random" "$work/run" "$work/text"; do
  build-tsan/quellpack -T1 c "$input" "$work/one.qp"
  for round in 1 2 3; do
    build-tsan/quellpack -T2 c "$input" "$work/two.qp"
    cmp "$work/one.qp" "$work/two.qp"
  done
done
echo "two threads: same bytes as one, no race reported"
