"""property(key, value) over a batch of traversers, as a step or as a side_effect()'s child: a
constant key, with a constant value or one a child traversal gives each traverser, is written
through one run of the store. Each case runs beside the same script with the key given as a
child traversal too (written one traverser at a time): the change lists, errors, graphs left
behind and journals must agree."""
import re

import pytest

from marrowvine import Graph, MarrowvineError, Store


def state(g):
    """Every element's properties, with their keys in their stored order (properties() refuses
    an edge that has none: the bare edge's are only read as a map)."""
    order = '.project("id", "keys").by(T.id).by(__.properties().key().fold()).to_list()'
    maps = '.project("id", "map").by(T.id).by(__.value_map()).to_list()'
    return (g.execute("g.v()" + order), g.execute('g.e().not(__.has_label("bare"))' + order),
            g.execute("g.v()" + maps), g.execute("g.e()" + maps))


def one_by_one(script):
    """The script with every key and constant written as a child traversal instead."""
    script = re.sub(r'property\("([^"]+)", ', r'property(__.constant("\1"), ', script)
    for value in ('1)', '"x")', '"y")', '0)'):
        script = script.replace(", " + value, ", __.constant(" + value[:-1] + "))")
    return script


def with_bare_edge():
    g = Graph.tinkerpop_modern()
    g.execute('g.add_e("bare").from("1").to("6").property(T.id, "bare").iterate()')
    return g


def with_long_ids():
    """Ids too long to sit in an element's slot and values held outside theirs: the undo entries
    of a batch keep both."""
    g = with_bare_edge()
    g.execute('g.add_v("person").property(T.id, "a vertex whose id is long").property("k", ['
              '"a text longer than any kept in place", 2]).property("name", "n").iterate(); '
              'g.add_e("knows").from("a vertex whose id is long").to("1").property(T.id, "an edge whose id is long")'
              '.property("k", "another text longer than any kept in place").iterate(); '
              'g.add_e("bare").from("2").to("a vertex whose id is long").property(T.id, "a bare edge with a long id")'
              '.iterate()')
    return g


def with_wide_maps():
    """Vertices holding more keys than a map scans, so that their maps keep an index, and a key
    too long to be numbered: a rollback puts the keys back through the index and by their text."""
    g = with_bare_edge()
    keys = "".join(f'.property("p{i}", {i})' for i in range(10))
    g.execute(f'g.v("1", "2", "3").property("{LONG_KEY}", "l"){keys}.iterate()')
    return g


LONG_KEY = "a key longer than any the table of key numbers takes, so that it has none"

# Scripts whose writes reach elements once, twice (duplicates in one batch, bulked traversers),
# elements written or removed by other changes of the unit before and after the batch, edges
# without a property map and batches of vertices and edges together.
WRITES = [
    ("plain", 'g.v().property("k", 1).iterate()'),
    ("overwrites a key where it stands", 'g.v().property("name", "x").iterate()'),
    ("duplicates in one batch", 'g.v().out().property("k", 1).iterate()'),
    ("bulked traversers", 'g.v().both().barrier().property("k", 1).iterate()'),
    ("an older write of the key",
     'g.v("1").property("k", __.constant(0)).iterate(); g.v().property("k", 1).iterate()'),
    ("a newer write of the key", 'g.v().property("k", 1).iterate(); g.v("3").property("k", "y").iterate()'),
    ("a later removal", 'g.v().property("k", 1).iterate(); g.v("2").drop().iterate()'),
    ("a later key removal", 'g.v().property("k", 1).iterate(); g.v("4").properties("k").drop().iterate()'),
    ("an added vertex", 'g.add_v("n").property(T.id, "n").iterate(); g.v().property("k", 1).iterate()'),
    ("two batches of one key", 'g.v().property("k", 1).iterate(); g.v().property("k", "x").iterate()'),
    ("edges", 'g.e().property("k", 1).iterate()'),
    ("vertices and edges", 'g.v("1").union(__.identity(), __.out_e(), __.out()).property("k", 1).iterate()'),
    ("a count after", 'g.v().out().property("k", 1).count().next()'),
    ("a key without a number", f'g.v().out().property("{LONG_KEY}", 1).iterate()'),
    ("a key among many", 'g.v().property("p4", "x").property("k", 1).iterate()'),
    ("a side_effect() child", 'g.v().out().side_effect(__.property("k", 1)).iterate()'),
    ("a side_effect() child over vertices and edges",
     'g.v("1").union(__.identity(), __.out_e(), __.out()).side_effect(__.property("k", 1)).count().next()'),
    ("a side_effect() child after a newer write",
     'g.v().side_effect(__.property("k", 1)).property("k", "x").side_effect(__.property("name", "y")).iterate()'),
    # values a child gives each traverser: some give none (the traverser passes on unwritten),
    # elements met twice, edges, vertices and edges together, bulked traversers, and a child
    # that writes too (its writes fall between the run's)
    ("values of a child", 'g.v().property("k", __.values("age")).iterate()'),
    ("values of a child, met twice",
     'g.v().out().property("m", __.coalesce(__.values("m").math("_ + 1"), __.constant(0))).count().next()'),
    ("values of a child on edges", 'g.e().property("k", __.coalesce(__.has_label("bare").label(), __.values("weight"))).iterate()'),
    ("values of a child on vertices and edges",
     'g.v("1").union(__.identity(), __.out_e(), __.out()).property("k", __.id()).iterate()'),
    ("values of a child, bulked", 'g.v().both().barrier().property("k", __.label()).iterate()'),
    ("values of a child that writes",
     'g.v().property("k", __.side_effect(__.property("z", __.id())).values("name")).iterate()'),
    ("values of a child in a side_effect()", 'g.v().out().side_effect(__.property("k", __.in_().count())).iterate()'),
]


