#!/usr/bin/env python3
"""Loading-script rows for instruction counts under callgrind.

usage: PYTHONPATH=build/python valgrind --tool=callgrind /usr/bin/python3 bench/script_rows.py ROWS MODE

MODE is one of
  none   only the setup (ROWS // 10 vertices): the baseline to subtract
  edges  ROWS edge rows: g.add_e(f[2]).from(f[0]).to(f[1]).iterate()
  verts  ROWS vertex rows: g.add_v(f[1]).property(T.id, f[0]).property("w", parse_int(f[2])).iterate()
  split  ROWS rows that only split the line and read its fields
  build  ROWS edge rows that build g.add_e(f[2]).from(f[0]).to(f[1]) and drop it unrun:
         edges minus build is the insert itself, build minus split the step methods
Per-row instructions = (total for MODE - total for none) / ROWS. Each mode
runs as one atomic script, as a loader would.
"""
import sys

import marrowvine

ROWS = int(sys.argv[1]) if len(sys.argv) > 1 else 20000
MODE = sys.argv[2] if len(sys.argv) > 2 else "edges"

SETUP = 'for line in csv.split("\\n") { let f = line.split(","); g.add_v(f[1]).property(T.id, f[0]).iterate(); }'
SCRIPTS = {
    "edges": 'for line in csv.split("\\n") { let f = line.split(","); g.add_e(f[2]).from(f[0]).to(f[1]).iterate(); }',
    "verts": 'for line in csv.split("\\n") { let f = line.split(","); '
             'g.add_v(f[1]).property(T.id, f[0]).property("w", parse_int(f[2])).iterate(); }',
    "build": 'for line in csv.split("\\n") { let f = line.split(","); g.add_e(f[2]).from(f[0]).to(f[1]); }',
    "split": 'let n = 0; for line in csv.split("\\n") { let f = line.split(","); '
             'n += f[0].len() + f[1].len() + f[2].len(); }',
}

g = marrowvine.Graph()
g.set_limits(unlimited=True)
nv = max(2, ROWS // 10)
g.execute(SETUP, {"csv": "\n".join(f"{i},v" for i in range(nv))}, atomic=True)
edges = "\n".join(f"{i % nv},{(i * 7 + 1) % nv},e" for i in range(ROWS))
verts = "\n".join(f"{i + 1000000},v,{i}" for i in range(ROWS))
if MODE in SCRIPTS:
    g.execute(SCRIPTS[MODE], {"csv": verts if MODE == "verts" else edges}, atomic=True)
elif MODE != "none":
    sys.exit(f"unknown mode {MODE}")
