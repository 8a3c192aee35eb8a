#!/bin/sh
# Builds the ss fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) into
# $1 (default build-ss-fuzz/ss_fuzzer). Run it as, for example:
#   build-ss-fuzz/ss_fuzzer -max_total_time=600 -max_len=200 corpus/ tests/ss/fuzz/regressions
# and copy any crash input into tests/ss/fuzz/regressions.
set -e
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:-$root/build-ss-fuzz/ss_fuzzer}
mkdir -p "$(dirname "$out")"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/tests/ss/fuzz/ss_fuzz_main.cpp" "$root/tests/ss/fuzz/ss_fuzz_one.cpp" \
  "$root/tests/ss/reference_matcher.cpp" \
  "$root/commands/regex_compile.cpp" "$root/commands/regex_match.cpp" "$root/commands/ss.cpp" \
  "$root/ap/pocket.cpp" "$root/ap/ap_error.cpp" "$root/ap/fpcontrol.cpp" \
  -o "$out"
echo "$out"