@pytest.mark.parametrize("graph", [Graph.tinkerpop_modern, with_bare_edge, with_long_ids, with_wide_maps],
                         ids=["modern", "bare edge", "long ids", "wide maps"])
@pytest.mark.parametrize("name,script", WRITES, ids=[w[0] for w in WRITES])
def test_changes_and_state_agree_with_writes_one_by_one(graph, name, script):
    g = graph()
    before = state(g)
    run = g.dry_run(script)
    plain = g.dry_run(one_by_one(script))
    assert run.changes["mutations"] == plain.changes["mutations"]
    assert run.result == plain.result
    assert state(g) == before
    g.execute(script)
    h = graph()
    h.execute(one_by_one(script))
    assert state(g) == state(h)


# Batches that fail part way: after some writes of the run the unit is rolled back.
SCHEMA = {"vertices": {"software": {"schema": {"type": "object", "properties": {"k": {"type": "string"}}}}}}
FAILING = [
    ("a schema refusal on the third vertex", SCHEMA, 'g.v("1", "2", "3", "4").property("k", 1).iterate()'),
    ("past the traverser limit", None,
     'g.with("traversal.max_traversers", 8).v().both().barrier().property("k", 1).iterate()'),
    ("a value that is no element", None, 'g.v("1", "2").union(__.identity(), __.values("age")).property("k", 1).iterate()'),
    ("a schema refusal in a side_effect() child", SCHEMA, 'g.v("1", "2", "3", "4").side_effect(__.property("k", 1)).iterate()'),
    ("a value that is no element in a side_effect() child", None,
     'g.v("1", "2").union(__.identity(), __.values("age")).side_effect(__.property("k", 1)).iterate()'),
    ("a child's value refused on the fourth vertex", None, 'g.v().property("k", __.out().fold()).iterate()'),
    ("a child failing part way", None, 'g.v().property("k", __.values("age").math("100 / (_ - 32)")).iterate()'),
    ("a schema refusal of a child's value", SCHEMA, 'g.v().property("k", __.out().count()).iterate()'),
    ("after a write before the batch", None,
     'g.v("1").property("k", 0).iterate(); g.v().union(__.identity(), __.values("age")).property("name", "x").iterate()'),
]


@pytest.mark.parametrize("name,schema,script", FAILING, ids=[f[0] for f in FAILING])
@pytest.mark.parametrize("atomic", [False, True])
def test_a_failing_batch_leaves_the_graph_as_writes_one_by_one_do(name, schema, script, atomic):
    causes, states = [], []
    for text in (script, one_by_one(script)):
        g = Graph.tinkerpop_modern()
        if schema:
            g.set_schema(SCHEMA, "open")
        before = state(g)
        with pytest.raises(MarrowvineError) as caught:
            g.execute(text, atomic=atomic)
        causes.append(str(caught.value).splitlines()[-1])
        states.append(state(g))
        # A script of one statement is one unit, atomic or not.
        if atomic or ";" not in script:
            assert states[-1] == before
        with pytest.raises(MarrowvineError):
            g.dry_run(text)
        assert state(g) == states[-1]
    assert causes[0] == causes[1]
    assert states[0] == states[1]


