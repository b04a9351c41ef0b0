"""A write chain in a script loop whose arguments include operators (`i * 2`, `"n" + i`) is read
in one pass where each operator is evaluated in its turn: the operation count of every row stays
the calls' one by one, so an operation limit stops the loop at the same operation, with the same
rows made, as on a graph whose shortcuts are off."""
import pytest

from marrowvine import Graph

SETUP = 'for k in 0..40 { g.add_v("s").property(T.id, "s" + k).iterate(); }'
TEXTS = [
    'for i in 0..40 { g.add_v("n").property("w", i * 2).property("s", "n" + i).iterate(); }',
    'for i in 0..40 { g.add_v("n").property("w", i % 3).property("k", 5).property("b", i < 7 || i > 30).iterate(); }',
    'let xs = g.v().has_label("s").id().to_list(); '
    'for (id, i) in xs { g.v(id).property("r", i * 3).property("t", "t" + i).iterate(); }',
    'let xs = g.v().has_label("s").id().to_list(); '
    'for (id, i) in xs { g.v(id).as("o").add_v("n").property("w", i).add_e("t").from("o").property("k", i * 2).iterate(); }',
    # The operands' types change part way: the row is read one call at a time from there.
    'for i in 0..40 { let v = if i < 20 { i } else { 0.5 }; g.add_v("n").property("w", v * 2).iterate(); }',
]


def state(graph):
    return (sorted(map(repr, graph.execute("g.v().value_map(true).to_list()"))),
            sorted(map(repr, graph.execute("g.e().value_map(true).to_list()"))))


def outcome(graph, text, atomic):
    try:
        return ("value", graph.execute(text, atomic=atomic))
    except Exception as e:  # the error's kind and text are part of the answer
        return ("error", type(e).__name__, str(e))


@pytest.mark.parametrize("atomic", [False, True])
@pytest.mark.parametrize("text", TEXTS)
def test_an_operation_limit_stops_a_loop_of_operator_arguments_where_the_calls_in_turn_stop(text, atomic):
    # Every limit over a few rows, so that one falls on each operation of a row's arguments.
    on, off = Graph(), Graph()
    off._set_shortcuts(False)
    for graph in (on, off):
        graph.execute(SETUP)
    for limit in range(150, 260):
        for graph in (on, off):
            graph.set_limits(max_operations=limit)
        got = outcome(on, text, atomic)
        assert got == outcome(off, text, atomic), limit
        for graph in (on, off):
            graph.set_limits()
        assert state(on) == state(off), limit
        for graph in (on, off):
            graph.execute('g.v().has_label("n").drop().iterate(); g.v().properties("r", "t").drop().iterate()')
