"""Result values reach Python as these exact objects: each value kind, nested lists and maps, the
keys of element and value maps, texts of every width, ids read after a walk, and the errors a
result Python cannot take gives. Every case runs with the shortcuts on and off, as a whole list
and as one folded value; types are compared too (True == 1 == 1.0 in Python)."""
import math
import uuid

import pytest

from marrowvine import Graph, MarrowvineError

U = "12345678-1234-5678-1234-567812345678"
LONG = "x" * 40 + "é" + "y" * 30  # past the short-copy width, not ASCII
WIDE = "a😀b"  # four bytes in UTF-8
BIG = 9223372036854775807


def typed(x):
    """The value with every part's type and, for maps, key order; NaN stands for itself."""
    if isinstance(x, dict):
        return ("dict", [(typed(k), typed(v)) for k, v in x.items()])
    if isinstance(x, list):
        return ("list", [typed(v) for v in x])
    if isinstance(x, float):
        return ("float", "nan" if math.isnan(x) else repr(x))
    return (type(x).__name__, x)


@pytest.fixture(scope="module")
def graph():
    g = Graph()
    g.execute(
        f'g.add_v("p").property(T.id, "a").property("i", 3).property("f", 2.5).property("b", true)'
        f'.property("s", "é").property("l", [1, "x", [2.0, false]]).property("m", #{{k: 1, j: [()]}}).iterate();'
        f'g.add_v("p").property(T.id, "b").property("i", -{BIG} - 1).property("u", UUID.from_string("{U}"))'
        f'.property("s", "{LONG}").iterate();'
        f'g.add_v("q").property(T.id, "ü").property("s", "{WIDE}").property("e", "").property("f", 1.0e300 * 1.0e300)'
        f'.property("i", {BIG}).iterate();'
        'g.add_v("q").property(T.id, "n").iterate();'
        'g.add_e("e").from("a").to("b").property("w", 1).iterate();'
        'g.add_e("f").from("a").to("ü").property("w", 0.5).iterate();'
        'g.add_e("e").from("a").to("b").iterate();'
        'g.add_e("e").from("n").to("n").iterate();')
    return g


A = {"b": True, "f": 2.5, "i": 3, "id": "a", "l": [1, "x", [2.0, False]], "label": "p", "m": {"j": [None], "k": 1},
     "s": "é"}
B = {"i": -BIG - 1, "id": "b", "label": "p", "s": LONG, "u": uuid.UUID(U)}
C = {"e": "", "f": math.inf, "i": BIG, "id": "ü", "label": "q", "s": WIDE}
N = {"id": "n", "label": "q"}
E1 = {"_from": "a", "_to": "b", "id": "1", "label": "e", "w": 1}
E2 = {"_from": "a", "_to": "ü", "id": "2", "label": "f", "w": 0.5}
E3 = {"_from": "a", "_to": "b", "id": "3", "label": "e"}
E4 = {"_from": "n", "_to": "n", "id": "4", "label": "e"}


def listed(m):
    return {k: [v] for k, v in m.items() if k not in ("id", "label")}


def ordered(m):
    """The map with its keys in byte order, as result maps have them."""
    return dict(sorted(m.items(), key=lambda kv: kv[0].encode()))


