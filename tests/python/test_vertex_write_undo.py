"""Property writes of one vertex at a time (a loop's g.v(id).property(k, v) per call, and a
single write) are undone, reported in a change set and journalled as written: a rolled-back unit
leaves every vertex as it was, a dry run lists each write with the value before and after, and
a journal replays to the live graph. Keys short and long (past what the key table numbers),
ids short and long, new keys and overwritten ones, a key written twice in one unit, and a vertex
written then dropped in the same unit."""
import pytest

from marrowvine import Graph, MarrowvineError

LONG_KEY = "k" * 64      # the longest key the key table numbers
LONGER_KEY = "k" * 65    # one it does not
LONG_ID = "vertex-with-a-long-id-0001"


def fixture():
    g = Graph()
    g.execute('g.add_v("a").property(T.id, "1").property("w", 1).property("s", "one").iterate();'
              'g.add_v("a").property(T.id, "2").iterate();'
              f'g.add_v("b").property(T.id, "{LONG_ID}").property("w", 3).property("{LONG_KEY}", 0).iterate();')
    return g


def state(g):
    return sorted(map(repr, g.execute("g.v().value_map(true).to_list()")))


WRITES = [
    ("a new key", 'for (id, i) in ["1", "2"] { g.v(id).property("rank", i).iterate(); }'),
    ("an overwritten key", 'for (id, i) in ["1", "1", "2"] { g.v(id).property("w", i * 10).iterate(); }'),
    ("several keys a row", f'for (id, i) in ["1", "{LONG_ID}"] '
                           '{ g.v(id).property("w", i).property("s", "t" + i).property("w", -i).iterate(); }'),
    ("the longest numbered key", f'for id in ["1", "{LONG_ID}"] {{ g.v(id).property("{LONG_KEY}", 7).iterate(); }}'),
    ("a key past the table", f'for id in ["2", "{LONG_ID}"] {{ g.v(id).property("{LONGER_KEY}", 8).iterate(); }}'),
    ("keys that change places", 'for id in ["1", "2", "1"] { g.v(id).property("w", 4).property("s", "a").iterate(); } '
                                'for (id, i) in ["2", "1"] { g.v(id).property("s", "b" + i).property("w", i).iterate(); }'),
    ("many rows of kept keys", 'for k in 0..60 { g.v(["1", "2", "' + LONG_ID + '"][k % 3]).property("w", k)'
                               '.property("rank", k * 2).property("s", "r" + k).iterate(); }'),
    ("a written vertex dropped", 'g.v("1").property("w", 5).iterate(); g.v("1").drop().iterate(); '
                                 'g.v("2").property("w", 6).iterate();'),
    ("one write", 'g.v("2").property("s", "x").iterate();'),
]


@pytest.mark.parametrize("name,text", WRITES, ids=[w[0] for w in WRITES])
def test_a_unit_of_vertex_writes_rolled_back_leaves_each_vertex_as_it_was(name, text):
    g = fixture()
    before = state(g)
    with pytest.raises(MarrowvineError):
        g.execute(text + ' throw "stop";', atomic=True)
    assert state(g) == before
    # And the same writes kept: the graph then holds them.
    g.execute(text, atomic=True)
    kept = state(g)
    plain = fixture()
    plain._set_shortcuts(False)
    plain.execute(text, atomic=True)
    assert kept == state(plain)


@pytest.mark.parametrize("name,text", WRITES, ids=[w[0] for w in WRITES])
def test_a_dry_run_of_vertex_writes_lists_each_with_its_value_before_and_after(name, text):
    g, plain = fixture(), fixture()
    plain._set_shortcuts(False)
    before = state(g)
    got = g.dry_run(text)
    assert repr(got.changes) == repr(plain.dry_run(text).changes)
    assert state(g) == before


def test_vertex_writes_journalled_replay_to_the_live_graph(tmp_path):
    g = fixture()
    snapshot, journal = str(tmp_path / "s.msnap"), str(tmp_path / "j.wal")
    g.save(snapshot)
    g.start_journal(journal)
    for _, text in WRITES[:-2]:
        g.execute(text)
        with pytest.raises(MarrowvineError):
            g.execute(text + ' throw "stop";', atomic=True)
    back, report = Graph.recover(snapshot, [journal])
    assert state(back) == state(g)
    assert report["reached_end"]


def test_a_dry_run_names_each_write_s_key_and_values_in_order():
    g = fixture()
    text = (f'for (id, i) in ["1", "1", "{LONG_ID}"] {{ g.v(id).property("w", i * 10).property("{LONG_KEY}", i)'
            f'.property("{LONGER_KEY}", "x" + i).iterate(); }}')
    got = [(m["element"]["id"], m["key"], m.get("before"), m.get("after")) for m in g.dry_run(text).changes["mutations"]]
    assert got == [
        ("1", "w", 1, 0), ("1", LONG_KEY, None, 0), ("1", LONGER_KEY, None, "x0"),
        ("1", "w", 0, 10), ("1", LONG_KEY, 0, 1), ("1", LONGER_KEY, "x0", "x1"),
        (LONG_ID, "w", 3, 20), (LONG_ID, LONG_KEY, 0, 2), (LONG_ID, LONGER_KEY, None, "x2"),
    ]
