#!/usr/bin/python3
"""Builds the benchmarks and runs them all, printing one table of ratios.

    bench/run.sh [--reps N] [--settle S] [--no-build]   (or /usr/bin/python3 bench/run.py)

Nothing here passes or fails: each comparison runs both sides in the same
run, interleaved, and reports medians and their ratio next to its goal.

  start-up   exec to the start page's load event, and peak RSS summed over
             the program's processes: the host against a bare WebKitGTK
             window serving the same page bytes (bench_bare_webkit)
  bridge     a small call's round trip and 4 MiB raw-body calls, measured
             by the page, against the bare window's bare bridge scheme
  assets     serve_asset over the benchmark front end against plain brotli
             decoding of the same streams (Google Benchmark)
  matching   allocations per match_command call (Google Benchmark)
"""

import argparse
import http.server
import json
import os
import statistics
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build" / "bench"
PORT = 47613  # keep in step with REPORT in pages/bench.js

sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import world  # noqa: E402  (the e2e tests' headless desktop)

# The e2e page driver listens on a fixed port that a test run may hold;
# the benchmark reports to its own server, so let the driver take any port.
world.PORT = 0

TARGETS = ["tavelo_bench", "bench_bare_webkit", "bench_assets", "bench_match"]


def build():
    subprocess.run([str(ROOT / "scripts" / "install-deps.sh")], check=True)
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DTAVELO_TESTS=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", *TARGETS], check=True)


# ---- the page's side: a loopback server ------------------------------------
class Reports:
    """Receives the page's reports. The answer to /loaded (the plan) is held
    back until the harness has sampled memory, so that the bridge runs only
    after the start-up figures are taken."""

    def __init__(self):
        self.cond = threading.Condition()
        self.reset(None)
        reports = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body=b""):
                self.send_response(status)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                arrived = time.monotonic()
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                try:
                    message = json.loads(body)
                except ValueError:
                    return self._send(400)
                if self.path == "/loaded":
                    with reports.cond:
                        reports.loaded = (arrived, message)
                        reports.cond.notify_all()
                        reports.cond.wait_for(lambda: reports.released, 60)
                        plan = reports.plan
                    return self._send(200, json.dumps(plan).encode())
                if self.path == "/result":
                    with reports.cond:
                        reports.result = message
                        reports.cond.notify_all()
                    return self._send(200, b"{}")
                self._send(404)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", PORT), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def reset(self, plan):
        with self.cond:
            self.plan, self.loaded, self.result, self.released = plan, None, None, False

    def wait(self, what, timeout):
        with self.cond:
            if not self.cond.wait_for(lambda: getattr(self, what) is not None, timeout):
                raise TimeoutError(f"no {what} report from the page within {timeout} s")
            return getattr(self, what)

    def release(self):
        with self.cond:
            self.released = True
            self.cond.notify_all()

    def close(self):
        self.release()
        self.server.shutdown()
        self.server.server_close()