CASES = [
    ('g.v()', [A, B, C, N]),
    ('g.v().element_map()', [A, B, C, N]),
    ('g.v().value_map()', [listed(A), listed(B), listed(C), {}]),
    ('g.v().value_map(true)', [ordered({**listed(A), "id": "a", "label": "p"}),
                               ordered({**listed(B), "id": "b", "label": "p"}),
                               ordered({**listed(C), "id": "ü", "label": "q"}), {"id": "n", "label": "q"}]),
    ('g.v().value_map("s", "i")', [{"i": [3], "s": ["é"]}, {"i": [-BIG - 1], "s": [LONG]}, {"i": [BIG], "s": [WIDE]},
                                   {}]),
    ('g.v().element_map("f")', [{"f": 2.5, "id": "a", "label": "p"}, {"id": "b", "label": "p"},
                                {"f": math.inf, "id": "ü", "label": "q"}, {"id": "n", "label": "q"}]),
    ('g.v().values("s")', ["é", LONG, WIDE]),
    ('g.v().values("i")', [3, -BIG - 1, BIG]),
    ('g.v().values("f")', [2.5, math.inf]),
    ('g.v().values("l")', [[1, "x", [2.0, False]]]),
    ('g.v().values("m")', [{"j": [None], "k": 1}]),
    ('g.v().values("u")', [uuid.UUID(U)]),
    ('g.v().values("e", "s")', ["é", LONG, "", WIDE]),
    ('g.v().id()', ["a", "b", "ü", "n"]),
    ('g.v().label()', ["p", "p", "q", "q"]),
    ('g.e().element_map()', [{"id": "1", "label": "e", "w": 1}, {"id": "2", "label": "f", "w": 0.5},
                             {"id": "3", "label": "e"}, {"id": "4", "label": "e"}]),
    ('g.e().has("w").values("w")', [1, 0.5]),
    # ids after a walk: parallel edges twice, a self-loop, a non-ASCII id
    ('g.v().out().id()', ["b", "ü", "b", "n"]),
    ('g.v("n", "a", "n").out().id()', ["n", "b", "ü", "b", "n"]),
    ('g.v("b").out().id()', []),
    ('g.v().both().id()', ["b", "ü", "b", "a", "a", "a", "n", "n"]),
    ('g.v().project("x", "y").by("s").by(__.out().count())', [{"x": "é", "y": 3}, {"x": LONG, "y": 0},
                                                            {"x": WIDE, "y": 0}, {"y": 1}]),
    ('g.e()', [E1, E2, E3, E4]),
    # lists of elements, ids, numbers and maps inside results; a vertex the rows cannot hold (B's uuid)
    # after one they did (C) gives up the whole list
    ('g.v().local(__.out().fold())', [[B, C, B], [], [], [N]]),
    ('g.v().local(__.out("f").fold())', [[C], [], [], []]),
    ('g.v().local(__.union(__.out("f"), __.out("e")).fold())', [[C, B, B], [], [], [N]]),
    ('g.v().map(__.both().fold())', [[B, C, B], [A, A], [A], [N, N]]),
    ('g.v().local(__.out_e().fold())', [[E3, E2, E1], [], [], [E4]]),
    ('g.v().local(__.out().id().fold())', [["b", "ü", "b"], [], [], ["n"]]),
    ('g.v().local(__.out().values("i").fold())', [[-BIG - 1, BIG, -BIG - 1], [], [], []]),
    ('g.v().local(__.out().value_map("s").fold())', [[{"s": [LONG]}, {"s": [WIDE]}, {"s": [LONG]}], [], [], [{}]]),
    ('g.v().local(__.out().element_map("f").fold())',
     [[{"id": "b", "label": "p"}, {"f": math.inf, "id": "ü", "label": "q"}, {"id": "b", "label": "p"}], [], [],
      [{"id": "n", "label": "q"}]]),
    ('g.v("n", "a").local(__.union(__.constant(1), __.out(), __.out_e(), __.constant("x"), __.constant(2.5),'
     ' __.constant(#{k: [1]})).fold())', [[1, N, E4, "x", 2.5, {"k": [1]}], [1, B, C, B, E3, E2, E1, "x", 2.5, {"k": [1]}]]),
    ('g.v("n").local(__.union(__.out(), __.out().path()).fold())', [[N, [N, N]]]),
    # texts of their own, then a list given up, then one kept
    ('g.v("a", "n").union(__.id(), __.out().fold())', ["a", "n", [B, C, B, N]]),
    ('g.v().group().by(T.id).by(__.out("f").fold())', [{"a": [C], "b": [], "n": [], "ü": []}]),
    # maps as results: groups, counts and projections holding lists, maps and lists of maps, keys in
    # byte order; a vertex the rows cannot hold (A's nested list, B's uuid) gives up the whole map
    ('g.v().group().by(T.label).by(__.fold())', [{"p": [A, B], "q": [C, N]}]),
    ('g.v().has_label("q").group().by(T.id).by(__.fold())', [{"n": [N], "ü": [C]}]),
    ('g.v().group().by(T.id).by(__.out_e().fold())', [{"a": [E3, E2, E1], "b": [], "n": [E4], "ü": []}]),
    ('g.v().group_count().by(T.label)', [{"p": 2, "q": 2}]),
    ('g.v().group_count().by("s")', [ordered({"é": 1, LONG: 1, WIDE: 1})]),
    ('g.v().group().by(T.label).by(__.out().values("i").fold())', [{"p": [-BIG - 1, BIG, -BIG - 1], "q": []}]),
    ('g.v().group().by(T.label).by(__.values("f").fold())', [{"p": [2.5], "q": [math.inf]}]),
    ('g.v().group().by(T.label).by(__.values("s").fold())', [{"p": ["é", LONG], "q": [WIDE]}]),
    ('g.v().group().by(T.label).by(__.values("l").fold())', [{"p": [[1, "x", [2.0, False]]], "q": []}]),
    ('g.v().group().by(T.id).by(__.out().group_count().by(T.label))',
     [{"a": {"p": 2, "q": 1}, "b": {}, "n": {"q": 1}, "ü": {}}]),
    ('g.v().has_label("zz").group().by(T.label)', [{}]),
    ('g.v("n", "a").local(__.out().group().by(T.id).by(__.id().fold()))', [{"n": ["n"]}, {"b": ["b", "b"], "ü": ["ü"]}]),
    ('g.v().local(__.out().group_count().by(T.id)).fold()', [[{"b": 2, "ü": 1}, {}, {}, {"n": 1}]]),
    ('g.v().project("x", "y").by(__.out("e").id().fold()).by(__.out("f").fold())',
     [{"x": ["b", "b"], "y": [C]}, {"x": [], "y": []}, {"x": [], "y": []}, {"x": ["n"], "y": []}]),
    ('g.v().project("o").by(__.out("e").value_map("s").fold())',
     [{"o": [{"s": [LONG]}, {"s": [LONG]}]}, {"o": []}, {"o": []}, {"o": [{}]}]),
    ('g.v().project("x", "y").by("s").by(__.values("nope").fold())',
     [{"x": "é", "y": []}, {"x": LONG, "y": []}, {"x": WIDE, "y": []}, {"y": []}]),
    ('g.v("a").as("x").out("f").as("y").select("x", "y").by(__.out().id().fold())', [{"x": ["b", "ü", "b"], "y": []}]),
    ('g.v("n", "a").local(__.out().project("i", "o").by(__.id()).by(__.out().id().fold()).fold())',
     [[{"i": "n", "o": ["n"]}], [{"i": "b", "o": []}, {"i": "ü", "o": []}, {"i": "b", "o": []}]]),
    # lists of one item, as value_map() gives each value: of each plain kind, and of a list (empty
    # or not) or a map, inside maps and inside lists
    ('g.v("a", "ü").value_map("b", "f", "s", "e")', [{"b": [True], "f": [2.5], "s": ["é"]},
                                                    {"e": [""], "f": [math.inf], "s": [WIDE]}]),
    ('g.v("a").project("x", "y", "z").by(__.values("i").fold().fold()).by(__.values("nope").fold().fold())'
     '.by(__.out("e").group_count().by(T.label).fold())', [{"x": [[3]], "y": [[]], "z": [{"p": 2}]}]),
    ('g.v("a", "n").local(__.values("i").fold().fold())', [[[3]], [[]]]),
    ('g.v("a").local(__.out("f").values("s").fold().fold().fold())', [[[[WIDE]]]]),
    ('g.inject(1.0, 1, true, (), "", "x", 0.0 / 0.0, -1.0e300 * 1.0e300)',
     [1.0, 1, True, None, "", "x", math.nan, -math.inf]),
    ('g.inject([1, [2, [3, #{a: [4.0]}]]], #{z: #{y: [true, ()]}, a: "é"})',
     [[1, [2, [3, {"a": [4.0]}]]], {"a": "é", "z": {"y": [True, None]}}]),
]


