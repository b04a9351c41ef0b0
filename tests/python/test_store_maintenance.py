"""The maintenance members of the Python Store class: verify, prune, compact, compaction_advice and
repair_to, on healthy stores, single-file stores, stores in maintenance mode and closed stores."""
import math
import os

import pytest

from marrowvine import MarrowvineError, Store

ADVICE_KEYS = ["recommended", "reason", "decided_by", "compactable", "total_bytes", "live_bytes", "garbage_bytes",
               "garbage_ratio", "prune_bytes", "prune_first", "reclaimable_bytes", "space_needed", "free_space",
               "marks_unreachable"]


def add_pair(g, i):
    g.execute(f'g.add_v("a").property(T.id, "a{i}").as("x").add_v("b").property(T.id, "b{i}")'
              f'.add_e("pair").from("x").iterate()')


def count(g):
    return g.execute("g.V().count().next()")


def history(store, rounds=4, per_round=3):
    """Commits in rounds with a checkpoint after each, a mark after the first."""
    n = 0
    for r in range(rounds):
        for _ in range(per_round):
            add_pair(store.graph, n)
            n += 1
        store.checkpoint()
        if r == 0:
            store.mark("early")
    return n


def test_signatures_and_docs():
    assert Store.verify.__text_signature__ == "($self)"
    assert Store.prune.__text_signature__ == "($self, up_to)"
    assert Store.compact.__text_signature__ == "($self)"
    assert Store.compaction_advice.__text_signature__ == \
        "($self, *, min_ratio=None, min_reclaimable=None, min_size=None)"
    assert Store.repair_to.__text_signature__ == "($self, path)"
    assert Store.verify.__doc__ == \
        '``store.verify()``: scrubs every checksum; ``{"ok", "problems": [str], "notes": [str]}``.'
    assert Store.prune.__doc__.splitlines()[1] == \
        '``up_to`` (the last two snapshots always stay). ``{"kept_from", "snapshots_removed",'


def test_verify_prune_and_compact_a_directory_store(tmp_path):
    path = str(tmp_path / "s")
    with Store.create(path) as store:
        pairs = history(store)
        assert store.verify() == {"ok": True, "problems": [], "notes": []}
        pruned = store.prune(10 ** 6)
        assert list(pruned) == ["kept_from", "snapshots_removed", "segments_removed", "marks_unreachable"]
        assert pruned["kept_from"] == 9
        assert pruned["snapshots_removed"] == [0, 3, 6]
        assert pruned["marks_unreachable"] == ["early"]
        assert len(os.listdir(os.path.join(path, "snapshots"))) == 2
        assert store.verify()["ok"]
        compacted = store.compact()
        assert compacted == {"snapshots_removed": [], "segments_removed": [], "marks_unreachable": [],
                             "compacted": False, "bytes_before": None, "bytes_after": None, "bytes_freed": 0}
        assert count(store.graph) == 2 * pairs
    with Store.open(path) as store:
        assert count(store.graph) == 2 * pairs


def test_prune_argument():
    with pytest.raises(TypeError):
        Store.prune(None)


def test_prune_refuses_bad_up_to(tmp_path):
    with Store.create(str(tmp_path / "s")) as store:
        with pytest.raises(TypeError):
            store.prune()
        with pytest.raises(TypeError):
            store.prune("3")
        with pytest.raises(OverflowError):
            store.prune(-1)
        assert store.prune(up_to=0)["snapshots_removed"] == []


def test_compaction_advice_fields_and_thresholds(tmp_path):
    with Store.create(str(tmp_path / "s")) as store:
        history(store)
        advice = store.compaction_advice()
        assert list(advice) == ADVICE_KEYS
        assert advice["recommended"] is False
        assert advice["decided_by"] == "total_bytes"
        assert advice["reason"] == "the store is smaller than the minimum of 64.0 MiB"
        assert advice["compactable"] is False and advice["free_space"] is None and advice["space_needed"] == 0
        assert advice["marks_unreachable"] == ["early"]
        assert advice["prune_first"] is True
        for ok in (0.0, 1.0, 1):
            store.compaction_advice(min_ratio=ok, min_reclaimable=0, min_size=0)
        open_advice = store.compaction_advice(min_ratio=0, min_reclaimable=0, min_size=0)
        assert open_advice["recommended"] is True
        assert open_advice["decided_by"] == "thresholds_met"
        assert open_advice["reason"].startswith("compact() (a prune for a directory store) would give back ")
        with pytest.raises(TypeError):
            store.compaction_advice(0.5)