# Removals of one key one after another share an undo entry too: the change list names each
# removal, in the order made, with the value it took away.
REMOVALS = [
    ("one key", 'g.v().properties("name").drop().iterate()', [("vertex", "name")]),
    ("two keys in turn", 'g.v().properties("name", "age").drop().iterate()', [("vertex", "name"), ("vertex", "age")]),
    ("edges", 'g.e().properties("weight").drop().iterate()', [("edge", "weight")]),
    ("two statements", 'g.v("1", "2").properties("name").drop().iterate(); g.v("3", "4").properties("name").drop().iterate()',
     [("vertex", "name")]),
]


@pytest.mark.parametrize("name,script,keys", REMOVALS, ids=[r[0] for r in REMOVALS])
def test_removals_are_listed_and_undone(name, script, keys):
    g = Graph.tinkerpop_modern()
    before = state(g)
    removed = g.dry_run(script).changes["mutations"]
    assert state(g) == before
    kind = keys[0][0]
    expected = [{"op": "remove_property", "element": {"kind": kind, "id": r["id"]}, "key": key, "before": r["m"][key][0]}
                for r in g.execute(f'g.{kind[0]}().project("id", "m").by(T.id).by(__.value_map()).to_list()')
                for _, key in keys if key in r["m"]]
    if name == "two statements":
        expected = [m for m in expected if m["element"]["id"] in ("1", "2", "3", "4")]
    assert removed == expected
    for atomic in (False, True):
        h = Graph.tinkerpop_modern()
        with pytest.raises(MarrowvineError):
            h.execute(script + '; throw "stop"', atomic=True)
        assert state(h) == before
        h.execute(script, atomic=atomic)
        assert state(h) != before


# A walk's ends written, or their keys dropped, as the walk finds them (no traverser made): the
# change list (its order, each value before), the result and the graph after are those of the
# plain steps. A key each end held already, ends met twice, edges of both directions.
WALK_WRITES = [
    'g.v("1", "4").both().property("k", 2).count().next()',
    'g.v("1", "4", "6").both_e().property("k", 2).count().next()',
    'g.v("3", "4").in_("created", "knows").side_effect(__.property("k", 2)).count().next()',
    'g.v("3", "5").both_e().side_effect(__.property("k", "x")).count().next()',
    'g.v("1", "4").both().property("k", __.values("age")).count().next()',
    'g.v("1", "4").out_e().property("k", __.coalesce(__.values("k").math("_ * 2"), __.values("weight"))).count().next()',
    'g.v("1", "4").both().properties("name", "k").drop().iterate()',
    'g.v("1", "4", "6").both_e().properties("k", "weight").drop().iterate()',
]


@pytest.mark.parametrize("script", WALK_WRITES)
def test_walk_writes_list_the_changes_of_the_plain_steps(script):
    seen = []
    for shortcuts in (True, False):
        g = Graph.tinkerpop_modern()
        g.execute('g.v("2", "3").property("k", 1).iterate(); g.e().has("weight", P.gt(0.5)).property("k", 1).iterate()')
        g._set_shortcuts(shortcuts)
        run = g.dry_run(script)
        seen.append((run.result, run.changes["mutations"], g.execute(script), state(g)))
    assert seen[0] == seen[1]
    assert seen[0][1]


# Property writes of one vertex named by id, one call per row of a script loop: the change list,
# the result or error, the graph after and its journal are those of the plain steps, with the
# rows refused part way (by the schema on the fourth row), ids naming nothing or a vertex dropped
# in the loop, values the rows cannot take as they are, keys written twice in one row; and new
# vertices linked to a start.
ROW_WRITES = [
    'for (id, i) in ["1", "404", "2", "1", "a vertex whose id is long"] '
    '{ g.v(id).property("k", i).property("name", "n" + i).property("k", -(i * 0.5)).iterate(); } 0',
    'for (id, i) in ["1", "2", "6", "4", "2"] { g.v(id).property("j", i).iterate(); '
    'if i == 1 { g.v("6").drop().iterate(); } } g.v().values("j").sum().next()',
    'for (id, i) in ["1", "2", "4", "6"] { g.v(id).property("j", if i == 2 { [i, "a text longer than any kept in place"] } '
    'else { i }).iterate(); } g.v().values("j").count().next()',
    'for (id, i) in ["1", "2", "4", "3", "6"] { g.v(id).property("j", i).property("k", if i < 3 { "s" } else { i })'
    '.iterate(); } 0',
    # links: a new vertex and its edge to or from the start, the third refused by an id taken
    'for (id, i) in ["1", "404", "2"] { g.v(id).as("o").add_v("n").property("k", i).add_e("t").to("o")'
    '.property("w", i * 0.5).iterate(); } 0',
    'for (id, i) in ["1", "2", "4", "6"] { g.v(id).as("o").add_v("n").property(T.id, if i == 2 { "3" } else { "n" + i })'
    '.add_e("t").from("o").property(T.id, "t" + i).property("w", i).iterate(); }',
]