@pytest.mark.parametrize("shortcuts", [True, False])
@pytest.mark.parametrize("traversal, expected", CASES)
def test_result_values_are_these_python_objects(graph, traversal, expected, shortcuts):
    graph._set_shortcuts(shortcuts)
    try:
        assert typed(graph.execute(f"{traversal}.to_list()")) == typed(expected)
        assert typed(graph.execute(f"{traversal}.fold().next()")) == typed(expected)
        assert typed(graph.execute(f"{traversal}.to_list()", atomic=True)) == typed(expected)
        # read by the script first: the script values made of the results
        assert typed(graph.execute(f"let r = []; for x in {traversal}.to_list() {{ r.push(x); }} r")) == typed(expected)
    finally:
        graph._set_shortcuts(True)


@pytest.mark.parametrize("shortcuts", [True, False])
@pytest.mark.parametrize("script, error, atomic_error", [
    # map keys that are numbers have no Python form here
    ('g.v().group().by("i").to_list()', "unsupported script result value of type 'Map'",
     "unsupported script result value of type 'Map'"),
    ('[g.v("a").to_list(), |x| x]', "unsupported script result value of type 'Fn'",
     "cannot return a closure or function pointer (result[1])"),
    ('#{k: g.v().values("s").to_list(), f: |x| x}', "unsupported script result value of type 'Fn'",
     "cannot return a closure or function pointer (result.f)"),
])
def test_results_python_cannot_take_fail_whole(graph, script, error, atomic_error, shortcuts):
    graph._set_shortcuts(shortcuts)
    try:
        for atomic in (False, True):
            with pytest.raises(MarrowvineError) as caught:
                graph.execute(script, atomic=atomic)
            assert (atomic_error if atomic else error) in str(caught.value)
        assert graph.execute('g.v().count().next()') == 4
    finally:
        graph._set_shortcuts(True)


