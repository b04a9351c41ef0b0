"""add_e() chains with from()/to() by name, the traversal of a loading loop. A leading
with_side_effect() (a key nothing names) seeds a declared label, so path analysis narrows to it
instead of to nothing: both must agree on results, errors and what the graph holds afterwards."""
import re

import pytest

from marrowvine import Graph, MarrowvineError

SEED = 'for id in ["1", "2", "3"] { g.add_v("p").property(T.id, id).iterate(); }'
FULL_WAY = 'g.with_side_effect("unnamed", 0).'

CHAINS = [
    'add_e("k").from("1").to("2").element_map().to_list()',
    'add_e("k").from("1").to("2").to("3").element_map().to_list()',
    'add_e("x").from("1").to("2").add_e("y").from("2").to("1").element_map().to_list()',
    'add_e("k").from("1").to("404").iterate()',
    'add_e("k").from("404").to("1").iterate()',
    'add_e("k").to("2").iterate()',
    'add_e("k").iterate()',
    'add_e("k").from("1").to("2").count().next()',
    'add_e("").from("1").to("2").iterate()',
]


def outcome(graph, script, params=None, atomic=False):
    try:
        value = graph.execute(script, params or {}, atomic=atomic)
    except MarrowvineError as e:
        value = (type(e).__name__, str(e))
    edges = graph.execute('g.e().project("l", "o", "i").by(T.label).by(__.out_v().id()).by(__.in_v().id()).to_list()')
    return value, edges


def seeded():
    graph = Graph()
    graph.execute(SEED)
    return graph


def both_ways(script, params=None, atomic=False, graphs=None):
    """The outcomes of `script` with PREFIX as "g." and as the full way, each on its own seeded
    graph (or on the two `graphs`)."""
    fast_graph, full_graph = graphs or (seeded(), seeded())
    return (outcome(fast_graph, script.replace("PREFIX", "g."), params, atomic),
            outcome(full_graph, script.replace("PREFIX", FULL_WAY), params, atomic))


@pytest.mark.parametrize("chain", CHAINS)
def test_chain_agrees_with_the_full_way(chain):
    fast, full = both_ways("PREFIX" + chain)
    assert fast == full


LOAD = """
for line in csv.split("\\n") {
    let f = line.split(",");
    PREFIXadd_e(f[2]).from(f[0]).to(f[1]).iterate();
}
"""


@pytest.mark.parametrize("atomic", [True, False])
@pytest.mark.parametrize("csv", [
    "1,2,a\n2,3,b\n3,1,c",
    # The third row names no vertex: an atomic chunk keeps none of its edges, a plain one the first two.
    "1,2,a\n2,3,b\n3,9,c\n1,3,d",
])
def test_loading_loop_agrees_with_the_full_way(csv, atomic):
    fast, full = both_ways(LOAD, {"csv": csv}, atomic)
    assert fast == full
    if "9" in csv:
        assert fast[0][0] == "MarrowvineError"
        assert len(fast[1]) == (0 if atomic else 2)


def test_endpoint_names_still_find_side_effect_keys_and_labels():
    # A name is a path label or a side-effect key before it is a vertex id.
    graph = seeded()
    assert graph.execute('g.v("1").as("a").add_e("k").from("a").to("2").in_v().id().to_list()') == ["2"]
    assert graph.execute('g.with_side_effect("s", "3").add_e("k").from("s").to("2").out_v().id().to_list()') == ["3"]



ROW_LOAD = """
for line in csv.split("\\n") {
    let f = line.split(",");
    let l = f[2];
    BODY
}
"""


def without_position(result):
    value, edges = result
    if isinstance(value, tuple):
        value = (value[0], re.sub(r" \(line \d+, position \d+\)", "", value[1]))
    return value, edges


