"""to_list() and next() read stored scalars straight into their results: the values, their
order and the errors must be those of the general materialisation, for plain and compressed
values, vertex and edge properties, ids, labels and removed owners. A fold()'s list, the one
result of its run, is made as a result list is; a list inside it is still materialised whole,
the general way (general())."""
import gc
import uuid
import weakref

import pytest

from marrowvine import Graph, MarrowvineError

from compressed_graphs import BIO as SENTENCE, compressed_bio_graph


@pytest.fixture(scope="module")
def graph():
    g = compressed_bio_graph(
        'g.add_v("person").property(T.id, "a").property("k", 1).property("bio", bio + "1").iterate();'
        'g.add_v("person").property(T.id, "b").property("k", "x").property("bio", 7).iterate();'
        'g.add_v("person").property(T.id, "c").property("k", 2.5).property("bio", bio + "3").iterate();'
        'g.add_v("person").property(T.id, "d").property("k", true).property("bio", [1, 2]).iterate();'
        'g.add_v("thing").property(T.id, "e").iterate();'
        'g.add_e("e").from("a").to("b").property("k", 9).iterate();'
        'g.add_e("e").from("b").to("c").property("k", "y").iterate();')
    assert g.compressions()[0]["compressed_values"] == 2
    return g


def general(traversal):
    """The script whose answer is the results of `traversal` made the general way: a list inside the
    list a fold() makes is materialised whole, its items never made as rows."""
    return f"{traversal}.fold().fold().next()[0]"


CASES = [
    ('g.v().values("k")', [1, "x", 2.5, True]),
    ('g.v().values("bio")', [SENTENCE + "1", 7, SENTENCE + "3", [1, 2]]),
    ('g.v().values("k", "bio")', [1, SENTENCE + "1", "x", 7, 2.5, SENTENCE + "3", True, [1, 2]]),
    ('g.e().values("k")', [9, "y"]),
    ('g.v().properties("k").value()', [1, "x", 2.5, True]),
    ('g.v().properties("bio")', [SENTENCE + "1", 7, SENTENCE + "3", [1, 2]]),
    ('g.v().id()', ["a", "b", "c", "d", "e"]),
    ('g.v().label()', ["person"] * 4 + ["thing"]),
    ('g.v("e", "c", "e").id()', ["e", "c", "e"]),
    ('g.v("e", "a").out().label()', ["person"]),
    ('g.inject(1, "s", 2.5, false)', [1, "s", 2.5, False]),
    # texts first, then other values: the texts' rows keep their places among them
    ('g.inject("s", 1, "t")', ["s", 1, "t"]),
    ('g.inject("s", "t", 1)', ["s", "t", 1]),
    ('g.v("a").union(__.identity(), __.id(), __.values("k"))',
     [{"id": "a", "label": "person", "k": 1, "bio": SENTENCE + "1"}, "a", 1]),
    ('g.v("e", "a").union(__.id(), __.identity())', ["e", {"id": "e", "label": "thing"}, "a",
                                                      {"id": "a", "label": "person", "k": 1, "bio": SENTENCE + "1"}]),
    ('g.v("a").value_map("k")', [{"k": [1]}]),
    ('g.v().limit(3).values("bio")', [SENTENCE + "1", 7, SENTENCE + "3"]),
    ('g.v().has_label("person").values("k").limit(2)', [1, "x"]),
    ('g.v("d", "a", "e", "d").values("bio")', [[1, 2], SENTENCE + "1", [1, 2]]),
    # paths and projections of plain and compressed values, lists and elements
    ('g.v().out().out().path().by("k")', [[1, "x", 2.5]]),
    ('g.v().out().path().by("bio")', [[SENTENCE + "1", 7], [7, SENTENCE + "3"]]),
    ('g.v().out_e().in_v().path().by("k")', [[1, 9, "x"], ["x", "y", 2.5]]),
    ('g.v("d").path().by("bio")', [[[1, 2]]]),
    ('g.v().out().path().by(__.values("k").fold())', [[[1], ["x"]], [["x"], [2.5]]]),
    ('g.v("a", "d", "e").project("k", "i").by("k").by(T.id)', [{"i": "a", "k": 1}, {"i": "d", "k": True}, {"i": "e"}]),
    ('g.v().as("x").out().as("y").select("y", "x").by("k")', [{"x": 1, "y": "x"}, {"x": "x", "y": 2.5}]),
    ('g.v("a").project("z", "a", "m").by(T.label).by(__.out().count()).by(__.value_map("k"))',
     [{"a": 1, "m": {"k": [1]}, "z": "person"}]),
    ('g.v("a", "b").project("k", "k").by("k")', [{"k": 1}, {"k": "x"}]),
    # maps whose texts are plain and compressed, beside other values
    ('g.v().value_map()', [{"k": [1], "bio": [SENTENCE + "1"]}, {"k": ["x"], "bio": [7]},
                           {"k": [2.5], "bio": [SENTENCE + "3"]}, {"k": [True], "bio": [[1, 2]]}, {}]),
    ('g.v().element_map()', [{"id": "a", "label": "person", "k": 1, "bio": SENTENCE + "1"},
                             {"id": "b", "label": "person", "k": "x", "bio": 7},
                             {"id": "c", "label": "person", "k": 2.5, "bio": SENTENCE + "3"},
                             {"id": "d", "label": "person", "k": True, "bio": [1, 2]},
                             {"id": "e", "label": "thing"}]),
    # whole vertices: plain values read from the slot; compressed texts and lists the general way
    ('g.v()', [{"id": "a", "label": "person", "k": 1, "bio": SENTENCE + "1"},
               {"id": "b", "label": "person", "k": "x", "bio": 7},
               {"id": "c", "label": "person", "k": 2.5, "bio": SENTENCE + "3"},
               {"id": "d", "label": "person", "k": True, "bio": [1, 2]},
               {"id": "e", "label": "thing"}]),
    ('g.v("e", "b", "e")', [{"id": "e", "label": "thing"}, {"id": "b", "label": "person", "k": "x", "bio": 7},
                            {"id": "e", "label": "thing"}]),
]