@pytest.mark.parametrize("script", ROW_WRITES)
@pytest.mark.parametrize("graph", [Graph.tinkerpop_modern, with_long_ids], ids=["modern", "long ids"])
def test_write_rows_of_a_loop_agree_with_the_plain_steps(tmp_path, graph, script):
    seen = []
    for shortcuts in (True, False):
        outcomes = []
        for how in ("dry", "plain", "atomic"):
            g = graph()
            g.set_schema(SCHEMA, "open")
            g._set_shortcuts(shortcuts)
            snap, wal = str(tmp_path / f"{shortcuts}{how}.msnap"), str(tmp_path / f"{shortcuts}{how}.wal")
            g.save(snap)
            g.start_journal(wal)
            try:
                run = g.dry_run(script) if how == "dry" else g.execute(script, atomic=how == "atomic")
                outcome = (run.result, run.changes["mutations"]) if how == "dry" else run
            except MarrowvineError as e:
                outcome = str(e).splitlines()[-1]
            back, _ = Graph.recover(snap, [wal])
            by_id = [sorted(rows, key=lambda r: r["id"]) for rows in state(g)]
            assert [sorted(rows, key=lambda r: r["id"]) for rows in state(back)] == by_id
            outcomes.append((outcome, state(g)))
        seen.append(outcomes)
    assert seen[0] == seen[1]


def test_write_rows_and_links_on_a_store_graph_come_back_as_the_plain_steps_left_them(tmp_path):
    # Each row commits to the store on its own (or the atomic loop as one, refused part way);
    # what a reopened store holds is what it holds with the plain steps.
    seen = []
    for shortcuts in (True, False):
        path = str(tmp_path / f"s{shortcuts}")
        with Store.create(path) as store:
            g = store.graph
            g._set_shortcuts(shortcuts)
            g.execute('for i in 0..20 { g.add_v("p").property(T.id, "p" + i).property("k", i).iterate(); }')
            g.execute('for i in 0..30 { g.v("p" + (i % 25)).property("w", i).property("x", i * 0.5).iterate(); '
                      'g.v("p" + (i % 7)).as("o").add_v("c").property("k", i).add_e("t").from("o")'
                      '.property("w", i).iterate(); }')
            with pytest.raises(MarrowvineError):
                g.execute('for i in 0..300 { g.v("p" + (i % 20)).property("w", -i).iterate(); '
                          'g.v("p1").as("o").add_v("d").property(T.id, if i == 250 { "p3" } else { "d" + i })'
                          '.add_e("t").to("o").property("w", i).iterate(); }', atomic=True)
        with Store.open(path) as store:
            seen.append([sorted(rows, key=lambda r: r["id"]) for rows in state(store.graph)])
    assert seen[0] == seen[1]
    assert len(seen[0][0]) == 50


@pytest.mark.parametrize("graph", [with_bare_edge, with_long_ids, with_wide_maps],
                         ids=["bare edge", "long ids", "wide maps"])
def test_a_journal_replays_batch_writes(tmp_path, graph):
    g = graph()
    snap = str(tmp_path / "s.msnap")
    g.save(snap)
    wal = str(tmp_path / "j.wal")
    g.start_journal(wal)
    for _, script in WRITES:
        g.execute(script)
    for _, script, _ in REMOVALS:
        g.execute(script, atomic=True)
    with pytest.raises(MarrowvineError):
        g.execute(FAILING[1][2])
    back, _ = Graph.recover(snap, [wal])
    # Compared by id: a graph read back from its snapshot lists its elements in an order of its own.
    by_id = lambda g: [sorted(rows, key=lambda r: r["id"]) for rows in state(g)]  # noqa: E731
    assert by_id(back) == by_id(g)
    assert by_id(back) != by_id(graph())


