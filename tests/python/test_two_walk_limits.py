"""Two walks from every vertex stopped by a limit() answer only where the step-by-step run,
which builds each whole batch, stays within the traverser limit: a run that stops early must
fail exactly where that run fails, for every pair of walk directions. On a graph whose degrees
are lopsided (a hub, its leaves and a sink), each pair's second batch differs in length, and a
limit one below it must fail while the length itself passes."""
import itertools

import pytest

from marrowvine import Graph

WALKS = ["out", "in_", "both"]


def hub_graph(shortcuts):
    g = Graph()
    g._set_shortcuts(shortcuts)
    g.execute('g.add_v("h").property(T.id, "h").iterate(); g.add_v("s").property(T.id, "s").iterate(); '
              'for i in 0..60 { let l = "l" + i; g.add_v("l").property(T.id, l).iterate(); '
              'g.add_e("e").from("h").to(l).iterate(); g.add_e("e").from(l).to("s").iterate(); } '
              'g.add_e("e").from("s").to("h").iterate()')
    return g


@pytest.fixture(scope="module")
def graphs():
    return hub_graph(True), hub_graph(False)


def outcome(graph, text):
    try:
        return ("value", graph.execute(text))
    except Exception as e:
        return ("error", type(e).__name__, str(e))


@pytest.mark.parametrize("first,second", list(itertools.product(WALKS, repeat=2)))
def test_a_limit_after_two_walks_fails_where_the_whole_batch_does_not_fit(graphs, first, second):
    on, off = graphs
    walks = f"v().{first}().{second}()"
    length = off.execute(f"g.{walks}.count().next()")
    assert length > 121  # past the edges and vertices: the second batch decides
    for limit in (length - 1, length):
        for tail in ("limit(1).to_list()", 'limit(2).values("nope").to_list()'):
            text = f'g.with("bulk.merge", false).with("traversal.max_traversers", {limit}).{walks}.{tail}'
            got, expected = outcome(on, text), outcome(off, text)
            assert got == expected, text
            assert (expected[0] == "error") == (limit < length), text
