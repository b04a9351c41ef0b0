"""Stores under bad input: a path with an embedded NUL is refused by every method that
takes one (the operating system would see it cut at the NUL, another file), and a creation
over a file that is no store, or one raced by another process, leaves the path usable."""
import os
import time

import pytest

from marrowvine import Graph, MarrowvineError, Store


def nul_path(tmp_path, name):
    return str(tmp_path / name) + "\0junk"


@pytest.fixture
def store(tmp_path):
    s = Store.create(str(tmp_path / "st"))
    yield s
    s.close()


# (label, call taking the NUL path)
STATIC_CALLS = [
    ("Store.create", lambda p: Store.create(p)),
    ("Store.open", lambda p: Store.open(p)),
    ("Store.create_file", lambda p: Store.create_file(p)),
    ("Store.open_file", lambda p: Store.open_file(p)),
    ("Store.open_backup", lambda p: Store.open_backup(p)),
    ("Store.restore_backup", lambda p: Store.restore_backup(p)),
    ("Store.convert source", lambda p: Store.convert(p, p.split("\0")[0] + "-out")),
    ("Graph.load", lambda p: Graph.load(p)),
    ("Graph.from_graphml", lambda p: Graph.from_graphml(p)),
    ("Graph.from_graphson", lambda p: Graph.from_graphson(p)),
]


@pytest.mark.parametrize("label,call", STATIC_CALLS, ids=[c[0] for c in STATIC_CALLS])
def test_a_nul_in_a_path_is_refused(tmp_path, label, call):
    # The part before the NUL exists, so a call that cut the path there would find it.
    Store.create_file(str(tmp_path / "st.mstore")).close()
    os.mkdir(tmp_path / "plain")
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match="embedded null byte"):
        call(str(tmp_path / "st.mstore") + "\0junk")
    with pytest.raises(ValueError, match="embedded null byte"):
        call(nul_path(tmp_path, "new"))
    assert sorted(os.listdir(tmp_path)) == before


STORE_CALLS = [
    ("backup", lambda s, p: s.backup(p)),
    ("fork", lambda s, p: s.fork(p)),
    ("repair_to", lambda s, p: s.repair_to(p)),
]


@pytest.mark.parametrize("label,call", STORE_CALLS, ids=[c[0] for c in STORE_CALLS])
def test_a_nul_in_a_store_method_path_is_refused(tmp_path, store, label, call):
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match="embedded null byte"):
        call(store, nul_path(tmp_path, "out"))
    assert sorted(os.listdir(tmp_path)) == before


def test_a_nul_in_a_conversion_target_is_refused(tmp_path):
    Store.create(str(tmp_path / "st")).close()
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match="embedded null byte"):
        Store.convert(str(tmp_path / "st"), nul_path(tmp_path, "out.mstore"))
    assert sorted(os.listdir(tmp_path)) == before


GRAPH_CALLS = [
    ("save", lambda g, p: g.save(p)),
    ("export_graphml", lambda g, p: g.export_graphml(p)),
    ("export_graphson", lambda g, p: g.export_graphson(p)),
    ("import_graphml", lambda g, p: g.import_graphml(p)),
    ("start_journal", lambda g, p: g.start_journal(p)),
]


@pytest.mark.parametrize("label,call", GRAPH_CALLS, ids=[c[0] for c in GRAPH_CALLS])
def test_a_nul_in_a_graph_method_path_is_refused(tmp_path, label, call):
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(ValueError, match="embedded null byte"):
        call(Graph.tinkerpop_modern(), nul_path(tmp_path, "out"))
    assert sorted(os.listdir(tmp_path)) == before


@pytest.mark.parametrize("content", [b"hello\n", b"x" * 20000], ids=["short", "long"])
@pytest.mark.parametrize("create", [Store.create, Store.create_file], ids=["create", "create_file"])
def test_creating_over_a_file_that_is_no_store_keeps_it(tmp_path, content, create):
    path = tmp_path / "notes.mstore"
    path.write_bytes(content)
    with pytest.raises(MarrowvineError):
        create(str(path))
    assert path.read_bytes() == content



RACER = r"""
import os, sys, time
import marrowvine
path, go, ready = sys.argv[1:4]
open(ready, "w").close()
while not os.path.exists(go):
    time.sleep(0.0002)
try:
    marrowvine.Store.create_file(path).close()
    print("created")
except marrowvine.MarrowvineError as e:
    print("refused", e)
"""


def test_two_processes_racing_to_create_one_file_leave_a_usable_path(tmp_path):
    import subprocess
    import sys
    for round_ in range(16):
        path = str(tmp_path / f"race{round_}.mstore")
        go = str(tmp_path / f"go{round_}")
        ready = [str(tmp_path / f"ready{round_}-{k}") for k in range(2)]
        racers = [subprocess.Popen([sys.executable, "-c", RACER, path, go, ready[k]], stdout=subprocess.PIPE,
                                   text=True) for k in range(2)]
        deadline = time.monotonic() + 60
        while not all(os.path.exists(r) for r in ready) and time.monotonic() < deadline:
            time.sleep(0.001)
        open(go, "w").close()
        outcomes = [r.communicate(timeout=60)[0].strip() for r in racers]
        # Whoever lost, the path is left usable: it opens as the winner's store, or a creation succeeds.
        if os.path.exists(path):
            Store.open_file(path).close()
        else:
            Store.create_file(path).close()


@pytest.mark.parametrize("opener,name", [(Store.open, "st"), (Store.open_file, "st.mstore")])
def test_opening_a_path_that_holds_nothing_says_it_is_no_store(tmp_path, opener, name):
    # A container that is not there is no store, not a damaged one.
    path = str(tmp_path / name)
    with pytest.raises(MarrowvineError) as e:
        opener(path)
    assert str(e.value) == f"Error: {path} is not a Marrowvine store: it has no GRAPH file"
    assert not os.path.exists(path)