def many_maps():
    """More edges than one of the store's pages of edge maps holds, each vertex and edge with a
    map, and bare edges that have none until a write makes one."""
    g = Graph()
    g.execute('for i in 0..1000 { g.add_v("p").property(T.id, "v" + i).property("a", i).iterate(); } '
              'for i in 0..4200 { g.add_e("e").from("v" + (i % 1000)).to("v" + ((i * 7) % 1000)).property(T.id, "e" + i)'
              '.property("a", i).iterate(); } '
              'for i in 0..20 { g.add_e("bare").from("v" + i).to("v" + (i + 1)).property(T.id, "b" + i).iterate(); }',
              atomic=True)
    return g


def test_maps_keep_their_entries_through_growth_drops_removals_rollback_and_reads_back(tmp_path):
    """Maps grown one key at a time past the size whose entries come from the block pool and past
    the size that keeps an index, shrunk again by drops, edges removed (their maps given back) and
    made again: every map holds its keys in order, a failing unit leaves them as they were, and a
    snapshot and a journal replay read them back exactly."""
    g = many_maps()
    snap = str(tmp_path / "s.msnap")
    g.save(snap)
    wal = str(tmp_path / "j.wal")
    g.start_journal(wal)
    for j in range(12):
        g.execute(f'g.v().property("k{j}", {j}).iterate(); g.e().has_label("e").property("k{j}", __.values("a")'
                  f'.math("_ + {j}")).iterate()' if j % 2 else f'g.v().property("k{j}", {j}).iterate(); g.e().property("k{j}", {j})'
                  '.iterate()')
    g.execute('g.v().properties("k3", "k7", "k8", "k9", "k10", "k11").drop().iterate(); '
              'g.e().properties("k1", "k2", "k3", "k4", "k5", "k6").drop().iterate(); '
              'g.e().properties("k7", "k8", "k9", "k10", "k11").drop().iterate()')
    g.execute('g.e().has_label("e").filter(__.values("a").math("_ % 7").is(0)).drop().iterate(); '
              'for i in 0..700 { g.add_e("f").from("v" + (i % 1000)).to("v" + (i + 2)).property(T.id, "f" + i)'
              '.property("k0", i).iterate(); }', atomic=True)
    vertex_keys = ["a", "k0", "k1", "k2", "k4", "k5", "k6"]
    keys = g.execute('g.v().map(__.properties().key().fold()).dedup().to_list()')
    assert keys == [vertex_keys]
    assert g.execute('g.v("v432").value_map().next()') == {"a": [432], "k0": [0], "k1": [1], "k2": [2], "k4": [4],
                                                           "k5": [5], "k6": [6]}
    assert g.execute('g.e().has_label("e", "bare").map(__.properties().key().fold()).dedup().to_list()') == [
        ["a", "k0"], ["k0"]]
    assert g.execute('[g.e("e4198", "b7", "f9").value_map().to_list(), g.e().count().next()]') == [
        [{"a": [4198], "k0": [0]}, {"k0": [0]}, {"k0": [9]}], 4200 - 600 + 20 + 700]
    before = state(g)
    with pytest.raises(MarrowvineError):
        g.execute('g.v().property("z", 1).iterate(); g.e().property("z", 1).iterate(); '
                  'g.e().has_label("f").drop().iterate(); g.v().properties("k0", "a").drop().iterate(); throw "stop"',
                  atomic=True)
    assert state(g) == before
    by_id = lambda g: [sorted(rows, key=lambda r: r["id"]) for rows in state(g)]  # noqa: E731
    saved = str(tmp_path / "t.msnap")
    g.save(saved)
    assert by_id(Graph.load(saved)) == by_id(g)
    back, _ = Graph.recover(snap, [wal])
    assert by_id(back) == by_id(g)


def test_the_memory_budget_stops_writes_that_would_grow_the_maps():
    """Writes of a new key to every vertex, to edges with maps and to bare edges (which would make
    their first maps), under a budget the graph is already over: each is stopped and the maps are
    left as they were."""
    g = many_maps()
    before = state(g)
    for script in ('g.with("memory.limit", 1).v().property("big", __.values("a").math("_ * 2")).iterate()',
                   'g.with("memory.limit", 1).e().property("big", 1).iterate()',
                   'g.with("memory.limit", 1).e().has_label("bare").side_effect(__.property("big", 1)).iterate()'):
        with pytest.raises(MarrowvineError, match="memory.limit"):
            g.execute(script)
        assert state(g) == before
