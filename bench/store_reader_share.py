"""Readers beside a steady stream of atomic commits on a store's graph: how many reads two
reader threads get while WRITERS threads commit one small unit after another, against the
reads the same two readers get alone, in the same process. Shows the share the graph's
writer-preferring lock leaves to readers.

Prints, for 0 and WRITERS writers: the reads, the reads per second, the commits, and the
readers' share against their run alone.

Usage: PYTHONPATH=build/python python3 bench/store_reader_share.py [WRITERS] [SECONDS]
"""
import sys
import tempfile
import threading
import time

import marrowvine

WRITERS = int(sys.argv[1]) if len(sys.argv) > 1 else 6
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 4.0
READERS = 2


def run(graph, writers, seconds):
    stop = threading.Event()
    reads = [0] * READERS
    commits = [0] * writers

    def reader(k):
        while not stop.is_set():
            graph.execute("g.V().count().next()")
            reads[k] += 1

    def writer(k):
        n = 0
        while not stop.is_set():
            graph.execute(f'g.add_v("w").property(T.id, "w{k}-{n}").iterate()')
            n += 1
            commits[k] += 1

    threads = [threading.Thread(target=reader, args=(k,)) for k in range(READERS)]
    threads += [threading.Thread(target=writer, args=(k,)) for k in range(writers)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    return sum(reads), sum(commits)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        store = marrowvine.Store.create(f"{tmp}/st")
        graph = store.graph
        graph.execute('for i in 0..2000 { g.add_v("seed").property(T.id, "s" + i).iterate(); }')
        alone, _ = run(graph, 0, SECONDS)
        busy, commits = run(graph, WRITERS, SECONDS)
        store.close()
    print(f"readers alone: {alone} reads ({alone / SECONDS:.0f}/s)")
    print(f"beside {WRITERS} writers: {busy} reads ({busy / SECONDS:.0f}/s), {commits} commits "
          f"({commits / SECONDS:.0f}/s)")
    print(f"readers' share against their run alone: {busy / max(alone, 1):.4f}")


if __name__ == "__main__":
    main()
