"""Several Python threads running scripts on one graph at once: readers and
writers, plain and atomic runs and dry runs, with no deadlock and no lost write."""
import threading

from marrowvine import Graph, MarrowvineError

JOIN_SECONDS = 120


def run_threads(targets):
    errors = []

    def guard(fn):
        def body():
            try:
                fn()
            except BaseException as e:  # reported to the main thread
                errors.append(e)
        return body

    threads = [threading.Thread(target=guard(t)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(JOIN_SECONDS)
    assert not [t for t in threads if t.is_alive()], "a thread did not finish"
    assert not errors, errors


def test_readers_and_writers_share_one_graph():
    graph = Graph.tinkerpop_modern()
    edges = ["0", "1", "2", "3", "4", "5"]
    seen = []

    def writer(edge, atomic):
        def body():
            graph.execute("g.e(id).drop().iterate()", {"id": edge}, atomic=atomic)
        return body

    def reader():
        for _ in range(20):
            n = graph.execute("g.e().count().next()")
            assert 0 <= n <= 6
            seen.append(n)
            assert [v["id"] for v in graph.query('g.v("1").to_list()')] == ["1"]

    def dry_runner():
        for _ in range(5):
            run = graph.dry_run('g.v("6").drop().iterate()')
            assert run.changes["mutations"][-1]["op"] == "drop_vertex"

    targets = [writer(e, i % 2 == 0) for i, e in enumerate(edges)]
    targets += [reader for _ in range(4)] + [dry_runner for _ in range(2)]
    run_threads(targets)
    # Every write arrived, and the dry runs left nothing behind.
    assert graph.execute("g.e().count().next()") == 0
    assert graph.execute("g.v().count().next()") == 6
    assert len(seen) == 80


def test_one_graph_object_shared_by_threads_that_each_set_limits():
    graph = Graph.tinkerpop_modern()

    def worker(i):
        def body():
            for _ in range(10):
                graph.set_limits(max_operations=1_000_000 + i)
                assert graph.execute("let n = 0; for i in 0..100 { n += i; } n") == 4950
        return body

    run_threads([worker(i) for i in range(6)])


def test_a_failing_script_on_one_thread_leaves_the_others_running():
    graph = Graph.tinkerpop_modern()
    failures = []

    def failing():
        for _ in range(10):
            try:
                graph.execute('g.e("0").drop().iterate(); throw "no"', atomic=True)
            except MarrowvineError:
                failures.append(1)

    def reading():
        for _ in range(10):
            assert graph.execute("g.e().count().next()") == 6

    run_threads([failing, failing, reading, reading])
    assert len(failures) == 20
    assert graph.execute("g.e().count().next()") == 6


def test_each_calling_thread_keeps_working_after_another_ends():
    graph = Graph()

    def short():
        assert graph.execute("1 + 1") == 2

    for _ in range(5):
        run_threads([short, short])
    assert graph.execute("40 + 2") == 42