@pytest.mark.parametrize("traversal, expected", CASES)
def test_lists_match_the_general_materialisation(graph, traversal, expected):
    assert graph.execute(f"{traversal}.to_list()") == expected
    assert graph.execute(f"{traversal}.fold().next()") == expected
    assert graph.execute(general(traversal)) == expected
    assert graph.execute(f"{traversal}.next()") == expected[0]


def test_vertices_keep_the_key_order_and_values_of_the_general_run():
    g = Graph()
    g.execute('g.add_v("p").property(T.id, "1").property("zz", ()).property("B", false).property("é", "t")'
              '.property("a", -0.5).property("m", 9007199254740993).iterate();'
              'g.add_v("p").property(T.id, "2").property("u", u).iterate();'
              'g.add_v("p").property(T.id, "3").property("long", long).iterate()',
              {"u": uuid.UUID(int=7), "long": "y" * 5000})
    listed = g.execute("g.v().to_list()")
    for other in ("g.v().fold().next()", general("g.v()")):
        assert listed == g.execute(other)
        assert [list(m) for m in listed] == [list(m) for m in g.execute(other)]
    assert list(listed[0]) == ["B", "a", "id", "label", "m", "zz", "é"]
    assert listed[0]["m"] == 9007199254740993 and listed[0]["zz"] is None and listed[0]["B"] is False
    assert listed[1]["u"] == uuid.UUID(int=7) and listed[2]["long"] == "y" * 5000
    # A vertex removed in the same run fails as the general materialisation does.
    with pytest.raises(MarrowvineError) as caught:
        g.execute('g.v("1").side_effect(__.v("1").drop()).to_list()')
    assert "The vertex" in str(caught.value)


