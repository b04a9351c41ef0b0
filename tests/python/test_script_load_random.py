"""Random loading loops, each run with shortcuts on (in an atomic run or a dry run the rows go to
the graph on a second thread while the script stages the next ones) and off (rows one by one on
the script's thread): the answer, the error text and the graph left after it must be the same.

A load mixes vertex and edge rows (given ids and made ones, properties of every kind in one key,
parallel edges and self-loops), reads between rows, changes made by traversals between rows,
rows refused late (a missing endpoint, an id taken, a schema's refusal, a null value), a raise
part way and an operation limit; some run as one call, some in two calls on the same graph, some
as dry runs and some outside a unit.

Seeded: MARROWVINE_LOAD_SEED=7 (or "7,8") picks the seeds, MARROWVINE_LOAD_RUNS the loads per seed."""
import os
import random

import pytest

from marrowvine import Graph, MarrowvineError

SEEDS = [int(s) for s in os.environ.get("MARROWVINE_LOAD_SEED", "5,17").split(",")]
RUNS = int(os.environ.get("MARROWVINE_LOAD_RUNS", "6"))

# Each row a line of fields; the first names what the row does. Vertex rows give w as an
# integer, a float, a text, a boolean, a list or not at all; "m" rows make their own id.
LOAD = """
let seen = [];
let n = 0;
for line in csv.split("\\n") {
    let f = line.split(",");
    let k = f[0];
    n += 1;
    if k == "vi" {
        g.add_v(f[1]).property(T.id, f[2]).property("w", parse_int(f[3])).iterate();
    } else if k == "vf" {
        g.add_v(f[1]).property(T.id, f[2]).property("w", parse_float(f[3])).property("s", f[2]).iterate();
    } else if k == "vs" {
        g.add_v(f[1]).property(T.id, f[2]).property("w", f[3]).iterate();
    } else if k == "vb" {
        g.add_v(f[1]).property(T.id, f[2]).property("w", f[3] == "1").iterate();
    } else if k == "vl" {
        g.add_v(f[1]).property(T.id, f[2]).property("w", [parse_int(f[3]), f[2]]).iterate();
    } else if k == "vn" {
        g.add_v(f[1]).property(T.id, f[2]).iterate();
    } else if k == "vz" {
        g.add_v(f[1]).property(T.id, f[2]).property("w", nothing).iterate();
    } else if k == "m" {
        g.add_v(f[1]).property("w", parse_int(f[2])).iterate();
    } else if k == "e" {
        g.add_e(f[1]).from(f[2]).to(f[3]).property("w", parse_int(f[4])).iterate();
    } else if k == "ef" {
        g.add_e(f[1]).from(f[2]).to(f[3]).property("w", parse_float(f[4])).iterate();
    } else if k == "en" {
        g.add_e(f[1]).from(f[2]).to(f[3]).iterate();
    } else if k == "ei" {
        g.add_e(f[1]).from(f[2]).to(f[3]).property(T.id, f[4]).iterate();
    } else if k == "read" {
        let ends = g.v(f[1]).both_e().count().next();
        seen.push([n, g.v().count().next(), g.e().count().next(), ends, g.v(f[1]).values("w").fold().next()]);
    } else if k == "set" {
        g.v(f[1]).property("w", parse_float(f[2])).iterate();
    } else if k == "drop" {
        g.v(f[1]).drop().iterate();
    } else if k == "dropw" {
        g.v(f[1]).properties("w").drop().iterate();
    } else if k == "throw" {
        throw "stopped at " + n;
    }
}
let answer = [n, seen];
answer
"""

SCHEMA = """g.set_schema(#{mode: "closed",
  vertices: #{p: #{schema: #{type: "object", properties: #{w: #{type: "integer"}, s: #{type: "string"}}}},
              q: #{schema: #{type: "object", properties: #{w: #{}, s: #{type: "string"}}}}},
  edges: #{a: #{connections: [#{from: "p", to: "p"}, #{from: "p", to: "q"}, #{from: "q", to: "p"}],
                schema: #{type: "object", properties: #{w: #{type: "integer"}}}},
           b: #{connections: [#{from: "q", to: "q"}, #{from: "p", to: "q"}],
                schema: #{type: "object", properties: #{w: #{}}}}}}); 1"""

SEED_GRAPH = 'for id in ["s1", "s2", "s3"] { g.add_v("p").property(T.id, id).property("w", 1).iterate(); }'


def state(graph):
    """Everything a read sees: each vertex with its labels, properties and edge lists in their
    order, each edge with its ends and properties."""
    vertices = graph.execute('g.v().project("i", "l", "p", "o", "n").by(T.id).by(T.label).by(__.value_map())'
                             '.by(__.out_e().id().fold()).by(__.in_e().id().fold()).to_list()')
    edges = graph.execute('g.e().project("i", "l", "a", "b", "p").by(T.id).by(T.label).by(__.out_v().id())'
                          '.by(__.in_v().id()).by(__.value_map()).to_list()')
    return repr((vertices, edges))  # repr: NaN equals itself


