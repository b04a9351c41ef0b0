"""The Store's backup members: full and incremental backups, open_backup, the
backup marker, restore_backup, the backup from memory after damage, and
Store.convert between a directory and a single container file."""
import os
import threading

import pytest

from marrowvine import MarrowvineError, Store

REPORT_KEYS = ["commit_seq", "bytes", "incremental", "previous_commit_seq", "snapshots_copied",
               "segments_copied", "tail_bytes", "from_memory", "warnings"]


def add_pair(g, i):
    g.execute(f'g.add_v("a").property(T.id, "a{i}").as("x").add_v("b").property(T.id, "b{i}")'
              f'.add_e("pair").from("x").iterate()')


def count(g):
    return g.execute("g.V().count().next()")


def new_store(path, pairs):
    store = Store.create(path)
    for i in range(pairs):
        add_pair(store.graph, i)
    return store


def test_signatures_and_docstrings():
    assert Store.backup.__text_signature__ == "($self, path, *, full=False, from_memory=False)"
    assert Store.open_backup.__text_signature__ == "(path)"
    assert Store.restore_backup.__text_signature__ == "(path)"
    assert Store.convert.__text_signature__ == "(source, target, *, single_file=False)"
    assert Store.backup_marker.__doc__.startswith("``store.backup_marker``: ``None`` for a store;")
    assert Store.backup.__doc__.splitlines()[-2] == (
        '"bytes", "incremental", "from_memory", "previous_commit_seq", "snapshots_copied",')


def test_full_then_incremental_backup_then_restore(tmp_path):
    src, dst = str(tmp_path / "s"), str(tmp_path / "b")
    with new_store(src, 4) as store:
        assert store.backup_marker is None
        full = store.backup(dst)
        assert list(full) == REPORT_KEYS
        assert full["incremental"] is False and full["from_memory"] is False
        assert full["previous_commit_seq"] == 0 and full["commit_seq"] == 4 and full["tail_bytes"] == 0
        for i in range(4, 9):
            add_pair(store.graph, i)
        store.mark("nine")
        inc = store.backup(dst)
        assert inc["incremental"] is True
        assert inc["previous_commit_seq"] == 4 and inc["commit_seq"] == 9
        assert inc["bytes"] > 0 and inc["warnings"] == []
        with pytest.raises(MarrowvineError) as info:
            store.backup(dst, full=True)
        assert "a full backup needs an empty or new directory" in str(info.value)

    with pytest.raises(MarrowvineError) as info:
        Store.open(dst)
    assert f"{dst} is a backup (up to commit 9): it opens read-only" in str(info.value)
    with Store.open_backup(dst) as backup:
        marker = backup.backup_marker
        assert list(marker) == ["commit_seq", "taken_at"] and marker["commit_seq"] == 9
        assert count(backup.graph) == 18
        assert [m["name"] for m in backup.marks()] == ["nine"]
        with pytest.raises(MarrowvineError):
            add_pair(backup.graph, 99)
        with pytest.raises(MarrowvineError) as info:
            backup.backup(str(tmp_path / "x"), from_memory=True)
        assert f"{dst} is a backup (up to commit 9): it opens read-only" in str(info.value)
        # A backup of a backup is a backup of the same store.
        again = backup.backup(str(tmp_path / "bb"))
        assert again["commit_seq"] == 9
    with pytest.raises(MarrowvineError):
        backup.backup_marker

    restored = Store.restore_backup(dst)
    assert list(restored) == ["commit_seq", "taken_at"] and restored["commit_seq"] == 9
    assert restored == marker
    with pytest.raises(MarrowvineError) as info:
        Store.restore_backup(dst)
    assert info.value.cause == "not_a_backup"
    with Store.open(dst) as live:
        assert count(live.graph) == 18
        add_pair(live.graph, 9)


def test_argument_errors(tmp_path):
    with new_store(str(tmp_path / "s"), 1) as store:
        with pytest.raises(TypeError, match="full"):
            store.backup(str(tmp_path / "b"), full=1)
        with pytest.raises(TypeError):
            store.backup(str(tmp_path / "b"), True)
        with pytest.raises(TypeError) as info:
            store.backup(tmp_path / "b")
        assert "while processing 'path'" in info.value.__notes__
        assert not os.path.exists(tmp_path / "b")
    with pytest.raises(TypeError):
        Store.convert(str(tmp_path / "s"), str(tmp_path / "t"), single_file=None)


def test_refusals_of_open_backup_and_from_memory(tmp_path):
    src = str(tmp_path / "s")
    with new_store(src, 2) as store:
        with pytest.raises(MarrowvineError) as info:
            store.backup(str(tmp_path / "m"), from_memory=True)
        assert str(info.value) == (
            f"Error: Cannot back up the store: a backup from memory is only for a store whose files are damaged, "
            f"and no damage was found in {src} while it is open: back up normally (Store::backup; it reads every "
            f"checksum and, when it finds damage, says so; then a backup from memory is possible)")
        assert info.value.cause is None
        assert not os.path.exists(tmp_path / "m")
    with pytest.raises(MarrowvineError) as info:
        Store.open_backup(src)
    assert "it is a store, not a backup (it has no backup marker): open it with Store::open" in str(info.value)
    assert info.value.cause is None


