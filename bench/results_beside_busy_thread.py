#!/usr/bin/env python3
"""A long result list returned to a thread while another Python thread keeps the interpreter busy.

usage: /usr/bin/python3 bench/results_beside_busy_thread.py OLD_PYTHONPATH NEW_PYTHONPATH [ROUNDS]

The calling thread converts a long list a part at a time while the script runs, taking the
interpreter lock back for each part; a thread running Python code gives the lock up only at its
switch interval. Each build runs in processes of its own, alternating; each prints the median
time of the list alone and beside a busy thread, and the best over the rounds is shown.
"""
import os
import subprocess
import sys

CHILD = r'''
import statistics, threading, time
from marrowvine import Graph
g = Graph()
g.set_limits(unlimited=True)
g.execute('for i in 0..50000 { g.add_v("p").property("s", "t" + i).iterate(); }')
stop = False
def busy():
    x = 0
    while not stop:
        x += 1
def median_ms():
    ts = []
    for _ in range(15):
        t = time.perf_counter()
        g.execute('g.v().values("s").to_list()')
        ts.append((time.perf_counter() - t) * 1e3)
    return statistics.median(ts)
alone = median_ms()
other = threading.Thread(target=busy)
other.start()
beside = median_ms()
stop = True
other.join()
print(alone, beside)
'''


def main():
    old, new = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    best = {}
    for r in range(rounds):
        for name, path in ((("old", old), ("new", new)) if r % 2 == 0 else (("new", new), ("old", old))):
            out = subprocess.run([sys.executable, "-c", CHILD], env=dict(os.environ, PYTHONPATH=path),
                                 capture_output=True, text=True, check=True).stdout.split()
            alone, beside = float(out[0]), float(out[1])
            a, b = best.get(name, (alone, beside))
            best[name] = (min(a, alone), min(b, beside))
    for name in ("old", "new"):
        print(f"{name}: alone {best[name][0]:.2f} ms, beside a busy thread {best[name][1]:.2f} ms")


if __name__ == "__main__":
    main()
