#!/usr/bin/env python3
"""Where the time of a loading script goes, row by row, over the anchor graph.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/script_load_phases.py [ROWS] [DATA]
  ROWS  edge rows to time (default 2,000,000)
  DATA  the anchor graph's CSV directory (default /tmp/anchors-data/large)

Loads the vertices as the anchor harness does, then times, on the same chunks of
5,000 edge rows, each in one atomic call:
  loop   the loop over the chunk's lines alone
  split  the loop that splits each line
  edges  the loading script itself: g.add_e(f[2]).from(f[0]).to(f[1]).iterate()
and prints each one's time per row, twice in turn, so that a noisy machine shows
as two unequal figures. edges less split is the insert lane (the chain's calls and
the store); split less loop the script's own cutting of a row.
"""
import os
import sys
import time

import marrowvine

CHUNK = 5000
ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 2_000_000
DATA = sys.argv[2] if len(sys.argv) > 2 else "/tmp/anchors-data/large"

VERTICES = """
for line in csv.split("\\n") {
    let f = line.split(",");
    g.add_v(f[1]).property(T.id, f[0]).property("w", parse_int(f[2])).iterate();
}
"""
PHASES = {
    "loop": 'let n = 0; for line in csv.split("\\n") { n += 1; } n',
    "split": 'let n = 0; for line in csv.split("\\n") { let f = line.split(","); n += 1; } n',
    "edges": 'for line in csv.split("\\n") { let f = line.split(","); g.add_e(f[2]).from(f[0]).to(f[1]).iterate(); }',
}


def csv_lines(name):
    with open(os.path.join(DATA, name)) as f:
        next(f)
        return f.read().rstrip("\n").split("\n")


def main():
    graph = marrowvine.Graph()
    graph.set_limits(unlimited=True)
    vertices = csv_lines("vertices.csv")
    for i in range(0, len(vertices), CHUNK):
        graph.execute(VERTICES, {"csv": "\n".join(vertices[i:i + CHUNK])}, atomic=True)
    del vertices
    edges = csv_lines("edges.csv")[:ROWS]
    chunks = ["\n".join(edges[i:i + CHUNK]) for i in range(0, len(edges), CHUNK)]
    del edges
    # The edge phase adds its rows to the graph: its second turn lands on longer lists.
    for turn in (1, 2):
        for name, script in PHASES.items():
            t = time.perf_counter()
            for c in chunks:
                graph.execute(script, {"csv": c}, atomic=True)
            seconds = time.perf_counter() - t
            print(f"phase {name} turn={turn} ns_per_row={seconds / ROWS * 1e9:.0f} rows_per_s={ROWS / seconds:,.0f}",
                  flush=True)


if __name__ == "__main__":
    main()