@pytest.mark.parametrize("atomic", [False, True])
def test_a_result_list_the_script_changes_is_checked_again(graph, atomic):
    thing = {"id": "e", "label": "thing"}
    run = lambda script: graph.execute(script, atomic=atomic)
    assert run('let l = g.v("e").id().to_list(); l.push(g.v("e")); l') == ["e", [thing]]
    assert run('let l = g.v("e").id().to_list(); l[0] = g.v("e").id(); l') == [["e"]]
    assert run('let l = g.v("e").to_list(); l[0].k = g.v("e").id(); l') == [dict(thing, k=["e"])]
    for script in ('let l = g.v("e").id().to_list(); l.push(|x| x); l',
                   'let l = g.v("e").to_list(); l[0].k = |x| x; l'):
        with pytest.raises(MarrowvineError):
            run(script)


@pytest.mark.parametrize("traversal, nesting", [
    ('g.v().values("k")', 1), ('g.v().id()', 1), ('g.v()', 2), ('g.v().element_map()', 2), ('g.v().value_map()', 3),
    ('g.v().value_map("k")', 3), ('g.inject(1, 2)', 1), ('g.v().path().by("k")', 2),
    ('g.v().project("k").by("k")', 2), ('g.v().project("k").by(__.values("k").fold())', 3)])
def test_result_lists_meet_the_value_depth_limit(traversal, nesting):
    g = Graph()
    g.execute('g.add_v("p").property(T.id, "1").property("k", 1).iterate()')
    for limit in sorted({max(nesting - 1, 1), nesting}):
        g.set_limits(max_value_depth=limit)
        for form in ("to_list()", "fold().next()"):
            if limit < nesting:
                with pytest.raises(MarrowvineError, match="script.max_value_depth"):
                    g.execute(f"{traversal}.{form}")
            else:
                assert g.execute(f"{traversal}.{form}")


def test_graphs_in_a_result_list_keep_their_places():
    g = Graph()
    g.execute('g.add_v("p").property(T.id, "a").iterate(); g.add_v("p").property(T.id, "b").iterate();'
              'g.add_e("e").from("a").to("b").iterate()')
    assert g.execute('let l = g.e().subgraph("sg").cap("sg").to_list(); l[0].v().id().to_list()') == ["a", "b"]
    # Texts (rows) on both sides of a graph.
    assert g.execute('let l = g.v("a").union(__.id(), __.out_e().subgraph("sg").cap("sg"), __.label()).to_list();'
                     '[l[0], l[2], l[1].v().id().to_list()]') == ["a", "p", ["a", "b"]]


def test_next_of_no_results_is_none(graph):
    assert graph.execute('g.v("e").values("k").next()') is None
    assert graph.execute('g.v("e").values("k").to_list()') == []


def test_errors_are_unchanged(graph):
    with pytest.raises(MarrowvineError) as listed:
        graph.execute('g.v("a").values("k").side_effect(__.v("a").drop()).to_list()')
    with pytest.raises(MarrowvineError) as folded:
        graph.execute('g.v("a").values("k").side_effect(__.v("a").drop()).fold().next()')
    assert "The vertex" in str(listed.value)
    # A fold()'s list of removed vertices, or their values or ids, fails at the fold(), as the
    # general materialisation of the list does.
    for read in ('values("k")', "id()", "identity()"):
        g = Graph()
        g.execute('g.add_v("person").property(T.id, "a").property("k", 1).iterate()')
        for script in (f'g.v("a").{read}.side_effect(__.v("a").drop()).fold().next()',
                       general(f'g.v("a").{read}.side_effect(__.v("a").drop())')):
            with pytest.raises(MarrowvineError) as folded:
                g.execute(script)
            assert str(folded.value).startswith("Error: Step #3 'fold()' execution failed\n") == ("fold().fold()" not in script)
            assert str(folded.value).endswith("Caused by: The vertex was removed earlier in this query; its id, label "
                                              "and value are no longer available")
    # The id and label of a removed vertex, read at the end of the list, fail as its values do.
    for read in ('values("k")', "id()", "label()"):
        g = Graph()
        g.execute('g.add_v("person").property(T.id, "a").property("k", 1).iterate()')
        with pytest.raises(MarrowvineError) as listed:
            g.execute(f'g.v("a").{read}.side_effect(__.v("a").drop()).to_list()')
        assert str(listed.value).startswith("Error: Step #2 'side_effect(__.v(\"a\").drop())' execution failed\n")
        assert str(listed.value).endswith("Caused by: The vertex was removed earlier in this query; its id, label and "
                                          "value are no longer available")
    assert graph.execute('g.v("a").values("k").to_list()') == [1]


