"""properties(keys).drop() over a batch of vertices drops each key where it is found, in one
pass: the change lists, results, errors and graphs left behind must be those of the plain
steps (every shortcut off), and a profile shows the two steps as one row."""
import pytest

from marrowvine import Graph, MarrowvineError


def state(g):
    """Every element's properties, with their keys in their stored order."""
    return (g.execute('g.v().project("id", "keys").by(T.id).by(__.properties().key().fold()).to_list()'),
            g.execute('g.v().project("id", "map").by(T.id).by(__.value_map()).to_list()'),
            g.execute('g.e().project("id", "map").by(T.id).by(__.value_map()).to_list()'))


def graphs(schema=None):
    """The sample graph with its shortcuts on and off, and keys enough that a drop meets maps
    of one key, of several and of more than a map scans (those keep an index)."""
    made = []
    for shortcuts in (True, False):
        g = Graph.tinkerpop_modern()
        g._set_shortcuts(shortcuts)
        keys = "".join(f'.property("p{i}", {i})' for i in range(10))
        g.execute(f'g.v("1", "2").property("k", 1){keys}.iterate(); g.v("3", "5").property("k", "x").iterate()')
        if schema:
            g.set_schema(schema, "open")
        made.append(g)
    return made


# Drops that meet each key once, twice (duplicates in one batch, a key named twice, bulked
# traversers), never (a key no vertex holds), keys among many, vertices removed earlier in the
# unit, values that are no vertex (the plain steps run), and the steps inside a child
# traversal, a repeat() body, and steps after them that count, limit or read paths.
DROPS = [
    ("one key", 'g.v().properties("k").drop().iterate()'),
    ("several keys in turn", 'g.v().properties("name", "k", "p3").drop().iterate()'),
    ("a key named twice", 'g.v().properties("k", "k", "age").drop().iterate()'),
    ("duplicates in one batch", 'g.v().out().properties("lang", "k").drop().iterate()'),
    ("bulked traversers", 'g.v().both().barrier().properties("k").drop().iterate()'),
    ("a key no vertex holds", 'g.v().properties("nope").drop().iterate()'),
    ("keys among many", 'g.v("1", "2").properties("p9", "p0").drop().iterate()'),
    ("a vertex removed before", 'g.v("2").as("x").side_effect(__.drop()).v("1", "2").properties("k").drop().iterate()'),
    ("edges among the vertices", 'g.v("1").union(__.identity(), __.out_e()).properties("weight", "k").drop().iterate()'),
    ("edges alone", 'g.e().properties("weight").drop().iterate()'),
    ("in a child traversal", 'g.v().side_effect(__.properties("k").drop()).values("name").to_list()'),
    ("in a repeat body", 'g.v("1").repeat(__.side_effect(__.properties("k", "age").drop()).out()).times(2).count().next()'),
    ("a limit after", 'g.v().properties("k").drop().limit(1).to_list()'),
    ("steps after", 'g.v().properties("k").drop().fold().count(Scope.local).next()'),
    ("a count after", 'g.v().properties("k").drop().count().next()'),
    ("paths kept", 'g.v().as("a").properties("k").drop().select("a").to_list()'),
    ("two statements", 'g.v("1").properties("k").drop().iterate(); g.v().properties("k", "p1").drop().iterate()'),
    # keys written in the same unit: dropped again, written anew between drops, and written and
    # dropped by one traversal (each undo entry must give back what the write before it left)
    ("a write then a drop", 'g.v().out().property("w", 3).iterate(); g.v().properties("w", "k").drop().iterate()'),
    ("a drop, a write and a drop",
     'g.v().properties("k").drop().iterate(); g.v("1", "4").property("k", 5).iterate(); '
     'g.v().properties("k", "name").drop().iterate()'),
    ("a write and a drop in one traversal", 'g.v().property("w", 3).properties("w", "k").drop().iterate()'),
    # keys without a number when the step was made: one no map was ever given (each lookup would
    # look its text up again), one first written by the same traversal (numbered since), and one
    # too long to number (maps hold it by its text)
    ("a key no map was ever given", 'g.v().properties("k", "k_given_to_no_map").drop().iterate()'),
    ("a key numbered after the step was made",
     'g.v("1", "2").property("k_numbered_by_this_write", 1).properties("k_numbered_by_this_write", "k").drop().iterate()'),
    ("a key too long to number",
     f'g.v("1", "4").property("{"q" * 70}", 1).iterate(); g.v().properties("k", "{"q" * 70}").drop().iterate()'),
]