def peak_rss_kib(pid):
    """VmHWM summed over the process and its descendants (the engine's
    web, network and helper processes)."""
    total = 0
    for p in [pid, *world._children(pid)]:
        try:
            for line in Path(f"/proc/{p}/status").read_text().splitlines():
                if line.startswith("VmHWM:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(reports, argv, plan, settle):
    """One program start in a fresh world: start-up time, peak RSS and,
    when planned, the page's bridge figures."""
    with world.World() as w:
        reports.reset(plan)
        started = time.monotonic()
        proc = w.start_host(argv[0], argv[1:])
        try:
            arrived, loaded = reports.wait("loaded", 60)
            time.sleep(settle)  # let the first paint and its memory land
            rss = peak_rss_kib(proc.pid)
            reports.release()
            result = reports.wait("result", 300) if plan.get("bridge") else {}
        except TimeoutError as e:
            raise RuntimeError(f"{argv[0]}: {e}; stderr: {proc.stderr_text()[-2000:]}")
        finally:
            w.stop_host(proc)
    if result.get("error"):
        raise RuntimeError(f"{argv[0]}: the page failed: {result['error']}")
    return {"startup_s": arrived - started, "rss_kib": rss, "loaded": loaded, **result}


def window_benchmarks(paths, reps, plan, settle):
    sides = {"host": [paths["host"]], "bare": [paths["bare"], paths["frontend"]]}
    runs = {s: [] for s in sides}
    reports = Reports()
    try:
        for rep in range(reps):
            # ABBA: neither side always goes first.
            order = ["host", "bare"] if rep % 2 == 0 else ["bare", "host"]
            for side in order:
                r = one_run(reports, sides[side], plan, settle)
                warn_if_odd(side, r["loaded"])
                runs[side].append(r)
                print(f"  run {rep + 1}/{reps} {side}: start-up {r['startup_s'] * 1000:.0f} ms, "
                      f"RSS {r['rss_kib'] / 1024:.0f} MiB"
                      + (f", small {statistics.median(r['small_ms']):.3f} ms, "
                         f"4 MiB {statistics.median(r['big_mib_s']):.0f} MiB/s" if 'small_ms' in r else ""),
                      file=sys.stderr)
    finally:
        reports.close()
    return runs


def warn_if_odd(side, loaded):
    if loaded.get("errors"):
        print(f"  warning: {side} page errors: {loaded['errors']}", file=sys.stderr)
    if loaded.get("host") != (side == "host"):
        print(f"  warning: {side} page saw TaveloHost={loaded.get('host')}", file=sys.stderr)
    if loaded.get("modules") != 12:
        print(f"  warning: {side} page loaded {loaded.get('modules')} of 12 scripts", file=sys.stderr)


# ---- Google Benchmark programs ----------------------------------------------
def google_benchmark(binary, reps):
    out = subprocess.run([binary, f"--benchmark_repetitions={reps}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_report_aggregates_only=true",
                          "--benchmark_min_time=0.3", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    medians = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            medians[b["run_name"]] = b
    return medians


# ---- the table --------------------------------------------------------------
def median(runs, key):
    values = []
    for r in runs:
        v = r[key]
        values.extend(v if isinstance(v, list) else [v])
    return statistics.median(values)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reps", type=int, default=7, help="program starts per side (default 7)")
    ap.add_argument("--settle", type=float, default=1.0,
                    help="seconds after load before memory is read (default 1)")
    ap.add_argument("--no-build", action="store_true")
    args = ap.parse_args()

    if not args.no_build:
        build()
    paths = json.loads((BUILD / "bench" / "bench_paths.json").read_text())

    print("start-up and bridge: host and bare window, interleaved ...", file=sys.stderr)
    plan = {"bridge": True, "warmup": 50, "rounds": 5, "small": 500, "big": 24, "kv": 100}
    runs = window_benchmarks(paths, args.reps, plan, args.settle)
    print("asset serving and name matching (Google Benchmark) ...", file=sys.stderr)
    assets = google_benchmark(paths["assets"], 9)
    match = google_benchmark(paths["match"], 5)

    rows = []

    def row(name, host, base, ratio, goal):
        rows.append((name, host, base, ratio, goal))

    h, b = runs["host"], runs["bare"]
    s_h, s_b = median(h, "startup_s") * 1000, median(b, "startup_s") * 1000
    row("start-up, exec to load (ms)", f"{s_h:.0f}", f"{s_b:.0f}", f"{s_h / s_b:.3f}", "<= 1.15")
    m_h, m_b = median(h, "rss_kib") / 1024, median(b, "rss_kib") / 1024
    row("peak RSS, all processes (MiB)", f"{m_h:.0f}", f"{m_b:.0f}", f"{m_h / m_b:.3f}", "<= 1.15")
    c_h, c_b = median(h, "small_ms"), median(b, "small_ms")
    row("small call round trip (ms)", f"{c_h:.3f}", f"{c_b:.3f}", f"{c_h - c_b:+.3f} ms ({c_h / c_b:.3f})",
        "<= +0.100 ms")
    for key, label in (("kv_get_ms", "kv_get"), ("kv_set_ms", "kv_set")):
        k = median(h, key)
        row(f"{label} through the bridge (ms)", f"{k:.3f}", f"{c_h:.3f} (small call)", f"{k / c_h:.2f}", "")
    t_h, t_b = median(h, "big_mib_s"), median(b, "big_mib_s")
    row("4 MiB raw-body calls (MiB/s)", f"{t_h:.0f}", f"{t_b:.0f}", f"{t_h / t_b:.3f}", ">= 0.9")
    a_h = assets["BM_ServeAsset"]["bytes_per_second"] / 1e6
    a_b = assets["BM_PlainBrotli"]["bytes_per_second"] / 1e6
    row("serve_asset vs brotli (MB/s)", f"{a_h:.0f}", f"{a_b:.0f}", f"{a_h / a_b:.3f}", "")
    res = assets["BM_ResolveAsset"]
    row("  resolve_asset alone (ns/file)", f"{1e9 / res['items_per_second']:.0f}", "", "", "")
    for name, label in (("BM_MatchKnown", "known"), ("BM_MatchUnknown", "unknown")):
        m = match[name]
        row(f"match_command, {label} names", f"{m['allocs_per_call']:g} allocs/call",
            f"{1e9 / m['items_per_second']:.1f} ns/call", "", "0 allocs")
    check = match["BM_CounterCheck"]["allocs_per_call"]
    row("  (counter check: one string copy)", f"{check:g} allocs/call", "", "", "1")

    head = ("benchmark", "tavelo", "bare / plain", "ratio", "goal")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(5)]
    line = "  ".join("{:<%d}" % w for w in widths)
    print()
    print(line.format(*head))
    print(line.format(*("-" * w for w in widths)))
    for r in rows:
        print(line.format(*r))
    print(f"\n{args.reps} starts per side; medians (bridge: of {plan['rounds']} rounds per start of "
          f"{plan['small']} small and {plan['big']} large calls).")


if __name__ == "__main__":
    main()
