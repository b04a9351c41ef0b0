"""A Python process that writes a Store (commits, marks, checkpoints) is killed with
SIGKILL at random moments; each reopen holds every commit and mark it reported and
nothing partial. (The C++ kill test runs many more, with small thresholds.)"""
import random
import signal
import subprocess
import sys

from marrowvine import Store

CHILD = r"""
import sys
from marrowvine import Store
store = Store.open(sys.argv[1])
g = store.graph
i = g.execute("g.V().count().next()") // 2
print("started", flush=True)
while True:
    g.execute(f'g.add_v("a").property(T.id, "a{i}").as("x").add_v("b").property(T.id, "b{i}")'
              f'.add_e("pair").from("x").iterate()')
    print(i, flush=True)
    if i % 7 == 3:
        store.mark(f"m{i}")
        print(f"m{i}", flush=True)
    if i % 11 == 5:
        store.checkpoint()
    i += 1
"""


def test_killed_store_writer_keeps_every_reported_commit_and_mark(tmp_path):
    path = str(tmp_path / "s")
    Store.create(path).close()
    rng = random.Random()
    committed = 0
    marks = set()
    for _ in range(10):
        child = subprocess.Popen([sys.executable, "-c", CHILD, path], stdout=subprocess.PIPE)
        want = rng.randrange(0, 25)
        acked = committed - 1
        seen = 0
        for line in child.stdout:
            line = line.strip()
            if line.startswith(b"m"):
                marks.add(line.decode())
            elif line != b"started":
                acked = int(line)
                seen += 1
            if seen >= want:
                break
        child.send_signal(signal.SIGKILL)
        rest = child.stdout.read()
        child.wait()
        child.stdout.close()
        for line in rest.split():
            if line.startswith(b"m"):
                marks.add(line.decode())
            elif line != b"started":
                acked = int(line)
        with Store.open(path) as store:
            g = store.graph
            n = g.execute("g.V().count().next()")
            assert n % 2 == 0
            n //= 2
            assert acked + 1 <= n <= acked + 2
            assert g.execute("g.E().count().next()") == n
            ids = set(g.execute("g.V().id().to_list()"))
            assert ids == {f"a{i}" for i in range(n)} | {f"b{i}" for i in range(n)}
            names = {m["name"] for m in store.marks()}
            assert marks <= names
            marks = names
            committed = n