@pytest.mark.parametrize("script, least", [
    ('g.v("n")', 2),
    ('g.v("n").local(__.both().id().fold())', 2),
    ('g.v("n").local(__.both().fold())', 3),
    ('g.v("n").local(__.both_e().fold())', 3),
    ('g.v("n").local(__.both().element_map().fold())', 3),
    ('g.v("n").local(__.both().value_map(true).fold())', 3),
    ('g.v("n").local(__.both().value_map().fold()).fold()', 4),
    ('g.v("n").group_count().by(T.id)', 2),
    ('g.v("n").project("x").by(__.both().id().fold())', 3),
    ('g.v("n").group().by(T.id).by(__.both().group_count().by(T.id))', 3),
    ('g.v("n").group().by(T.id).by(__.both().fold())', 4),
    ('g.v("n").local(__.both().project("x").by(__.both().fold()).fold())', 5),
])
def test_nested_results_meet_the_value_depth_limit_where_they_nest(script, least):
    g = Graph()
    g.execute('g.add_v("q").property(T.id, "n").iterate(); g.add_e("e").from("n").to("n").iterate();')
    for depth in (least - 1, least):
        g.set_limits(max_value_depth=depth)
        if depth < least:
            with pytest.raises(MarrowvineError, match="script.max_value_depth"):
                g.execute(f"{script}.to_list()")
        else:
            g.execute(f"{script}.to_list()")


@pytest.fixture(scope="module")
def hubs():
    # Two hubs whose out-lists run past one batch of results (256): parallel edges, self-loops,
    # ids of every width, and a vertex removed after its edges were made.
    g = Graph()
    g.execute('for i in 0..700 { g.add_v("t").property(T.id, if i % 9 == 0 { "é" + i } else { "t" + i })'
              '.property("s", "s" + i).iterate(); }'
              'g.add_v("h").property(T.id, "h").iterate(); g.add_v("h").property(T.id, "k").iterate();'
              'for i in 0..700 { let t = if i % 9 == 0 { "é" + i } else { "t" + i };'
              ' g.add_e("e").from("h").to(t).iterate(); if i % 50 == 0 { g.add_e("e").from("h").to(t).iterate(); }'
              ' if i % 3 == 0 { g.add_e("e").from("k").to(t).iterate(); } if i % 100 == 0 { g.add_e("e").from("h").to("h").iterate(); } }'
              'g.v("t5").drop().iterate();')
    return g


