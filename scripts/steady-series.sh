#!/usr/bin/env bash
# Runs the test command (.ci/run) on fresh clones of this checkout's HEAD, one run
# after the other, in the conditions a shared CI machine has: as it is, inside a
# network namespace of its own, with every core kept busy, and on two cores only.
# Prints one line per run (its exit code, its time, the load when it started and
# ctest's summary lines) and ends non-zero when any run failed.
#
#   bash scripts/steady-series.sh [OUT_DIR] [RUN...]
#
# RUN is one of: normal, netns (needs root), busy, two-cores; the default is
# "normal netns busy two-cores two-cores". Each run's clone and full log stay in
# OUT_DIR (default /tmp/nmb-series).
set -uo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
revision=$(git rev-parse HEAD)
out=${1:-/tmp/nmb-series}
shift || true
runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(normal netns busy two-cores two-cores)
mkdir -p "$out"
summary="$out/summary.txt"
echo "series of ${runs[*]} at $revision on $(nproc) cores, $(date -u +%FT%TZ)" | tee -a "$summary"

busy_pids=()
start_busy() {
  for _ in $(seq "$(nproc)"); do
    yes >/dev/null &
    busy_pids+=($!)
  done
}
stop_busy() {
  [ ${#busy_pids[@]} -gt 0 ] && kill "${busy_pids[@]}" 2>/dev/null
  [ ${#busy_pids[@]} -gt 0 ] && wait "${busy_pids[@]}" 2>/dev/null
  busy_pids=()
}
trap stop_busy EXIT

failed=0
index=0
for kind in "${runs[@]}"; do
  index=$((index + 1))
  name="$index-$kind"
  clone="$out/$name"
  rm -rf "$clone"
  git clone -q "$source_dir" "$clone" && git -C "$clone" checkout -q "$revision" || exit 1
  case "$kind" in
    normal) command=(env CI=true bash .ci/run) ;;
    netns) command=(unshare -n sh -c 'ip link set lo up && CI=true bash .ci/run') ;;
    busy) command=(env CI=true bash .ci/run); start_busy ;;
    two-cores) command=(taskset -c 0,1 env CI=true bash .ci/run) ;;
    *) echo "unknown run $kind" >&2; exit 2 ;;
  esac
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  started=$(date +%s)
  (cd "$clone" && "${command[@]}") >"$out/$name.log" 2>&1
  code=$?
  elapsed=$(($(date +%s) - started))
  stop_busy
  [ $code -eq 0 ] || failed=1
  passed=$(grep -E "tests passed" "$out/$name.log" | tr '\n' ';')
  printf '%s: exit %d in %dm%02ds (load at start %s) %s\n' "$name" "$code" $((elapsed / 60)) $((elapsed % 60)) \
    "$load" "$passed" | tee -a "$summary"
  grep -E "\*\*\*(Failed|Timeout)" "$out/$name.log" | tee -a "$summary"
done
exit $failed