def random_rows(rng, size, closed):
    """The load's lines, and whether every row should go in. Under the closed schema rows
    keep to it (p holds integers in w; a joins p to p or q and q to p, b joins q or p to q)
    but for the one refused row."""
    label_of = {"s1": "p", "s2": "p", "s3": "p"}
    ids = list(label_of)
    rows = []
    late = rng.random() < 0.5  # a row refused somewhere, most often late
    for k in range(size):
        r = rng.random()
        if r < 0.3 or len(ids) < 4:
            label = rng.choice(["p", "p", "q"] if closed else ["p", "q", "r"])
            kinds = ["vi", "vn"] if closed and label == "p" else ["vi", "vi", "vf", "vs", "vb", "vl", "vn"]
            kind = rng.choice(kinds)
            vid = f"n{k}"
            value = {"vi": str(rng.randint(-3, 9)), "vf": rng.choice(["2.5", "-0.0", "nan", "3.0"]),
                     "vs": rng.choice(["t", "u"]), "vb": rng.choice(["0", "1"]), "vl": str(k % 5), "vn": ""}[kind]
            rows.append(f"{kind},{label},{vid},{value}")
            ids.append(vid)
            label_of[vid] = label
        elif r < 0.33 and not closed:
            rows.append(f"m,{rng.choice(['p', 'q'])},{k % 7}")
        elif r < 0.9:
            a = rng.choice(ids[-30:] if rng.random() < 0.7 else ids)
            b = a if rng.random() < 0.1 else rng.choice(ids)
            if closed:
                ends = (label_of[a], label_of[b])
                label = {("p", "p"): "a", ("q", "p"): "a", ("q", "q"): "b"}.get(ends) or rng.choice(["a", "b"])
                kind = rng.choice(["e", "e", "en", "ei"] if label == "a" else ["e", "ef", "en", "ei"])
            else:
                label = rng.choice(["a", "a", "b"])
                kind = rng.choice(["e", "e", "e", "ef", "en", "ei"])
            tail = {"e": str(k % 4), "ef": "1.5", "en": "", "ei": f"x{k}"}[kind]
            rows.append(f"{kind},{label},{a},{b},{tail}".rstrip(","))
            if rng.random() < 0.05:  # a parallel edge
                rows.append(rows[-1] if kind != "ei" else f"e,{label},{a},{b},1")
        elif r < 0.93:
            rows.append(f"read,{rng.choice(ids)}")
        elif r < 0.95 and not closed:
            rows.append(f"set,{rng.choice(ids)},{rng.choice(['0.5', '-0.0', 'nan'])}")
        elif r < 0.96:
            # A vertex dropped: its id may be a later edge's end, which refuses it.
            victim = rng.choice(ids[3:])
            rows.append(f"drop,{victim}")
            ids.remove(victim)
        elif r < 0.97:
            rows.append(f"dropw,{rng.choice(ids)}")
        else:
            rows.append(f"vn,{rng.choice(['p', 'q'])},n{k},")
            ids.append(f"n{k}")
            label_of[f"n{k}"] = rows[-1].split(",")[1]
    if late:
        at = rng.randint(size * 3 // 4, size - 1) if rng.random() < 0.7 else rng.randint(0, size - 1)
        rows.insert(at, rng.choice([
            "e,a,s1,nowhere,1",  # a missing endpoint
            f"vi,p,{rng.choice(ids)},1",  # an id taken
            f"ei,a,s1,s2,{ids[-1]}",  # an edge id: vertex and edge ids are apart, so it may go in
            "vz,q,zz,",  # a null value
            "vs,p,zs,text" if closed else "vi,r,zz,1",  # refused by the schema (or not)
            "en,b,s1,s2" if closed else "vf,p,zz,1.0",
            "throw",
        ]))
    return "\n".join(rows), not late

def run(shortcuts, closed, calls, how, limit):
    graph = Graph()
    graph.execute(SEED_GRAPH)
    if closed:
        graph.execute(SCHEMA)
    graph._set_shortcuts(shortcuts)
    if limit is not None:
        graph.set_limits(max_operations=limit)
    answers = []
    for csv in calls:
        try:
            if how == "dry run":
                got = graph.dry_run(LOAD, {"csv": csv, "nothing": None})
                answers.append(repr((got.result, got.changes)))
            else:
                answers.append(repr(graph.execute(LOAD, {"csv": csv, "nothing": None}, atomic=how == "atomic")))
        except MarrowvineError as e:
            answers.append(("error", type(e).__name__, str(e)))
    graph.set_limits(unlimited=True)
    graph._set_shortcuts(True)
    return answers, state(graph)


def loads(seed):
    rng = random.Random(seed)
    for i in range(RUNS):
        closed = rng.random() < 0.3
        size = rng.choice([400, 1500, 3000])
        rows, clean = random_rows(rng, size, closed)
        lines = rows.split("\n")
        calls = [rows] if rng.random() < 0.6 else ["\n".join(lines[:len(lines) // 2]),
                                                   "\n".join(lines[len(lines) // 2:])]
        how = rng.choice(["atomic", "atomic", "dry run", "plain"])
        limit = rng.choice([None, None, None, 3000, 40000])
        yield f"seed {seed} load {i} ({how}, {'closed schema, ' if closed else ''}{size} rows, " \
              f"{len(calls)} calls, limit {limit})", (closed, calls, how, limit), \
            clean and limit is None and (how != "dry run" or len(calls) == 1)  # a dry run keeps nothing for the next call


@pytest.mark.parametrize("seed", SEEDS)
def test_random_loads_agree_with_the_rows_one_by_one(seed):
    for name, (closed, calls, how, limit), clean in loads(seed):
        fast = run(True, closed, calls, how, limit)
        slow = run(False, closed, calls, how, limit)
        if clean:  # the load is sound: every row goes in
            assert not any(isinstance(a, tuple) for a in fast[0]), (name, fast[0])
        assert fast[0] == slow[0], name
        assert fast[1] == slow[1], name
        if how == "dry run":  # a dry run leaves the graph as it found it
            assert fast[1] == run(True, closed, [], how, limit)[1], name
