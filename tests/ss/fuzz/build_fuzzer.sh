#!/usr/bin/env bash
# Builds the ss fuzzer in a build tree of its own and replays the inputs kept
# from fuzzing through it: tests/ss/fuzz/build_fuzzer.sh [BUILD_DIR]
# (default build-ss-fuzz at the top of the source tree). The tree is
# configured with clang and KELVRO_FUZZ, so the fuzzer is built by CMake from
# the same library targets as everything else (no list of source files
# here). Needs clang and its libFuzzer runtime (Debian: clang,
# libclang-rt-14-dev). How to fuzz with it: tests/ss/fuzz/README.md.
# Non-zero when the build fails or a kept input fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
dir=${1:-$root/build-ss-fuzz}
jobs=${KELVRO_JOBS:-$(nproc 2>/dev/null || echo 2)}
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELVRO_FUZZ=ON -DKELVRO_BRIDGE=OFF -DKELVRO_BENCH=OFF >/dev/null
cmake --build "$dir" --target ss_fuzzer -j "$jobs"
fuzzer=$dir/tests/ss/ss_fuzzer

# The kept inputs: one file each under regressions/, and the minimised corpus
# (one input per line of corpus.hex, in hexadecimal) written out as files.
corpus=$dir/tests/ss/fuzz-corpus
rm -rf "$corpus"
mkdir -p "$corpus"
python3 - "$root/tests/ss/fuzz/corpus.hex" "$corpus" <<'PY'
import sys
with open(sys.argv[1]) as lines:
    for number, line in enumerate(lines, 1):
        with open(f"{sys.argv[2]}/line{number:05d}", "wb") as out:
            out.write(bytes.fromhex(line.strip()))
PY
# Each file runs once; a crash or a disagreement with the reference matcher
# aborts with the input's name.
"$fuzzer" "$root"/tests/ss/fuzz/regressions/*
"$fuzzer" -runs=0 "$corpus"
echo "$fuzzer"
