"""The Python Store class: creating, opening and closing stores, the frame's closed
error, the poison-free paths of close, and the checkpoint, mark and listing members."""
import os
import pathlib
import threading

import pytest

from marrowvine import MarrowvineError, Store


def add_pair(g, i):
    g.execute(f'g.add_v("a").property(T.id, "a{i}").as("x").add_v("b").property(T.id, "b{i}")'
              f'.add_e("pair").from("x").iterate()')


def count(g):
    return g.execute("g.V().count().next()")


def test_store_cannot_be_instantiated():
    with pytest.raises(TypeError):
        Store()


def test_members_are_the_listed_ones():
    present = {name for name in vars(Store) if not name.startswith("__") or name in ("__enter__", "__exit__")}
    assert present == {"create", "open", "create_file", "open_file", "graph", "open_report", "checkpoint",
                       "mark", "snapshots", "marks", "damage_policy", "store_id", "damage_found",
                       "frozen_by_damage", "maintenance", "close", "__enter__", "__exit__",
                       "fork", "rollback", "attic", "attic_restore",
                       "backup", "open_backup", "restore_backup", "backup_marker", "convert",
                       "verify", "prune", "compact", "compaction_advice", "repair_to"}


def test_signatures():
    assert Store.create.__text_signature__ == '(path, *, on_damage="maintenance")'
    assert Store.open.__text_signature__ == "(path)"
    assert Store.checkpoint.__text_signature__ == "($self, name=None)"
    assert Store.__exit__.__text_signature__ == "($self, *_args)"
    assert Store.__doc__ == "A Store directory, open read-write (its lock held) until ``close()``."


def test_path_must_be_str(tmp_path):
    with pytest.raises(TypeError) as info:
        Store.open(tmp_path / "s")
    assert "while processing 'path'" in info.value.__notes__


# Each member's conversion failure, with the exception the conversion raises and the parameter it names.
CONVERSION_FAILURES = [
    (lambda s, d: s.prune("1"), TypeError, "up_to"),
    (lambda s, d: s.prune(-1), OverflowError, "up_to"),
    (lambda s, d: s.compaction_advice(min_ratio="0.5"), TypeError, "min_ratio"),
    (lambda s, d: s.compaction_advice(min_reclaimable=-1), OverflowError, "min_reclaimable"),
    (lambda s, d: s.compaction_advice(min_size="x"), TypeError, "min_size"),
    (lambda s, d: s.repair_to(5), TypeError, "path"),
    (lambda s, d: s.backup(d, full=1), TypeError, "full"),
    (lambda s, d: s.backup(d, from_memory=None), TypeError, "from_memory"),
    (lambda s, d: s.fork(d, commit_seq="1"), TypeError, "commit_seq"),
    (lambda s, d: s.fork(d, time=1.5), TypeError, "time"),
    (lambda s, d: s.rollback(commit_seq=-1), OverflowError, "commit_seq"),
    (lambda s, d: s.rollback(time="now"), TypeError, "time"),
    (lambda s, d: s.rollback(commit_seq=0, delete=1), TypeError, "delete"),
    (lambda s, d: Store.convert(d, d + "-copy", single_file=None), TypeError, "single_file"),
]


@pytest.mark.parametrize("call, error, parameter", CONVERSION_FAILURES)
def test_a_failed_conversion_names_its_parameter(tmp_path, call, error, parameter):
    target = str(tmp_path / "target")
    with Store.create(str(tmp_path / "s")) as store:
        with pytest.raises(error) as info:
            call(store, target)
    assert info.value.__notes__ == [f"while processing '{parameter}'"]
    assert not os.path.exists(target)


def test_min_ratio_takes_any_number_float_takes(tmp_path):
    import decimal
    import fractions
    with Store.create(str(tmp_path / "s")) as store:
        for ratio in (fractions.Fraction(1, 2), decimal.Decimal("0.25"), True, 1):
            assert store.compaction_advice(min_ratio=ratio)["recommended"] is False


