"""Graph.start_journal, Graph.mark and Graph.recover: a journal beside a saved
snapshot, its durability settings, its marks, and rebuilding a graph from them."""
import math
import os
import struct

import pytest

import marrowvine
from marrowvine import Graph


def add(g, vid):
    g.execute(f'g.add_v("p").property(T.id, "{vid}").iterate()')


def ids(g):
    return sorted(g.execute("g.V().id().to_list()"))


@pytest.fixture
def journaled(tmp_path):
    g = Graph()
    add(g, "a")
    snap = str(tmp_path / "s.msnap")
    g.save(snap)
    wal = str(tmp_path / "j.wal")
    g.start_journal(wal)
    return g, snap, wal


def test_recover_replays_the_journal_onto_the_snapshot(journaled):
    g, snap, wal = journaled
    add(g, "b")
    add(g, "c")
    back, report = Graph.recover(snap, [wal])
    assert ids(back) == ["a", "b", "c"]
    assert list(report) == ["snapshot_commit_seq", "commit_seq", "commits_replayed", "marks", "torn_tail",
                            "reached_end"]
    assert report == {"snapshot_commit_seq": 1, "commit_seq": 3, "commits_replayed": 2, "marks": [],
                      "torn_tail": None, "reached_end": True}


def test_the_header_names_the_next_commit(journaled):
    g, snap, wal = journaled
    data = open(wal, "rb").read()
    assert len(data) == 64 and data[:8] == b"MRVNWALS"
    assert struct.unpack_from("<Q", data, 28)[0] == 2
    add(g, "b")
    assert len(open(wal, "rb").read()) > 64


def test_targets(journaled):
    g, snap, wal = journaled
    add(g, "b")
    mark = g.mark("after-b")
    assert list(mark) == ["name", "commit_seq", "time"]
    assert mark["name"] == "after-b" and mark["commit_seq"] == 2
    add(g, "c")
    back, report = Graph.recover(snap, [wal], mark="after-b")
    assert ids(back) == ["a", "b"] and report["reached_end"] is False and report["marks"] == ["after-b"]
    back, report = Graph.recover(snap, [wal], commit_seq=2)
    assert ids(back) == ["a", "b"]
    back, report = Graph.recover(snap, [wal], time=2**62)
    assert ids(back) == ["a", "b", "c"]
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.recover(snap, [wal], commit_seq=9)
    assert str(err.value).startswith("Error: Recovery target commit 9 not reached: the journals end at commit 3")
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.recover(snap, [wal], mark="nope")
    assert 'Recovery target mark "nope" not reached: no such mark in the journals' in str(err.value)


def test_recovered_graph_has_no_journal_and_continues_after_save(journaled, tmp_path):
    g, snap, wal = journaled
    add(g, "b")
    back, _ = Graph.recover(snap, [wal])
    with pytest.raises(marrowvine.MarrowvineError, match="no journal is registered on this graph"):
        back.mark("m")
    snap2 = str(tmp_path / "s2.msnap")
    back.save(snap2)
    wal2 = str(tmp_path / "j2.wal")
    back.start_journal(wal2)
    add(back, "z")
    again, report = Graph.recover(snap2, [wal2])
    assert ids(again) == ["a", "b", "z"] and report["snapshot_commit_seq"] == 2


def test_marks():
    g = Graph()
    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.mark("m")
    assert str(err.value).startswith("Error: Cannot set a mark: no journal is registered on this graph")
    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.mark("")
    assert str(err.value).startswith("Error: Cannot set a mark: a mark name must have 1 to 255 bytes")
    with pytest.raises(TypeError):
        g.mark(5)


