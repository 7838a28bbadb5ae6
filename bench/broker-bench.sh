# Shared by the benchmarks that run against a broker of their own: build, broker, measurements.
# Sourced; sets root, build, work, port and cleans up at exit.
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps" >&2
build="$root/build/bench"
(cd "$root" && cmake --preset bench >/dev/null)
cmake --build "$build" -j2 --target pelworth_probe trellum-sim >/dev/null

work="$(mktemp -d -t pelworth-bench-XXXXXX)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 40000))
while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 1000000\n' "$port" > "$work/mosquitto.conf"
[ "$(id -u)" -eq 0 ] && echo "user root" >> "$work/mosquitto.conf"
# Lines a benchmark adds to the broker's configuration.
[ -n "${BROKER_SETTINGS:-}" ] && echo "$BROKER_SETTINGS" >> "$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>/dev/null & pids+=($!)
until (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do sleep 0.05; done

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Exact CPU nanoseconds of each of a process's threads, summed by thread name: "name ns" lines.
thread_cpu() {
  for task in /proc/"$1"/task/*; do
    echo "$(tr ' ' _ < "$task/comm") $(cut -d' ' -f1 "$task/schedstat")"
  done 2>/dev/null | awk '{ ns[$1] += $2 } END { for (name in ns) print name, ns[name] }'
}
# The CPU a message of each thread between two `thread_cpu` snapshots, the busiest first; the
# main thread, which runs the window, is called so.
cpu_by_thread() {
  awk -v n="$3" -v main="$(basename "$4")" '
    NR == FNR { before[$1] = $2; next }
    { us = ($2 - before[$1]) / 1000 / n; if (us >= 0.005) print us, ($1 == main ? "window" : $1) }' \
    "$1" "$2" | sort -rn | awk '{ printf "%s%s %.2f", (NR > 1 ? ", " : ""), $2, $1 } END { print "" }'
}
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
now() { date +%s.%N; }

# Waits until `check` finds the probe, publishing it again now and then.
await_probe() {
  for _ in $(seq 200); do
    mosquitto_pub -p "$port" -h 127.0.0.1 -q 1 -t bench/probe -m '{"date": "probe", "unit": "probe", "seq": -1}'
    sleep 0.1
    "$@" && return
  done
  echo "$(basename "$0"): the subscriber never received the probe" >&2
  exit 1
}

# Sends a burst of `messages` and waits for `done_check`; prints seconds and the subscriber's CPU
# ticks.
measure() {
  local pid=$1 messages=$2; shift 2
  local cpu_before start end
  sleep 0.5
  cpu_before=$(cpu_ticks "$pid")
  start=$(now)
  "$build/tools/trellum-sim" --address "127.0.0.1:$port" --burst "$messages"
  until "$@"; do sleep 0.02; done
  end=$(now)
  echo "$(echo "$end - $start" | bc -l) $(( $(cpu_ticks "$pid") - cpu_before ))"
}

# mosquitto_sub on one burst of `messages`: prints seconds, CPU ticks, lines and bytes received,
# and how many of those lines repeat a message received before (QoS 1 may deliver one twice).
measure_mosquitto_sub() {
  local messages=$1 sub
  mosquitto_sub -p "$port" -h 127.0.0.1 -t '#' -q 1 -v > "$work/sub.txt" & sub=$!; pids+=($sub)
  await_probe grep -q bench/probe "$work/sub.txt"
  sub_done() { tail -c 400 "$work/sub.txt" | grep -q "\"seq\": $((messages - 1)),"; }
  local seconds cpu
  read -r seconds cpu < <(measure "$sub" "$messages" sub_done)
  kill "$sub"
  local repeats
  repeats=$(grep -v '^bench/probe' "$work/sub.txt" | grep -o '"seq": [0-9]*' | sort | uniq -c |
    awk '$1 > 1 { extra += $1 - 1 } END { print extra + 0 }')
  echo "$seconds $cpu $(grep -vc '^bench/probe' "$work/sub.txt") $(grep -v '^bench/probe' "$work/sub.txt" | wc -c) $repeats"
  rm -f "$work/sub.txt"
}

# Starts pelworth (the probe build, window on the offscreen platform) in $work/pelworth, with any
# further options given, and waits until it logs; sets pel to its pid.
start_pelworth() {
  rm -rf "$work/pelworth"
  mkdir -p "$work/pelworth"
  (cd "$work/pelworth" && exec env QT_QPA_PLATFORM=offscreen XDG_CACHE_HOME="$work/cache" \
    PELWORTH_GUI_DELAY_FILE="$work/gui-delay" PELWORTH_ROWS_FILE="$work/rows" \
    "$build/bench/pelworth_probe" --address "127.0.0.1:$port" "$@" > /dev/null) & pel=$!; pids+=($pel)
  await_probe log_exists
}
log() { ls "$work/pelworth"/trellum-*.tsv 2>/dev/null | head -1; }
log_exists() { [ -n "$(log)" ]; }
# Whether the log's last row is seq `$1`.
logged_up_to() { tail -c 600 "$(log)" | grep -q "	$1	"; }
gui_delay() { cat "$work/gui-delay" 2>/dev/null || echo 0; }
