"""The cost per step of running a long chain of walks, at two lengths in one process.

Builds g.v("1").out().out()... in a script loop and counts it, for SHORT and for ten times
as many steps. Prints the median of RUNS runs per length in milliseconds and the ratio of the
cost per step (long / short): near 1.0 when a chain costs the same per step at any length.

Usage: PYTHONPATH=build/python python3 bench/long_chains.py [SHORT]
"""
import statistics
import sys
import time

import marrowvine

SHORT = int(sys.argv[1]) if len(sys.argv) > 1 else 20_000
RUNS = 5


def median_ms(graph, steps):
    script = 'let t = g.v("1"); for i in 0..%d { t = t.out(); } t.count().next()' % steps
    times = []
    for _ in range(RUNS):
        started = time.perf_counter()
        graph.execute(script)
        times.append((time.perf_counter() - started) * 1000.0)
    return statistics.median(times)


def main():
    graph = marrowvine.Graph.tinkerpop_modern()
    graph.set_limits(max_operations=100_000_000)
    short = median_ms(graph, SHORT)
    long = median_ms(graph, SHORT * 10)
    print(f"{SHORT} steps: {short:.1f} ms; {SHORT * 10} steps: {long:.1f} ms; "
          f"cost per step long/short: {long / (short * 10):.2f}")


if __name__ == "__main__":
    main()