# The chain's arguments read the row in place; a later argument changes the row (shift and
# pop move or drop its items) or the chain leaves the lane after them (a vertex or a number
# for to(), whose refusal names the values the earlier calls got), so the values read first
# must be the ones the calls get. The full way's prefix moves the error positions along.
@pytest.mark.parametrize("body, edges", [
    ('PREFIXadd_e(f[2]).from(f[1]).to(g.v(f.shift()).next()).iterate();', 0),
    ('PREFIXadd_e(f[2]).from(f[0]).to(f[1]).property("w", f.shift()).iterate();', 3),
    ('PREFIXadd_e(f.pop()).from(f[0]).to(f[1]).iterate();', 3),
    ('PREFIXadd_e(l).from(f[-3]).to(f[-2]).iterate();', 3),
    ('PREFIXadd_e("k").from(f[0]).to(f[1]).iterate(); f.clear();', 3),
    ('PREFIXadd_e(f[2]).from(f[0]).to(f[5]).iterate();', 0),
    ('PREFIXadd_e(f[2]).from(f[0]).to(3).iterate();', 3),
    # One row's endpoints are numbers: the chain leaves the lane at from() or to(), after
    # arguments read in place were handed on, and the calls in turn then keep them.
    ('f = if line == "2,3,b" { [2, 3, "b"] } else { f }; PREFIXadd_e(f[2]).from(f[0]).to(f[1]).iterate();', 3),
    ('f = if line == "2,3,b" { ["2", 3, "b"] } else { f }; PREFIXadd_e(f[-1]).from(f[0]).to(f[1]).iterate(); f = [];',
     3),
])
def test_row_arguments_read_in_place_agree_with_the_full_way(body, edges):
    csv = "1,2,a\n2,3,b\n3,1,c"
    fast, full = both_ways(ROW_LOAD.replace("BODY", body), {"csv": csv}, True)
    assert without_position(fast) == without_position(full)
    assert len(fast[1]) == edges
    if edges == 0:
        assert fast[0][0] == "MarrowvineError"


def lists(graph):
    """Each vertex's edge lists, newest first, by edge id: the order every read sees."""
    return graph.execute('g.v().project("v", "o", "i").by(T.id).by(__.out_e().id().fold())'
                         '.by(__.in_e().id().fold()).to_list()')


def rows(n, row):
    return "\n".join(row(k) for k in range(n))


# (The loop tells its rows apart by comparing texts: a call such as len() would make each
# row go in alone.)
# Loading loops whose rows the lane takes in batches: parallel edges and self-loops land
# in the same lists within one batch, vertices made earlier in the same call are endpoints,
# and a row the store or the lookup refuses past the first batches stops the call there
# (an atomic call then keeps nothing). Each against the same loop the full way.
MIXED = """
for line in csv.split("\\n") {
    let f = line.split(",");
    if f[0] == "v" {
        PREFIXadd_v("p").property(T.id, f[1]).iterate();
    } else if f[0] == "i" {
        PREFIXadd_e(f[3]).from(f[1]).to(f[2]).property(T.id, f[4]).iterate();
    } else {
        PREFIXadd_e(f[2]).from(f[0]).to(f[1]).iterate();
    }
}
"""
LOADS = {
    "parallel edges": rows(600, lambda k: "1,2,a" if k % 3 else "2,1,b"),
    "self-loops": rows(600, lambda k: f"{1 + k % 3},{1 + k % 3},{'ab'[k % 2]}"),
    "loops and parallels mixed": rows(700, lambda k: f"{1 + k % 2},{1 + (k * 7) % 3},a"),
    "vertices made in the call": rows(900, lambda k: f"v,n{k // 3}" if k % 3 == 0 else f"n{k // 3},{1 + k % 3},c"),
    "endpoint missing past the first batches": rows(700, lambda k: "1,9,a" if k == 530 else f"{1 + k % 3},2,a"),
    "vertex made after its edge": rows(600, lambda k: "1,late,a" if k == 400 else
                                       ("v,late" if k == 500 else "2,3,a")),
    "edge id taken past the first batches": rows(
        700, lambda k: f"i,1,2,a,e{k}" if k != 610 else "i,2,3,a,e17"),
    "vertex id taken past the first batches": rows(
        700, lambda k: "v,1" if k == 450 else f"3,{1 + k % 3},a"),
    "empty chunk line": rows(300, lambda k: "" if k == 280 else "1,3,a"),
}


# Rows that leave the lane part way through their chain, among rows the lane takes, each
# split's fields then let go and their room reused by the next split: an argument read in
# place and handed on uncounted would be freed under the row that still names it.
def test_rows_leaving_the_lane_keep_the_fields_they_were_given():
    csv = rows(600, lambda k: f"{1 + k % 3},{1 + (k + 1) % 3},l{k % 5}")
    body = ('f = if f[2] == "l3" { [f[0].parse_int(), f[1], f[2]] } else { f }; '
            'PREFIXadd_e(f[2]).from(f[0]).to(f[1]).iterate(); f = [];')
    fast_graph, full_graph = seeded(), seeded()
    fast, full = both_ways(ROW_LOAD.replace("BODY", body), {"csv": csv}, True, (fast_graph, full_graph))
    assert fast == full
    assert lists(fast_graph) == lists(full_graph)
    assert sorted((e["o"], e["i"], e["l"]) for e in fast[1]) == sorted(
        (str(1 + k % 3), str(1 + (k + 1) % 3), f"l{k % 5}") for k in range(600))


