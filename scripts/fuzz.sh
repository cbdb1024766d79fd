#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang and runs each for SECONDS (default 60), a few
# at a time (FUZZ_JOBS, default 4). Each starts from its seeds in fuzz/corpus/<harness>/ (the URL
# parser's also from the URL Standard's test data) and keeps what it learns in the build tree.
# Fails when a harness does not build or finds a crash, a leak or a hang; the input is left in
# build/fuzz/crashes/ and the harness's output in build/fuzz/logs/.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
jobs=${FUZZ_JOBS:-4}
build=${FUZZ_BUILD_DIR:-build/fuzz}
cc=${FUZZ_CC:-clang-16}
cxx=${FUZZ_CXX:-clang++-16}

# Light optimisation and line tables only: quick to build, fast enough to run, and the library
# assertions (nlohmann's among them) stay on.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" -DQUILLORA_FUZZ=ON -DQUILLORA_BUILD_BENCH=OFF \
      >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillora_fuzz

if (($# > 0)); then
  harnesses=("$@")
else
  harnesses=()
  for exe in "$build"/fuzz/*_fuzz; do harnesses+=("$(basename "$exe" _fuzz)"); done
fi

# Readable stacks in the reports, where a symbolizer is installed.
for symbolizer in /usr/lib/llvm-16/bin/llvm-symbolizer /usr/lib/llvm-14/bin/llvm-symbolizer; do
  if [[ -x $symbolizer ]]; then
    export ASAN_SYMBOLIZER_PATH=$symbolizer
    break
  fi
done
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

mkdir -p "$build/corpus" "$build/crashes" "$build/logs"
# The URL Standard's inputs and the addresses they parse to, one file each.
if [[ ! -d $build/corpus/url-standard ]]; then
  mkdir -p "$build/corpus/url-standard"
  node -e '
    const fs = require("fs");
    const cases = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    let n = 0;
    for (const c of cases) {
      if (typeof c !== "object") continue;
      for (const text of [c.input, c.href]) if (typeof text === "string") fs.writeFileSync(`${process.argv[2]}/${n++}`, text);
    }
  ' tests/transport/fixtures/urltestdata.json "$build/corpus/url-standard"
fi

run_one() {
  local name=$1
  local exe=$build/fuzz/${name}_fuzz
  local seeds=(fuzz/corpus/"$name")
  [[ $name == url ]] && seeds+=("$build/corpus/url-standard")
  local dict=()
  case $name in
    args_json)
      dict=(-dict=fuzz/corpus/args_json.dict) ;;
    page_call | shell_args | system_http_* | transport_request | vault_record | export_share | mobile_reply)
      dict=(-dict=fuzz/corpus/json.dict) ;;
  esac
  mkdir -p "$build/corpus/$name"
  if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -max_len=131072 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$name-" "${dict[@]}" "$build/corpus/$name" "${seeds[@]}" \
       >"$build/logs/$name.log" 2>&1; then
    echo "fuzz: $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz: $name FAILED; the end of $build/logs/$name.log:"
    grep -A25 -m1 'ERROR:\|==ERROR\|deadly signal\|timeout after' "$build/logs/$name.log" | head -40 || tail -20 "$build/logs/$name.log"
    return 1
  fi
}

failed=0
running=0
for name in "${harnesses[@]}"; do
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