def hub_targets():
    """The out-lists of "h" and "k" in insertion order, as (id, number or None for "h") pairs."""
    ids = lambda i: "é" + str(i) if i % 9 == 0 else "t" + str(i)
    h, k = [], []
    for i in range(700):
        if i != 5:
            h.append((ids(i), i))
            if i % 50 == 0:
                h.append((ids(i), i))
        if i % 3 == 0:
            k.append((ids(i), i))
        if i % 100 == 0:
            h.append(("h", None))
    return h, k


def test_ids_after_a_walk_over_many_batches(hubs):
    # Each hub's targets (the list order is the store's: the same with the shortcuts on and off).
    h, k = hub_targets()
    h_ids, k_ids = [x for x, _ in h], [x for x, _ in k]
    queries = ['g.v("h").out().id()', 'g.v("k", "h", "k").out().id()', 'g.v("h").out().id().limit(300)',
               'g.v("h").out().values("s")', 'g.v("h", "k").both().id()']
    answers = {}
    for shortcuts in (True, False):
        hubs._set_shortcuts(shortcuts)
        try:
            answers[shortcuts] = [hubs.execute(f"{q}.to_list()") for q in queries]
        finally:
            hubs._set_shortcuts(True)
    assert answers[True] == answers[False]
    got_h, got_khk, first, texts, both = answers[True]
    assert sorted(got_h) == sorted(h_ids) and all(type(x) is str for x in got_h)
    assert got_khk[:len(k_ids)] == got_khk[-len(k_ids):] and sorted(got_khk[:len(k_ids)]) == sorted(k_ids)
    assert got_khk[len(k_ids):-len(k_ids)] == got_h and first == got_h[:300]
    assert sorted(texts) == sorted(f"s{i}" for _, i in h if i is not None)
    # A self-loop of "h" is met from both of its ends.
    assert len(both) == len(h) + 700 // 100 + len(k_ids)


def test_group_lists_over_many_batches(hubs):
    # A group's lists, each past one batch of results, are converted a part at a time while the run
    # goes on; the map's keys are met in another order than its lists were made.
    h, k = hub_targets()
    for shortcuts in (True, False):
        hubs._set_shortcuts(shortcuts)
        try:
            flat = {v: hubs.execute(f'g.v("{v}").out().to_list()') for v in ("h", "k")}
            ids = {v: [m["id"] for m in flat[v]] for v in ("h", "k")}
            texts = {v: [m["s"] for m in flat[v] if "s" in m] for v in ("h", "k")}
            assert sorted(ids["h"]) == sorted(x for x, _ in h) and sorted(ids["k"]) == sorted(x for x, _ in k)
            for script in ('g.v("k", "h").group().by(T.id).by(__.out().fold()).next()',
                           'let m = g.v("k", "h").group().by(T.id).by(__.out().fold()).next(); #{h: m["h"], k: m["k"]}'):
                got = hubs.execute(script)
                assert list(got) == ["h", "k"] and typed(got) == typed(flat)
            got = hubs.execute('g.v("k", "h").group().by(T.id).by(__.out().id().fold()).to_list()')
            assert typed(got) == typed([ids])
            got = hubs.execute('g.v("k", "h").group().by(T.id).by(__.out().group().by(T.label).by(__.values("s").fold()))'
                               '.next()')
            assert got == {"h": {"h": [], "t": texts["h"]}, "k": {"t": texts["k"]}}
        finally:
            hubs._set_shortcuts(True)
    # Two lists past a batch each, the first made the last met.
    g = Graph()
    g.execute('for i in 0..6000 { g.add_v(if i < 1300 { "z" } else { "a" }).property(T.id, "v" + i).property("w", i).iterate(); }')
    rows = [{"id": f"v{i}", "label": "z" if i < 1300 else "a", "w": i} for i in range(6000)]
    for script in ('g.v().group().by(T.label).by(__.fold()).next()',
                   'let m = g.v().group().by(T.label).by(__.fold()).next(); #{a: m["a"], z: m["z"]}'):
        got = g.execute(script)
        assert list(got) == ["a", "z"] and got == {"a": rows[1300:], "z": rows[:1300]}


