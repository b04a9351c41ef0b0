"""Multi-hop counts with and without a memory budget.

g.v().both().both().both().values("x").count() on generated graphs, once as is
and once under g.with("memory.limit", ...). Both runs must merge equal
traversers at the optimizer's lazy barriers, so their times and peak memory
should be alike; a run that does not merge builds every walk of three hops.

Each run goes in a child process of its own (peak memory is per process) with
its address space capped, so a run that stops merging fails there instead of
taking the machine. Prints, per graph and run: the count, the best time of a
few runs, and the peak resident memory the query added over the loaded graph.

Usage: multi_hop_merge.py [VERTICES:EDGES_PER_VERTEX ...]   (default 1000:10 20000:20)
"""
import json
import os
import resource
import subprocess
import sys
import time

QUERY = 'g.v().both().both().both().values("x").count().next()'
BUDGET = 1 << 34
CAP = 8 << 30  # address space of a child run
RUNS = 3

BUILD = """
let i = 0;
while i < vertices {
    g.add_v("n").property(T.id, "" + i).property("x", i % 7).iterate();
    i += 1;
}
let s = seed;
let k = 0;
while k < vertices * degree {
    s = (s * 1103515245 + 12345) % 2147483648;
    let b = (s / 256) % vertices;
    g.v("" + (k / degree)).add_e("link").to(__.v("" + b)).iterate();
    k += 1;
}
k
"""


def child(vertices, degree, budgeted):
    import marrowvine

    graph = marrowvine.Graph()
    graph.set_limits(unlimited=True, max_operations=1 << 62)
    graph.execute(BUILD, {"vertices": vertices, "degree": degree, "seed": 42}, atomic=True)
    query = QUERY.replace("g.", f'g.with("memory.limit", {BUDGET}).', 1) if budgeted else QUERY
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    best = None
    count = None
    for _ in range(RUNS):
        started = time.perf_counter()
        count = graph.execute(query)
        took = time.perf_counter() - started
        best = took if best is None else min(best, took)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"count": count, "seconds": best, "peak_mb": max(0, after - before) / 1024}))


def run_one(vertices, degree, budgeted):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (CAP, CAP))

    p = subprocess.run([sys.executable, __file__, "--child", str(vertices), str(degree), str(int(budgeted))],
                       capture_output=True, text=True, preexec_fn=cap, timeout=600, env=os.environ)
    if p.returncode != 0:
        return {"error": (p.stderr.strip().splitlines() or ["exit %d" % p.returncode])[-1]}
    return json.loads(p.stdout.strip().splitlines()[-1])


def main(args):
    sizes = [tuple(int(x) for x in a.split(":")) for a in args] or [(1000, 10), (20000, 20)]
    print(f"{'graph':>14} {'run':>10} {'count':>14} {'seconds':>9} {'peak MB':>9}")
    for vertices, degree in sizes:
        for budgeted in (False, True):
            r = run_one(vertices, degree, budgeted)
            name = f"{vertices}x{degree}"
            run = "budget" if budgeted else "no budget"
            if "error" in r:
                print(f"{name:>14} {run:>10}  failed: {r['error']}")
            else:
                print(f"{name:>14} {run:>10} {r['count']:>14} {r['seconds']:>9.3f} {r['peak_mb']:>9.1f}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1")
    else:
        main(sys.argv[1:])
