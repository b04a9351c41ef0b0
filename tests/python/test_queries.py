"""The first queries on the modern sample graph, through Graph.execute, with
their exact results: values(), count(), cap() and the slicing steps, and the
queries of examples/quickstart.py."""
import pytest

from marrowvine import Graph, MarrowvineError


@pytest.fixture(scope="module")
def modern():
    return Graph.tinkerpop_modern()


PEOPLE = 'g.v().has_label("person").values("name")'

CASES = [
    # The queries of the quickstart.
    (PEOPLE + ".to_list()", ["marko", "vadas", "josh", "peter"]),
    (PEOPLE + ".limit(1).to_list()", ["marko"]),
    ("g.e().count().next()", 6),
    ('g.v("1").out().values("name").to_list()', ["josh", "lop", "vadas"]),
    ('g.v().has("age", P.gt(30)).values("name").to_list()', ["josh", "peter"]),
    (PEOPLE + ".range(1, 3).to_list()", ["vadas", "josh"]),
    # values()
    ('g.v("1").values().to_list()', ["marko", 29]),
    ('g.v("3").values("lang").to_list()', ["java"]),
    ('g.v("1").values("lang").to_list()', []),
    ('g.e().values("weight").to_list()', [0.5, 0.4, 1.0, 0.4, 1.0, 0.2]),
    ('g.v("1").out_e("knows").values().to_list()', [1.0, 0.5]),
    ('g.v().values("name").values().to_list()', ["marko", "vadas", "lop", "josh", "ripple", "peter"]),
    ('g.v().values("age").to_list()', [29, 27, 32, 35]),
    # count()
    ("g.v().count().next()", 6),
    ('g.v().has_label("person").count().next()', 4),
    ('g.v("1").out().count().next()', 3),
    ('g.v().values("age").count().next()', 4),
    ('g.v("2").out().count().next()', 0),
    ("g.v().count().count().next()", 1),
    # the slicing steps
    (PEOPLE + ".limit(0).to_list()", []),
    (PEOPLE + ".limit(10).to_list()", ["marko", "vadas", "josh", "peter"]),
    (PEOPLE + ".limit(-1).to_list()", ["marko", "vadas", "josh", "peter"]),
    (PEOPLE + ".skip(3).to_list()", ["peter"]),
    (PEOPLE + ".skip(4).to_list()", []),
    (PEOPLE + ".tail().to_list()", ["peter"]),
    (PEOPLE + ".tail(2).to_list()", ["josh", "peter"]),
    (PEOPLE + ".tail(9).to_list()", ["marko", "vadas", "josh", "peter"]),
    (PEOPLE + ".range(2, -1).to_list()", ["josh", "peter"]),
    (PEOPLE + ".range(2, 2).to_list()", []),
    (PEOPLE + ".range(Scope.global, 0, 2).to_list()", ["marko", "vadas"]),
    (PEOPLE + ".limit(Scope.global, -1).count().next()", 4),
    (PEOPLE + ".limit(2).count().next()", 2),
    # cap()
    ('g.with_side_effect("x", 7).v().cap("x").next()', 7),
    ('g.with_side_effect("x", 7).with_side_effect("y", "z").v().cap(["y", "x"]).next()', {"y": "z", "x": 7}),
    ('g.with_side_effect("x", 7).v().cap("x").count().next()', 1),
]


@pytest.mark.parametrize("script, expected", CASES)
def test_query_results(modern, script, expected):
    assert modern.execute(script) == expected


def test_results_come_back_as_native_values(modern):
    names = modern.execute(PEOPLE + ".to_list()")
    assert all(type(n) is str for n in names)
    assert type(modern.execute("g.e().count().next()")) is int
    assert type(modern.execute('g.e().values("weight").to_list()')[0]) is float


ERRORS = [
    (PEOPLE + ".range(3, 1).to_list()", "Invalid range [3, 1): high must be at least low"),
    (PEOPLE + ".range(-1, 3).to_list()", "Invalid range [-1, 3): low must be zero or a positive integer"),
    (PEOPLE + ".range(0, -2).to_list()",
     "Invalid range [0, -2): high must be -1 (unbounded) or zero or a positive integer"),
    (PEOPLE + ".skip(Scope.global, -2).to_list()",
     "Invalid range [-2, -1): low must be zero or a positive integer"),
    ('g.v().cap("missing").next()', "Property 'missing' not found on element type 'side_effect'"),
    ('g.inject(1).values().to_list()', "Cast exception: expected type [vertex or edge or object], got type 'computed'"),
    ('g.v("1").values("name").values("x").to_list()', "Cast exception: expected type [object], got type 'string'"),
]


@pytest.mark.parametrize("script, message", ERRORS)
def test_query_errors(modern, script, message):
    with pytest.raises(MarrowvineError) as raised:
        modern.execute(script)
    assert message in str(raised.value)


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