def test_create_commit_close_reopen(tmp_path):
    path = str(tmp_path / "s")
    store = Store.create(path)
    assert sorted(os.listdir(path)) == ["GRAPH", "GRAPH.copy", "LOCK", "marks", "snapshots", "wal"]
    assert os.listdir(os.path.join(path, "snapshots")) == ["00000000000000000000"]
    g = store.graph
    for i in range(5):
        add_pair(g, i)
    assert store.close() is None
    assert store.close() is None
    with Store.open(path) as again:
        report = again.open_report()
        assert report == {"clean_close": True, "commit_seq": 5, "commits_replayed": 5, "torn_tail_bytes": None}
        assert report == again.open_report()
        assert count(again.graph) == 10


def test_create_refuses_a_non_empty_directory(tmp_path):
    (tmp_path / "s").mkdir()
    (tmp_path / "s" / "x").write_text("x")
    with pytest.raises(MarrowvineError) as info:
        Store.create(str(tmp_path / "s"))
    assert "the directory is not empty" in str(info.value)
    assert info.value.cause is None
    assert os.listdir(tmp_path / "s") == ["x"]


@pytest.mark.parametrize("given, policy", [(" Continue ", "continue"), ("MAINTENANCE", "maintenance")])
def test_damage_policy_is_parsed(tmp_path, given, policy):
    with Store.create(str(tmp_path / "s"), on_damage=given) as store:
        assert store.damage_policy == policy
    with Store.open(str(tmp_path / "s")) as store:
        assert store.damage_policy == policy


def test_bad_damage_policy_writes_nothing(tmp_path):
    with pytest.raises(ValueError) as info:
        Store.create(str(tmp_path / "s"), on_damage="never")
    assert str(info.value) == 'unknown damage policy "never": expected "maintenance" (the default) or "continue"'
    assert not (tmp_path / "s").exists()
    with pytest.raises(TypeError):
        Store.create(str(tmp_path / "s"), on_damage=None)


def test_open_of_nothing_is_not_a_store_and_creates_no_lock(tmp_path):
    (tmp_path / "empty").mkdir()
    with pytest.raises(MarrowvineError) as info:
        Store.open(str(tmp_path / "empty"))
    assert "is not a Marrowvine store: it has no GRAPH file" in str(info.value)
    assert os.listdir(tmp_path / "empty") == []


def test_second_open_is_locked(tmp_path):
    path = str(tmp_path / "s")
    with Store.create(path):
        with pytest.raises(MarrowvineError) as info:
            Store.open(path)
        assert "another writer holds its lock" in str(info.value)
        assert info.value.cause is None


def test_single_file_stores(tmp_path):
    path = str(tmp_path / "x.MSTORE")
    with Store.create(path) as store:
        add_pair(store.graph, 0)
    assert os.path.isfile(path)
    with Store.open(path) as store:
        assert count(store.graph) == 2
    other = str(tmp_path / "plain.db")
    with Store.create_file(other) as store:
        add_pair(store.graph, 0)
    assert os.path.isfile(other)
    with Store.open_file(other) as store:
        assert count(store.graph) == 2


def test_closed_store_refuses_every_member(tmp_path):
    store = Store.create(str(tmp_path / "s"))
    g = store.graph
    store.close()
    calls = [lambda: store.graph, store.marks, store.snapshots, store.open_report, lambda: store.checkpoint(),
             lambda: store.mark("m"), lambda: store.store_id, lambda: store.damage_policy,
             lambda: store.damage_found, lambda: store.frozen_by_damage, lambda: store.maintenance]
    for call in calls:
        with pytest.raises(MarrowvineError) as info:
            call()
        assert str(info.value) == "Error: the store is closed"
        assert info.value.help is None
        assert info.value.cause == "closed"
    # The graph keeps reading and refuses commits.
    assert count(g) == 0
    with pytest.raises(MarrowvineError):
        add_pair(g, 0)


def test_with_block_closes_also_when_it_raises(tmp_path):
    path = str(tmp_path / "s")
    with pytest.raises(RuntimeError):
        with Store.create(path) as store:
            raise RuntimeError("inside")
    with Store.open(path) as store:
        assert store.open_report()["clean_close"] is True
    store = Store.open(path)
    assert store.__exit__(1, 2, 3, 4) is False
    with pytest.raises(MarrowvineError):
        store.marks()
    with pytest.raises(TypeError):
        store.__exit__(x=1)


def test_graph_objects_are_distinct_and_shared(tmp_path):
    with Store.create(str(tmp_path / "s")) as store:
        a, b = store.graph, store.graph
        assert a is not b
        add_pair(a, 0)
        assert count(b) == 2