def test_long_lists_of_mixed_items():
    # Plain items (numbers, booleans, none) go into the Python list in one loop; the
    # other items (text, lists, maps) between them keep their places.
    g = Graph()
    g.execute('for i in 0..3000 { g.add_v("n").property("w", if i % 5 == 0 { "s" + i } else if i % 7 == 0 '
              '{ [i] } else if i % 11 == 0 { #{k: i} } else if i % 2 == 0 { i } else { i * 0.5 }).iterate(); }')
    expected = [f"s{i}" if i % 5 == 0 else [i] if i % 7 == 0 else {"k": i} if i % 11 == 0 else i if i % 2 == 0
                else i * 0.5 for i in range(3000)]
    assert g.execute('g.v().values("w").to_list()') == expected
    assert g.execute('g.v().values("w").fold().next()') == expected
    assert g.execute(general('g.v().values("w")')) == expected
    assert g.execute('[1, true, (), 2.5, "x", [3, ()], 4]') == [1, True, None, 2.5, "x", [3, None], 4]



@pytest.fixture(scope="module")
def texts():
    # Short texts in their thousands (past the size of one block of strings, in count and in
    # characters), with long texts, numbers, lists and a vertex without the key among them.
    g = Graph()
    g.execute('for i in 0..6000 { let v = g.add_v(if i % 2 == 0 { "even" } else { "odd" }).property(T.id, "v" + i)'
              '.property("n", i); if i % 97 == 0 { v = v.property("s", long + i) } else if i % 13 == 0 '
              '{ v = v.property("s", i * 0.5) } else if i % 17 != 0 { v = v.property("s", "text-of-vertex-" + i) }'
              ' v.iterate(); }', {"long": "x" * 300})
    return g


def text_of(i):
    if i % 97 == 0:
        return "x" * 300 + str(i)
    if i % 13 == 0:
        return i * 0.5
    return None if i % 17 == 0 else f"text-of-vertex-{i}"


def element_map_of(i):
    m = {"id": f"v{i}", "label": "even" if i % 2 == 0 else "odd", "n": i}
    if text_of(i) is not None:
        m["s"] = text_of(i)
    return m


@pytest.mark.parametrize("traversal, expected", [
    ('g.v().element_map()', [element_map_of(i) for i in range(6000)]),
    ('g.v().value_map("s")', [{"s": [text_of(i)]} if text_of(i) is not None else {} for i in range(6000)]),
    ('g.v().value_map(true, "s")', [{"id": f"v{i}", "label": "even" if i % 2 == 0 else "odd",
                                     **({"s": [text_of(i)]} if text_of(i) is not None else {})} for i in range(6000)]),
    ('g.v().id()', [f"v{i}" for i in range(6000)]),
    ('g.v().project("a", "b").by(T.id).by("n")', [{"a": f"v{i}", "b": i} for i in range(6000)]),
    ('g.v().path().by("s")', [[text_of(i)] for i in range(6000) if text_of(i) is not None]),
    ('g.v().as("p").values("n").as("q").select("q", "p").by().by("s")',
     [{"p": text_of(i), "q": i} for i in range(6000) if text_of(i) is not None]),
])
def test_maps_and_texts_of_many_results(texts, traversal, expected):
    assert texts.execute(f"{traversal}.to_list()") == expected
    assert texts.execute(f"{traversal}.fold().next()") == expected
    assert texts.execute(general(traversal)) == expected