@pytest.mark.parametrize("atomic", [True, False])
@pytest.mark.parametrize("name", list(LOADS))
def test_batched_loading_loop_agrees_with_the_full_way(name, atomic):
    csv = LOADS[name]
    fast_graph, full_graph = seeded(), seeded()
    fast, full = both_ways(MIXED, {"csv": csv}, atomic, (fast_graph, full_graph))
    assert without_position(fast) == without_position(full)
    assert lists(fast_graph) == lists(full_graph)
    assert fast_graph.execute("g.e().id().to_list()") == full_graph.execute("g.e().id().to_list()")
    assert fast_graph.execute("g.v().id().to_list()") == full_graph.execute("g.v().id().to_list()")
    failing = any(k in name for k in ("missing", "taken", "empty", "after"))
    assert isinstance(fast[0], tuple) == failing
    if failing and atomic:
        assert fast[1] == []
    if not failing:
        assert len(fast[1]) == sum(1 for ln in csv.split("\n") if not ln.startswith("v,"))


def test_batched_rows_keep_their_order_across_batches():
    # Rows of one call go in as several batches; the lists, newest first, show every row in turn.
    graph = seeded()
    csv = rows(1000, lambda k: f"{1 + k % 2},{1 + k % 3},a")
    graph.execute(LOAD.replace("PREFIX", "g."), {"csv": csv}, atomic=True)
    out = graph.execute('g.v("1").out().id().to_list()')
    assert out == [str(1 + k % 3) for k in reversed(range(0, 1000, 2))]
    ends = graph.execute('g.e().project("o", "i").by(__.out_v().id()).by(__.in_v().id()).to_list()')
    assert ends == [{"o": str(1 + k % 2), "i": str(1 + k % 3)} for k in range(1000)]


# Ids made and undone across calls: an atomic call refused late keeps none of its rows, and
# the automatic ids of the calls after it, their texts (across a change of digit count) and
# their order are the full way's. Vertex ids of every length up to past the in-place text,
# vertices of two labels, and vertices taking the slots of dropped ones.
VERTEX_LOAD = """
for line in csv.split("\\n") {
    let f = line.split(",");
    if f[0] == "auto" {
        PREFIXadd_v(f[1]).iterate();
    } else {
        PREFIXadd_v(f[1]).property(T.id, f[0]).property("w", f[2]).iterate();
    }
}
"""
ID_STEPS = [
    (VERTEX_LOAD, rows(400, lambda k: f"{'xyzw' * 3}"[: 1 + k % 10] + f"{k},{'pq'[k % 2]},{k}"), True),
    (VERTEX_LOAD, rows(400, lambda k: f"v{k},p,{k}" if k != 390 else "xy1,q,0"), True),
    ('g.v().has("w", P.lt("40")).drop().iterate()', None, False),
    (VERTEX_LOAD, rows(300, lambda k: f"auto,{'pq'[k % 3 == 0]}"), True),
    (LOAD, rows(700, lambda k: "1,none,a" if k == 610 else f"{1 + k % 3},{1 + k % 2},a"), True),
    (LOAD, rows(1200, lambda k: f"{1 + k % 3},{1 + k % 2},{'ab'[k % 2]}"), True),
    (VERTEX_LOAD, rows(300, lambda k: f"auto,p" if k != 290 else "1,p,0"), True),
    (LOAD, rows(300, lambda k: f"{1 + k % 2},{2 + k % 2},a"), False),
]


def test_ids_after_refused_atomic_loads_agree_with_the_full_way():
    fast_graph, full_graph = seeded(), seeded()
    for script, csv, atomic in ID_STEPS:
        params = {"csv": csv} if csv is not None else {}
        fast, full = both_ways(script, params, atomic, (fast_graph, full_graph))
        assert without_position(fast) == without_position(full)
        assert isinstance(fast[0], tuple) == (csv is not None and any(
            k in csv for k in ("1,none,a", "xy1,q,0", "\n1,p,0")))
    for read in ("g.v().id().to_list()", "g.e().id().to_list()", 'g.v().has_label("q").id().to_list()',
                 'g.e().has_label("b").id().to_list()'):
        assert fast_graph.execute(read) == full_graph.execute(read)
    assert lists(fast_graph) == lists(full_graph)
    ids = fast_graph.execute("g.v().id().to_list()")
    assert len({len(i) for i in ids}) >= 9
    assert not any(i.startswith("v") for i in ids)
    named = {("xyzw" * 3)[: 1 + k % 10] + str(k) for k in range(400) if str(k) >= "40"}
    assert named <= set(ids)
    found = 'let n = []; for i in ids.split(",") { n.push(g.KIND(i).id().next()); } n'
    assert fast_graph.execute(found.replace("KIND", "v"), {"ids": ",".join(ids)}) == ids
    edge_ids = fast_graph.execute("g.e().id().to_list()")
    assert len(edge_ids) == 1500
    assert fast_graph.execute(found.replace("KIND", "e"), {"ids": ",".join(edge_ids)}) == edge_ids


