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
