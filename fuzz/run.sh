#!/usr/bin/env bash
# Runs every fuzzer for a bounded time, starting from its seed corpus, and fails when any of them
# finds a crash, a sanitizer report, a leak or a timeout.
#
#   fuzz/run.sh [build-dir]          # default build/fuzz (the preset fuzz)
#
# Seeds are in fuzz/corpus/<name without _fuzzer>/; the JSON fuzzers' dictionary is the one the
# build wrote beside them (fuzz/json_tokens.dict and every coding key of the schemas). FUZZ_SECONDS is the time per fuzzer (default
# 30), FUZZ_JOBS how many run at once (default 2).
# Inputs a run finds go to <build-dir>/fuzz/work/<name>/, never into the seed corpus; a failing
# input is kept as <build-dir>/fuzz/artifacts/<name>-crash-... and its log is printed.
set -uo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-${here}/../build/fuzz}"
seconds="${FUZZ_SECONDS:-30}"
parallel="${FUZZ_JOBS:-2}"
fuzzers=(date_parse_fuzzer json_record_fuzzer snake_case_fuzzer sorted_json_fuzzer
         sqlite_row_fuzzer)
declare -A dictionary=([json_record_fuzzer]=json.dict [sorted_json_fuzzer]=json.dict)

out="${build}/fuzz"
mkdir -p "${out}/artifacts" "${out}/logs"

run_one() {
  local name="$1"
  local binary="${out}/${name}"
  local work="${out}/work/${name}"
  local options=(-max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="${out}/artifacts/${name}-")
  if [[ -n "${dictionary[${name}]:-}" ]]; then
    options+=(-dict="${out}/${dictionary[${name}]}")
  fi
  mkdir -p "${work}"
  # The first corpus folder receives new inputs; the seeds are read only.
  "${binary}" "${options[@]}" "${work}" "${here}/corpus/${name%_fuzzer}" \
    >"${out}/logs/${name}.log" 2>&1
  echo $? >"${out}/logs/${name}.status"
}

if [[ ! -f "${out}/json.dict" ]]; then
  echo "fuzz/run.sh: ${out}/json.dict is missing; build the target vornix_fuzzers first" >&2
  exit 2
fi
for name in "${fuzzers[@]}"; do
  if [[ ! -x "${out}/${name}" ]]; then
    echo "fuzz/run.sh: ${out}/${name} is missing; build the target vornix_fuzzers first" >&2
    exit 2
  fi
done

for name in "${fuzzers[@]}"; do
  while (( $(jobs -rp | wc -l) >= parallel )); do
    wait -n
  done
  echo "fuzzing ${name} for ${seconds}s"
  rm -f "${out}/logs/${name}.status"
  run_one "${name}" &
done
wait
failed=()
for name in "${fuzzers[@]}"; do
  if [[ "$(cat "${out}/logs/${name}.status" 2>/dev/null)" != 0 ]]; then
    failed+=("${name}")
  fi
done

for name in "${fuzzers[@]}"; do
  runs="$(grep -a "^stat::number_of_executed_units" "${out}/logs/${name}.log" | awk '{print $2}')"
  status="$(cat "${out}/logs/${name}.status" 2>/dev/null || echo '?')"
  echo "${name}: exit ${status}, ${runs:-no} inputs run"
done
if (( ${#failed[@]} > 0 )); then
  for name in "${failed[@]}"; do
    echo "=== ${name} failed; log ${out}/logs/${name}.log ===" >&2
    grep -av "^#[0-9]" "${out}/logs/${name}.log" | tail -n 40 >&2
  done
  exit 1
fi
echo "all ${#fuzzers[@]} fuzzers ran ${seconds}s each without a failure"
