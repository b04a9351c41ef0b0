"""Label-filtered walks, edge steps and existence filters over the whole anchor-shaped
graph, each against a one-thread loop over plain arrays (bench/labelled_adjacency_loop.cpp,
compiled here) measured in the same run, for one or more builds of the module.

Usage: python3 bench/labelled_adjacency.py [DATADIR [PYTHONPATH ...]]
  DATADIR: the output of the anchor generator (vertices.csv, edges.csv); without one, a graph
  of that shape with 100,000 vertices and 1,000,000 edges is made in a temporary directory.
  The builds default to build/python. Each build loads the graph through scripts, as the anchor harness does,
  in a process of its own, and prints per shape the median of five runs in milliseconds and
  its ratio to the loop; answers must agree with the loop's. With two builds a last column
  gives the second's time as a share of the first's.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

SHAPES = [
    ("out_label", 'g.v().out("e").count().next()'),
    ("out_label_has", 'g.v().out("e").has("w", P.gt(5)).count().next()'),
    ("out_e_label", 'g.v().out_e("e").count().next()'),
    ("out_e_in_v_has", 'g.v().out_e("e").in_v().has("w", P.gt(5)).count().next()'),
    ("in_e_out_v_has", 'g.v().in_e("f").out_v().has("w", P.gt(5)).count().next()'),
    ("both_label", 'g.v().both("f").count().next()'),
    ("where_out_has_label", 'g.v().where(__.out().has_label("a")).count().next()'),
    ("not_out_label_has_label", 'g.v().not(__.out("e").has_label("c")).count().next()'),
]

CHILD = r'''
import os, statistics, sys, time
import marrowvine
d, bench, CHUNK = sys.argv[1], sys.argv[2], 5000
sys.path.insert(0, bench)
del sys.argv[1:]  # child_folds reads its own arguments when imported
from child_folds import ADD_EDGES, ADD_VERTICES  # the anchor harness's row scripts
g = marrowvine.Graph()
g.set_limits(unlimited=True)
for name, script in (("vertices.csv", ADD_VERTICES), ("edges.csv", ADD_EDGES)):
    with open(os.path.join(d, name)) as f:
        next(f)
        rows = f.read().rstrip("\n").split("\n")
    for i in range(0, len(rows), CHUNK):
        g.execute(script, {"csv": "\n".join(rows[i:i + CHUNK])}, atomic=True)
for line in sys.stdin:
    shape, script = line.rstrip("\n").split("\t")
    answer = g.execute(script)
    times = []
    for _ in range(5):
        t = time.perf_counter()
        if g.execute(script) != answer:
            sys.exit(f"{shape}: answer changed")
        times.append((time.perf_counter() - t) * 1000)
    print(shape, f"{statistics.median(times):.3f}", answer, flush=True)
'''


def make_data(out, n=100_000, m=1_000_000, seed=42):
    """The anchor graph's shape: labels a/b/c with p 1/2, 1/3, 1/6, an integer w of 0-9,
    uniform sources, power-law-ish targets scattered over the ids, labels e/f, no self-loops
    and no repeated pairs."""
    r = random.Random(seed).random
    with open(os.path.join(out, "vertices.csv"), "w") as f:
        f.write("id,label,w\n")
        f.writelines(f"{i},{'a' if (u := r()) < 0.5 else 'b' if u < 5 / 6 else 'c'},{int(r() * 10)}\n"
                     for i in range(n))
    seen = set()
    with open(os.path.join(out, "edges.csv"), "w") as f:
        f.write("src,dst,label\n")
        while len(seen) < m:
            a, b = int(r() * n), (int(r() ** 2 * n) * 2_654_435_761) % n
            label = "e" if r() < 0.5 else "f"
            if a != b and (a, b) not in seen:
                seen.add((a, b))
                f.write(f"{a},{b},{label}\n")


def rows(text):
    out = {}
    for line in text.splitlines():
        shape, ms, answer = line.split()
        out[shape] = (float(ms), int(answer))
    return out


def main():
    made = None
    if len(sys.argv) > 1:
        data = sys.argv[1]
    else:
        made = tempfile.TemporaryDirectory()
        data = made.name
        make_data(data)
    builds = sys.argv[2:] or ["build/python"]
    here = os.path.dirname(os.path.abspath(__file__))
    loop_bin = os.path.join("/tmp", f"labelled_adjacency_loop_{os.getpid()}")
    subprocess.run(["g++", "-O2", "-o", loop_bin, os.path.join(here, "labelled_adjacency_loop.cpp")], check=True)
    try:
        loop = rows(subprocess.run([loop_bin, data], check=True, capture_output=True, text=True).stdout)
    finally:
        os.unlink(loop_bin)
    feed = "".join(f"{s}\t{q}\n" for s, q in SHAPES)
    results = []
    for b in builds:
        t = time.perf_counter()
        env = dict(os.environ, PYTHONPATH=b)
        out = subprocess.run([sys.executable, "-c", CHILD, data, here], input=feed, env=env, check=True,
                             capture_output=True, text=True).stdout
        results.append(rows(out))
        print(f"# {b}: loaded and ran in {time.perf_counter() - t:.0f}s", flush=True)
    head = f"{'shape':26}{'loop ms':>9}" + "".join(f"{'ms':>10}{'x loop':>8}" for _ in builds)
    print(head + (f"{'new/old':>9}" if len(builds) == 2 else ""))
    ratios = [[] for _ in builds]
    for shape, _ in SHAPES:
        base_ms, base_answer = loop[shape]
        line = f"{shape:26}{base_ms:9.2f}"
        for k, r in enumerate(results):
            ms, answer = r[shape]
            if answer != base_answer:
                sys.exit(f"{shape}: build {builds[k]} answered {answer}, the loop {base_answer}")
            ratios[k].append(ms / base_ms)
            line += f"{ms:10.2f}{ms / base_ms:8.1f}"
        if len(builds) == 2:
            line += f"{results[1][shape][0] / results[0][shape][0]:9.2f}"
        print(line)
    print(f"{'median x loop':35}" + "".join(f"{statistics.median(r):18.1f}" for r in ratios))


if __name__ == "__main__":
    main()
