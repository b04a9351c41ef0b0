"""to_list() and next() read stored scalars straight into their results: the values, their
order and the errors must be those of the general materialisation, which fold() still uses,
for plain and compressed values, vertex and edge properties, ids, labels and removed owners."""
import pytest

from marrowvine import Graph, MarrowvineError

SENTENCE = "the quick brown fox jumps over the lazy dog while the cat sleeps in the sun. " * 6


@pytest.fixture(scope="module")
def graph():
    g = Graph()
    g.execute(
        'g.add_v("person").property(T.id, "a").property("k", 1).property("bio", bio + "1").iterate();'
        'g.add_v("person").property(T.id, "b").property("k", "x").property("bio", 7).iterate();'
        'g.add_v("person").property(T.id, "c").property("k", 2.5).property("bio", bio + "3").iterate();'
        'g.add_v("person").property(T.id, "d").property("k", true).property("bio", [1, 2]).iterate();'
        'g.add_v("thing").property(T.id, "e").iterate();'
        'g.add_e("e").from("a").to("b").property("k", 9).iterate();'
        'g.add_e("e").from("b").to("c").property("k", "y").iterate();',
        {"bio": SENTENCE})
    g.define_compression("bio", "person", "bio")
    assert g.compressions()[0]["compressed_values"] == 2
    return g


CASES = [
    ('g.v().values("k")', [1, "x", 2.5, True]),
    ('g.v().values("bio")', [SENTENCE + "1", 7, SENTENCE + "3", [1, 2]]),
    ('g.v().values("k", "bio")', [1, SENTENCE + "1", "x", 7, 2.5, SENTENCE + "3", True, [1, 2]]),
    ('g.e().values("k")', [9, "y"]),
    ('g.v().properties("k").value()', [1, "x", 2.5, True]),
    ('g.v().properties("bio")', [SENTENCE + "1", 7, SENTENCE + "3", [1, 2]]),
    ('g.v().id()', ["a", "b", "c", "d", "e"]),
    ('g.v().label()', ["person"] * 4 + ["thing"]),
    ('g.inject(1, "s", 2.5, false)', [1, "s", 2.5, False]),
    ('g.v("a").value_map("k")', [{"k": [1]}]),
    ('g.v().limit(3).values("bio")', [SENTENCE + "1", 7, SENTENCE + "3"]),
    ('g.v().has_label("person").values("k").limit(2)', [1, "x"]),
    ('g.v("d", "a", "e", "d").values("bio")', [[1, 2], SENTENCE + "1", [1, 2]]),
]


@pytest.mark.parametrize("traversal, expected", CASES)
def test_lists_match_the_general_materialisation(graph, traversal, expected):
    assert graph.execute(f"{traversal}.to_list()") == expected
    assert graph.execute(f"{traversal}.fold().next()") == expected
    assert graph.execute(f"{traversal}.next()") == expected[0]


def test_next_of_no_results_is_none(graph):
    assert graph.execute('g.v("e").values("k").next()') is None
    assert graph.execute('g.v("e").values("k").to_list()') == []


def test_errors_are_unchanged(graph):
    with pytest.raises(MarrowvineError) as listed:
        graph.execute('g.v("a").values("k").side_effect(__.v("a").drop()).to_list()')
    with pytest.raises(MarrowvineError) as folded:
        graph.execute('g.v("a").values("k").side_effect(__.v("a").drop()).fold().next()')
    assert "The vertex" in str(listed.value)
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
    assert g.execute('[1, true, (), 2.5, "x", [3, ()], 4]') == [1, True, None, 2.5, "x", [3, None], 4]