def test_texts_of_a_result_list_stay_values_of_their_own(texts):
    # The strings of a result list are made together; each stays an ordinary string to the script.
    got = texts.execute('let ms = g.v().limit(5000).element_map().to_list(); let kept = ms[4999]["id"]; '
                        'let first = ms[1]["s"]; ms = (); ms = g.v("v3").element_map().to_list(); '
                        'ms[0]["s"] = ms[0]["s"] + "!"; [kept, first, kept + first, ms[0]["s"], '
                        'g.v("v3").values("s").next(), kept == "v4999", first.len()]')
    assert got == ["v4999", "text-of-vertex-1", "v4999text-of-vertex-1", "text-of-vertex-3!", "text-of-vertex-3",
                   True, len("text-of-vertex-1")]


def test_maps_of_varied_keys_keep_their_own_keys():
    # Maps one after another with other keys at the same places, and a map of many keys.
    g = Graph()
    wide = ", ".join(f"k{i:02}: {i}" for i in range(20))
    got = g.execute(f'[#{{a: 1, b: 2}}, #{{b: 3, c: 4}}, #{{a: 5}}, #{{{wide}}}, #{{a: [#{{b: 6}}], c: 7}}, #{{b: 8, c: 9}}]')
    assert got == [{"a": 1, "b": 2}, {"b": 3, "c": 4}, {"a": 5}, {f"k{i:02}": i for i in range(20)},
                   {"a": [{"b": 6}], "c": 7}, {"b": 8, "c": 9}]
    assert [list(m) for m in got] == [["a", "b"], ["b", "c"], ["a"], [f"k{i:02}" for i in range(20)], ["a", "c"],
                                      ["b", "c"]]


def test_long_results_back_to_back_stay_whole(texts):
    # Each long result is freed on the worker after its caller has it: the next run, a failing
    # one, and the lists already handed over are untouched by that.
    kept = []
    for round in range(3):
        kept.append(texts.execute('g.v().element_map().to_list()'))
        with pytest.raises(MarrowvineError):
            texts.execute('g.v().values("n").map(|x| x / 0).to_list()')
        kept.append(texts.execute('g.v().value_map("s").to_list()'))
    for at in range(0, len(kept), 2):
        assert kept[at] == [element_map_of(i) for i in range(6000)]
        assert kept[at + 1] == [{"s": [text_of(i)]} if text_of(i) is not None else {} for i in range(6000)]


@pytest.mark.parametrize("traversal", ['g.v().element_map()', 'g.v().value_map(true)', 'g.v().value_map("é", "B")',
                                       'g.v().has_label("n").limit(2).value_map()'])
def test_maps_of_stored_vertices_keep_the_key_order_of_the_general_run(traversal):
    # Keys in ascending byte order ("B" < "a" < "id" < "é"), the same with every shortcut off.
    graphs = []
    for on in (True, False):
        g = Graph()
        g._set_shortcuts(on)
        g.execute('g.add_v("n").property(T.id, "p").property("é", 1).property("a", 2).property("B", 3).iterate();'
                  'g.add_v("n").property(T.id, "q").property("zz", "t").property("B", 4.5).iterate();')
        graphs.append(g)
    on, off = (g.execute(f"{traversal}.to_list()") for g in graphs)
    assert on == off
    assert [list(m) for m in on] == [list(m) for m in off]
    for m in on:
        assert list(m) == sorted(m, key=lambda k: k.encode())


