"""Long result lists reach Python a part at a time, converted while the script still runs: the
list must be the whole result in its order (texts, maps, whole vertices and numbers mixed, a part
the fast conversion cannot take among them), the same with the shortcuts off, whatever the script
then does with the list; a script that fails after making one gives no list and keeps none of the
objects made for it; threads and writers meanwhile neither block nor change an answer."""
import gc
import threading
import tracemalloc

import pytest

from marrowvine import Graph, MarrowvineError

N = 5000
LISTED = 3500  # this vertex also has a list value: its map is not one of plain scalars
MIXED_FROM = 3000  # "m" is a text before this vertex and a number from it on
WIDE = 4200  # a text that is not ASCII


def text(i):
    return "tü" if i == WIDE else f"t{i}"


def m_value(i):
    return f"m{i}" if i < MIXED_FROM else i


def k_value(i):
    return [i, i] if i == LISTED else i


def props(i):
    p = {"s": text(i), "n": i, "x": i * 0.5, "m": m_value(i), "k": k_value(i)}
    if i == LISTED:
        p["w"] = [1, 2]
    return p


@pytest.fixture(scope="module")
def graph():
    g = Graph()
    g.set_limits(unlimited=True)
    g.execute(f"""
        for i in 0..{N} {{
            let s = if i == {WIDE} {{ "tü" }} else {{ "t" + i }};
            let m = if i < {MIXED_FROM} {{ "m" + i }} else {{ i }};
            g.add_v("p").property(T.id, "v" + i).property("s", s).property("n", i)
                .property("x", i * 0.5).property("m", m).property("k", if i == {LISTED} {{ [i, i] }} else {{ i }})
                .iterate();
        }}
        g.v("v{LISTED}").property("w", [1, 2]).iterate();
    """)
    return g


def element_map(i):
    return {"id": f"v{i}", "label": "p", **props(i)}


EXPECTED = {
    'g.v().values("s")': [text(i) for i in range(N)],
    'g.v().id()': [f"v{i}" for i in range(N)],
    'g.v().values("m")': [m_value(i) for i in range(N)],
    'g.v().values("s", "n")': [v for i in range(N) for v in (text(i), i)],
    'g.v().value_map("s", "n")': [{"s": [text(i)], "n": [i]} for i in range(N)],
    'g.v().value_map()': [{k: [v] for k, v in props(i).items()} for i in range(N)],
    'g.v().element_map()': [element_map(i) for i in range(N)],
    'g.v()': [element_map(i) for i in range(N)],
    'g.v().values("n")': list(range(N)),
    'g.v().limit(2049).values("s")': [text(i) for i in range(2049)],
    # paths and records as rows, and a value that is no row after many of them
    'g.v().path().by("m")': [[m_value(i)] for i in range(N)],
    'g.v().path().by(T.id).by("s")': [[f"v{i}"] for i in range(N)],
    'g.v().path().by("k")': [[k_value(i)] for i in range(N)],
    'g.v().as("a").as("b").select("a", "b").by("s").by("n")': [{"a": text(i), "b": i} for i in range(N)],
    'g.v().project("s", "k").by("s").by("k")': [{"s": text(i), "k": k_value(i)} for i in range(N)],
    'g.v().as("a").values("n").as("b").select("a", "b").by("s").by()': [{"a": text(i), "b": i} for i in range(N)],
    'g.v().project("s", "w").by("s").by(__.values("w").fold())':
        [{"s": text(i), "w": [[1, 2]] if i == LISTED else []} for i in range(N)],
    'g.v().choose(__.has(T.id, "v4000"), __.values("x"), __.path().by("n"))':
        [2000.0 if i == 4000 else [i] for i in range(N)],
}


@pytest.mark.parametrize("traversal", list(EXPECTED))
@pytest.mark.parametrize("shortcuts", [True, False])
def test_a_long_list_is_the_whole_result_in_order(graph, traversal, shortcuts):
    graph._set_shortcuts(shortcuts)
    try:
        got = graph.execute(traversal + ".to_list()")
    finally:
        graph._set_shortcuts(True)
    assert got == EXPECTED[traversal]
    if isinstance(got[0], dict):
        # One str object per key across the whole list, parts converted meanwhile or not.
        keys = {k: k for k in got[0]}
        assert all(k is keys.setdefault(k, k) for m in got for k in m)


