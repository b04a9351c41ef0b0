"""Equal texts and numbers of one result may reach Python as one object: every value must still be
the right one (near-equal texts, texts that meet in the cache's table, 0.0, NaN, infinity, ints
at the edges of the interpreter's own small ints, bools beside ints, texts that are not ASCII or
are long), across the parts converted while the run goes on, and no list or dict is ever shared."""
import math

import pytest

from marrowvine import Graph, MarrowvineError

N = 3000  # over one part of rows: later parts and the rest share the earlier parts' objects

# Values a vertex i holds under "v", cycling: repeated often, with near-equal neighbours.
CYCLE = ["ab", "ba", "abc", "abd", "ü-text", "x" * 64, "x" * 65, "y" * 200, "", "z",
         0.0, 1.5, float("inf"), float("nan"), 257, -6, 256, -5, 2**62, -(2**63), True, False, 1, 1.0]


def literal(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, str):
        return '"' + v + '"'
    if isinstance(v, float):
        if math.isnan(v):
            return "0.0 / 0.0"
        if math.isinf(v):
            return "1.0 / 0.0"
        return repr(v)
    return str(v)


def same(a, b):
    """Equal and of one type, NaN to NaN."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float) and math.isnan(a):
        return math.isnan(b)
    return a == b


def value_of(i):
    return CYCLE[i % len(CYCLE)]


@pytest.fixture(scope="module")
def graph():
    g = Graph()
    g.set_limits(unlimited=True)
    cycle = "[" + ", ".join(literal(v) for v in CYCLE) + "]"
    # "d" is distinct per vertex (its tally stops asking), "v" cycles, "t" is a text of 1,000
    # distinct ones, so that many texts meet in the table's places.
    g.execute(f"""
        let cycle = {cycle};
        for i in 0..{N} {{
            g.add_v("p").property(T.id, "v" + i).property("d", "d" + i).property("v", cycle[i % cycle.len()])
                .property("t", "t" + (i * 7919 % 1000)).property("f", (i % 7) * 0.5 + 0.25)
                .property("b", 1000 + i % 5).iterate();
        }}
    """)
    return g


def check_rows(got, make):
    assert len(got) == N
    for i, row in enumerate(got):
        want = make(i)
        assert row.keys() == want.keys(), i
        for k in want:
            w, r = want[k], row[k]
            if isinstance(w, list):
                assert type(r) is list and len(r) == len(w) and all(same(a, b) for a, b in zip(r, w)), (i, k, r)
            else:
                assert same(r, w), (i, k, r, w)


def whole(i):
    return {"b": 1000 + i % 5, "d": f"d{i}", "f": (i % 7) * 0.5 + 0.25, "id": f"v{i}", "label": "p",
            "t": f"t{i * 7919 % 1000}", "v": value_of(i)}


SHAPES = {
    "value_map": ('g.v().value_map("d", "v", "t").to_list()',
                  lambda i: {"d": [f"d{i}"], "t": [f"t{i * 7919 % 1000}"], "v": [value_of(i)]}),
    "element_map": ('g.v().element_map().to_list()', lambda i: whole(i)),
    "vertices": ('g.v().to_list()', lambda i: whole(i)),
}


@pytest.mark.parametrize("shape", list(SHAPES))
@pytest.mark.parametrize("shortcuts", [True, False])
def test_maps_of_repeated_values_hold_each_value_right(graph, shape, shortcuts):
    script, make = SHAPES[shape]
    graph._set_shortcuts(shortcuts)
    try:
        got = graph.execute(script)
    finally:
        graph._set_shortcuts(True)
    check_rows(got, make)


@pytest.mark.parametrize("key, make", [
    ("t", lambda i: f"t{i * 7919 % 1000}"),
    ("d", lambda i: f"d{i}"),
    ("f", lambda i: (i % 7) * 0.5 + 0.25),
    ("b", lambda i: 1000 + i % 5),
])
def test_lists_of_repeated_values_hold_each_value_right(graph, key, make):
    got = graph.execute(f'g.v().values("{key}").to_list()')
    assert len(got) == N and all(same(got[i], make(i)) for i in range(N))


def test_texts_of_the_cycle_in_a_list_of_their_own(graph):
    got = graph.execute('g.v().values("v").to_list()')
    assert len(got) == N and all(same(got[i], value_of(i)) for i in range(N))


def test_a_repeated_text_is_one_object_and_no_list_or_dict_is_shared(graph):
    got = graph.execute('g.v().value_map("v", "t").to_list()')
    # Past the first few values of a result, which are made as they come.
    first, later = got[50 * len(CYCLE)]["v"][0], got[51 * len(CYCLE)]["v"][0]
    assert first == later == "ab" and first is later
    # The lists and dicts are each the row's own: changing one changes no other.
    got[0]["v"].append("more")
    got[0]["t"] = None
    assert got[len(CYCLE)] == {"v": ["ab"], "t": [f"t{len(CYCLE) * 7919 % 1000}"]}
    again = graph.execute('g.v().value_map("v", "t").to_list()')
    assert again[0] == {"v": ["ab"], "t": ["t0"]}


def test_a_failed_run_after_shared_values_leaves_the_next_answer_whole(graph):
    with pytest.raises(MarrowvineError, match="after the maps"):
        graph.execute('let x = g.v().value_map("v", "t").to_list(); throw "after the maps";')
    check_rows(graph.execute('g.v().value_map("d", "v", "t").to_list()'), SHAPES["value_map"][1])