def test_backup_while_another_thread_commits_holds_one_commit_position(tmp_path):
    src = str(tmp_path / "s")
    store = new_store(src, 2)
    stop = threading.Event()

    def writer():
        i = 2
        while not stop.is_set() and i < 3000:
            add_pair(store.graph, i)
            i += 1

    thread = threading.Thread(target=writer)
    thread.start()
    try:
        for round in range(4):
            dst = str(tmp_path / f"b{round % 2}")
            report = store.backup(dst)
            with Store.open_backup(dst) as backup:
                assert backup.backup_marker["commit_seq"] == report["commit_seq"]
                # Every commit is one pair: the backup holds whole commits only, up to its marker.
                assert count(backup.graph) == 2 * report["commit_seq"]
                assert backup.graph.execute("g.E().count().next()") == report["commit_seq"]
    finally:
        stop.set()
        thread.join()
        store.close()


def test_damage_found_by_a_backup_then_a_backup_from_memory(tmp_path):
    src = str(tmp_path / "s")
    store = new_store(src, 5)
    snap = store.checkpoint()["commit_seq"]
    schema = os.path.join(src, "snapshots", f"{snap:020}", "schema.json")
    with open(schema, "r+b") as f:
        first = f.read(1)
        f.seek(0)
        f.write(bytes([first[0] ^ 0x20]))
    with pytest.raises(MarrowvineError) as info:
        store.backup(str(tmp_path / "b"))
    assert "from_memory=True" in (info.value.help or "") or "from memory" in (info.value.help or "")
    assert not os.path.exists(tmp_path / "b")
    assert [d["found_by"] for d in store.damage_found] == ["backup"]
    assert store.frozen_by_damage is True
    report = store.backup(str(tmp_path / "m"), from_memory=True)
    assert report["from_memory"] is True and report["incremental"] is False
    assert report["commit_seq"] == 5 and report["warnings"] == []
    again = store.backup(str(tmp_path / "m"), from_memory=True)
    assert again["incremental"] is True and again["bytes"] == 0
    assert again["commit_seq"] == again["previous_commit_seq"] == 5
    store.close()
    Store.restore_backup(str(tmp_path / "m"))
    with Store.open(str(tmp_path / "m")) as saved:
        assert count(saved.graph) == 10


def test_convert_both_ways(tmp_path):
    src = str(tmp_path / "s")
    with new_store(src, 6) as store:
        store.mark("six")
        store.checkpoint()
        add_pair(store.graph, 6)
        source_id = store.store_id
        with pytest.raises(MarrowvineError) as info:
            Store.convert(src, str(tmp_path / "locked"))
        assert info.value.cause is None
    single = str(tmp_path / "one.mstore")
    copied = Store.convert(src, single)
    assert list(copied) == ["files", "bytes"] and copied["files"] > 3
    assert os.path.isfile(single)
    os.mkdir(tmp_path / "back")
    back = Store.convert(single, str(tmp_path / "back"))
    assert back == copied
    forced = Store.convert(src, str(tmp_path / "forced"), single_file=True)
    assert os.path.isfile(tmp_path / "forced") and forced == copied
    ids = {source_id}
    for path in (single, str(tmp_path / "back"), str(tmp_path / "forced")):
        with Store.open(path) as s:
            assert count(s.graph) == 14
            assert [m["name"] for m in s.marks()] == ["six"]
            ids.add(s.store_id)
    assert len(ids) == 4
    with pytest.raises(MarrowvineError) as info:
        Store.convert(src, src)
    assert "is not empty" in str(info.value) or "not empty" in str(info.value)
    with pytest.raises(MarrowvineError) as info:
        Store.convert(str(tmp_path / "nothing"), str(tmp_path / "t"))
    assert "it has no GRAPH file" in str(info.value)
    assert not os.path.exists(tmp_path / "t")


@pytest.mark.parametrize("target, single_file", [
    ("s/new", False),
    ("s/empty", False),
    ("s/snapshots/new", False),
    ("s/new.mstore", True),
    ("into/new", False),  # a symbolic link to the store
])
def test_a_conversion_into_its_own_store_is_refused(tmp_path, target, single_file):
    # The copy would otherwise copy itself, one level deeper each round, until the disk is full.
    src = str(tmp_path / "s")
    new_store(src, 3).close()
    os.mkdir(tmp_path / "s" / "empty")
    os.symlink(src, tmp_path / "into")
    before = sorted(os.listdir(src))
    with pytest.raises(MarrowvineError) as info:
        Store.convert(src, str(tmp_path / target), single_file=single_file)
    assert "is the store itself or lies inside it" in str(info.value)
    assert info.value.cause == "target_inside_store"
    assert sorted(os.listdir(src)) == before
    assert os.listdir(tmp_path / "s" / "empty") == []
    with Store.open(src) as store:
        assert count(store.graph) == 6
        assert store.verify()["ok"]


