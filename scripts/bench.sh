#!/usr/bin/env bash
# Builds the benchmarks in Release and prints one table: each hot path's ratio
# to its anchor, timed side by side in the same program (A-B-B-A samples over
# 15 to 25 repetitions), with the minimum, the median and the target, then the
# reference measurements that bound some of them (the compile benchmark adds the
# limits of its hostile families and one reference line per size). Not run by CI.
# Extra arguments go to cmake's configure step.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
vora_install_packages

dir="$VORA_ROOT/build-bench"
cmake -S "$VORA_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORA_BUILD_BENCH=ON "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" --target bench_texture_convert mem_bench bench_dependency_system bench_pp_job bench_essl_compile

lines=()
references=()
for b in bench_texture_convert mem_bench bench_dependency_system bench_pp_job bench_essl_compile; do
  while IFS= read -r line; do
    case "$line" in
      RATIO*) lines+=("$line") ;;
      REFERENCE*) references+=("$line") ;;
    esac
  done < <("$dir/bench/$b" --ratios-only)
done

echo
echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-38s %8s %8s %10s  %s\n' "path / anchor" "min" "median" "target" "result"
for line in "${lines[@]}"; do
  # RATIO <name...> min X median Y  target OP T  RESULT  (...)
  name="$(sed -E 's/^RATIO (.*) min .*/\1/' <<<"$line" | sed -E 's/ +$//')"
  min="$(sed -E 's/.* min +([0-9.]+) .*/\1/' <<<"$line")"
  median="$(sed -E 's/.* median +([0-9.]+) .*/\1/' <<<"$line")"
  target="$(sed -E 's/.* target ([<>]=) ([0-9.]+) .*/\1 \2/' <<<"$line")"
  result="$(sed -E 's/.* (PASS|MISS) .*/\1/' <<<"$line")"
  printf '%-38s %8s %8s %10s  %s\n' "$name" "$min" "$median" "$target" "$result"
done
if ((${#references[@]})); then
  echo
  echo "References (no target; they bound what the ratios above can reach on this machine):"
  for line in "${references[@]}"; do
    sed -E 's/^REFERENCE +/  /' <<<"$line"
  done
fi
