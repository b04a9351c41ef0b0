"""Atomic loading loops long enough that their rows go to the graph on a second thread while the
script stages the next ones. Each must leave the graph, the answer and the error exactly as the
same loop with every shortcut off (rows one by one on the script's thread), and as the same loop
on a process allowed one processor only (no second thread)."""
import os
import subprocess
import sys

import pytest

from marrowvine import Graph, MarrowvineError

SEED = 'for id in ["1", "2", "3"] { g.add_v("p").property(T.id, id).iterate(); }'

# Vertex rows, edge rows by name (parallel edges and self-loops among them) and edge rows with
# their own ids; every 400th row the loop reads the graph, which must see every row before it.
LOAD = """
let seen = [];
let n = 0;
for line in csv.split("\\n") {
    let f = line.split(",");
    n += 1;
    if f[0] == "v" {
        g.add_v("p").property(T.id, f[1]).iterate();
    } else if f[0] == "i" {
        g.add_e(f[3]).from(f[1]).to(f[2]).property(T.id, f[4]).iterate();
    } else {
        g.add_e(f[2]).from(f[0]).to(f[1]).iterate();
    }
    if n % 400 == 0 {
        seen.push(g.e().count().next());
        seen.push(g.v().count().next());
    }
}
seen
"""


def rows(n, row):
    return "\n".join(row(k) for k in range(n))


def plain(k):
    """Vertices made in the call and used as endpoints later, edges between old and new ones."""
    if k % 5 == 0:
        return f"v,n{k}"
    if k % 7 == 0:
        return f"i,{1 + k % 3},n{k - k % 5},b,e{k}"
    return f"{1 + k % 3},{'n' + str(k - k % 5) if k % 2 else str(1 + (k * 7) % 3)},{'ab'[k % 2]}"


def runs(k):
    """Vertices first, then long runs of edge rows only: three hubs take a quarter of the ends, so
    their lists grow across many batches; self-loops, parallel edges and edges with ids among them."""
    if k < 300:
        return f"v,n{k}"
    hub = f"n{(k // 7) % 3}"
    other = f"n{(k * 37) % 300}"
    if k % 13 == 0:
        return f"{hub},{hub},a"
    if k % 9 == 0:
        return f"i,{other},{hub},b,r{k}"
    return f"{hub},{other},a" if k % 2 else f"{other},{'1' if k % 5 == 0 else hub},b"


def numbered(k):
    """Vertices with decimal ids, which edge rows find at the slots their numbers point to, then
    edge rows between them. Vertex "7" takes the place of "1150" in the numbering, which breaks
    off there: the slot a lookup of "1150" is pointed to holds "7"."""
    def name(i):
        return "7" if i == 150 else str(1000 + i)
    if k < 300:
        return f"v,{name(k)}"
    if k % 9 == 0:
        return f"i,{name((k * 37) % 300)},{name((k * 11) % 300)},b,r{k}"
    return f"{name((k * 37) % 300)},{name((k * 11) % 300) if k % 13 else '7'},a"


LOADS = {
    "clean": rows(6000, plain),
    "long edge runs": rows(6000, runs),
    "long edge runs, endpoint missing late": rows(6000, lambda k: "n1,nowhere,a" if k == 5123 else runs(k)),
    "long edge runs, edge id taken late": rows(6000, lambda k: "i,n1,n2,a,r2700" if k == 4444 else runs(k)),
    "long edge runs, endpoint missing in the last rows": rows(6000, lambda k: "n2,nowhere,b" if k == 5998 else runs(k)),
    "long edge runs, edge id taken in the first rows": rows(6000, lambda k: "i,n1,n2,a,r306" if k == 311 else runs(k)),
    "endpoint missing late": rows(6000, lambda k: "2,nowhere,a" if k == 4321 else plain(k)),
    "edge id taken late": rows(6000, lambda k: "i,1,2,a,e14" if k == 3999 else plain(k)),
    "vertex id taken late": rows(6000, lambda k: "v,n10" if k == 5002 else plain(k)),
    "endpoint missing in the first rows": rows(6000, lambda k: "2,nowhere,a" if k == 3 else plain(k)),
    "numbered ids": rows(6000, numbered),
    "numbered ids, endpoint past the last late": rows(6000, lambda k: "1000,1300,a" if k == 5050 else numbered(k)),
    "numbered ids, endpoint whose slot another holds late": rows(6000, lambda k: "1000,1150,a"
                                                                 if k == 4700 else numbered(k)),
}


def lists(graph):
    """Each vertex's edge lists, newest first, by edge id: the order every read sees."""
    return graph.execute('g.v().project("v", "o", "i").by(T.id).by(__.out_e().id().fold())'
                         '.by(__.in_e().id().fold()).to_list()')


def state(graph):
    return (lists(graph), graph.execute("g.e().project('i', 'l').by(T.id).by(T.label).to_list()"),
            graph.execute("g.v().id().to_list()"), graph.execute("g.e().group_count().by(T.label).next()"))


