"""Drops undone and reported: a dropped vertex or edge put back by a rollback, described by a
dry run's change set, and journalled, must be exactly the element it was: its id (short ones held
in place and long ones on the heap), every label in order, its properties, and an edge's ends."""
import pytest

from marrowvine import Graph, MarrowvineError

LONG = "a-vertex-id-longer-than-sixteen"
SETUP = (
    'g.add_v(["p", "q"]).property(T.id, "s").property("w", 1).as("s")'
    f'.add_v("p").property(T.id, "{LONG}").property("name", "x").as("l")'
    '.add_v(["q", "r", "p"]).property(T.id, "mid1234x").as("m")'
    '.add_v("r").property(T.id, "z").as("z")'
    '.add_e("k").from("s").to("l").property(T.id, "e1").property("weight", 0.5)'
    '.add_e("m").from("l").to("m").property(T.id, "edge-with-a-long-id")'
    '.add_e("k").from("s").to("s").property(T.id, "e3").property("loop", true)'
    '.add_e("nine-byte").from("m").to("z").property(T.id, "e4")'
    '.add_e("m").from("z").to("s").property(T.id, "12345678").iterate()'
)


def build(g=None):
    g = g or Graph()
    g.execute(SETUP)
    return g


def dump(g):
    vertices = g.execute('g.v().project("id", "labels", "props").by(T.id).by(__.labels()).by(__.value_map())'
                         '.to_list()')
    edges = g.execute('g.e().project("id", "label", "out", "in", "props").by(T.id).by(T.label)'
                      '.by(__.out_v().id()).by(__.in_v().id()).by(__.value_map()).to_list()')
    return sorted(vertices, key=lambda v: v["id"]), sorted(edges, key=lambda e: e["id"])


DROPS = [
    'g.v("s").drop().iterate()',                       # two labels, a self-loop, in and out edges
    f'g.v("{LONG}").drop().iterate()',                # a heap id, and the ends of its edges
    'g.v("mid1234x").drop().iterate()',               # three labels, an eight-byte id
    'g.e("edge-with-a-long-id").drop().iterate()',    # an edge of no properties
    'g.e("12345678", "e1").drop().iterate()',
    'g.e().drop().iterate(); g.v("z").drop().iterate()',
    'g.v().drop().iterate()',
    'g.v("z").drop().iterate(); g.add_v("r").property(T.id, "z").iterate(); g.v("z").drop().iterate()',
]


@pytest.mark.parametrize("drop", DROPS)
def test_a_rolled_back_drop_puts_every_element_back_as_it_was(drop):
    g = build()
    before = dump(g)
    with pytest.raises(MarrowvineError):
        g.execute(drop + '; throw "stop"', atomic=True)
    assert dump(g) == before
    # The graph goes on as before: the restored elements can be dropped and rolled back again.
    with pytest.raises(MarrowvineError):
        g.execute(drop + '; throw "stop"', atomic=True)
    assert dump(g) == before


@pytest.mark.parametrize("drop", DROPS)
def test_a_dry_run_reports_each_dropped_element_as_it_was(drop):
    g = build()
    vertices, edges = dump(g)
    by_id = {v["id"]: v for v in vertices}
    edge_by_id = {e["id"]: e for e in edges}
    run = g.dry_run(drop)
    dropped = [m for m in run.changes["mutations"] if m["op"] in ("drop_vertex", "drop_edge")]
    assert dropped
    for m in dropped:
        if m["op"] == "drop_edge":
            e = edge_by_id.get(m["id"])
            if e is None:
                continue  # an element added by the script itself
            assert m["before"] == {"label": e["label"], "out_id": e["out"], "in_id": e["in"],
                                   "properties": {k: v[0] for k, v in e["props"].items()}}
        else:
            v = by_id[m["id"]]
            assert m["before"] == {"labels": v["labels"], "properties": {k: x[0] for k, x in v["props"].items()}}
    assert dump(g) == (vertices, edges)


def test_a_vertex_drop_reports_its_edges_with_their_ends():
    g = build()
    run = g.dry_run('g.v("s").drop().iterate()')
    got = [(m["op"], m["id"], m["before"].get("label", m["before"].get("labels")),
            m["before"].get("out_id"), m["before"].get("in_id")) for m in run.changes["mutations"]]
    assert sorted(got[:-1]) == [("drop_edge", "12345678", "m", "z", "s"), ("drop_edge", "e1", "k", "s", LONG),
                                ("drop_edge", "e3", "k", "s", "s")]
    assert got[-1] == ("drop_vertex", "s", ["p", "q"], None, None)


def test_journalled_drops_recover_to_the_graph_they_left(tmp_path):
    g = build()
    snap = str(tmp_path / "s.msnap")
    g.save(snap)
    wal = str(tmp_path / "j.wal")
    g.start_journal(wal)
    for drop in DROPS[:4]:
        with pytest.raises(MarrowvineError):
            g.execute(drop + '; throw "stop"', atomic=True)
    g.execute(DROPS[0], atomic=True)
    g.execute(DROPS[3])
    back, _ = Graph.recover(snap, [wal])
    assert dump(back) == dump(g)
    assert [v["id"] for v in dump(g)[0]] == [LONG, "mid1234x", "z"]
