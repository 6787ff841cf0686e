#!/usr/bin/python3
"""Builds the benchmarks and runs them all, printing one table of ratios.

    bench/run.sh [--reps N] [--max-reps M] [--settle S] [--no-build]

Nothing here passes or fails. Each comparison runs both sides in the same
run, interleaved (ABBA), one program start of each side per pair. Every
figure is first reduced to one value per start (the median of its rounds);
the row then gives the median of the per-start ratios (or differences) and
their interquartile range, beside the goal as it stands. A row is
"resolved" when the spread is narrower than the distance to the goal; more
starts are added (up to --max-reps) while a row with a goal is not.

  start-up   exec to the start page's load event, and peak RSS summed over
             the program's processes: the host against a bare WebKitGTK
             window serving the same page bytes (bench_bare_webkit), on an
             empty bus and on the usual desktop (a tray watcher and a
             notification server on the bus)
  bridge     a small call's round trip and 4 MiB raw-body calls, measured
             by the page, against the bare window's bridge scheme
  fs_write   saving a file in 1, 4 and 16 MiB calls against the bare
             window's handler that writes each piece as it reads it
  scaling    cost per call for bodies of 1 KiB to 64 MiB and for 1, 16 and
             256 calls in flight, and peak memory for one 64 MiB body
  assets     serve_asset over the benchmark front end against plain brotli
             decoding of the same streams (Google Benchmark)
  matching   allocations per match_command call (Google Benchmark)
"""

import argparse
import http.server
import json
import os
import select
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
import drop_bench  # noqa: E402  (takes the driver's fixed port first)

# The e2e page driver listens on a fixed port that a test run may hold;
# the benchmark reports to its own server, so let the driver take any port.
world.PORT = 0

TARGETS = ["tavelo_bench", "bench_bare_webkit", "bench_assets", "bench_match", "tavelo_e2e"]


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
                if self.path == "/mark":
                    # The page waits while memory is read at this point.
                    rss = peak_rss_kib(reports.pid) if reports.pid else 0
                    with reports.cond:
                        reports.marks[message.get("name")] = rss
                    return self._send(200, b"{}")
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
            self.marks, self.pid = {}, None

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


def start_tray_watcher(w):
    """The desktop's tray watcher, on the world's bus."""
    proc = w._service("sni-watcher", ["/usr/bin/python3", str(ROOT / "tests" / "e2e" / "sni_watcher.py")],
                      stdout=subprocess.PIPE)
    if not select.select([proc.stdout], [], [], 20)[0] or proc.stdout.readline().strip() != b"ready":
        raise RuntimeError("the tray watcher did not come up")


def one_run(reports, argv, plan, settle, desktop):
    """One program start in a fresh world: start-up time, peak RSS and,
    when planned, the page's bridge figures."""
    with world.World(notifications=desktop) as w:
        if desktop:
            start_tray_watcher(w)
        reports.reset(plan)
        started = time.monotonic()
        proc = w.start_host(argv[0], argv[1:])
        reports.pid = proc.pid
        try:
            arrived, loaded = reports.wait("loaded", 60)
            time.sleep(settle)  # let the first paint and its memory land
            rss = peak_rss_kib(proc.pid)
            reports.release()
            result = reports.wait("result", 900) if plan.get("bridge") else {}
        except TimeoutError as e:
            raise RuntimeError(f"{argv[0]}: {e}; stderr: {proc.stderr_text()[-2000:]}")
        finally:
            w.stop_host(proc)
    if result.get("error"):
        raise RuntimeError(f"{argv[0]}: the page failed: {result['error']}")
    marks = dict(reports.marks)
    if "before64" in marks and "after64" in marks:
        result["mem64_mib"] = (marks["after64"] - marks["before64"]) / 1024
    return {"startup_s": arrived - started, "rss_kib": rss, "loaded": loaded, **result}


