"""Edges loaded through scripts in chunks, read between the chunks: reads lay the edge lists out
afresh from time to time, which must never change what a walk sees nor its order (newest
edge first), through drops and further loads."""
import random

from marrowvine import Graph

LOAD = """
for line in csv.split("\\n") {
    let f = line.split(",");
    g.add_e(f[2]).from(f[0]).to(f[1]).iterate();
}
"""
N = 60


def test_walks_keep_their_order_across_reads_between_loads():
    rng = random.Random(5)
    graph = Graph()
    graph.execute('for i in 0..n { g.add_v("v").property(T.id, to_string(i)).iterate(); }', {"n": N})
    outs = {str(i): [] for i in range(N)}
    ins = {str(i): [] for i in range(N)}
    made = 0
    for chunk in range(8):
        rows = []
        for _ in range(1500 + 700 * chunk):
            s, t = str(rng.randrange(N)), str(rng.randrange(N))
            label = "e" if rng.random() < 0.5 else "f"
            rows.append(f"{s},{t},{label}")
            outs[s].insert(0, (t, label))
            ins[t].insert(0, (s, label))
            made += 1
        graph.execute(LOAD, {"csv": "\n".join(rows)}, atomic=True)
        if chunk == 4:
            # Drops close the gaps of compacted lists in place.
            graph.execute('g.v("0").out_e("e").drop().iterate()')
            made -= sum(1 for _, l in outs["0"] if l == "e")
            for t, l in outs["0"]:
                if l == "e":
                    ins[t].remove(("0", "e"))
            outs["0"] = [(t, l) for t, l in outs["0"] if l != "e"]
        assert graph.execute("g.e().count().next()") == made
        for v in ("0", "1", str(N - 1)):
            got = graph.execute('g.v(x).out_e().project("o", "l").by(__.in_v().id()).by(T.label).to_list()', {"x": v})
            assert [(m["o"], m["l"]) for m in got] == outs[v], (chunk, v)
            got = graph.execute('g.v(x).in_e("f").out_v().id().to_list()', {"x": v})
            assert got == [s for s, l in ins[v] if l == "f"], (chunk, v)
        e_count = sum(1 for v in outs.values() for _, l in v if l == "e")
        assert graph.execute('g.v().out("e").count().next()') == e_count
