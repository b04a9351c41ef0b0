"""Tendril versus CPython on the same four workloads, in one command.

Runs bench_lang (Google Benchmark, JSON output) for the Tendril side and the
equivalent Python code in this process, then prints time per run and the
ratio CPython / Tendril (above 1.0: Tendril is faster). Both sides report the
best CPU time of five runs.

Usage: lang_vs_python.py [path/to/bench_lang]
The default path is <build>/bench/bench_lang next to the <build>/python entry of PYTHONPATH, else build/bench/bench_lang.
"""
import json
import os
import subprocess
import sys
import time


def arithmetic_loop():
    s = 0
    for i in range(10_000_000):
        s += i % 7 * 3 - 1
    return s


def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def build_and_sort():
    a = []
    x = 12345
    for _ in range(1_000_000):
        x = (x * 1103515245 + 12345) % 2147483648
        a.append(x)
    a.sort()
    return len(a)


class Counter:
    __slots__ = ("n",)

    def __init__(self):
        self.n = 0

    def add(self, i):
        self.n += i


def native_calls():
    c = Counter()
    for i in range(1_000_000):
        c.add(i)
    return c.n


WORKLOADS = [
    ("BM_ArithmeticLoop", "10M-iteration arithmetic loop", arithmetic_loop, 79999982),
    ("BM_RecursiveFib27", "recursive fib(27)", lambda: fib(27), 196418),
    ("BM_BuildAndSortMillion", "build + sort 1M integers", build_and_sort, 1000000),
    ("BM_NativeCallsOnCustomValue", "1M method calls on a custom value", native_calls, 499999500000),
]


def bench_binary():
    if len(sys.argv) > 1:
        return sys.argv[1]
    for entry in os.environ.get("PYTHONPATH", "").split(os.pathsep):
        if entry.rstrip("/").endswith("python"):
            candidate = os.path.join(os.path.dirname(entry.rstrip("/")), "bench", "bench_lang")
            if os.path.exists(candidate):
                return candidate
    return os.path.join("build", "bench", "bench_lang")


def best_python_time(fn, expected, repeats=5):
    best = None
    for _ in range(repeats):
        start = time.process_time()
        result = fn()
        elapsed = time.process_time() - start
        if result != expected:
            raise SystemExit(f"python workload returned {result}, expected {expected}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    binary = bench_binary()
    if not os.path.exists(binary):
        raise SystemExit(f"bench_lang not found at {binary}")
    out = subprocess.run(
        [binary, "--benchmark_format=json", "--benchmark_repetitions=5"],
        check=True, capture_output=True, text=True).stdout
    report = json.loads(out)
    tendril = {}
    engine_build_us = None
    for b in report["benchmarks"]:
        if b.get("run_type") == "aggregate":
            continue
        name = b["run_name"]
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        # CPU time, best of the repetitions: the machines here are shared and noisy.
        seconds = b["cpu_time"] * scale
        if name == "BM_EngineBuild3000Functions":
            engine_build_us = min(seconds * 1e6, engine_build_us or seconds * 1e6)
        else:
            tendril[name] = min(seconds, tendril.get(name, seconds))
    print(f"{'workload':36} {'tendril':>10} {'cpython':>10} {'ratio':>7}")
    for key, label, fn, expected in WORKLOADS:
        py = best_python_time(fn, expected)
        td = tendril.get(key)
        if td is None:
            print(f"{label:36} {'n/a':>10} {py * 1e3:8.1f}ms")
            continue
        print(f"{label:36} {td * 1e3:8.1f}ms {py * 1e3:8.1f}ms {py / td:6.2f}x")
    if engine_build_us is not None:
        print(f"engine from frozen modules, 3,000 functions: {engine_build_us:.2f} us (target < 20 us)")


if __name__ == "__main__":
    main()
