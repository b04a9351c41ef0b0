"""The peer for the GraphML import figures: NetworkX's read_graphml and marrowvine's
Graph.from_graphml on the same file, in one process.

    MV_BENCH_VERTICES=100000 MV_BENCH_KEEP=1 build/bench/bench_io
    PYTHONPATH=build/python python3 bench/io/networkx_peer.py /tmp/mv_graphml_bench_100000.graphml
"""
import os
import sys
import time

import networkx as nx

import marrowvine


def main(path):
    size = os.path.getsize(path)
    t = time.perf_counter()
    g = marrowvine.Graph.from_graphml(path)
    ours = time.perf_counter() - t
    edges = g.query("g.E().count()")[0]
    del g
    t = time.perf_counter()
    h = nx.read_graphml(path)
    theirs = time.perf_counter() - t
    assert h.number_of_edges() == edges, (h.number_of_edges(), edges)
    print(f"file {size / 1e6:.1f} MB, {edges} edges, {size / edges:.1f} bytes/edge")
    print(f"marrowvine from_graphml: {ours:.2f} s, {edges / ours / 1e6:.2f} M edges/s")
    print(f"networkx read_graphml:   {theirs:.2f} s, {edges / theirs / 1e6:.3f} M edges/s")
    print(f"ratio networkx / marrowvine: {theirs / ours:.1f}x")


if __name__ == "__main__":
    main(sys.argv[1])
