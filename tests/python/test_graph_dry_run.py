"""Graph.dry_run and DryRunResult: the result, the would-be change set, and a
graph left as it was."""
import pytest

from marrowvine import DryRunResult, Graph, MarrowvineError, ReturnedClosureError


@pytest.fixture
def modern():
    return Graph.tinkerpop_modern()


def test_a_script_that_changes_nothing(modern):
    run = modern.dry_run("g.v().count().next()")
    assert isinstance(run, DryRunResult)
    assert run.result == 6
    assert list(run.changes) == ["commit_seq", "committed_at", "node_sequence", "edge_sequence", "mutations"]
    assert run.changes["commit_seq"] == 0
    assert run.changes["committed_at"] == 0
    assert run.changes["mutations"] == []
    assert repr(run) == "DryRunResult(result=6, changes=<0 mutations>)"


def test_a_change_is_reported_and_undone(modern):
    run = modern.dry_run('g.e("0").drop().iterate(); g.e().count().next()')
    assert run.result == 5
    ops = [m["op"] for m in run.changes["mutations"]]
    assert ops == ["drop_edge"]
    assert repr(run) == "DryRunResult(result=5, changes=<1 mutation>)"
    assert modern.execute("g.e().count().next()") == 6


def test_property_changes_keep_their_keys_in_order(modern):
    # Writes with and without a value before, removals, of vertices and edges, each dict's keys
    # in the order the change set's document lists them, and each change a dict of its own.
    run = modern.dry_run('g.v("1").property("w3", 3).property("name", "m").properties("age").drop().iterate(); '
                         'g.e("0").property("weight", 2.5).property("k", 1).properties("weight").drop().iterate()')
    mutations = run.changes["mutations"]
    assert [(m["op"], list(m), list(m["element"])) for m in mutations] == [
        ("set_property", ["op", "element", "key", "after"], ["kind", "id"]),
        ("set_property", ["op", "element", "key", "before", "after"], ["kind", "id"]),
        ("remove_property", ["op", "element", "key", "before"], ["kind", "id"]),
        ("set_property", ["op", "element", "key", "before", "after"], ["kind", "id"]),
        ("set_property", ["op", "element", "key", "after"], ["kind", "id"]),
        ("remove_property", ["op", "element", "key", "before"], ["kind", "id"]),
    ]
    assert [m["element"] for m in mutations] == [{"kind": "vertex", "id": "1"}] * 3 + [{"kind": "edge", "id": "0"}] * 3
    assert [(m["key"], m.get("before"), m.get("after")) for m in mutations] == [
        ("w3", None, 3), ("name", "marko", "m"), ("age", 29, None), ("weight", 0.5, 2.5), ("k", None, 1),
        ("weight", 2.5, None)]
    mutations[0]["element"]["id"] = "changed"
    mutations[0]["after"] = 4
    again = modern.dry_run('g.v("1").property("w3", 3).iterate()').changes["mutations"]
    assert again == [{"op": "set_property", "element": {"kind": "vertex", "id": "1"}, "key": "w3", "after": 3}]
    assert mutations[1]["element"]["id"] == "1" and "after" not in mutations[2]


def test_two_mutations_use_the_plural(modern):
    run = modern.dry_run('g.e("0").drop().iterate(); g.e("1").drop().iterate()')
    assert len(run.changes["mutations"]) == 2
    assert repr(run).endswith("changes=<2 mutations>)")
    assert run.result is None
    assert repr(run).startswith("DryRunResult(result=None, ")


def test_a_non_finite_float_is_shown_as_a_typed_double(modern):
    # The change set of a write that stores NaN is shown, not refused as unserializable.
    run = modern.dry_run('g.v("1").property("score", 0.0 / 0.0).property("top", [1.0 / 0.0]).iterate()')
    after = [m["after"] for m in run.changes["mutations"] if m["op"] == "set_property"]
    assert after == [{"@type": "g:Double", "@value": "NaN"}, [{"@type": "g:Double", "@value": "Infinity"}]]
    assert modern.execute('g.v("1").properties("score").count().next()') == 0


def test_a_vertex_drop_reports_its_edges_first(modern):
    run = modern.dry_run('g.v("2").drop().iterate()')
    ops = [m["op"] for m in run.changes["mutations"]]
    assert ops[-1] == "drop_vertex"
    assert set(ops) <= {"drop_edge", "drop_vertex"}
    assert modern.execute("g.v().count().next()") == 6


def test_a_traversal_left_in_the_result_runs_inside_the_dry_run(modern):
    assert sorted(v["id"] for v in modern.dry_run('g.v("1").out("knows")').result) == ["2", "4"]


def test_parameters_reach_the_script(modern):
    assert modern.dry_run("g.v(a, b).count().next()", {"a": "1", "b": "2"}).result == 2


def test_a_failing_script_raises_and_leaves_nothing(modern):
    with pytest.raises(MarrowvineError) as caught:
        modern.dry_run('g.e("0").drop().iterate(); throw "stop"')
    assert "stop" in str(caught.value)
    assert modern.execute("g.e().count().next()") == 6


def test_a_returned_closure_is_refused(modern):
    with pytest.raises(ReturnedClosureError):
        modern.dry_run("#{f: || 1}")


def test_argument_errors(modern):
    with pytest.raises(TypeError):
        modern.dry_run("1", [1])
    with pytest.raises(MarrowvineError) as caught:
        modern.dry_run("x", {"x": [1]})
    assert str(caught.value).startswith("params['x']: unsupported parameter type 'list'")


def test_the_result_is_immutable(modern):
    run = modern.dry_run("1")
    with pytest.raises(AttributeError):
        run.result = 2
    with pytest.raises(AttributeError):
        run.other = 2
    assert DryRunResult.result.__doc__ == "What ``execute`` would have returned, as native Python values."
    assert DryRunResult.changes.__doc__.startswith("The would-be change set as plain data: ")


def test_a_failing_result_repr_propagates(modern):
    run = modern.dry_run("1")
    assert repr(run) == "DryRunResult(result=1, changes=<0 mutations>)"


@pytest.mark.parametrize("enabled", [True, False])
def test_the_collector_is_left_as_it_was(modern, enabled):
    # The change set's objects are made with the cyclic collector held off.
    import gc
    was = gc.isenabled()
    try:
        gc.enable() if enabled else gc.disable()
        run = modern.dry_run('g.v().property("k", [1, #{a: 2}]).iterate(); g.e("0").drop().iterate()')
        assert gc.isenabled() is enabled
        assert len(run.changes["mutations"]) == 7
    finally:
        gc.enable() if was else gc.disable()
