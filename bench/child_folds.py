"""Queries that run a child traversal per traverser, group with a reduction, order then
limit, and read properties along adjacency: each timed with the optimizer on and off, the
answers checked equal.

Builds a graph of VERTICES vertices (labels a, b, c; an integer "w" of 0-9) and 10 edges
per vertex to power-law-ish targets, loaded through scripts as the anchor harness loads
its graph. Prints one line per query: the median of RUNS runs with the optimizer on, then
off, in milliseconds.

Usage: PYTHONPATH=build/python python3 bench/child_folds.py [VERTICES]
"""
import random
import statistics
import sys
import time

import marrowvine

VERTICES = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
RUNS = 5
CHUNK = 5000

ADD_VERTICES = """
for line in csv.split("\\n") {
    let f = line.split(",");
    g.add_v(f[1]).property(T.id, f[0]).property("w", parse_int(f[2])).iterate();
}
"""
ADD_EDGES = """
for line in csv.split("\\n") {
    let f = line.split(",");
    g.add_e(f[2]).from(f[0]).to(f[1]).iterate();
}
"""

QUERIES = [
    "g.v().map(__.in_().count()).order().by(Order.desc).limit(10).to_list()",
    "g.v().map(__.out().has(\"w\", P.gt(4)).count()).sum().next()",
    "g.v().local(__.out_e(\"e\").count()).max().next()",
    "g.v().order().by(__.in_().count(), Order.desc).limit(5).values(\"w\").to_list()",
    "g.v().values(\"w\").order().limit(5).to_list()",
    "g.v().group().by(T.label).by(__.values(\"w\").sum()).next()",
    "g.v().group().by(\"w\").by(__.out().count()).next().len()",
    "g.v().group().by(T.label).by(__.values(\"w\").mean()).next()",
    "g.v().has_label(\"a\").out().has(\"w\", P.gte(5)).values(\"w\").sum().next()",
    "g.v().out().values(\"w\").sum().next()",
    "g.v().has_label(\"a\").out().has(\"w\", P.gte(5)).count().next()",
    "g.v().has_label(\"c\").out().out().has_label(\"b\").count().next()",
    "g.v().where(__.out().has_label(\"a\").count().is(P.gt(5))).count().next()",
    "g.v().where(__.out().has(\"w\", P.gt(8))).count().next()",
    "g.v().values(\"w\").max().next()",
    "g.v().has(\"w\", P.gt(8)).count().next()",
]


def build():
    rnd = random.Random(42)
    labels = ["a"] * 3 + ["b"] * 2 + ["c"]
    g = marrowvine.Graph()
    g.set_limits(unlimited=True)
    rows = [f"{i},{rnd.choice(labels)},{rnd.randrange(10)}" for i in range(VERTICES)]
    for i in range(0, len(rows), CHUNK):
        g.execute(ADD_VERTICES, {"csv": "\n".join(rows[i:i + CHUNK])}, atomic=True)
    edges = set()
    while len(edges) < 10 * VERTICES:
        s = rnd.randrange(VERTICES)
        d = int(rnd.random() ** 2 * VERTICES) * 2654435761 % VERTICES
        if s != d:
            edges.add((s, d))
    rows = [f"{s},{d},{rnd.choice('ef')}" for s, d in sorted(edges)]
    for i in range(0, len(rows), CHUNK):
        g.execute(ADD_EDGES, {"csv": "\n".join(rows[i:i + CHUNK])}, atomic=True)
    return g


def timed(g, script):
    answer = g.execute(script)
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        g.execute(script)
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times), answer


def main():
    t = time.perf_counter()
    g = build()
    print(f"# {VERTICES:,} vertices, {10 * VERTICES:,} edges, loaded in {time.perf_counter() - t:.1f}s")
    for q in QUERIES:
        on, a = timed(g, q)
        off, b = timed(g, q.replace("g.v()", 'g.with("optimizer.disabled", ["all"]).v()', 1))
        same = "ok" if a == b else f"MISMATCH {a!r} != {b!r}"
        print(f"{on:9.1f} {off:9.1f}  {same}  {q}", flush=True)


if __name__ == "__main__":
    main()
