"""A script text run again: what a run does depends on that run's parameters, graph, limits and
policy, never on an earlier run of the same text on the same thread."""
import threading

import pytest

from marrowvine import AccessPolicy, Graph, MarrowvineError, PermissionDeniedError

ADD = 'g.add_v("p").property("n", n).iterate(); g.v().values("n").to_list()'


def test_same_text_reads_each_runs_parameters_and_graph():
    first, second = Graph(), Graph()
    assert first.execute(ADD, {"n": 1}) == [1]
    assert first.execute(ADD, {"n": 2}) == [1, 2]
    assert second.execute(ADD, {"n": 3}) == [3]
    assert first.execute("n * 10", {"n": 4}) == 40
    assert first.execute("n * 10", {"n": 5}) == 50


def test_same_text_fails_again_and_checks_the_policy_again():
    graph = Graph()
    for _ in range(3):
        with pytest.raises(MarrowvineError, match="Syntax error"):
            graph.execute("g.v(")
    assert graph.execute(ADD, {"n": 1}) == [1]
    with pytest.raises(PermissionDeniedError):
        graph.execute(ADD, {"n": 2}, policy=AccessPolicy.read_only())
    assert graph.execute(ADD, {"n": 3}) == [1, 3]


def test_same_text_meets_the_limits_in_force():
    graph = Graph()
    script = "let xs = []; for i in 0..5 { xs.push(i); } xs.len()"
    assert graph.execute(script) == 5
    graph.set_limits(max_array_size=2)
    with pytest.raises(MarrowvineError, match="max_array_size"):
        graph.execute(script)
    graph.set_limits()
    assert graph.execute(script) == 5