def test_mark_names_and_positions(journaled):
    g, snap, wal = journaled
    assert g.mark("x" * 255)["name"] == "x" * 255
    with pytest.raises(marrowvine.MarrowvineError, match="a mark name must have 1 to 255 bytes"):
        g.mark("é" * 128)
    first = g.mark("one")
    second = g.mark("two")
    assert first["commit_seq"] == second["commit_seq"]
    assert second["time"] >= first["time"]
    add(g, "b")
    assert g.mark("three")["commit_seq"] == first["commit_seq"] + 1
    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.mark("one")
    assert str(err.value) == ("Error: The mark was rejected by 'journal': the mark 'one' already exists in this "
                              "journal\nCaused by: the mark 'one' already exists in this journal")


@pytest.mark.parametrize("durability", [None, "every_commit", "os", 0, -0.0, True, 1e-10, 0.5, 3])
def test_durability_forms_are_accepted(tmp_path, durability):
    g = Graph()
    g.start_journal(str(tmp_path / "j.wal"), durability=durability)
    add(g, "a")
    back, report = Graph.recover(None, [str(tmp_path / "j.wal")])
    assert ids(back) == ["a"]


@pytest.mark.parametrize(
    "durability, error, text",
    [
        ("OS", ValueError, 'durability must be "every_commit", "os" or seconds, got "OS"'),
        (" os", ValueError, 'durability must be "every_commit", "os" or seconds, got " os"'),
        ('a"b\\\n', ValueError, 'durability must be "every_commit", "os" or seconds, got "a\\"b\\\\\\n"'),
        (math.nan, ValueError, "durability seconds must be a non-negative number"),
        (math.inf, ValueError, "durability seconds must be a non-negative number"),
        (-1, ValueError, "durability seconds must be a non-negative number"),
        ([1], TypeError, "durability must be a str or a number of seconds"),
    ],
)
def test_durability_refusals(tmp_path, durability, error, text):
    g = Graph()
    path = tmp_path / "j.wal"
    with pytest.raises(error) as err:
        g.start_journal(str(path), durability=durability)
    assert str(err.value) == text
    assert not path.exists()


def test_refused_start_leaves_the_file_alone(journaled, tmp_path):
    g, snap, wal = journaled
    add(g, "b")
    before = open(wal, "rb").read()
    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.start_journal(wal)
    assert str(err.value).startswith("Error: This graph storage does not support a second journal on one graph")
    assert open(wal, "rb").read() == before
    other = tmp_path / "other"
    other.write_bytes(b"keep me")
    with pytest.raises(marrowvine.MarrowvineError):
        g.start_journal(str(other))
    assert other.read_bytes() == b"keep me"


def test_start_in_a_missing_directory(tmp_path):
    g = Graph()
    path = str(tmp_path / "no" / "j.wal")
    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.start_journal(path)
    assert str(err.value) == f"Error: cannot create '{path}': No such file or directory"
    assert err.value.help is None
    g.start_journal(str(tmp_path / "j.wal"))  # still without a journal before


def test_recover_arguments(tmp_path):
    with pytest.raises(TypeError, match="journals"):
        Graph.recover(None, "abc")
    with pytest.raises(ValueError) as err:
        Graph.recover("missing", ["missing"], commit_seq=1, mark="m")
    assert str(err.value) == "give at most one of commit_seq, time and mark"
    with pytest.raises(OverflowError):
        Graph.recover(None, [], commit_seq=-1)
    missing = str(tmp_path / "missing.wal")
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.recover(None, [missing])
    assert str(err.value) == f"Error: cannot open '{missing}': No such file or directory"
    back, report = Graph.recover(None, [])
    assert ids(back) == [] and report["commits_replayed"] == 0 and report["marks"] == []
    with pytest.raises(marrowvine.MarrowvineError, match="the journals end at commit 0"):
        Graph.recover(None, [], commit_seq=1)


