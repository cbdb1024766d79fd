#!/usr/bin/env bash
# window_bench.sh E2E_EXE: the window shell against the bare WebKitGTK anchors (anchors/), side
# by side in one run on one private Xvfb: page round trips of an inline app command, 20 MiB of raw
# bytes to the page, first paint and memory of the whole program with its WebKit processes.
# First paint is the first frame after the page's load event, which may come before the front end
# has put anything in its root; the first content frame is the frame after it has.
# Each program runs $RUNS times (5 unless set), interleaved; medians and ratios are printed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exe=${1:?usage: window_bench.sh QUILLORA_SCHOOL_E2E}
runs=${RUNS:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/quillora-window-bench.XXXXXX")
export ANCHORS_BIN=$work/bin
"$here/anchors/build.sh"

xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "window_bench.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -dc 0-9 <"$work/display")" GDK_BACKEND=x11 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
mkdir -p "$work/home"
export HOME=$work/home

run() { # name command...: one JSON line appended to $work/<name>.jsonl
  local name=$1; shift
  local line
  line=$(timeout -k 5 120 "$@" 2>>"$work/$name.stderr" | grep -E '^(\{|E2E-)' | tail -1)
  line=${line#E2E-BENCH }; line=${line#E2E-START }
  [[ $line == \{* ]] || { echo "window_bench.sh: $name failed: $line (stderr: $(tail -3 "$work/$name.stderr"))" >&2; exit 1; }
  printf '%s\n' "$line" >>"$work/$name.jsonl"
}
for _ in $(seq "$runs"); do
  run rt_anchor "$ANCHORS_BIN/rt_anchor"
  run shell_rt "$exe" bench
  run start_anchor "$ANCHORS_BIN/start_anchor"
  run shell_start "$exe" start
  run shell_content "$exe" content
done

python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], sys.argv[2]
load = lambda n: [json.loads(l) for l in open(f"{work}/{n}.jsonl")]
def med(rows, path):
    vals = []
    for r in rows:
        for k in path.split("."): r = r[k]
        vals.append(r)
    return statistics.median(vals)
rt, srt, st, sst = load("rt_anchor"), load("shell_rt"), load("start_anchor"), load("shell_start")
sct = load("shell_content")
print(f"# window shell vs anchors: WebKitGTK {rt[0]['webkit']}, {runs} interleaved runs each, medians")
rows = [
    ("round trip p50 (us)", med(srt, "message.p50_us"), med(rt, "message.p50_us"), "ratio", "<= 1.10"),
    ("round trip p99 (us)", med(srt, "message.p99_us"), med(rt, "message.p99_us"), "ratio", ""),
    ("round trips (calls/s)", med(srt, "message.calls_per_s"), med(rt, "message.calls_per_s"), "ratio", ""),
    ("20 MiB bytes (MB/s)", med(srt, "blob.mb_per_s"), med(rt, "blob.mb_per_s"), "ratio", ">= 0.95"),
    ("first paint (ms)", med(sst, "first_paint_ms"), med(st, "first_paint_ms"), "ratio", "<= 1.15"),
    ("first content frame (ms)", med(sct, "first_paint_ms"), med(st, "first_paint_ms"), "ratio", ""),
    ("memory total (MiB)", med(sst, "total_mib"), med(st, "total_mib"), "diff", "<= +25"),
    ("  main process HWM (MiB)", med(sst, "main_hwm_mib"), med(st, "main_hwm_mib"), "diff", ""),
    ("  web process (MiB)", med(sst, "web_rss_mib"), med(st, "web_rss_mib"), "diff", ""),
    ("  network process (MiB)", med(sst, "network_rss_mib"), med(st, "network_rss_mib"), "diff", ""),
    ("  total at content (MiB)", med(sct, "total_mib"), med(st, "total_mib"), "diff", ""),
]
print(f"{'metric':<26} {'shell':>10} {'anchor':>10} {'shell/anchor':>13}  target")
for name, ours, anchor, kind, target in rows:
    rel = f"{ours / anchor:.2f}x" if kind == "ratio" else f"{ours - anchor:+.1f}"
    print(f"{name:<26} {ours:>10.1f} {anchor:>10.1f} {rel:>13}  {target}")
PY