@pytest.mark.parametrize("bad", [1.5, -0.1, math.nan])
def test_min_ratio_is_checked_before_the_store(tmp_path, bad):
    store = Store.create(str(tmp_path / "s"))
    store.close()
    with pytest.raises(ValueError) as info:
        store.compaction_advice(min_ratio=bad)
    assert str(info.value) == "min_ratio must be within 0.0..=1.0"


def test_single_file_store_compacts(tmp_path):
    path = str(tmp_path / "s.mstore")
    with Store.create(path) as store:
        history(store)
        advice = store.compaction_advice(min_ratio=0, min_reclaimable=0, min_size=0)
        assert advice["compactable"] is True
        assert advice["total_bytes"] >= advice["live_bytes"]
        done = store.compact()
        assert done["snapshots_removed"] == [0, 3, 6]
        if done["compacted"]:
            assert done["bytes_freed"] == max(0, done["bytes_before"] - done["bytes_after"])
        assert store.verify()["ok"]
    with Store.open(path) as store:
        assert count(store.graph) == 24


def test_repair_of_a_healthy_store_is_lossless(tmp_path):
    path = str(tmp_path / "s")
    target = str(tmp_path / "copy")
    with Store.create(path) as store:
        pairs = history(store, rounds=2)
        repaired = store.repair_to(target)
        assert list(repaired) == ["commit_seq", "lossless", "marks_not_carried", "lineage_approximate_before",
                                  "report"]
        assert repaired["commit_seq"] == pairs
        assert repaired["lossless"] is True
        assert repaired["marks_not_carried"] == [{"name": "early", "commit_seq": 3}]
        assert repaired["lineage_approximate_before"] is None
        assert repaired["report"].startswith(f"Repaired store {target} at commit {pairs} (graph ")
        assert ": nothing lost\n" in repaired["report"]
    with Store.open(target) as copy:
        assert count(copy.graph) == 2 * pairs
        assert copy.marks() == []
        with pytest.raises(TypeError):
            copy.repair_to(3)


def test_a_store_in_maintenance_mode(tmp_path):
    path = tmp_path / "s"
    with Store.create(str(path)) as store:
        pairs = history(store, rounds=2)
    snap = sorted((path / "snapshots").iterdir())[-1]
    seg = next(p for p in snap.iterdir() if p.name.startswith("v-"))
    data = bytearray(seg.read_bytes())
    data[len(data) // 2] ^= 0xFF
    seg.write_bytes(bytes(data))
    with Store.open(str(path)) as store:
        text = store.maintenance
        assert text.startswith("1 damaged item(s); readable state: snapshot 6 + WAL at commit 6; ")
        assert "\n  note: the open found damage: " in text
        assert count(store.graph) == 2 * pairs
        advice = store.compaction_advice()
        assert advice["decided_by"] == "not_writable" and advice["recommended"] is False
        assert advice["reason"].startswith("the store cannot change now: ")
        for call in (lambda: store.prune(100), store.compact):
            with pytest.raises(MarrowvineError) as info:
                call()
            assert "maintenance mode" in str(info.value)
        report = store.verify()
        assert report["ok"] is False
        assert report["problems"][0].startswith("snapshots/00000000000000000006: ")
        assert store.damage_found == []
        repaired = store.repair_to(str(tmp_path / "fixed"))
        assert repaired["lossless"] is True, repaired["report"]
    with Store.open(str(tmp_path / "fixed")) as fixed:
        assert fixed.maintenance is None
        assert count(fixed.graph) == 2 * pairs
        assert fixed.verify()["ok"]


def test_closed_store_refuses_the_maintenance_members(tmp_path):
    store = Store.create(str(tmp_path / "s"))
    store.close()
    for call in (store.verify, lambda: store.prune(1), store.compact, store.compaction_advice,
                 lambda: store.repair_to(str(tmp_path / "x"))):
        with pytest.raises(MarrowvineError) as info:
            call()
        assert str(info.value) == "Error: the store is closed"
        assert info.value.cause == "closed"
    assert not os.path.exists(tmp_path / "x")
