#!/usr/bin/python3
"""A 1 GiB drop until the page has read every byte, against `cp` of the
same file, in one run.

    /usr/bin/python3 bench/drop_bench.py [--reps N] [--mib M] [--no-build]

Each round copies the file with cp (into the same folder), then drags it
from another X client onto the real program's window (the e2e front end,
Release build) and times from the button's release to the moment the page
has read the last byte (in 16 MiB slices). Both read a file the page cache
already holds. Beside it, the engine's own cost: the page reading the same
File once more, with no drop involved. Prints the medians, the median per-round ratio with its
interquartile range, and the goal. Uses the e2e world's fixed loopback
port: run it in a network namespace of its own beside the tests.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
BUILD = ROOT / "build" / "bench"
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
import world  # noqa: E402

GOAL = 1.3
# The e2e front end's driver reports to this fixed port, whoever imports us.
DRIVER_PORT = world.PORT


def build():
    subprocess.run([str(ROOT / "scripts" / "install-deps.sh")], check=True)
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DTAVELO_TESTS=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD), "--target", "tavelo_e2e"], check=True)


def drag(w, window, path):
    """Drags `path` from a GTK drag source onto the window; returns the
    wall-clock time of the button's release."""
    source = subprocess.Popen(["/usr/bin/python3", str(ROOT / "tests" / "e2e" / "drag_source.py"), str(path)],
                              env=w.env, stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        if source.stdout.readline().strip() != "ready":
            raise RuntimeError("the drag source did not start")
        x, y, width, height = w.geometry(window)
        target = (x + width // 2, y + height // 2)
        w.xdotool("mousemove", 100, 100)
        time.sleep(0.1)
        w.xdotool("mousedown", 1)
        time.sleep(0.1)
        for i in range(1, 21):
            w.xdotool("mousemove", 100 + (target[0] - 100) * i // 20, 100 + (target[1] - 100) * i // 20)
            time.sleep(0.05)
        w.xdotool("mousemove", target[0] + 1, target[1])
        time.sleep(0.2)
        released = time.time()
        w.xdotool("mouseup", 1)
        return released, source
    except BaseException:
        world.end_process(source)
        raise


READ = """
  if (!window.benchDrops) {
    window.benchDrops = [];
    document.addEventListener('drop', e => {
      const f = e.dataTransfer.files[0];
      if (!f) return;
      const job = {size: f.size, read: 0, done: null};
      benchDrops.push(job);
      (async () => {
        for (let at = 0; at < f.size; at += 16 << 20)
          job.read += (await f.slice(at, at + (16 << 20)).arrayBuffer()).byteLength;
        job.done = performance.timeOrigin + performance.now();
        // The engine's own cost: the same File read once more, no drop involved.
        const start = performance.now();
        for (let at = 0; at < f.size; at += 16 << 20) await f.slice(at, at + (16 << 20)).arrayBuffer();
        job.again = (performance.now() - start) / 1000;
      })();
    });
  }
  benchDrops.length = 0;"""

WAIT = """
  for (;;) {
    const job = benchDrops[0];
    if (job && job.again !== undefined) return [job.read, job.done / 1000, job.again];
    await new Promise(r => setTimeout(r, 20));
  }"""


def measure(reps, mib):
    """Per round: cp's time, the drop's, their ratio, and the engine's own
    re-read, each a list (the warm-up round left out)."""
    port, world.PORT = world.PORT, DRIVER_PORT
    try:
        return _rounds(reps, mib)
    finally:
        world.PORT = port


def _rounds(reps, mib):
    binary = BUILD / "tests" / "tavelo_e2e"
    size = mib << 20
    cps, drops, ratios, agains = [], [], [], []
    with world.World() as w:
        big = w.home / "big.bin"
        block = os.urandom(1 << 20)
        with open(big, "wb") as f:
            for _ in range(mib):
                f.write(block)
        host = w.start_host(binary)
        window = w.wait_window(pid=host.pid)
        w.page.wait_report("index")
        for rep in range(reps + 1):  # the first round warms the caches
            copy = w.home / "copy.bin"
            start = time.perf_counter()
            subprocess.run(["cp", str(big), str(copy)], check=True)
            cp = time.perf_counter() - start
            copy.unlink()
            w.page.eval(READ)
            released, source = drag(w, window, big)
            try:
                read, done, again = w.page.eval(WAIT, timeout=3600)
            finally:
                world.end_process(source)
            if read != size:
                raise RuntimeError(f"the page read {read} bytes of {size}")
            if rep:
                cps.append(cp)
                drops.append(done - released)
                ratios.append(drops[-1] / cp)
                agains.append(again)
            print(f"  round {rep}: cp {cp:.3f} s, drop {done - released:.3f} s, read again {again:.3f} s",
                  file=sys.stderr, flush=True)
    return cps, drops, ratios, agains


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--reps", type=int, default=5)
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--no-build", action="store_true")
    args = ap.parse_args()
    if not args.no_build:
        build()
    cps, drops, ratios, agains = measure(args.reps, args.mib)
    q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else [ratios[0]] * 3
    print(f"drop {args.mib} MiB until read     cp {statistics.median(cps):.3f} s   "
          f"drop {statistics.median(drops):.3f} s   ratio {statistics.median(ratios):.2f}x "
          f"(IQR {q[0]:.2f}-{q[2]:.2f}, {len(ratios)} rounds)   goal <= {GOAL}x cp")
    print(f"  the engine reading the same File again: {statistics.median(agains):.3f} s "
          f"({statistics.median(agains) / statistics.median(cps):.2f}x cp)")


if __name__ == "__main__":
    main()
