"""The history members of the Python Store class: rollback in place, the attic, attic
restore and fork, with their argument rules, results and refusals."""
import os

import pytest

from marrowvine import MarrowvineError, Store


def add_pair(g, i):
    g.execute(f'g.add_v("a").property(T.id, "a{i}").as("x").add_v("b").property(T.id, "b{i}")'
              f'.add_e("pair").from("x").iterate()')


def ids(g):
    return sorted(g.execute("g.V().id().to_list()"))


@pytest.fixture
def store(tmp_path):
    s = Store.create(str(tmp_path / "s"))
    for i in range(6):
        add_pair(s.graph, i)
        if i == 2:
            s.mark("three")
    yield s
    s.close()


def test_signatures_and_docstrings():
    assert Store.rollback.__text_signature__ == "($self, *, commit_seq=None, time=None, mark=None, delete=False)"
    assert Store.fork.__text_signature__ == "($self, path, *, commit_seq=None, time=None, mark=None)"
    assert Store.attic.__text_signature__ == "($self)"
    assert Store.attic_restore.__text_signature__ == "($self, id)"
    assert Store.rollback.__doc__.splitlines() == [
        "``store.rollback(*, commit_seq=None, time=None, mark=None, delete=False)``: rolls the",
        "store back IN PLACE to the target; the history after it moves to the attic (``delete``:",
        'deleted). Returns ``{"target", "previous_commit_seq", "attic"}``.']
    assert Store.attic.__doc__.splitlines() == [
        "``store.attic()``: the attic entries (history moved aside by rollbacks):",
        '``[{"id", "target", "last_commit_seq", "time"}]``.']
    assert Store.attic_restore.__doc__.splitlines() == [
        "``store.attic_restore(id)``: undoes the rollback of attic entry ``id`` (only while",
        "nothing was committed since); returns the commit the store is at afterwards."]
    assert Store.fork.__doc__.splitlines()[0] == (
        "``store.fork(path, *, commit_seq=None, time=None, mark=None)``: a NEW store in ``path``")
    assert len(Store.fork.__doc__.splitlines()) == 4


def test_rollback_moves_history_to_the_attic_and_restore_brings_it_back(store):
    before = ids(store.graph)
    assert store.attic() == []
    report = store.rollback(commit_seq=3)
    assert list(report) == ["target", "previous_commit_seq", "attic"]
    assert report["target"] == 3 and report["previous_commit_seq"] == 6
    assert ids(store.graph) == sorted(f"{k}{i}" for i in range(3) for k in "ab")
    assert [m["name"] for m in store.marks()] == ["three"]
    [entry] = store.attic()
    assert list(entry) == ["id", "target", "last_commit_seq", "time"]
    assert entry["id"] == report["attic"]
    assert entry["target"] == 3 and entry["last_commit_seq"] == 6 and entry["time"] > 0
    assert store.attic_restore(report["attic"]) == 6
    assert ids(store.graph) == before
    assert store.attic() == []


def test_rollback_to_a_mark_drops_later_marks_until_the_restore(store):
    store.mark("six")
    report = store.rollback(mark="three")
    assert report["target"] == 3
    assert [m["name"] for m in store.marks()] == ["three"]
    store.attic_restore(report["attic"])
    assert [m["name"] for m in store.marks()] == ["three", "six"]


def test_delete_mode_keeps_no_attic_entry(store):
    report = store.rollback(commit_seq=2, delete=True)
    assert report["attic"] is None
    assert store.attic() == []
    assert len(ids(store.graph)) == 4
    add_pair(store.graph, 99)
    assert len(ids(store.graph)) == 6


def test_restore_is_refused_after_a_commit(store):
    report = store.rollback(commit_seq=4)
    add_pair(store.graph, 50)
    with pytest.raises(MarrowvineError) as info:
        store.attic_restore(report["attic"])
    assert info.value.cause == "changed_since_rollback"
    assert "fork the entry instead" in str(info.value)
    with pytest.raises(MarrowvineError) as info:
        store.attic_restore("nothing-like-it")
    assert info.value.cause == "unknown_attic_entry"


def test_rollback_refusals(store):
    with pytest.raises(ValueError, match="^give one of commit_seq, time and mark$"):
        store.rollback()
    with pytest.raises(ValueError, match="^give at most one of commit_seq, time and mark$"):
        store.rollback(commit_seq=1, mark="three")
    with pytest.raises(MarrowvineError) as info:
        store.rollback(commit_seq=6)
    assert info.value.cause == "nothing_after_target"
    with pytest.raises(TypeError):
        store.rollback(commit_seq=1, delete=1)
    # Every argument is converted before the target is made.
    with pytest.raises(TypeError):
        store.rollback(commit_seq=1, mark="three", delete="yes")
    with pytest.raises(TypeError):
        store.rollback(commit_seq="1", mark="three")
    with pytest.raises(TypeError):
        store.rollback(1)
    with pytest.raises(TypeError):
        store.attic_restore(5)


def test_fork_at_a_target_starts_without_marks(store, tmp_path):
    path = str(tmp_path / "fork")
    result = store.fork(path, mark="three")
    assert list(result) == ["commit_seq", "name", "created_at", "last_commit_at", "vertex_count", "edge_count",
                            "marks_not_carried"]
    assert result["commit_seq"] == 3 and result["vertex_count"] == 6 and result["edge_count"] == 3
    assert result["marks_not_carried"] == [{"name": "three", "commit_seq": 3}]
    with Store.open(path) as fork:
        assert ids(fork.graph) == sorted(f"{k}{i}" for i in range(3) for k in "ab")
        assert fork.marks() == []
        assert fork.store_id != store.store_id
    latest = store.fork(str(tmp_path / "latest"))
    assert latest["commit_seq"] == 6
    with pytest.raises(MarrowvineError):
        store.fork(path)
    with pytest.raises(ValueError):
        store.fork(str(tmp_path / "x"), commit_seq=1, time=5)


def test_closed_store_refuses(tmp_path):
    s = Store.create(str(tmp_path / "s"))
    s.close()
    for call in (lambda: s.rollback(commit_seq=0), s.attic, lambda: s.attic_restore("x"),
                 lambda: s.fork(str(tmp_path / "f"))):
        with pytest.raises(MarrowvineError) as info:
            call()
        assert info.value.cause == "closed"
    # Argument errors come before the frame.
    with pytest.raises(ValueError):
        s.rollback()


def test_a_rolled_back_store_reopens_at_its_target_on_the_new_lineage(tmp_path):
    path = str(tmp_path / "s")
    with Store.create(path) as s:
        for i in range(4):
            add_pair(s.graph, i)
        s.rollback(commit_seq=2)
        add_pair(s.graph, 9)
    assert not os.path.exists(os.path.join(path, "INTENT"))
    with Store.open(path) as again:
        assert again.open_report()["commit_seq"] == 3
        assert ids(again.graph) == ["a0", "a1", "a9", "b0", "b1", "b9"]
        assert len(again.attic()) == 1
