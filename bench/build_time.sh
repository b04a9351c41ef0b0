#!/usr/bin/env bash
# Build-cost benchmark: in a fresh clone with no compiler cache, pinned to N
# cores, a cold `make demo`, then a cold `make test` from empty build trees,
# then the incremental `make build` after touching one source of the script
# layer, and the peak compiler memory of any translation unit. Prints the
# figures; checks nothing.
#
#   bench/build_time.sh [cores]      (default 2: taskset -c 0,1)
set -euo pipefail
cores=${1:-2}
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/mv-build-time.XXXXXX)
trap 'rm -rf "$work"' EXIT

git clone -q "$repo" "$work/mv"
cd "$work/mv"
export CCACHE_DISABLE=1
cpus="0-$((cores - 1))"

# Every compile goes through a launcher that records its peak memory.
launcher="$work/tu_mem"
cat > "$launcher" <<'SH'
#!/usr/bin/env bash
exec /usr/bin/time -a -o "$TU_MEM_LOG" -f "%M %e $(basename "${@: -1}")" "$@"
SH
chmod +x "$launcher"
export TU_MEM_LOG="$work/tu_mem.log"
export CMAKE_CXX_COMPILER_LAUNCHER="$launcher"

start=$(date +%s)
taskset -c "$cpus" make demo JOBS="$cores" > "$work/demo.log" 2>&1 || { tail -50 "$work/demo.log"; exit 1; }
demo=$(( $(date +%s) - start ))
rm -rf build

start=$(date +%s)
taskset -c "$cpus" make test JOBS="$cores" > "$work/cold.log" 2>&1 || { tail -50 "$work/cold.log"; exit 1; }
cold=$(( $(date +%s) - start ))

touch src/script/builder/step.cpp
start=$(date +%s)
taskset -c "$cpus" make build JOBS="$cores" > "$work/incremental.log" 2>&1
incremental=$(( $(date +%s) - start ))

echo "cores: $cores"
echo "cold make demo: $((demo / 60)) min $((demo % 60)) s"
echo "cold make test: $((cold / 60)) min $((cold % 60)) s"
echo "make build after touching src/script/builder/step.cpp: ${incremental} s"
sort -rn "$TU_MEM_LOG" | head -5 | awk '{printf "peak compiler memory: %.2f GB (%s s) %s\n", $1 / 1048576, $2, $3}'