# The operation limit against a loading loop's rows: at the top level the chain's
# arguments are read and counted at once, inside a closure the chain runs as the calls
# one by one (no runner stands in there), so each limit must make the same edges in both,
# the closure's set-up counted apart. Literal, local and index arguments, and a row of
# another shape past the first rows.
@pytest.mark.parametrize("body", [
    'g.add_e(f[2]).from(f[0]).to(f[1]).iterate();',
    'g.add_e(f[-1]).from(f[-3]).to(f[1]).property("w", l).iterate();',
    'g.add_e("k").from(a).to(f[1]).property(f[2], 1).iterate();',
    'let v = if f[2] == "c" { 7 } else { f[3] }; g.add_e(f[2]).from(f[0]).to(f[1]).property("w", v).iterate();',
])
def test_operation_limit_falls_on_the_same_rows_when_arguments_are_counted_at_once(body):
    csv = "1,2,a,x\n2,3,b,y\n3,1,c,u\n1,3,d,z\n2,1,e,w\n3,2,f,v"
    loop = 'for line in csv.split("\\n") { let f = line.split(","); let a = f[0]; BODY }'.replace("BODY", body)
    closure = "let run = |csv, l| { LOOP }; run(csv, l);".replace("LOOP", loop)

    def made(script, limit):
        graph = seeded()
        graph.set_limits(max_operations=limit)
        try:
            graph.execute(script, {"csv": csv, "l": "x"})
            failed = None
        except MarrowvineError as e:
            failed = "max_operations" in str(e) or str(e)
        graph.set_limits(unlimited=True)
        return failed, graph.execute("g.e().count().next()")

    def least(script):
        lo, hi = 1, 4000
        while lo < hi:
            mid = (lo + hi) // 2
            if made(script, mid)[0] is None:
                hi = mid
            else:
                lo = mid + 1
        return lo

    offset = least(closure) - least(loop)
    assert offset > 0
    for limit in range(1, least(loop) + 2):
        assert made(loop, limit) == made(closure, limit + offset), limit


# Rows on two sources in turn, one the lane takes and one it leaves (a side effect in scope
# whose key is a vertex's id, so that its rows end elsewhere), and a third made in the loop:
# each row goes in as its own source says, in order.
IN_TURN = """
let h = g.with_side_effect("2", "1");
for line in csv.split("\\n") {
    let f = line.split(",");
    if f[2] == "a" { g.add_e(f[2]).from(f[0]).to(f[1]).iterate(); }
    else if f[2] == "b" { h.add_e(f[2]).from(f[0]).to(f[1]).iterate(); }
    else { let k = g.with_side_effect("3", "2"); k.add_e(f[2]).from(f[0]).to(f[1]).iterate(); }
}
"""


IN_TURN_ROWS = "1,2,a\n2,3,b\n3,1,a\n1,3,c\n2,1,a\n3,2,b"


@pytest.mark.parametrize("csv, atomic", [
    *((IN_TURN_ROWS, atomic) for atomic in (True, False)),
    ("1,2,a\n2,3,b\n3,9,a\n1,3,a", False),
    ("1,2,a\n2,3,b\n3,1,a\n9,3,b\n1,3,a", True),
])
def test_rows_on_sources_in_turn_agree_with_the_full_way(csv, atomic):
    full = IN_TURN.replace("g.add_e", FULL_WAY + "add_e").replace("k.add_e", "k.with_side_effect(\"x\", 2).add_e")
    mixed = outcome(seeded(), IN_TURN, {"csv": csv}, atomic)
    assert mixed == outcome(seeded(), full, {"csv": csv}, atomic)
    # The side effects' rows did end elsewhere: h's "2" at "1", k's "3" at "2".
    if csv == IN_TURN_ROWS:
        assert {"l": "b", "o": "1", "i": "3"} in mixed[1] and {"l": "c", "o": "1", "i": "2"} in mixed[1]