def test_checkpoint_mark_marks_snapshots(tmp_path):
    path = str(tmp_path / "s")
    with Store.create(path) as store:
        g = store.graph
        add_pair(g, 0)
        snap = store.checkpoint()
        assert list(snap) == ["commit_seq", "name", "created_at", "last_commit_at", "vertex_count", "edge_count"]
        assert snap["commit_seq"] == 1 and snap["name"] == "" and snap["vertex_count"] == 2
        add_pair(g, 1)
        named = store.checkpoint("two")
        assert named["name"] == "two" and named["commit_seq"] == 2
        m = store.mark("here")
        assert list(m) == ["name", "commit_seq", "time"] and m["name"] == "here" and m["commit_seq"] == 2
        with pytest.raises(MarrowvineError) as info:
            store.mark("here")
        assert "already exists" in str(info.value)
        assert info.value.help is not None
        # The graph's refusal reaches the caller whole: its message and its help.
        with pytest.raises(MarrowvineError) as info:
            store.mark("")
        assert str(info.value) == "Error: Cannot set a mark: a mark name must have 1 to 255 bytes"
        assert info.value.help is not None and info.value.cause is None
        assert [s["commit_seq"] for s in store.snapshots()] == [0, 1, 2]
        assert [x["name"] for x in store.marks()] == ["here"]
        with pytest.raises(TypeError):
            store.mark(5)
    with Store.open(path) as store:
        assert [x["name"] for x in store.marks()] == ["here"]
        assert [s["commit_seq"] for s in store.snapshots()] == [0, 1, 2]


def test_state_properties_of_a_healthy_store(tmp_path):
    path = str(tmp_path / "s")
    with Store.create(path) as store:
        sid = store.store_id
        assert len(sid) == 36 and sid == sid.lower()
        assert [sid[i] for i in (8, 13, 18, 23)] == ["-"] * 4
        assert store.maintenance is None
        assert store.damage_found == []
        assert store.frozen_by_damage is False
        assert store.damage_policy == "maintenance"
    with Store.open(path) as store:
        assert store.store_id == sid


def test_members_of_one_store_from_threads(tmp_path):
    with Store.create(str(tmp_path / "s")) as store:
        errors = []

        def work(k):
            try:
                g = store.graph
                for i in range(10):
                    add_pair(g, k * 100 + i)
                    store.marks()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(e)

        threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert errors == []
        assert count(store.graph) == 80


def test_a_damaged_snapshot_opens_in_maintenance(tmp_path):
    path = tmp_path / "s"
    with Store.create(str(path)) as store:
        add_pair(store.graph, 0)
        store.checkpoint()
    snap = sorted((path / "snapshots").iterdir())[-1]
    seg = next(p for p in snap.iterdir() if p.name.startswith("v-"))
    data = bytearray(seg.read_bytes())
    data[len(data) // 2] ^= 0xFF
    seg.write_bytes(bytes(data))
    with Store.open(str(path)) as store:
        assert store.maintenance is not None
        with pytest.raises(MarrowvineError) as info:
            store.checkpoint()
        assert "maintenance mode" in str(info.value)
        with pytest.raises(MarrowvineError) as info:
            add_pair(store.graph, 1)
        assert "maintenance" in str(info.value)


def test_open_of_an_existing_file_is_a_single_file_store(tmp_path):
    path = str(tmp_path / "plain.db")
    with Store.create_file(path) as store:
        add_pair(store.graph, 0)
    with Store.open(path) as store:
        assert count(store.graph) == 2


def test_a_refusal_carries_its_cause(tmp_path):
    path = tmp_path / "s"
    with Store.create(str(path)) as store:
        add_pair(store.graph, 0)
        store.mark("old")
        add_pair(store.graph, 1)
        store.checkpoint()
        # The history before the newest snapshot goes, as a prune would take it.
        for snap in sorted((path / "snapshots").iterdir())[:-1]:
            for f in snap.iterdir():
                f.unlink()
            snap.rmdir()
        assert store.marks() == []
        with pytest.raises(MarrowvineError) as info:
            store.mark("old")
        assert info.value.cause == "name_taken"
        assert 'the name "old" belongs to the mark at commit 1, whose history a prune removed' in str(info.value)
        with pytest.raises(MarrowvineError) as info:
            store.mark("x" * 256)
        assert info.value.cause is None