def window_benchmarks(paths, min_reps, max_reps, plan, settle, desktop, resolved):
    """Pairs of starts, host and bare, until every goal is resolved (or
    max_reps): resolved(runs) says whether more are needed."""
    sides = {"host": [paths["host"]], "bare": [paths["bare"], paths["frontend"]]}
    runs = {s: [] for s in sides}
    reports = Reports()
    try:
        rep = 0
        while rep < min_reps or (rep < max_reps and not resolved(runs)):
            # ABBA: neither side always goes first.
            order = ["host", "bare"] if rep % 2 == 0 else ["bare", "host"]
            for side in order:
                r = one_run(reports, sides[side], plan, settle, desktop)
                warn_if_odd(side, r["loaded"])
                runs[side].append(r)
                print(f"  start {rep + 1} {side}: start-up {r['startup_s'] * 1000:.0f} ms, "
                      f"RSS {r['rss_kib'] / 1024:.0f} MiB"
                      + (f", small {statistics.median(r['small_ms']):.3f} ms, "
                         f"4 MiB {statistics.median(r['big_mib_s']):.0f} MiB/s" if 'small_ms' in r else ""),
                      file=sys.stderr)
            rep += 1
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
    """Each repetition's figures, by benchmark name (repetitions interleaved
    at random, so that the n-th repetitions of two benchmarks are neighbours
    in time only by chance; they are paired by index all the same)."""
    out = subprocess.run([binary, f"--benchmark_repetitions={reps}",
                          "--benchmark_enable_random_interleaving=true",
                          "--benchmark_min_time=0.2", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    reps_by_name = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            reps_by_name.setdefault(b["run_name"], []).append(b)
    return reps_by_name


# ---- statistics ---------------------------------------------------------------
def per_start(runs, key, sub=None):
    """One value per start: the median of its rounds."""
    out = []
    for r in runs:
        v = r[key] if sub is None else r[key][sub]
        out.append(statistics.median(v) if isinstance(v, list) else v)
    return out


def spread(values):
    """Median and interquartile range."""
    if len(values) < 2:
        return values[0], 0.0
    q = statistics.quantiles(values, n=4, method="inclusive")
    return statistics.median(values), q[2] - q[0]


class Goal:
    """A bound on a ratio (or a difference): `at_most` or not."""

    def __init__(self, bound, at_most, text):
        self.bound, self.at_most, self.text = bound, at_most, text

    def verdict(self, mid, iqr):
        met = mid <= self.bound if self.at_most else mid >= self.bound
        if iqr >= abs(mid - self.bound):
            return "unresolved"
        return "met" if met else "MISSED"


def paired(h, b, ratio=True):
    return [x / y if ratio else x - y for x, y in zip(h, b)]


# ---- the table --------------------------------------------------------------
START_GOALS = {"startup": Goal(1.05, True, "<= 1.05x"), "rss": Goal(1.05, True, "<= 1.05x")}
BRIDGE_GOALS = {"small": Goal(0.05, True, "<= +0.05 ms"), "big": Goal(0.95, False, ">= 0.95x"),
                "fs_write": Goal(0.9, False, ">= 0.9x")}
FS_WRITE_MIB = [1, 4, 16]
BODY_KIB = [1, 64, 1024, 16384, 65536]
IN_FLIGHT = [1, 16, 256]


def start_ratios(runs):
    h, b = runs["host"], runs["bare"]
    return {"startup": paired(per_start(h, "startup_s"), per_start(b, "startup_s")),
            "rss": paired(per_start(h, "rss_kib"), per_start(b, "rss_kib"))}


def bridge_ratios(runs):
    h, b = runs["host"], runs["bare"]
    out = {"small": paired(per_start(h, "small_ms"), per_start(b, "small_ms"), ratio=False),
           "big": paired(per_start(h, "big_mib_s"), per_start(b, "big_mib_s"))}
    for mib in FS_WRITE_MIB:
        out[f"fs_write {mib}"] = paired(per_start(h, "fs_write", str(mib)), per_start(b, "fs_write", str(mib)))
    return out


def all_resolved(ratios, goals):
    for name, values in ratios.items():
        goal = goals.get(name.split()[0])
        if goal and len(values) and goal.verdict(*spread(values)) == "unresolved":
            return False
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--reps", type=int, default=9, help="program starts per side at least (default 9)")
    ap.add_argument("--max-reps", type=int, default=15,
                    help="starts per side at most while a goal is unresolved (default 15)")
    ap.add_argument("--settle", type=float, default=1.0,
                    help="seconds after load before memory is read (default 1)")
    ap.add_argument("--drop-reps", type=int, default=3, help="rounds of the drop against cp (default 3)")
    ap.add_argument("--drop-mib", type=int, default=1024, help="size of the dropped file (default 1024)")
    ap.add_argument("--no-build", action="store_true")
    args = ap.parse_args()
    max_reps = max(args.reps, args.max_reps)

    if not args.no_build:
        build()
    paths = json.loads((BUILD / "bench" / "bench_paths.json").read_text())
    load_before = os.getloadavg()
    began = time.monotonic()

    print("start-up on the usual desktop: host and bare window, interleaved ...", file=sys.stderr)
    desktop = window_benchmarks(paths, args.reps, max_reps, {}, args.settle, True,
                                lambda runs: all_resolved(start_ratios(runs), START_GOALS))
    print("start-up on an empty bus, bridge, fs_write and scaling ...", file=sys.stderr)
    plan = {"bridge": True, "warmup": 50, "rounds": 3, "small": 200, "big": 8, "kv": 30, "mem64": True,
            "fs_write_mib": FS_WRITE_MIB, "fs_write_total": 32, "body_kib": BODY_KIB, "in_flight": IN_FLIGHT}
    goals = {**START_GOALS, **BRIDGE_GOALS}
    runs = window_benchmarks(paths, args.reps, max_reps, plan, args.settle, False,
                             lambda r: all_resolved({**start_ratios(r), **bridge_ratios(r)}, goals))
    print("asset serving and name matching (Google Benchmark) ...", file=sys.stderr)
    assets = google_benchmark(paths["assets"], 15)
    match = google_benchmark(paths["match"], 5)
    print(f"a drop of {args.drop_mib} MiB against cp ...", file=sys.stderr)
    cps, drops, drop_ratios, agains = drop_bench.measure(args.drop_reps, args.drop_mib)
    load_after = os.getloadavg()

    rows = []

    def row(name, host, base, mid, iqr, goal=None, unit="x", n=None):
        fmt = (lambda v: f"{v:+.3f} ms") if unit == "ms" else (lambda v: f"{v:.3f}x")
        rows.append((name, host, base, fmt(mid) if mid is not None else "",
                     (f"{iqr:.3f}" + (f" (n={n})" if n else "")) if iqr is not None else "",
                     goal.text if goal else "", goal.verdict(mid, iqr) if goal else ""))

    def ratio_row(name, h_vals, b_vals, ratios, goal=None, unit="x", fmt="{:.0f}"):
        mid, iqr = spread(ratios)
        row(name, fmt.format(statistics.median(h_vals)), fmt.format(statistics.median(b_vals)),
            mid, iqr, goal, unit, len(ratios))

    for label, rs in (("usual desktop", desktop), ("empty bus", runs)):
        h, b = rs["host"], rs["bare"]
        r = start_ratios(rs)
        ratio_row(f"start-up, exec to load (ms), {label}", [v * 1000 for v in per_start(h, "startup_s")],
                  [v * 1000 for v in per_start(b, "startup_s")], r["startup"], START_GOALS["startup"])
        ratio_row(f"peak RSS, all processes (MiB), {label}", [v / 1024 for v in per_start(h, "rss_kib")],
                  [v / 1024 for v in per_start(b, "rss_kib")], r["rss"], START_GOALS["rss"])

    h, b = runs["host"], runs["bare"]
    br = bridge_ratios(runs)
    ratio_row("small call round trip (ms)", per_start(h, "small_ms"), per_start(b, "small_ms"), br["small"],
              BRIDGE_GOALS["small"], unit="ms", fmt="{:.3f}")
    ratio_row("4 MiB raw-body calls (MiB/s)", per_start(h, "big_mib_s"), per_start(b, "big_mib_s"), br["big"],
              BRIDGE_GOALS["big"])
    for mib in FS_WRITE_MIB:
        ratio_row(f"fs_write, {mib} MiB calls (MiB/s)", per_start(h, "fs_write", str(mib)),
                  per_start(b, "fs_write", str(mib)), br[f"fs_write {mib}"], BRIDGE_GOALS["fs_write"])
    small = per_start(h, "small_ms")
    for key, label in (("kv_get_ms", "kv_get"), ("kv_set_ms", "kv_set")):
        k = per_start(h, key)
        mid, iqr = spread(paired(k, small))
        rows.append((f"{label} through the bridge (ms)", f"{statistics.median(k):.3f}",
                     f"{statistics.median(small):.3f} (small call)", f"{mid:.2f}x", f"{iqr:.2f}", "", ""))

    sa = assets["BM_ServeAsset"]
    pb = assets["BM_PlainBrotli"]
    a_r = [x["bytes_per_second"] / y["bytes_per_second"] for x, y in zip(sa, pb)]
    mid, iqr = spread(a_r)
    row("serve_asset vs brotli (MB/s)", f"{statistics.median(x['bytes_per_second'] for x in sa) / 1e6:.0f}",
        f"{statistics.median(x['bytes_per_second'] for x in pb) / 1e6:.0f}", mid, iqr,
        Goal(0.95, False, ">= 0.95x"), n=len(a_r))
    res = assets["BM_ResolveAsset"]
    rows.append(("  resolve_asset alone (ns/file)",
                 f"{statistics.median(1e9 / x['items_per_second'] for x in res):.0f}", "", "", "", "", ""))
    ratio_row(f"drop of {args.drop_mib} MiB until read vs cp (s)", drops, cps, drop_ratios,
              Goal(drop_bench.GOAL, True, f"<= {drop_bench.GOAL}x"), fmt="{:.2f}")
    ratio_row("  the engine re-reading that File vs cp (s)", agains, cps, paired(agains, cps), fmt="{:.2f}")
    for name, label in (("BM_MatchKnown", "known"), ("BM_MatchUnknown", "unknown")):
        m = match[name]
        rows.append((f"match_command, {label} names", f"{max(x['allocs_per_call'] for x in m):g} allocs/call",
                     f"{statistics.median(1e9 / x['items_per_second'] for x in m):.1f} ns/call", "", "",
                     "0 allocs", ""))
    check = match["BM_CounterCheck"]
    rows.append(("  (counter check: one string copy)", f"{min(x['allocs_per_call'] for x in check):g} allocs/call",
                 "", "", "", "1", ""))

    head = ("benchmark", "tavelo", "bare / plain", "ratio", "IQR", "goal", "")
    print_table(head, rows)

    # Scaling: the cost per call against the bare handler, in the same starts.
    srows = []
    for kib in BODY_KIB:
        hv, bv = per_start(h, "body_ms", str(kib)), per_start(b, "body_ms", str(kib))
        mid, iqr = spread(paired(hv, bv))
        size = f"{kib} KiB" if kib < 1024 else f"{kib // 1024} MiB"
        srows.append((f"one body of {size}", f"{statistics.median(hv):.3f}", f"{statistics.median(bv):.3f}",
                      f"{mid:.3f}x", f"{iqr:.3f}"))
    for n in IN_FLIGHT:
        hv, bv = per_start(h, "flight_ms", str(n)), per_start(b, "flight_ms", str(n))
        mid, iqr = spread(paired(hv, bv))
        srows.append((f"{n} small calls in flight", f"{statistics.median(hv):.3f}", f"{statistics.median(bv):.3f}",
                      f"{mid:.3f}x", f"{iqr:.3f}"))
    hv, bv = per_start(h, "mem64_mib"), per_start(b, "mem64_mib")
    mid, iqr = spread(paired(hv, bv))
    srows.append(("peak RSS added by one 64 MiB body (MiB)", f"{statistics.median(hv):.0f}",
                  f"{statistics.median(bv):.0f}", f"{mid:.3f}x", f"{iqr:.3f}"))
    print()
    print_table(("scaling (ms per call, host/bare)", "tavelo", "bare", "ratio", "IQR"), srows)

    print(f"\n{len(desktop['host'])} starts per side on the usual desktop, {len(runs['host'])} on the empty bus; "
          f"per start the median of {plan['rounds']} rounds. Ratios are medians of the per-start ratios "
          f"(the small call: of the per-start differences); IQR is their interquartile range. "
          f"Google Benchmark rows: {len(a_r)} repetitions. Load average before {load_before[0]:.2f}, "
          f"after {load_after[0]:.2f} on {os.cpu_count()} CPUs; {(time.monotonic() - began) / 60:.0f} min.")


def print_table(head, rows):
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = "  ".join("{:<%d}" % w for w in widths)
    print()
    print(line.format(*head).rstrip())
    print(line.format(*("-" * w for w in widths)).rstrip())
    for r in rows:
        print(line.format(*r).rstrip())


if __name__ == "__main__":
    main()
