#!/usr/bin/env python3
"""Steady-state runs: the time and the page faults of one run, for shapes of the shapes benchmark
that make large batches, track paths or hand long results to Python, run again and again on one
graph. A run that reuses the memory of the run before takes almost no page faults.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/warm_memory.py [SIZE] [--data DIR] [--only A,B]
  SIZE defaults to small (100k vertices, 1M edges); the graph and the shapes are those of
  bench/shapes/run_shapes.py. Prints per shape: the median ms of RUNS runs and the minor page
  faults of the process per run (getrusage, every thread).
Compare two builds by running it with each build's module.
"""
import argparse
import os
import resource
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "shapes"))
import run_shapes  # noqa: E402

RUNS = 20
SHAPES = ["Q6", "Q7", "S17", "S20", "S21", "S22", "S24", "S25", "S26", "S27", "S28"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("size", nargs="?", default="small")
    ap.add_argument("--data")
    ap.add_argument("--only")
    args = ap.parse_args()
    wanted = args.only.split(",") if args.only else SHAPES
    d = run_shapes.data_dir(args.size, args.data)
    graph = run_shapes.load(d)
    params = {"ids": ",".join(run_shapes.csv_lines(d, "sample.csv"))}
    scripts = {name: script for name, script, _ in run_shapes.SHAPES}
    for name in wanted:
        script = scripts[name]
        graph.execute(script, params)
        times = []
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        for _ in range(RUNS):
            t = time.perf_counter()
            graph.execute(script, params)
            times.append((time.perf_counter() - t) * 1000)
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults
        print(f"warm {name} ms={statistics.median(times):.3f} faults_per_run={faults / RUNS:.0f}", flush=True)


if __name__ == "__main__":
    main()