@pytest.mark.parametrize("name,script", DROPS, ids=[d[0] for d in DROPS])
def test_drops_agree_with_the_plain_steps(name, script):
    fast, plain = graphs()
    assert state(fast) == state(plain)
    before = state(fast)
    runs = [g.dry_run(script) for g in (fast, plain)]
    assert runs[0].changes["mutations"] == runs[1].changes["mutations"]
    assert runs[0].result == runs[1].result
    assert state(fast) == before
    assert fast.execute(script) == plain.execute(script)
    assert state(fast) == state(plain)
    assert state(fast) != before or name == "a key no vertex holds"


# The plain steps fail part way; the shortcut must fail the same way, with the same message.
REQUIRED = {"vertices": {"software": {"schema": {"type": "object", "required": ["k"]}}}}
FAILING = [
    ("a schema refusal on the third vertex", REQUIRED, 'g.v("1", "2", "3", "4").properties("k").drop().iterate()'),
    ("past the traverser limit", None,
     'g.with("traversal.max_traversers", 8).v().properties("k", "name").drop().iterate()'),
    ("a value that is no element", None, 'g.v("1").union(__.identity(), __.values("age")).properties("k").drop().iterate()'),
]


@pytest.mark.parametrize("name,schema,script", FAILING, ids=[f[0] for f in FAILING])
@pytest.mark.parametrize("atomic", [False, True])
def test_a_failing_drop_fails_as_the_plain_steps_do(name, schema, script, atomic):
    causes, states = [], []
    for g in graphs(schema):
        before = state(g)
        with pytest.raises(MarrowvineError) as caught:
            g.execute(script, atomic=atomic)
        causes.append(str(caught.value))
        states.append(state(g))
        assert states[-1] == before
        with pytest.raises(MarrowvineError):
            g.dry_run(script)
    assert causes[0] == causes[1]
    assert states[0] == states[1]


def test_a_profile_shows_one_row_for_both_steps():
    fast, plain = graphs()
    rows = [[r["name"] for r in g.execute('g.v().properties("nope").drop().profile()')["metrics"]]
            for g in (fast, plain)]
    assert "property_drop" in rows[0]
    assert "property_drop" not in rows[1]
    assert len(rows[0]) == len(rows[1]) - 1


def test_a_journal_replays_writes_and_drops_and_a_failed_unit_leaves_nothing(tmp_path):
    """Writes and drops of one key in one unit, then drops of keys the unit wrote: the journal
    replays every commit to the graph left behind, and a unit failing after its writes and drops
    leaves the graph as it was and nothing in the journal."""
    by_id = lambda g: [sorted(rows, key=lambda r: r["id"]) for rows in state(g)]  # noqa: E731
    for n, g in enumerate(graphs()):
        snap, wal = str(tmp_path / f"s{n}.msnap"), str(tmp_path / f"j{n}.wal")
        g.save(snap)
        g.start_journal(wal)
        before = by_id(g)
        with pytest.raises(MarrowvineError):
            g.execute('g.v().property("w", 3).iterate(); g.v().properties("w", "k").drop().iterate(); throw "stop"',
                      atomic=True)
        assert by_id(g) == before
        assert by_id(Graph.recover(snap, [wal])[0]) == before
        g.execute('g.v().property("w", 3).iterate(); g.v().properties("w", "k").drop().iterate(); '
                  'g.v("1").property("w", 4).iterate()', atomic=True)
        g.execute('g.v().out().property("w", 5).iterate(); g.v().out_e().property("w", 6).iterate(); '
                  'g.v().properties("w").drop().iterate(); g.v("1").out_e().properties("w").drop().iterate()')
        assert by_id(Graph.recover(snap, [wal])[0]) == by_id(g) != before