@pytest.mark.parametrize("enabled", [True, False])
def test_results_leave_the_collector_as_it_was(enabled):
    # The cyclic collector is held off while a result's objects are made, and given back as it
    # was, around the Python code a UUID runs too.
    g = Graph()
    script = ('let u = UUID.from_string("0188e0b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b"); '
              'let out = []; for i in 0..2000 { out.push(#{k: [i], u: [u]}); } out')
    was = gc.isenabled()
    try:
        (gc.enable if enabled else gc.disable)()
        got = g.execute(script)
        assert gc.isenabled() is enabled
        assert len(got) == 2000 and got[1999] == {"k": [1999], "u": [uuid.UUID("0188e0b2-3c4d-7e8f-9a0b-1c2d3e4f5a6b")]}
        with pytest.raises(MarrowvineError):
            g.execute("[[1], [2], ['c']]")
        assert gc.isenabled() is enabled
    finally:
        (gc.enable if was else gc.disable)()
    # The objects made are the collector's like any others: a cycle made of them later is freed.
    class Marker:
        pass
    got = g.execute("[[1], #{a: [2]}]")
    marker = Marker()
    got[1]["a"].append(marker)
    got[1]["a"].append(got)
    seen = weakref.ref(marker)
    del got, marker
    gc.collect()
    assert seen() is None


def typed(x):
    """The value with the type of every part beside it: True and 1 (or 1 and 1.0) compare equal otherwise."""
    if isinstance(x, dict):
        return ("dict", [(k, typed(v)) for k, v in x.items()])
    if isinstance(x, list):
        return ("list", [typed(v) for v in x])
    return (type(x).__name__, x)


@pytest.fixture(scope="module")
def varied():
    # Vertices of every plain kind, some of them keyed before and after "id" and "label" in byte
    # order, one without properties, one whose list goes the general way, one whose id is not ASCII.
    g = Graph()
    g.execute('for i in 0..700 { let v = g.add_v(if i % 3 == 0 { "a" } else { "b" }).property(T.id, "v" + i);'
              ' if i % 5 != 0 { v = v.property("n", i).property("B", i % 2 == 0).property("x", i * 0.25)'
              '.property("s", "t" + i).property("zz", if i % 7 == 0 { () } else { -i }) } v.iterate(); }'
              'g.add_v("c").property(T.id, "ü").property("s", "é").iterate();'
              'g.add_v("c").property(T.id, "l").property("s", [1, "x"]).iterate();')
    return g


ROW_FORMS = ['g.v()', 'g.v().element_map()', 'g.v().value_map()', 'g.v().value_map(true)',
             'g.v().has_label("b").limit(300).value_map("s", "B")', 'g.v().element_map("zz", "x")',
             'g.v().has_label("c")', 'g.v().has_label("nothing")', 'g.v().id()', 'g.v().label()',
             'g.v().values("s")', 'g.v().values("B")', 'g.v().values("zz", "x", "n")', 'g.v().values("s", "B").limit(9)',
             'g.v("v3", "v1", "v3").out().id()', 'g.inject(1, true, (), 2.5, "x")',
             'g.v().values("n", "s")', 'g.v().values("s", "zz").limit(40)', 'g.v().limit(6).values("B", "s")',
             # texts alone, all ASCII (empty and one-character ones too) or not, then texts beside maps and
             # numbers in either order
             'g.v().has_label("b").limit(60).values("s")', 'g.inject("", "a", "ab", "", "abcdefghijklmnopq")',
             'g.inject("ab", "é", "a", "")', 'g.v("v1", "v2").union(__.id(), __.identity())',
             'g.v("v1", "v2").union(__.identity(), __.id())', 'g.v("v1", "ü").union(__.id(), __.values("s"))',
             'g.v().has_label("b").limit(50).union(__.values("s"), __.values("n"))',
             # paths and projections of plain values, of lists of them, and of elements (the general way)
             'g.v().path().by("s")', 'g.v().as("p").values("s").path()', 'g.v().as("p").values("s").path().by(T.id).by()',
             'g.v().project("n", "s", "B").by("n").by("s").by("B")',
             'g.v().project("l", "id").by(__.values("s", "x").fold()).by(T.id)',
             'g.v().as("p").values("zz").as("q").select("p", "q").by(T.id).by()',
             'g.v().limit(30).as("p").values("x").as("q").select("p", "q")',
             'g.v("v1", "v2").union(__.path().by("n"), __.id(), __.project("n").by("n"), __.path())']


