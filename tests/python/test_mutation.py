"""Building a graph with add_v, add_e and property() through Graph.execute,
and reading it back. The failures that leave the graph as it was are cases in
tests/cases/mutation.test."""
import pytest

from marrowvine import Graph


@pytest.fixture
def small():
    g = Graph()
    g.execute('g.add_v("person").property(T.id, "1").property("name", "ann").property("age", 31).iterate()')
    g.execute('g.add_v("person").property(T.id, "2").property(#{"name": "bob", "age": 27}).iterate()')
    g.execute('g.add_v("city").property(T.id, "c").property("name", "oslo").iterate()')
    g.execute('g.add_e("knows").from("1").to("2").property("since", 2020).iterate()')
    g.execute('g.v("1", "2").add_e("lives_in").to("c").iterate()')
    return g


def test_reads_back(small):
    assert small.execute("g.v().count().next()") == 3
    assert small.execute("g.e().count().next()") == 3
    assert small.execute('g.v().has_label("person").values("name").to_list()') == ["ann", "bob"]
    assert small.execute('g.v("1").out("knows").values("name").to_list()') == ["bob"]
    assert small.execute('g.v("c").in("lives_in").values("age").to_list()') == [27, 31]
    assert small.execute('g.e().has_label("knows").values("since").next()') == 2020


def test_created_elements_are_results(small):
    created = small.execute('g.add_v("city").property(T.id, "b").property("name", "bergen").values("name").to_list()')
    assert created == ["bergen"]
    assert small.execute('g.v("1").add_e("visited").to("b").count().next()') == 1
    assert small.execute('g.v("b").in("visited").values("name").next()') == "ann"


def test_parameters_feed_the_writes():
    g = Graph()
    g.execute('g.add_v(label).property(T.id, id).property("n", n).iterate()', {"label": "x", "id": "k", "n": 5})
    assert g.execute('g.v("k").has_label("x").values("n").next()') == 5


def test_a_loop_in_one_script_builds_a_chain():
    g = Graph()
    g.execute("""
        for i in 0..20 { g.add_v("n").property(T.id, i).property("i", i).iterate(); }
        for i in 0..19 { g.add_e("next").from(to_string(i)).to(to_string(i + 1)).iterate(); }
    """)
    assert g.execute("g.v().count().next()") == 20
    assert g.execute("g.e().count().next()") == 19
    assert g.execute('g.v("0").out().out().out().values("i").next()') == 3
