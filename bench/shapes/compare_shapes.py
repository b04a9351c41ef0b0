#!/usr/bin/env python3
"""Two builds of the module side by side on the shapes of run_shapes.py, in one run.

usage: /usr/bin/python3 bench/shapes/compare_shapes.py OLD_PYTHONPATH NEW_PYTHONPATH [SIZE] [options]
  --data DIR    the graph's CSV directory (default /tmp/anchors-data/SIZE)
  --only A,B    run only these shapes
  --rounds N    timed rounds per shape in each pair of processes (default 3)
  --pairs K     pairs of processes, one after the other (default 2)
  --open KIND   each process times the shapes over the graph reopened as KIND (snapshot, store, wal,
                file; see run_shapes.py), its files in $TMPDIR (default /tmp)

How it pairs: each build runs in a process of its own that loads the graph once; the two
processes of a pair load side by side. On short shapes one process of a pair may run faster
than the other for reasons of placement, not code (the one started first often did), so the
pairs alternate which build starts first: in the first pair the old
build's process starts first, in the second the new one's, and so on. Only one pair lives at
a time. Before anything is timed, both processes of a pair run every shape once (a warm-up
round, in alternating order). The shapes are then timed in turns, old and new alternately,
the first of each round alternating too, so that a shared machine's load falls on both alike.
Each turn is run_shapes.py's timing: a warm-up run, then RUNS timed runs, their median. A
build's figure for a shape is its best turn over every pair; with more than one pair the
line also gives each build's best turn per pair (old_by_pair=, new_by_pair=), which shows how
far placement moves it from one process to the next. Prints one line per shape:
  shape NAME old_ms=<best turn> new_ms=<best turn> new/old=<ratio> loop_ms=<...> ratio=<new / loop>
and, for the shapes whose result is a list handed to Python, the same list built in plain Python
(py_ms) and by a C++ loop through the CPython C API (capi_ms), with the new build's ratio to each;
then the median ratio against the loop over the S shapes for each build, and exits with
status 1 when the two builds or the loop disagree on an answer.
"""
import argparse
import contextlib
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def worker(d, kind=None):
    sys.path.insert(0, HERE)
    import run_shapes as rs
    with contextlib.redirect_stdout(sys.stderr):
        graph = rs.load(d)
        if kind:  # the shapes run over the graph opened that way alone
            work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"marrowvine-compare-open-{os.getpid()}")
            graph, store, seconds = rs.opened(graph, d, kind, work)
            print(f"# opened {kind}: {seconds:.2f} s", flush=True)
    params = {"ids": ",".join(rs.csv_lines(d, "sample.csv"))}
    shapes = {s[0]: s for s in rs.SHAPES}
    print(json.dumps({"ready": True}), flush=True)
    for line in sys.stdin:
        name = line.strip()
        _, script, summary = shapes[name]
        ms, answer = rs.timed(graph, script, params, summary)
        print(json.dumps({"ms": ms, "answer": answer}), flush=True)
    if kind:
        del graph
        rs.remove_opened(store, work)


def start(pythonpath, d, kind=None):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--worker", d, *([kind] if kind else [])], env=env,
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return p


def ask(p, name):
    p.stdin.write(name + "\n")
    p.stdin.flush()
    return json.loads(p.stdout.readline())


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--worker":
        worker(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("old")
    ap.add_argument("new")
    ap.add_argument("size", nargs="?", default="large")
    ap.add_argument("--data")
    ap.add_argument("--only")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--pairs", type=int, default=2)
    ap.add_argument("--open", help="run over the graph saved and reopened this way (see run_shapes.py --open)")
    args = ap.parse_args()
    sys.path[:0] = [HERE, args.old]  # run_shapes imports the module; the old build serves
    import run_shapes as rs
    names = [s[0] for s in rs.SHAPES]
    if args.only:
        wanted = args.only.split(",")
        names = [n for n in names if n in wanted]
    d = rs.data_dir(args.size, args.data)
    loop = rs.loop_results(d, names)
    builders = {n: f for n, f in rs.python_builders(d).items() if n in names} if any(
        n in ("S25", "S26", "S27", "S28", "S34", "S106", "S107", "S108", "S109") for n in names) else {}
    capi = rs.capi_builders(d, list(builders)) if builders else {}
    pairs = max(1, args.pairs)
    best = {name: {"old": [], "new": []} for name in names}  # best turn per pair
    answers = {name: {} for name in names}
    for pair in range(pairs):
        first = ("old", "new") if pair % 2 == 0 else ("new", "old")
        procs = {}
        for side in first:
            procs[side] = start(getattr(args, side), d, args.open)
        for side in first:
            if not json.loads(procs[side].stdout.readline()).get("ready"):
                sys.exit("a worker did not start")
        # The warm-up round: every shape once in each process before any is timed.
        for k, name in enumerate(names):
            for side in (first if k % 2 == 0 else first[::-1]):
                ask(procs[side], name)
        for name in names:
            turns = {"old": None, "new": None}
            for r in range(args.rounds):
                order = first if r % 2 == 0 else first[::-1]
                for side in order:
                    got = ask(procs[side], name)
                    answers[name][side] = got["answer"]
                    turns[side] = got["ms"] if turns[side] is None else min(turns[side], got["ms"])
            for side in turns:
                best[name][side].append(turns[side])
        for p in procs.values():
            p.stdin.close()
            p.wait()
    ratios = {"old": [], "new": []}
    bad = []
    for name in names:
        per_pair = best[name]
        ms = {side: min(per_pair[side]) for side in per_pair}
        loop_ms, loop_answer = loop[name]
        mark = ""
        if answers[name]["old"] != loop_answer or answers[name]["new"] != loop_answer:
            mark = f" MISMATCH old={answers[name]['old']} new={answers[name]['new']} loop={loop_answer}"
            bad.append(name)
        for side in ms:
            if name.startswith("S"):
                ratios[side].append(ms[side] / max(loop_ms, 1e-3))
        spread = ""
        if pairs > 1:
            spread = "".join(f" {side}_by_pair={'/'.join(f'{v:.3f}' for v in per_pair[side])}" for side in per_pair)
        py = ""
        if name in builders:
            py_ms = min(rs.median_ms(builders[name]) for _ in range(args.rounds))
            capi_ms = min(rs.median_ms(capi[name]) for _ in range(args.rounds))
            py = (f" py_ms={py_ms:.3f} old_py_ratio={ms['old'] / py_ms:.1f} py_ratio={ms['new'] / py_ms:.1f}"
                  f" capi_ms={capi_ms:.3f} old_capi_ratio={ms['old'] / capi_ms:.1f}"
                  f" capi_ratio={ms['new'] / capi_ms:.1f}")
        print(f"shape {name} old_ms={ms['old']:.3f} new_ms={ms['new']:.3f} "
              f"new/old={ms['new'] / max(ms['old'], 1e-6):.2f} loop_ms={loop_ms:.4f} "
              f"old_ratio={ms['old'] / max(loop_ms, 1e-3):.1f} ratio={ms['new'] / max(loop_ms, 1e-3):.1f}"
              f"{rs.text_loop(loop, name, ms['new'])}{spread}{py}{mark}",
              flush=True)
    for side in ("old", "new"):
        rs_ = ratios[side]
        if rs_:
            print(f"# {side}: median ratio over {len(rs_)} shapes: {statistics.median(rs_):.1f}; "
                  f"within 10x: {sum(r <= 10 for r in rs_)}", flush=True)
    if bad:
        print(f"# mismatched: {' '.join(bad)}", flush=True)
        sys.exit(1)


if __name__ == "__main__":
    main()