@pytest.mark.parametrize("traversal", ROW_FORMS)
def test_result_maps_handed_over_whole_match_the_maps_a_script_reads(varied, traversal):
    # The list handed to Python as it is, the same list after the script has read it (which makes
    # its script maps first), and the general materialisation: the same values, types, key order.
    direct = varied.execute(f"{traversal}.to_list()")
    read = varied.execute(f"let l = {traversal}.to_list(); let n = l.len(); l")
    folded = varied.execute(f"{traversal}.fold().next()")
    made = varied.execute(general(traversal))
    assert typed(direct) == typed(read) == typed(folded) == typed(made)
    for m in direct:
        if isinstance(m, dict):
            assert list(m) == sorted(m, key=lambda k: k.encode())
    for x in direct:
        if isinstance(x, str):
            # Texts are ordinary strs: the interpreter's own for one character, hashed by their characters.
            assert len(x) != 1 or x is chr(ord(x))
            assert {x: 1}.get("".join(list(x))) == 1 and x.isascii() == all(ord(c) < 128 for c in x)
    if direct and isinstance(direct[0], dict):
        # One str object per key, shared by the maps of one result.
        assert all(a is b for m in direct for a, b in zip(m, direct[0]) if a == b)


def test_result_maps_the_script_reads_in_every_way(varied):
    got = varied.execute(
        'let l = g.v().has_label("a").limit(4).to_list(); let k = l; k.push(1); '
        'let m = g.v("v1", "v2").element_map().to_list(); m[0].n = 5; '
        'let seen = []; for x in g.v("v1", "v2").value_map("n").to_list() { seen.push(x.n[0]) }; '
        '[l.len(), k.len(), l[1].id, k[4], m[0].n, m[1].n, seen, '
        '(g.v("v3").to_list() == g.v("v3").to_list()), (g.v("v3").to_list() == g.v("v4").to_list()), '
        '#{a: g.v("v6").element_map("s").to_list()}, [g.v("v1").value_map("B").to_list()]]')
    assert got == [4, 5, "v3", 1, 5, 2, [1, 2], True, False, {"a": [{"id": "v6", "label": "a", "s": "t6"}]},
                   [[{"B": [False]}]]]


@pytest.mark.parametrize("atomic", [False, True])
def test_result_maps_inside_other_results_and_after_an_error(varied, atomic):
    run = lambda script: varied.execute(script, atomic=atomic)
    v1 = {"B": False, "id": "v1", "label": "b", "n": 1, "s": "t1", "x": 0.25, "zz": -1}
    assert run('[g.v("v1").to_list(), #{k: g.v("v1").element_map().to_list()}]') == [[v1], {"k": [v1]}]
    with pytest.raises(MarrowvineError):
        run('let l = g.v("v1").to_list(); l.push(|x| x); l')
    assert run('g.v("v1").to_list()') == [v1]


LONG_A = "A" * 70  # past the longest key that gets a number; sorts before "a"
LONG_Z = "z" * 70


@pytest.fixture(scope="module")
def shapes():
    # Runs of vertices whose keys are the same but stored in another order, or differ at one place,
    # or are too long to be numbered (two such keys sort on either side of the others), a property
    # keyed "id" among them, and vertices without properties or without a label in between.
    g = Graph()
    g.execute(
        'for i in 0..40 { let v = g.add_v("p").property(T.id, "v" + i);'
        ' if i % 4 == 0 { v = v.property("b", i).property("a", "s" + i) }'
        ' else if i % 4 == 1 { v = v.property("a", "s" + i).property("b", i) }'
        ' else if i % 4 == 2 { v = v.property("a", "s" + i).property("c", i * 0.5) }'
        ' else { v = v.property("a", "s" + i).property(if i % 8 == 3 { la } else { lz }, i) }'
        ' v.iterate(); }'
        'g.add_v("p").property(T.id, "bare").iterate();'
        'g.add_v("p").property(T.id, "w1").property("a", "x").property("b", 1).iterate();'
        'g.add_v("p").property(T.id, "w2").property("a", "y").property("id", "own").iterate();'
        'g.add_v("p").property(T.id, "w3").property("a", "z").property("b", 2).iterate();',
        {"la": LONG_A, "lz": LONG_Z})
    return g


