#!/usr/bin/env bash
# Builds the fuzz targets (clang, -DFUZZ=ON, in build-fuzz), makes their seed
# corpora from generated recordings and runs each target for a given time,
# then prints per target the executions, the coverage and any finding.
# Run by hand; CI replays only the regression inputs.
#
#   tests/fuzz/run.sh [-t SECONDS] [-j PARALLEL] [target...]
#
#   -t SECONDS   run time per target (default 600)
#   -j PARALLEL  targets run at once, one core each (default 3)
#   target       names such as fuzz_mp4_open (default: every target)
#
# Findings land in build-fuzz/fuzz-findings/<target>/ (crash-*, timeout-*,
# oom-*, leak-*); the growing corpus in build-fuzz/fuzz-corpus/<target>/.
# Undefined behaviour is fatal in this build, so every report is a finding.
set -euo pipefail

seconds=600
parallel=3
while getopts "t:j:" option; do
    case $option in
        t) seconds=$OPTARG ;;
        j) parallel=$OPTARG ;;
        *) sed -n '2,16p' "$0" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$source_dir/build-fuzz
build_jobs=${BUILD_JOBS:-4}

if [[ ! -f $build/build.ninja ]]; then
    CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DFUZZ=ON -DBP_TESTS=OFF >/dev/null
fi
all_targets=$(sed -n 's/^build \(fuzz_[a-z0-9_]*\): .*/\1/p' "$build/build.ninja" | sort -u)
targets=${*:-$all_targets}
# shellcheck disable=SC2086
ninja -C "$build" -j "$build_jobs" kvzgen odmlavi $targets >/dev/null

seeds=$build/fuzz-seeds
python3 "$source_dir/tests/fuzz/make-seeds.py" --kvzgen "$build/bin/kvzgen" --odmlavi "$build/bin/odmlavi" --out "$seeds"

logs=$build/fuzz-logs
mkdir -p "$logs"
export UBSAN_OPTIONS=print_stacktrace=1
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}

run_target() {
    local target=$1 name=${1#fuzz_}
    local corpus=$build/fuzz-corpus/$target findings=$build/fuzz-findings/$target
    mkdir -p "$corpus" "$findings" "$seeds/$name"
    # A finding ends the target's run: it is saved and reported below.
    "$build/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$findings/" "$corpus" "$seeds/$name" >"$logs/$target.log" 2>&1 || true
}
export -f run_target
export build seeds logs seconds

echo "running $(wc -w <<<"$targets") targets for ${seconds}s each, $parallel at a time"
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$parallel" -I{} bash -c 'run_target {}'

printf '\n%-26s %12s %8s %8s %8s  %s\n' target executions cov ft corpus findings
status=0
for target in $targets; do
    log=$logs/$target.log
    [[ -f $log ]] || { printf '%-26s did not run\n' "$target"; status=1; continue; }
    # The last status line, "#N DONE cov: C ft: F corp: K/...", and the
    # final count of executions.
    execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1 || true)
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    cov=$(grep -o 'cov: [0-9]*' <<<"$last" | awk '{print $2}' || true)
    ft=$(grep -o 'ft: [0-9]*' <<<"$last" | awk '{print $2}' || true)
    corpus=$(find "$build/fuzz-corpus/$target" -type f 2>/dev/null | wc -l)
    found=$(find "$build/fuzz-findings/$target" -type f 2>/dev/null | wc -l)
    printf '%-26s %12s %8s %8s %8s  %s\n' "$target" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$corpus" "$found"
    if [[ $found != 0 ]]; then
        status=1
        find "$build/fuzz-findings/$target" -type f | sed 's/^/    /'
        grep -m3 -E 'runtime error|ERROR: AddressSanitizer|ERROR: libFuzzer|SUMMARY' "$log" | sed 's/^/    /' || true
    fi
done
exit $status
