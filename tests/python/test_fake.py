"""The seeded fake-data generator through the Python binding: a seed repeats its
values on every worker thread, and the same seeded script builds the same graph."""
import threading

from marrowvine import Graph

JOIN_SECONDS = 120

DRAWS = """
let f = Fake(seed);
let out = [];
for i in 0..200 {
    out.push([f.int(-50, 50), f.float(), f.full_name(), f.email(), f.uuid(), f.fork("k" + i).city(),
              f.lorem(0, 120), f.sample(["a", "b", "c", "d"], 2)]);
}
out
"""

SOCIAL = """
let f = Fake(seed);
for i in 0..200 {
    g.add_v("person").property(T.id, "p" + i).property("name", f.full_name()).property("job", f.job_title()).iterate();
}
for i in 0..600 {
    let a = f.int(0, 199);
    let b = f.int(0, 199);
    if a != b { g.add_e("knows").from("p" + a).to("p" + b).property("since", f.int(1990, 2024)).iterate(); }
}
"""

DUMP = """
g.v().project("id", "name", "job", "out").by(T.id).by("name").by("job")
    .by(__.out_e("knows").project("to", "since").by(__.in_v().id()).by("since").fold()).to_list()
"""


def test_a_seed_repeats_on_every_worker_thread():
    expected = Graph().execute(DRAWS, {"seed": 314})
    assert Graph().execute(DRAWS, {"seed": 315}) != expected
    seen = [None] * 6

    def run(k):
        seen[k] = Graph().execute(DRAWS, {"seed": 314})

    threads = [threading.Thread(target=run, args=(k,)) for k in range(len(seen))]
    for t in threads:
        t.start()
    for t in threads:
        t.join(JOIN_SECONDS)
    assert all(s == expected for s in seen)


def test_the_same_seed_builds_the_same_graph():
    graphs = [Graph(), Graph(), Graph()]
    for graph, seed in zip(graphs, [8, 8, 9]):
        graph.execute(SOCIAL, {"seed": seed})
    same, other = graphs[0].execute(DUMP), graphs[2].execute(DUMP)
    assert len(same) == 200
    assert graphs[1].execute(DUMP) == same
    assert other != same
