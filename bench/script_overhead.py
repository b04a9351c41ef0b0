#!/usr/bin/env python3
"""Fixed and per-run costs of scripts through Graph.execute.

usage: PYTHONPATH=build/python taskset -c 2-7 python3 bench/script_overhead.py [rows]

Prints, each as the median of several repetitions in this one process:
  noop            the script `1`: the fixed cost of one execute() call
  tiny_query      g.v("0").count().next() on a small graph
  load_row        one CSV row of a loading loop (add_e ... iterate()), per row
                  (wall clock, and CPU time, steadier on a busy machine),
                  the chunk run as one atomic script
  load_row_plain  the same rows without atomic=True
  split_row       the same loop splitting and indexing each row, without the
                  traversal; load_row minus this is what one insert chain
                  adds inside a script (the whole chain goes to the store
                  in one call, queued with the others in an atomic run)
  next_first      g.v().out().next() on a graph of `rows` edges, against
  to_list_all     g.v().out().to_list() on the same graph: what next() saves
  noop_one_cpu    noop and tiny_query again in a child process limited to one
  tiny_one_cpu    processor, where the caller and its script worker share it
                  (as when the scheduler puts them together): what a call costs
                  when neither side can wait for the other by polling
Compare figures of one run only: the machine may be busy.
"""
import os
import statistics
import subprocess
import sys
import time

import marrowvine

ONE_CPU = len(sys.argv) > 1 and sys.argv[1] == "--one-cpu"
ROWS = int(sys.argv[1]) if len(sys.argv) > 1 and not ONE_CPU else 20000

ADD_VERTICES = """
for line in csv.split("\\n") {
    let f = line.split(",");
    g.add_v(f[1]).property(T.id, f[0]).iterate();
}
"""
ADD_EDGES = """
for line in csv.split("\\n") {
    let f = line.split(",");
    g.add_e(f[2]).from(f[0]).to(f[1]).iterate();
}
"""
SPLIT_ONLY = """
for line in csv.split("\\n") {
    let f = line.split(",");
    let a = f[2]; let b = f[0]; let c = f[1];
}
"""


def median_call_us(graph, script, n=2000, reps=5):
    best = []
    for _ in range(reps):
        times = []
        for _ in range(n):
            t0 = time.perf_counter_ns()
            graph.execute(script)
            times.append(time.perf_counter_ns() - t0)
        best.append(statistics.median(times) / 1000)
    return statistics.median(best)


def one_cpu():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
    graph = marrowvine.Graph()
    graph.execute(ADD_VERTICES, {"csv": "\n".join(f"{i},v" for i in range(100))}, atomic=True)
    print(f"noop_one_cpu    {median_call_us(graph, '1'):8.2f} us")
    tiny = median_call_us(graph, 'g.v("0").count().next()', n=500)
    print(f"tiny_one_cpu    {tiny:8.2f} us")


def main():
    if ONE_CPU:
        one_cpu()
        return
    graph = marrowvine.Graph()
    graph.set_limits(unlimited=True)
    nv = max(2, ROWS // 10)
    vertices = "\n".join(f"{i},v" for i in range(nv))
    graph.execute(ADD_VERTICES, {"csv": vertices}, atomic=True)
    edges = "\n".join(f"{i % nv},{(i * 7 + 1) % nv},e" for i in range(ROWS))

    print(f"noop            {median_call_us(graph, '1'):8.2f} us")
    tiny = median_call_us(graph, 'g.v("0").count().next()', n=500)
    print(f"tiny_query      {tiny:8.2f} us")

    cpu_of = {}
    for name, script, atomic in (("load_row", ADD_EDGES, True), ("load_row_plain", ADD_EDGES, False),
                                 ("split_row", SPLIT_ONLY, True)):
        per_row = []
        cpu_row = []
        for _ in range(3):
            g2 = marrowvine.Graph()
            g2.set_limits(unlimited=True)
            g2.execute(ADD_VERTICES, {"csv": vertices}, atomic=True)
            t0, c0 = time.perf_counter(), time.process_time()
            g2.execute(script, {"csv": edges}, atomic=atomic)
            per_row.append((time.perf_counter() - t0) / ROWS * 1e6)
            cpu_row.append((time.process_time() - c0) / ROWS * 1e6)
        us = statistics.median(per_row)
        cpu = statistics.median(cpu_row)
        cpu_of[name] = cpu
        print(f"{name:15s} {us:8.2f} us/row ({1e6 / us:,.0f} rows/s), {cpu:.2f} us/row of CPU")
    print(f"run_in_script   {cpu_of['load_row'] - cpu_of['split_row']:8.2f} us of CPU per insert chain")

    graph.execute(ADD_EDGES, {"csv": edges}, atomic=True)
    for name, script in (("next_first", "g.v().out().next()"), ("to_list_all", "g.v().out().to_list()")):
        times = []
        for _ in range(20):
            t0 = time.perf_counter()
            graph.execute(script)
            times.append((time.perf_counter() - t0) * 1e6)
        print(f"{name:15s} {statistics.median(times):8.2f} us")
    if hasattr(os, "sched_setaffinity"):
        sys.stdout.flush()
        subprocess.run([sys.executable, os.path.abspath(__file__), "--one-cpu"], check=True)


if __name__ == "__main__":
    main()
