"""The quickstart's queries on a large generated graph, three ways, in one command.

Builds a graph of 100,000 vertices and 1,000,000 edges (the same one that the
engine benchmark bench_traversal builds), then times each query
  - through Graph.execute (parse, lower, run, convert to Python values),
  - as a plain Python loop over an adjacency dict holding the same graph,
  - by the engine alone (bench_traversal's on_generated runs, read as JSON),
and prints the times and their ratios. It then runs the same queries on the
modern sample graph and reports what the script path adds over the engine
alone per query (the target: under 50 microseconds).

Every time is the best of several runs: the machines here are shared and noisy.

Usage: python_queries.py [--modern-only] [path/to/bench_traversal]
The default path is <build>/bench/bench_traversal next to the <build>/python
entry of PYTHONPATH, else build/bench/bench_traversal. Without the binary the
engine columns read n/a.
"""
import json
import os
import subprocess
import sys
import time
from collections import Counter

import marrowvine

VERTICES = 100_000
EDGES = 1_000_000
SEED = 42


def lcg_step(state):
    """The generator bench_traversal and the loading script share: a 31-bit
    linear congruential step, small enough for the script's 64-bit integers.
    Its low bits repeat quickly, so a draw uses the state without its low 8 bits."""
    return (state * 1103515245 + 12345) % 2147483648


def generate():
    """The graph as plain Python data: vertex rows in id order and edge pairs in insertion order."""
    rows = []
    for i in range(VERTICES):
        if i % 2 == 0:
            rows.append(("person", str(i), f"v{i}", "age", i * 7 % 100))
        else:
            rows.append(("software", str(i), f"v{i}", "lang", "java"))
    state = SEED
    pairs = []
    for _ in range(EDGES):
        state = lcg_step(state)
        a = (state >> 8) % VERTICES
        state = lcg_step(state)
        pairs.append((str(a), str((state >> 8) % VERTICES)))
    return rows, pairs


# Scripts take only scalar parameters, so the graph is made inside the script
# by the same rules as generate(), a chunk of vertices or edges per call.
ADD_VERTICES = """
let i = first;
while i < last {
    if i % 2 == 0 {
        g.add_v("person").property(T.id, "" + i).property("name", "v" + i).property("age", i * 7 % 100).iterate();
    } else {
        g.add_v("software").property(T.id, "" + i).property("name", "v" + i).property("lang", "java").iterate();
    }
    i += 1;
}
"""
ADD_EDGES = """
let s = seed;
let k = 0;
while k < count {
    s = (s * 1103515245 + 12345) % 2147483648;
    let a = (s / 256) % vertices;
    s = (s * 1103515245 + 12345) % 2147483648;
    let b = (s / 256) % vertices;
    g.v("" + a).add_e("link").to(__.v("" + b)).iterate();
    k += 1;
}
s
"""


def build_graph(chunk=50_000):
    graph = marrowvine.Graph()
    graph.set_limits(unlimited=True, max_operations=1 << 62)
    for first in range(0, VERTICES, chunk):
        graph.execute(ADD_VERTICES, {"first": first, "last": min(first + chunk, VERTICES)}, atomic=True)
    state = SEED
    for done in range(0, EDGES, chunk):
        count = min(chunk, EDGES - done)
        state = graph.execute(ADD_EDGES, {"seed": state, "count": count, "vertices": VERTICES}, atomic=True)
    return graph


class Adjacency:
    """The same graph as dicts: what a program without a graph database would write."""

    def __init__(self, rows, pairs):
        self.order = [r[1] for r in rows]
        self.label = {r[1]: r[0] for r in rows}
        self.name = {r[1]: r[2] for r in rows}
        self.age = {r[1]: r[4] for r in rows if r[3] == "age"}
        self.out = {r[1]: [] for r in rows}
        for a, b in pairs:
            self.out[a].append(b)

    def people_names(self):
        return [self.name[v] for v in self.order if self.label[v] == "person"]

    def edge_count(self):
        return sum(len(targets) for targets in self.out.values())

    def out_neighbour_names(self, start):
        return [self.name[w] for w in self.out[start]]

    def age_gt_names(self, n):
        return [self.name[v] for v in self.order if self.age.get(v, -1) > n]

    def first_person_name(self):
        for v in self.order:
            if self.label[v] == "person":
                return [self.name[v]]
        return []


# (label, script, the same answer by the dict loop); the start vertex is "0"
# here and "1" on the modern graph, as in bench_traversal.
def queries(start):
    return [
        ("people_names", 'g.v().has_label("person").values("name").to_list()',
         lambda a: a.people_names()),
        ("edge_count", "g.e().count().next()", lambda a: a.edge_count()),
        ("out_neighbour_names", f'g.v("{start}").out().values("name").to_list()',
         lambda a: a.out_neighbour_names(start)),
        ("age_gt_names", 'g.v().has("age", P.gt(30)).values("name").to_list()',
         lambda a: a.age_gt_names(30)),
        ("first_person_name", 'g.v().has_label("person").values("name").limit(1).to_list()',
         lambda a: a.first_person_name()),
    ]