def load(csv, shortcuts=True, chunks=1):
    graph = Graph()
    graph.execute(SEED)
    graph._set_shortcuts(shortcuts)
    answers = []
    lines = csv.split("\n")
    size = len(lines) // chunks
    for c in range(chunks):
        part = "\n".join(lines[c * size:(c + 1) * size if c + 1 < chunks else len(lines)])
        try:
            answers.append(graph.execute(LOAD, {"csv": part}, atomic=True))
        except MarrowvineError as e:
            answers.append((type(e).__name__, str(e)))
    graph._set_shortcuts(True)
    return answers, state(graph)


@pytest.mark.parametrize("name", list(LOADS))
def test_long_atomic_loads_agree_with_the_rows_one_by_one(name):
    csv = LOADS[name]
    fast = load(csv)
    assert fast == load(csv, shortcuts=False)
    answers, (_, edges, vertices, _) = fast
    if name in ("clean", "long edge runs", "numbered ids"):
        # Every read inside the loop saw every row before it.
        made_e = [sum(1 for ln in csv.split("\n")[:k] if not ln.startswith("v,")) for k in range(400, 6001, 400)]
        made_v = [3 + sum(1 for ln in csv.split("\n")[:k] if ln.startswith("v,")) for k in range(400, 6001, 400)]
        assert answers == [[x for pair in zip(made_e, made_v) for x in pair]]
    else:
        # The failing row's error, and an atomic call keeps none of its rows.
        assert answers[0][0] == "MarrowvineError"
        assert edges == [] and vertices == ["1", "2", "3"]


def test_calls_after_a_refused_one_go_on_from_the_graph_it_left():
    # Three calls: the second is refused late and keeps nothing; the third's ids and lists follow the first's.
    csv = "\n".join([rows(3000, lambda k: plain(k)),
                     rows(3000, lambda k: "1,nowhere,a" if k == 2500 else plain(k + 3000)),
                     rows(3000, lambda k: plain(k + 3000))])
    fast = load(csv, chunks=3)
    assert fast == load(csv, shortcuts=False, chunks=3)
    assert [isinstance(a, tuple) for a in fast[0]] == [False, True, False]


def limited_then_loaded(shortcuts):
    graph = Graph()
    graph.execute(SEED)
    graph._set_shortcuts(shortcuts)
    graph.set_limits(max_operations=60_000)
    with pytest.raises(MarrowvineError, match="max_operations"):
        graph.execute(LOAD, {"csv": LOADS["clean"]}, atomic=True)
    graph.set_limits(unlimited=True)
    kept = graph.execute("g.e().count().next()"), graph.execute("g.v().id().to_list()")
    # The graph takes the same load afterwards.
    graph.execute(LOAD, {"csv": LOADS["clean"]}, atomic=True)
    graph._set_shortcuts(True)
    return kept, state(graph)


def test_an_operation_limit_inside_a_long_atomic_load_keeps_nothing():
    fast = limited_then_loaded(True)
    assert fast[0] == (0, ["1", "2", "3"])
    assert fast == limited_then_loaded(False)


ONE_PROCESSOR = """
import os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[1])))
os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
import test_script_load_threads as t
print(repr(t.load(t.LOADS[sys.argv[2]], chunks=2)))
"""

# On two processors the edge lists are entered by the script's thread while it waits for its rows.
TWO_PROCESSORS = ONE_PROCESSOR.replace("{min(os.sched_getaffinity(0))}", "set(sorted(os.sched_getaffinity(0))[:2])")


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs a processor mask of two or more")
@pytest.mark.parametrize("name", ["clean", "edge id taken late", "long edge runs"])
def test_one_processor_makes_the_same_graph(name):
    out = subprocess.run([sys.executable, "-c", ONE_PROCESSOR, __file__, name], capture_output=True, text=True,
                         timeout=300, env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == repr(load(LOADS[name], chunks=2))


@pytest.mark.skipif(not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 2,
                    reason="needs a processor mask of two or more")
@pytest.mark.parametrize("name", ["long edge runs", "long edge runs, endpoint missing in the last rows",
                                  "long edge runs, edge id taken in the first rows"])
def test_two_processors_make_the_same_graph(name):
    out = subprocess.run([sys.executable, "-c", TWO_PROCESSORS, __file__, name], capture_output=True, text=True,
                         timeout=300, env=dict(os.environ))
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == repr(load(LOADS[name], chunks=2))


def test_a_journal_replays_long_atomic_loads(tmp_path):
    graph = Graph()
    graph.execute(SEED)
    snap = str(tmp_path / "s.msnap")
    graph.save(snap)
    wal = str(tmp_path / "j.wal")
    graph.start_journal(wal)
    graph.execute(LOAD, {"csv": LOADS["clean"]}, atomic=True)
    with pytest.raises(MarrowvineError):
        graph.execute(LOAD, {"csv": LOADS["endpoint missing late"]}, atomic=True)
    back, report = Graph.recover(snap, [wal])
    assert report["commits_replayed"] == 1
    assert state(back) == state(graph)
