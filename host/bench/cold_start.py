#!/usr/bin/env python3
"""Cold start to "page loaded": the app's test build (embedded, compressed UI,
bridge, policies) against a bare WebKitGTK window loading the same UI files.
Runs each N times, alternating, on one Xvfb display, and prints the medians
and their ratio.

usage: xvfb-run -a python3 host/bench/cold_start.py APP BARE UI_DIR [RUNS]"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def time_to_loaded(argv, env, marker):
    started = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        for line in p.stderr:
            if marker in line.decode(errors="replace"):
                return time.monotonic() - started
        raise RuntimeError(f"{argv[0]} exited before loading the page")
    finally:
        p.kill()
        p.wait()


def main():
    app, bare, ui_dir = sys.argv[1:4]
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 7
    app_times, bare_times = [], []
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, LOCALAPPDATA=home, NO_AT_BRIDGE="1", XDG_DATA_HOME=home, XDG_CACHE_HOME=home)
        time_to_loaded([bare, ui_dir], env, "page loaded")  # warm the system's file cache once
        for _ in range(runs):
            app_times.append(time_to_loaded([app], env, "page loaded"))
            bare_times.append(time_to_loaded([bare, ui_dir], env, "page loaded"))
    a, b = statistics.median(app_times), statistics.median(bare_times)
    print(f"app  median {a * 1000:.0f} ms  ({', '.join(f'{t * 1000:.0f}' for t in app_times)})")
    print(f"bare median {b * 1000:.0f} ms  ({', '.join(f'{t * 1000:.0f}' for t in bare_times)})")
    print(f"ratio app/bare {a / b:.2f}")


if __name__ == "__main__":
    main()
