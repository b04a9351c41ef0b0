"""A Python process that journals every commit is killed with SIGKILL at random
moments; each recovery from its snapshot and journal holds every commit it
reported, in order, and nothing partial. (The C++ kill test runs many more.)"""
import os
import random
import signal
import subprocess
import sys

from marrowvine import Graph

CHILD = r"""
import sys
from marrowvine import Graph
g = Graph.load(sys.argv[1])
g.start_journal(sys.argv[2])
print("started", flush=True)
i = 0
while True:
    g.execute(f'g.add_v("a").property(T.id, "a{i}").as("x").add_v("b").property(T.id, "b{i}")'
              f'.add_e("pair").from("x").iterate()')
    print(i, flush=True)
    i += 1
"""


def test_killed_writer_keeps_every_reported_commit(tmp_path):
    snap = str(tmp_path / "base.msnap")
    Graph().save(snap)
    wal = str(tmp_path / "j.wal")
    # A fixed seed: the kill moments still vary with timing, the plan of waits does not.
    rng = random.Random(20261219)
    for _ in range(12):
        if os.path.exists(wal):
            os.remove(wal)
        child = subprocess.Popen([sys.executable, "-c", CHILD, snap, wal], stdout=subprocess.PIPE,
                                 env=dict(os.environ))
        want = rng.randrange(0, 15)
        acked = -1
        started = False
        for line in child.stdout:
            if line.strip() == b"started":
                started = True
            else:
                acked = int(line)
            if started and acked + 1 >= want:
                break
        child.send_signal(signal.SIGKILL)
        rest = child.stdout.read()
        child.wait()
        for line in rest.split():
            if line != b"started":
                acked = int(line)
        child.stdout.close()
        if not started:
            continue
        back, report = Graph.recover(snap, [wal])
        n = report["commits_replayed"]
        assert acked + 1 <= n <= acked + 2
        got = sorted(back.execute("g.V().id().to_list()"))
        assert got == sorted([f"a{i}" for i in range(n)] + [f"b{i}" for i in range(n)])
        assert back.execute("g.E().count().next()") == n