def best(fn, repeats):
    best_time, result = None, None
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        elapsed = time.perf_counter() - start
        best_time = elapsed if best_time is None else min(best_time, elapsed)
    return best_time, result


def same_answer(a, b):
    # Neighbour lists may come in another order than the dict keeps them.
    if isinstance(a, list) and isinstance(b, list):
        return Counter(a) == Counter(b)
    return a == b


def bench_binary():
    given = [a for a in sys.argv[1:] if not a.startswith("--")]
    if given:
        return given[0]
    for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep):
        if entry.rstrip("/").endswith("python"):
            candidate = os.path.join(os.path.dirname(entry.rstrip("/")), "bench", "bench_traversal")
            if os.path.exists(candidate):
                return candidate
    return os.path.join("build", "bench", "bench_traversal")


def engine_times():
    """Seconds per query of bench_traversal, keyed by (graph, label); empty without the binary."""
    binary = bench_binary()
    if not os.path.exists(binary):
        print(f"(bench_traversal not found at {binary}: engine columns read n/a)")
        return {}
    out = subprocess.run(
        [binary, "--benchmark_filter=" + ("on_modern" if "--modern-only" in sys.argv else "on_(modern|generated)"),
         "--benchmark_format=json",
         "--benchmark_repetitions=3"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        graph = "modern" if b["run_name"].startswith("on_modern") else "generated"
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        key = (graph, b["label"])
        seconds = b["real_time"] * scale
        times[key] = min(seconds, times.get(key, seconds))
    return times


def ms(seconds):
    return f"{seconds * 1e3:9.2f}ms" if seconds is not None else f"{'n/a':>11}"


def ratio(a, b):
    return f"{a / b:7.2f}x" if a is not None and b else f"{'n/a':>8}"


def big_graph_section(engine):
    print(f"generating {VERTICES:,} vertices and {EDGES:,} edges ...")
    rows, pairs = generate()
    start = time.perf_counter()
    try:
        graph = build_graph()
    except marrowvine.MarrowvineError as error:
        first_line = str(error).splitlines()[0] if str(error) else type(error).__name__
        print(f"  this build cannot generate the graph through Graph.execute yet ({first_line}); skipped")
        return 0
    print(f"  loaded through Graph.execute in {time.perf_counter() - start:.1f}s")
    adjacency = Adjacency(rows, pairs)

    print()
    print(f"{'query':22} {'execute':>11} {'dict loop':>11} {'engine':>11} {'exec/loop':>9} {'exec/engine':>11}")
    failures = 0
    for label, script, loop in queries("0"):
        ex, got = best(lambda: graph.execute(script), 3)
        lp, want = best(lambda: loop(adjacency), 3)
        if not same_answer(got, want):
            failures += 1
            print(f"{label}: Graph.execute and the dict loop disagree")
        en = engine.get(("generated", label))
        print(f"{label:22} {ms(ex)} {ms(lp)} {ms(en)} {ratio(ex, lp):>9} {ratio(ex, en):>11}")
    return failures


def us(seconds):
    return f"{seconds * 1e6:9.1f}us" if seconds is not None else f"{'n/a':>11}"


def overhead_section(engine):
    """execute() on the modern graph against the engine alone on the same query.

    The engine time is bench_traversal's on_modern run of the same steps, built
    by hand (no script) and materialised into property values as a terminal
    would. The difference is what the script path adds: argument and parameter
    conversion, the hand-over to the script worker and back, engine set-up,
    parsing, lowering, the run's own set-up and the conversion to Python values.
    The script `1 + 1` runs no traversal at all: its time is the fixed cost of
    one request."""
    print()
    print("modern sample graph: what the script path (parse, lower, run, convert) adds per query")
    modern = marrowvine.Graph.tinkerpop_modern()
    print(f"{'query':22} {'execute':>11} {'engine':>11} {'added':>11}")
    fixed = [("no_traversal", "1 + 1", None)]
    worst = None
    for label, script, _ in fixed + queries("1"):
        for _ in range(50):
            modern.execute(script)
        ex, _ = best(lambda: modern.execute(script), 2000)
        en = engine.get(("modern", label))
        if label == "no_traversal":
            print(f"{label:22} {us(ex)} {'-':>11} {us(ex)}")
            continue
        added = ex - en if en is not None else None
        if added is not None:
            worst = added if worst is None else max(worst, added)
        print(f"{label:22} {us(ex)} {us(en)} {us(added)}")
    if worst is not None:
        verdict = "under" if worst < 50e-6 else "ABOVE"
        print(f"largest addition over the engine: {worst * 1e6:.1f}us ({verdict} the 50us target)")


def main():
    engine = engine_times()
    failures = 0
    if "--modern-only" not in sys.argv:
        failures = big_graph_section(engine)
    overhead_section(engine)
    if failures:
        raise SystemExit(f"{failures} queries gave different answers")


if __name__ == "__main__":
    main()
