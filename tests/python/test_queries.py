"""Queries on the modern sample graph through Graph.execute beyond a script and its
result: native result types, a range error's help, and answers under concurrent
requests. The plain script -> result cases are in tests/cases/queries.test."""
import pytest

from marrowvine import Graph, MarrowvineError


@pytest.fixture(scope="module")
def modern():
    return Graph.tinkerpop_modern()


PEOPLE = 'g.v().has_label("person").values("name")'


def test_results_come_back_as_native_values(modern):
    names = modern.execute(PEOPLE + ".to_list()")
    assert all(type(n) is str for n in names)
    assert type(modern.execute("g.e().count().next()")) is int
    assert type(modern.execute('g.e().values("weight").to_list()')[0]) is float


def test_a_bad_range_carries_its_help(modern):
    with pytest.raises(MarrowvineError) as raised:
        modern.execute(PEOPLE + ".range(3, 1).to_list()")
    assert "g.v().range(0, 10)" in raised.value.help


def _answers_in_order(graph, tag, rounds, pause_every=0):
    """Each request gets its own answer back, also when the caller or the worker
    slept between requests (the hand-over then wakes a sleeping thread)."""
    import time

    for i in range(rounds):
        if pause_every and i % pause_every == 0:
            time.sleep(0.002)
        got = graph.execute("[tag, n, g.v(id).values(\"name\").to_list()]", {"tag": tag, "n": i, "id": "1"})
        assert got == [tag, i, ["marko"]]


def test_each_request_gets_its_own_answer_back(modern):
    _answers_in_order(modern, "main", 500)
    _answers_in_order(modern, "main", 40, pause_every=1)


def test_requests_from_several_threads_get_their_own_answers(modern):
    import threading

    failures = []

    def caller(tag):
        try:
            _answers_in_order(modern, tag, 200, pause_every=50)
        except AssertionError as e:  # reported below, on the test's thread
            failures.append((tag, e))

    threads = [threading.Thread(target=caller, args=(f"t{k}",)) for k in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_a_script_fault_does_not_stop_the_next_request(modern):
    with pytest.raises(MarrowvineError):
        modern.execute("g.v().no_such_step().to_list()")
    assert modern.execute("1 + 1") == 2


@pytest.mark.parametrize("pairs", [45, 200])
def test_a_long_chain_keeps_merging_until_its_count_overflows(modern, pairs):
    # Merged, the bulks pass 2^64 after some 31 pairs and the run stops there; a merge that
    # gave up on the overflow would leave millions of traversers to fan out instead.
    with pytest.raises(MarrowvineError) as raised:
        modern.execute('let t = g.v("1"); for i in 0..%d { t = t.out().in(); } t.count().next()' % pairs)
    assert str(raised.value).endswith(
        "Caused by: The number of traversers at step 'lazy_barrier' is too large to count (more than 2^63 - 1)")


@pytest.mark.parametrize("tail,answer", [
    ("t.count().next()", 0),
    ('t.values("name").to_list()', []),
    ("t.dedup().count().next()", 0),
    ('t.has("age", P.gt(3)).count().next()', 0),
])
def test_a_chain_of_many_walks_runs_to_its_end(modern, tail, answer):
    # 300,000 walks: a plan or a run that rescanned the rest of the chain at each of them would
    # take minutes; each tail is one a shortcut may take.
    script = 'let t = g.v("1"); for i in 0..300000 { t = t.out(); } ' + tail
    assert modern.execute(script) == answer