def test_torn_tails(tmp_path):
    g = Graph()
    first = str(tmp_path / "1.wal")
    g.start_journal(first)
    add(g, "a")
    torn = open(first, "rb").read() + b"WVRM\x01"
    tmp = tmp_path / "torn.wal"
    tmp.write_bytes(torn)
    back, report = Graph.recover(None, [str(tmp)])
    assert ids(back) == ["a"] and report["torn_tail"] == 5
    g2, _ = Graph.recover(None, [first])
    second = str(tmp_path / "2.wal")
    g2.start_journal(second)
    add(g2, "b")
    back, report = Graph.recover(None, [first, second])
    assert ids(back) == ["a", "b"]
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.recover(None, [str(tmp), second])
    assert str(err.value).startswith(
        f"Error: Corrupt journal 0 at byte {len(torn) - 5}: incomplete record in a journal that is not the last one")


def test_damage_names_the_journal_and_byte(journaled):
    g, snap, wal = journaled
    add(g, "b")
    data = bytearray(open(wal, "rb").read())
    data[-1] ^= 1
    open(wal, "wb").write(bytes(data))
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.recover(snap, [wal])
    assert str(err.value).startswith("Error: Corrupt journal 0 at byte 64: record of commit 2: checksum mismatch")
    assert err.value.help.startswith("The bytes were damaged or are not a Marrowvine snapshot or journal.")


IO_HELP = "Check that the file or stream is readable and writable, and that the disk is not full; then repeat the operation."


@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs a file whose reads fail")
@pytest.mark.parametrize("snapshot, journals, activity", [
    ("/proc/self/mem", [], "reading the snapshot"),
    (None, ["/proc/self/mem"], "reading a journal"),
])
def test_a_failed_read_in_recovery_names_its_cause_and_carries_help(snapshot, journals, activity):
    # Reading /proc/self/mem from its start fails with an I/O error.
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.recover(snapshot, journals)
    assert str(err.value) == f"Error: I/O error while {activity}: Input/output error\nCaused by: Input/output error"
    assert err.value.help == IO_HELP


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs a device that refuses writes")
def test_a_failed_header_write_names_its_cause_and_carries_help():
    # /dev/full takes the open and refuses every write; the journal never renames or removes its file.
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph().start_journal("/dev/full")
    assert str(err.value) == ("Error: I/O error while writing the journal header: No space left on device\n"
                              "Caused by: No space left on device")
    assert err.value.help == IO_HELP


def test_docstrings():
    assert Graph.mark.__text_signature__ == "($self, name)"
    assert Graph.start_journal.__text_signature__ == "($self, path, *, durability=None)"
    assert Graph.recover.__text_signature__ == "(snapshot, journals, *, commit_seq=None, time=None, mark=None)"
    assert Graph.start_journal.__doc__.startswith(
        '``graph.start_journal(path, *, durability="every_commit")``: attaches a journal\n(write-ahead log) to this '
        "graph, writing to a NEW file at ``path`` (an existing file is\nreplaced).")
    assert Graph.mark.__doc__.startswith(
        "``graph.mark(name)``: sets a named mark in the graph's journal at the current position\n(after the last "
        "commit); ``Graph.recover(.., mark=name)`` stops there.")
    assert Graph.recover.__doc__.startswith("``Graph.recover(snapshot, journals, *, commit_seq=None, time=None, "
                                            "mark=None)``: loads\nthe packed snapshot at ``snapshot``")


def test_relative_path_keeps_its_file_when_the_working_directory_changes(tmp_path, monkeypatch):
    first = tmp_path / "first"
    second = tmp_path / "second"
    first.mkdir()
    second.mkdir()
    monkeypatch.chdir(first)
    g = Graph()
    add(g, "a")
    g.save("s.msnap")
    g.start_journal("j.wal")
    monkeypatch.chdir(second)
    add(g, "b")
    g.mark("after-b")
    add(g, "c")
    assert not (second / "j.wal").exists()
    back, report = Graph.recover(str(first / "s.msnap"), [str(first / "j.wal")])
    assert ids(back) == ["a", "b", "c"] and report["marks"] == ["after-b"]