def test_threads_running_the_same_text_each_get_their_own_answers():
    graph = Graph()
    answers = {}

    def run(k):
        answers[k] = [graph.execute("n + 1", {"n": k * 100 + i}) for i in range(200)]

    threads = [threading.Thread(target=run, args=(k,)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert answers == {k: [k * 100 + i + 1 for i in range(200)] for k in range(4)}


# A thread keeps its script engine and the empty graphs of `__` and `_g` from one run to the next:
# each run must still find them as new, whatever the run before did or how it ended.
SCRATCH = '{s}.add_v("x").iterate(); [{s}.v().count().next(), {s}.add_v("y").id().next()]'


@pytest.mark.parametrize("source", ["_g", "__"])
def test_each_run_starts_with_empty_scratch_graphs(source):
    graph = Graph()
    for _ in range(3):
        assert graph.execute(SCRATCH.format(s=source)) == [1, "2"]
    with pytest.raises(MarrowvineError, match="stop"):
        graph.execute(f'{source}.add_v("x").iterate(); throw "stop"')
    assert graph.execute(f"{source}.v().count().next()") == 0
    # A result that is a traversal of the scratch graph, and an atomic run on another graph.
    assert graph.execute(f'{source}.add_v("x").iterate(); {source}.v().label()') == ["x"]
    assert Graph().execute(SCRATCH.format(s=source), atomic=True) == [1, "2"]
    # The two are two graphs.
    assert graph.execute(f'{source}.add_v("x").iterate(); [_g.v().count().next(), __.v().count().next()]') == (
        [1, 0] if source == "_g" else [0, 1])


def test_functions_closures_and_limits_of_one_run_stay_with_it():
    graph = Graph()
    assert graph.execute("fn f(x) { x + 1 } f(1)") == 2
    with pytest.raises(MarrowvineError, match="Function not found: f"):
        graph.execute("f(1)")
    with pytest.raises(MarrowvineError, match="'Fn'"):
        graph.execute("let f = |x| x; f")
    # A closure held in a list it captures: a cycle the run's end frees.
    assert graph.execute("let a = [1]; let f = || a.len(); a.push(f); a.len()") == 2
    assert graph.execute("1") == 1
    # Limits and memory budgets of one graph, on the same calling thread as runs on another.
    counted, small, plain = Graph(), Graph(memory_limit=4 << 20), Graph()
    counted.set_limits(max_operations=50)
    loop = "let n = 0; for i in 0..100 { n += i; } n"
    grow = 'let s = "x"; for i in 0..24 { s = s + s; } s.len()'
    for _ in range(2):
        with pytest.raises(MarrowvineError, match="script.max_operations"):
            counted.execute(loop)
        assert plain.execute(loop) == 4950
        with pytest.raises(MarrowvineError, match="memory.limit"):
            small.execute(grow)
        assert plain.execute(grow) == 1 << 24


def test_two_threads_alternating_on_one_graph_see_only_their_own_runs():
    graph = Graph()
    turn = [threading.Semaphore(1), threading.Semaphore(0)]
    failures = []

    def run(k):
        label = f"t{k}"
        for i in range(60):
            turn[k].acquire()
            try:
                if i % 3 == 0:
                    with pytest.raises(MarrowvineError, match="stop"):
                        graph.execute('_g.add_v(l).iterate(); __.add_v(l).iterate(); throw "stop"', {"l": label})
                got = graph.execute('_g.add_v(l).iterate(); __.add_v(l).iterate(); __.add_v(l).iterate();'
                                    '[_g.v().label().to_list(), __.v().count().next(), n]', {"l": label, "n": i})
                assert got == [[label], 2, i]
            except BaseException as e:  # reported below, after the other thread is let go
                failures.append(e)
            finally:
                turn[1 - k].release()

    threads = [threading.Thread(target=run, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_globals_a_run_rebinds_and_its_parameters_are_gone_in_the_next():
    graph = Graph()
    graph.execute('g.add_v("a").iterate()')
    for _ in range(2):
        assert graph.execute('P = 5; T = "x"; g = 1; __ = 2; _g = 3; keys = 4; mixed = 6; n', {"n": 7}) == 7
        assert graph.execute('[g.v().count().next(), P.gt(3).to_string(), T.id.to_string(), __.inject(1).to_list(),'
                             ' _g.v().count().next(), type_of(keys), type_of(mixed)]') == [1, "P.gt(3)", "T.id", [1], 0,
                                                                                          "Column", "Pop"]
        with pytest.raises(MarrowvineError, match="Variable not found: n"):
            graph.execute("n")
        assert graph.execute("params") == {}
    # A run of many parameters, then one of none.
    many = {f"p{i}": i for i in range(300)}
    assert graph.execute("[params.len(), p299]", many) == [300, 299]
    assert graph.execute("params.len()") == 0


def test_a_call_site_run_by_many_calls_answers_as_its_first_run():
    # One text run call after call keeps its call site's plan and run between the calls: each
    # answer and error is still that of a first run against the graph, policy and id of its call.
    site = 'g.v(id).out().values("name").order().to_list()'
    capped = 'g.with("traversal.max_traversers", 2).v(id).out().values("name").to_list()'
    graph = Graph.tinkerpop_modern()
    for _ in range(3):
        assert graph.execute(site, {"id": "1"}) == ["josh", "lop", "vadas"]
        assert graph.execute(site, {"id": "4"}) == ["lop", "ripple"]
        with pytest.raises(MarrowvineError, match="traversal.max_traversers"):
            graph.execute(capped, {"id": "1"})
        assert graph.execute(capped, {"id": "6"}) == ["lop"]
    graph.execute('g.add_e("knows").from("1").to("6").iterate()')
    assert graph.execute(site, {"id": "1"}) == ["josh", "lop", "peter", "vadas"]
    graph.execute('g.v("6").property("name", "pat").iterate()')
    assert graph.execute(site, {"id": "1"}) == ["josh", "lop", "pat", "vadas"]
    with pytest.raises(PermissionDeniedError):
        graph.execute(site, {"id": "1"}, policy=AccessPolicy.deny_all())
    assert graph.execute(site, {"id": "4"}, policy=AccessPolicy.read_only()) == ["lop", "ripple"]
    with pytest.raises(PermissionDeniedError):
        graph.execute(site, {"id": "4"}, policy=AccessPolicy.deny_all())
    assert graph.execute(site, {"id": "4"}) == ["lop", "ripple"]
    graph.execute('g.v("4").drop().iterate()')
    assert graph.execute(site, {"id": "1"}) == ["lop", "pat", "vadas"]
    assert graph.execute(site, {"id": "4"}) == []
    # The graph gone, another in its place: the site reads the new one.
    del graph
    other = Graph.tinkerpop_modern()
    assert other.execute(site, {"id": "1"}) == ["josh", "lop", "vadas"]