def test_single_file_store_backup_and_a_pending_increment(tmp_path):
    single = str(tmp_path / "s.mstore")
    dst = str(tmp_path / "b")
    with Store.create(single) as store:
        for i in range(3):
            add_pair(store.graph, i)
        assert store.backup(dst)["commit_seq"] == 3
        add_pair(store.graph, 3)
        assert store.backup(dst)["incremental"] is True
    # An interrupted increment is never read as the backup's state; a restore undoes it first.
    with open(os.path.join(dst, "GRAPH"), "rb") as f:
        before = f.read().hex()
    with open(os.path.join(dst, "INTENT.tmp"), "w") as f:
        f.write('{"op": "backup_increment", "files": ["snapshots/00000000000000000099"], "started_at": 1, '
                f'"graph_before": "{before}", "taken_at": "1"}}')
    os.rename(os.path.join(dst, "INTENT.tmp"), os.path.join(dst, "INTENT"))
    os.makedirs(os.path.join(dst, "snapshots", "00000000000000000099"))
    with pytest.raises(MarrowvineError) as info:
        Store.open_backup(dst)
    assert "interrupted backup_increment" in str(info.value)
    assert Store.restore_backup(dst)["commit_seq"] == 4
    assert not os.path.exists(os.path.join(dst, "INTENT"))
    assert not os.path.exists(os.path.join(dst, "snapshots", "00000000000000000099"))
    with Store.open(dst) as live:
        assert count(live.graph) == 8


def test_an_increment_after_a_rollback_behind_the_store_rewrites_the_backups_lineage(tmp_path):
    backup = str(tmp_path / "b")
    with new_store(str(tmp_path / "s"), 2) as store:
        store.backup(backup)                                   # at commit 2
        add_pair(store.graph, 2)
        add_pair(store.graph, 3)
        store.rollback(commit_seq=3)                           # still after the backup's commit
        add_pair(store.graph, 9)
        report = store.backup(backup)
        assert report["incremental"] and report["previous_commit_seq"] == 2
        assert report["commit_seq"] == 4                      # the commit after the rollback
    with Store.open_backup(backup) as b:
        assert sorted(b.graph.execute("g.V().id().to_list()")) == ["a0", "a1", "a2", "a9", "b0", "b1", "b2", "b9"]


def test_increments_that_are_refused_leave_the_backup_readable(tmp_path):
    backup = str(tmp_path / "b")
    with new_store(str(tmp_path / "s"), 3) as store:
        store.backup(backup)                                   # at commit 3
        store.rollback(commit_seq=2)                           # behind the backup
        with pytest.raises(MarrowvineError) as info:
            store.backup(backup)
        assert "the store was rolled back in place to commit 2, before the backup's commit 3" in str(info.value)
    with new_store(str(tmp_path / "other"), 1) as other:
        with pytest.raises(MarrowvineError) as info:
            other.backup(backup)
        assert "is of another graph" in str(info.value) and "1 lineage entry" in str(info.value)
    with Store.open_backup(backup) as b:
        assert count(b.graph) == 6


def test_an_increment_onto_a_backup_segment_changed_behind_it_stops_as_backup_damage(tmp_path):
    backup = str(tmp_path / "b")
    with new_store(str(tmp_path / "s"), 2) as store:
        store.backup(backup)
    # The backup's last segment gains bytes that are no record of the store's.
    wal = os.path.join(backup, "wal")
    last = sorted(os.listdir(wal))[-1]
    with open(os.path.join(wal, last), "ab") as f:
        f.write(b"\0" * 64)
    with Store.open(str(tmp_path / "s")) as store:
        add_pair(store.graph, 2)
        with pytest.raises(MarrowvineError) as info:
            store.backup(backup)
        assert count(store.graph) == 6
    text = str(info.value)
    assert text.startswith(f"Error: The backup stopped: the backup {backup} does not verify: wal/{last}")
    assert text.endswith("nothing of this backup was kept, the store is not affected")
    assert info.value.help.startswith("The store verified; the copy written to")


def test_an_increment_over_a_segment_an_attic_restore_replaced_is_refused(tmp_path):
    backup = str(tmp_path / "b")
    with new_store(str(tmp_path / "s"), 3) as store:
        store.backup(backup)                                   # at commit 3
        entry = store.rollback(commit_seq=2)["attic"]
        assert store.attic_restore(entry) == 3                 # the same commits, in a segment written anew
        add_pair(store.graph, 7)
        with pytest.raises(MarrowvineError) as info:
            store.backup(backup)
        assert info.value.cause is None
    assert ("the backup's WAL segment 00000000000000000001.wal is not a prefix of the store's segment of that name"
            in str(info.value))
    with Store.open_backup(backup) as b:
        assert count(b.graph) == 6