def test_a_list_the_script_reads_or_returns_twice_is_whole_each_time(graph):
    ids = [f"v{i}" for i in range(N)]
    texts = [text(i) for i in range(N)]
    assert graph.execute('let x = g.v().values("s").to_list(); [x.len(), x[0], x[4999], x[1024]]') == [
        N, "t0", "t4999", "t1024"]
    twice = graph.execute('let x = g.v().id().to_list(); [x, x]')
    assert twice == [ids, ids] and twice[0] is not twice[1]
    # Two long lists in one answer: the parts of the later one are the ones converted meanwhile.
    assert graph.execute('[g.v().id().to_list(), g.v().values("s").to_list()]') == [ids, texts]
    assert graph.execute('[g.v().values("s").to_list(), g.v().id().to_list()]') == [texts, ids]
    # A list made and dropped, then another returned.
    assert graph.execute('let x = g.v().element_map().to_list(); g.v().id().to_list()') == ids
    assert graph.execute('let x = g.v().values("s").to_list(); x.len()') == N
    assert graph.execute('g.v().values("s").to_list()', atomic=True) == texts


def growth(run, times=5):
    """Bytes the Python allocator holds after `run` ran `times` more times than once."""
    run()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(times):
            run()
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


FAILING = [
    ('let x = g.v().values("s").to_list(); throw "after the list";', "after the list"),
    ('let x = g.v().element_map().to_list(); throw "after the maps";', "after the maps"),
    ('let x = g.v().value_map().to_list(); g.with("traversal.max_traversers", 10).v().to_list()',
     "traversal.max_traversers"),
    ('g.with("traversal.max_traversers", 3000).v().values("s").to_list()', "traversal.max_traversers"),
    ('g.with("memory.limit", 100000).v().element_map().to_list()', "memory.limit"),
]


@pytest.mark.parametrize("script, message", FAILING)
@pytest.mark.parametrize("atomic", [False, True])
def test_a_script_failing_after_a_long_list_gives_no_list_and_keeps_nothing(graph, script, message, atomic):
    def run():
        with pytest.raises(MarrowvineError, match=message):
            graph.execute(script, atomic=atomic)

    # 5000 strs alone would be well over this a run.
    assert growth(run) < 64 * 1024
    assert graph.execute('g.v().values("s").to_list()') == [text(i) for i in range(N)]


def test_a_long_list_kept_nothing_behind_once_dropped(graph):
    assert growth(lambda: graph.execute('g.v().element_map().to_list()')) < 64 * 1024


def test_threads_and_a_writer_meanwhile_get_their_own_answers(graph):
    g = Graph()
    g.set_limits(unlimited=True)
    g.execute(f'for i in 0..{N} {{ g.add_v("p").property(T.id, "v" + i).property("s", "t" + i).iterate(); }}')
    texts = [f"t{i}" for i in range(N)]
    maps = [{"s": [f"t{i}"]} for i in range(N)]
    failures = []

    def reader(script, expected):
        try:
            for _ in range(20):
                got = g.execute(script)
                if got[:N] != expected:
                    failures.append(script)
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(repr(e))

    def writer():
        try:
            for i in range(50):
                g.execute(f'g.add_v("q").property("s", "w{i}").iterate()')
        except Exception as e:  # noqa: BLE001 - reported below
            failures.append(repr(e))

    threads = [threading.Thread(target=reader, args=('g.v().has_label("p").values("s").to_list()', texts)),
               threading.Thread(target=reader, args=('g.v().has_label("p").value_map().to_list()', maps)),
               threading.Thread(target=writer)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
    assert g.execute('g.v().has_label("q").count().next()') == 50


def test_a_read_that_gives_up_after_parts_answers_as_the_plain_run():
    # A property named "id" late in the scan: the maps' quick read gives up after it handed on
    # parts, and the plain run makes the whole list again.
    g = Graph()
    g.set_limits(unlimited=True)
    g.execute(f'for i in 0..{N} {{ g.add_v("p").property(T.id, "v" + i).property("s", "t" + i).iterate(); }}'
              'g.v("v4500").property("id", "own").iterate();')
    for script in ('g.v().element_map().to_list()', 'g.v().to_list()'):
        got = g.execute(script)
        g._set_shortcuts(False)
        try:
            assert got == g.execute(script)
        finally:
            g._set_shortcuts(True)
        assert len(got) == N and got[0] == {"id": "v0", "label": "p", "s": "t0"}