@pytest.mark.parametrize("n", [1, 2, 3000])
def test_many_element_maps_keep_every_value(n):
    g = Graph()
    g.execute(f'for i in 0..{n} {{ g.add_v("v").property(T.id, "v" + i).property("w", i).property("x", i * 0.5)'
              f'.property("s", if i % 2 == 0 {{ "s" + i }} else {{ "ß" + i }}).property("b", i % 3 == 0).iterate(); }}')
    rows = [{"b": i % 3 == 0, "id": f"v{i}", "label": "v", "s": (f"s{i}" if i % 2 == 0 else f"ß{i}"), "w": i,
             "x": i * 0.5} for i in range(n)]
    assert typed(g.execute('g.v().to_list()')) == typed(rows)
    assert typed(g.execute('g.v().element_map().to_list()')) == typed(rows)
    assert typed(g.execute('g.v().value_map("w", "x").to_list()')) == typed([{"w": [r["w"]], "x": [r["x"]]}
                                                                           for r in rows])
    assert g.execute('g.v().values("s").to_list()') == [r["s"] for r in rows]



@pytest.mark.parametrize("n", [7, 8, 9, 12])
def test_maps_of_a_few_keys_each_convert_whole(n):
    # Around the number of keys the conversion keeps in a short list before its table: a list of
    # maps holding those keys in other subsets, a map nested in each, and each map alone.
    g = Graph()
    keys = [f"k{j}" for j in range(n)]
    maps = [{k: i * 100 + j for j, k in enumerate(keys) if (i + j) % 3 != 0} for i in range(5)]
    maps += [{k: "s" + k for k in reversed(keys)}, {"in": {k: [j] for j, k in enumerate(keys)}, keys[-1]: 0.5}]

    def literal(v):
        if isinstance(v, dict):
            return "#{" + ", ".join(f"{k}: {literal(x)}" for k, x in v.items()) + "}"
        if isinstance(v, list):
            return "[" + ", ".join(literal(x) for x in v) + "]"
        return f'"{v}"' if isinstance(v, str) else repr(v)

    def in_key_order(v):  # a script map holds its keys in order
        if isinstance(v, dict):
            return {k: in_key_order(v[k]) for k in sorted(v)}
        return [in_key_order(x) for x in v] if isinstance(v, list) else v

    assert typed(g.execute(literal(maps))) == typed(in_key_order(maps))
    for m in maps:
        assert typed(g.execute(literal(m))) == typed(in_key_order(m))

@pytest.mark.parametrize("script, value", [
    ('g.v().group_count().by(T.id).fold().next()', lambda i: 1),
    ('g.v().group().by(T.id).by(__.values("w").sum()).to_list()', lambda i: 1000 + i % 50),
    ('g.v().group().by(T.id).by(__.values("s").fold()).fold().next()', lambda i: [f"t{i % 40}"]),
    ('g.v().group().by(T.id).by(__.values("w").fold()).to_list()', lambda i: [1000 + i % 50])])
def test_maps_of_thousands_of_keys_inside_lists(script, value):
    # More keys than the conversion keeps (and than its key table holds before it grows): each key's
    # shared values are tallied where the key table's growth must not have moved the tally.
    g = Graph()
    g.execute('for i in 0..6000 { g.add_v("v").property(T.id, "v" + i).property("w", 1000 + i % 50)'
              '.property("s", "t" + (i % 40)).iterate(); }')
    want = [{k: value(i) for k, i in sorted((f"v{i}", i) for i in range(6000))}]
    for shortcuts in (True, False):
        g._set_shortcuts(shortcuts)
        assert typed(g.execute(script)) == typed(want)