@pytest.mark.parametrize("traversal", [
    'g.v()', 'g.v().element_map()', 'g.v().value_map()', 'g.v().value_map(true)', 'g.v().value_map("a", "b")',
    f'g.v().value_map("{LONG_A}", "a", "{LONG_Z}")', 'g.v().has_label("p").limit(30).element_map()',
    'g.v("w1", "w3", "w1", "bare", "v3", "v7", "v3")', 'g.v("w1", "w3", "w1", "bare", "v3", "v7").element_map()'])
def test_maps_of_changing_key_orders_keep_their_own_keys(shapes, traversal):
    # Each map is ordered by its own keys, whatever the maps before it held; a map with two
    # entries of one key ("id") fails, or goes the general way, as it does with every shortcut off.
    def run(script):
        try:
            return typed(shapes.execute(script))
        except MarrowvineError as error:
            return ("error", str(error))
    got = run(f"{traversal}.to_list()")
    assert got == run(f"{traversal}.fold().next()") == run(general(traversal))
    shapes._set_shortcuts(False)
    try:
        assert got == run(f"{traversal}.to_list()")
    finally:
        shapes._set_shortcuts(True)
    if got[0] != "error":
        for kind, m in got[1]:
            keys = [k for k, _ in m]
            assert keys == sorted(keys, key=lambda k: k.encode())


def test_rows_after_a_long_key_are_ordered_by_their_own_keys(shapes):
    # Two unnumbered keys at one place, one sorting first and one last.
    got = shapes.execute('g.v("v3", "v7", "v3").value_map().to_list()')
    assert [list(m) for m in got] == [[LONG_A, "a"], ["a", LONG_Z], [LONG_A, "a"]]
    assert shapes.execute('g.v("v0", "v1").element_map().to_list()') == [
        {"a": "s0", "b": 0, "id": "v0", "label": "p"}, {"a": "s1", "b": 1, "id": "v1", "label": "p"}]


@pytest.mark.parametrize("shortcuts", [True, False])
def test_label_scans_see_the_members_the_run_started_with(shortcuts):
    # A scan whose later steps add or remove members of its label, chunk after chunk, visits the
    # members there were when it began, in the same order, limited or not.
    g = Graph()
    g._set_shortcuts(shortcuts)
    g.execute('for i in 0..2500 { g.add_v(if i % 2 == 0 { "a" } else { "b" }).property(T.id, "v" + i)'
              '.property("n", i).iterate(); }')
    firsts = [f"v{i}" for i in range(0, 5000, 2)]
    assert g.execute('g.v().has_label("a").limit(7).id().to_list()') == firsts[:7]
    assert g.execute('g.v().has_label("a").limit(1300).values("n").to_list()') == list(range(0, 2500, 2))
    assert g.execute('g.v().has_label("a").add_v("a").property("n", -1).count().next()') == 1250
    assert g.execute('g.v().has_label("a").count().next()') == 2500
    assert g.execute('g.v().has_label("a").limit(1250).id().to_list()') == firsts[:1250]
    assert g.execute('g.v().has_label("a").has("n", -1).limit(1100).drop().count().next()') == 0
    assert g.execute('g.v().has_label("a").count().next()') == 1400
    assert g.execute('g.v().has_label("a").has("n", P.lt(0)).values("n").fold().next()') == [-1] * 150
