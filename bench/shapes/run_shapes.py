#!/usr/bin/env python3
"""Query shapes beyond the anchor queries, each timed against the one-thread loop of
shapes_loop.cpp over the same anchor graph, in one run.

usage: PYTHONPATH=build/python /usr/bin/python3 bench/shapes/run_shapes.py [SIZE] [options]
  SIZE          tiny | small | large (default large: 1M vertices, 10M edges)
  --data DIR    the graph's CSV directory (default /tmp/anchors-data/SIZE, made by the
                anchor harness's gen.py when missing)
  --only A,B    run only these shapes (names as in SHAPES, Q1-Q9 included)
  --no-anchors  skip Q1-Q9
  --open KINDS  after the load, also open the graph another way and time each shape over both the
                loaded graph and the opened one, in turns: snapshot (graph.save, Graph.load), store
                (loaded through a store's graph, checkpointed, closed, Store.open), wal (the same
                without the checkpoint: the open replays the journal), file (store as a single file);
                comma-separated. Prints the open's seconds and, per shape, loaded_ms, KIND_ms and
                their ratio; an opened graph's answer that differs from the loaded one's is marked
                DIFFERS (a snapshot holds its elements in id order: where order shows, it may differ)
  --work DIR    where --open writes its files (default /tmp/marrowvine-shapes-open)
The loops are built in $SHAPES_BUILD_DIR (default /tmp/marrowvine-shapes-build); checkouts that
run at the same time each need their own.

The graph is the anchor graph (vertex labels a/b/c, an integer "w", edge labels e/f), with
two properties derived from each vertex's row so that shapes can mix property kinds: the
float "x" = w * 0.5 and the string "s" = label + w ("a7"). It is loaded through scripts as
the anchor harness loads it, 5,000 rows a call; the edge load's rate is printed.

Each shape runs once to warm up, then RUNS times; its answer (or, for results handed to
Python, a summary of the list) must equal the loop's. Prints one line per shape:
  shape NAME ms=<median> loop_ms=<loop median> ratio=<ms / loop_ms> answer=<...>
with, for a shape whose loop skips work the script must do (Q5's loop reads its sample as numbers,
where the script parses and looks up the id text; so do S81, S90, S91, S95-S97, S99, S100, S201,
S209, S210, S216, the
sample's shapes of S600-S619, S770, S771, S787, S840 and S841),
also text_loop_ms and text_ratio: a second loop that does that work;
and, for the shapes whose result is a list handed to Python (and S106's dry-run pair of a count
and a change document), also py_ms and py_ratio (the same
list built in plain Python from rows read beforehand) and capi_ms and capi_ratio (the same list
built by a C++ loop through the CPython C API, shapes_capi.cpp: the loop of shapes_loop.cpp hands
nothing to Python, so this is the floor for such a shape).
then the median ratio over the S shapes, and exits with status 1 on any mismatch.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

import marrowvine

HERE = os.path.dirname(os.path.abspath(__file__))
ANCHORS = os.environ.get("ANCHORS_DIR", "/work/shared/bench/anchors")
# one directory per checkout that runs this at the same time as another
BUILD = os.environ.get("SHAPES_BUILD_DIR", "/tmp/marrowvine-shapes-build")
RUNS = 5
CHUNK = 5000

ADD_VERTICES = """
for line in csv.split("\\n") {
    let f = line.split(",");
    let w = parse_int(f[2]);
    g.add_v(f[1]).property(T.id, f[0]).property("w", w).property("x", w * 0.5)
        .property("s", f[1] + f[2]).iterate();
}
"""
ADD_EDGES = """
for line in csv.split("\\n") {
    let f = line.split(",");
    g.add_e(f[2]).from(f[0]).to(f[1]).iterate();
}
"""


def num(v):
    return f"{v:.6f}" if isinstance(v, float) else str(v)


def by_key(m):
    return ";".join(f"{k}={num(v)}" for k, v in sorted(m.items()))


def joined(xs):
    return ";".join(map(num, xs))


def key_values(kv):  # a map with number keys, read as [keys, values]
    return ";".join(f"{k}={num(v)}" for k, v in sorted(zip(*kv)))


def value_maps(ms):  # value_map(): every value a list of one
    return f"{len(ms)},{sum(m['w'][0] for m in ms)},{num(sum(m['x'][0] for m in ms))}"


def value_maps_ws(ms):  # value_map("w", "s")
    return f"{len(ms)},{sum(m['w'][0] for m in ms)},{sum(ord(c) for m in ms for c in m['s'][0])}"


def element_maps(ms):
    return f"{len(ms)},{sum(int(m['id']) + m['w'] for m in ms)}"


def ids(xs):
    return f"{len(xs)},{sum(int(i) for i in xs)}"


def texts(xs):
    return f"{len(xs)},{sum(ord(c) for t in xs for c in t)}"


# (name, script, summary of the result). `ids` is the sample, one string of ids.
SHAPES = [
    ("Q1", "g.v().out().out().count().next()", num),
    ("Q2", 'g.v().has_label("a").out().count().next()', num),
    ("Q3", 'g.v().out().has("w", P.gt(5)).count().next()', num),
    ("Q4", "g.v().group_count().by(T.label).next()", lambda m: ",".join(str(m.get(k, 0)) for k in "abc")),
    ("Q5", 'g.v(ids.split(",")).out().count().next()', num),
    ("Q6", 'g.v(ids.split(",")).out().out().dedup().count().next()', num),
    ("Q7", "g.v().map(__.in_().count()).order().by(Order.desc).limit(10).to_list()", joined),
    ("Q8", 'g.v().group().by(T.label).by(__.values("w").sum()).next()', by_key),
    ("Q9", 'g.v(ids.split(",")).out().has("w", P.gte(5)).out().values("w").sum().next()', num),
    # label-filtered hops and edge steps
    ("S01", 'g.v().out("e").count().next()', num),
    ("S02", 'g.v().out("e").has("w", P.gt(5)).count().next()', num),
    ("S03", 'g.v().out_e("f").count().next()', num),
    ("S04", 'g.v().out_e("e").in_v().values("w").sum().next()', num),
    ("S05", 'g.v().in_e("f").out_v().has_label("a").count().next()', num),
    ("S06", 'g.v().both("e").has_label("c").count().next()', num),
    ("S07", 'g.v(ids.split(",")).out("e").out("f").values("w").sum().next()', num),
    # repeat bodies
    ("S08", 'g.v(ids.split(",")).repeat(__.out()).times(3).dedup().count().next()', num),
    ("S09", 'g.v(ids.split(",")).repeat(__.out("e")).times(3).count().next()', num),
    ("S10", 'g.v(ids.split(",")).repeat(__.out("e").has("w", P.gt(7))).until(__.has_label("c")).count().next()',
     num),
    ("S11", 'g.v(ids.split(",")).repeat(__.out("f")).times(2).emit().values("w").sum().next()', num),
    # existence and negated filters
    ("S12", 'g.v().where(__.out("e").has_label("c")).count().next()', num),
    ("S13", 'g.v().not(__.in_("f")).count().next()', num),
    ("S14", 'g.v().has_label("b").or(__.out("e").has("w", 9), __.in_().has_label("c")).count().next()', num),
    ("S15", 'g.v().and(__.out("f").has_label("a"), __.in_("e").has("w", P.lt(2))).count().next()', num),
    # order and limit by a child aggregate
    ("S16", 'g.v().has_label("c").order().by(__.in_().count(), Order.desc).limit(10).map(__.in_().count())'
     '.to_list()', joined),
    ("S32", 'g.v().has_label("a").order().by(__.out("e").count(), Order.desc).limit(5).values("w").to_list()',
     joined),
    ("S33", 'g.v(ids.split(",")).order().by(__.out().values("w").sum(), Order.desc).limit(10)'
     '.map(__.out().values("w").sum()).to_list()', joined),
    # group and group_count after hops
    ("S17", 'g.v(ids.split(",")).out().out().group_count().by(T.label).next()', by_key),
    ("S18", 'g.v().has_label("b").out("e").group_count().by("s").next()', by_key),
    ("S19", 'g.v().out("f").group().by(T.label).by(__.values("x").sum()).next()', by_key),
    # path tracking
    ("S20", 'g.v(ids.split(",")).out().out().path().count(Scope.local).sum().next()', num),
    ("S21", 'g.v(ids.split(",")).both("e").both("e").simple_path().count().next()', num),
    ("S22", 'g.v(ids.split(",")).out().out("e").out("f").simple_path().count().next()', num),
    ("S23", 'g.v(ids.split(",")).as("a").out().out().where(P.neq("a")).count().next()', num),
    ("S24", 'g.v(ids.split(",")).as("a").out().out().where(__.out().as("a")).count().next()', num),
    # results handed to Python
    ("S25", 'g.v().has_label("c").limit(10000).value_map().to_list()', value_maps),
    ("S26", 'g.v().has_label("b").limit(10000).element_map().to_list()', element_maps),
    ("S27", 'g.v(ids.split(",")).out().id().to_list()', ids),
    ("S28", 'g.v().limit(50000).values("s").to_list()', texts),
    ("S34", 'g.v().has_label("c").limit(10000).to_list()', element_maps),
    # mixed property kinds
    ("S29", 'g.v().has("s", P.within("a1", "b2", "c3")).values("x").sum().next()', num),
    ("S30", 'g.v().has("x", P.between(1.0, 3.0)).has_label("b").count().next()', num),
    ("S31", 'g.v().out("e").has("x", P.gt(3.5)).count().next()', num),
    # branching, filtering and ordering steps
    ("S35", 'g.v().union(__.out("e"), __.in_("f")).count().next()', num),
    ("S36", 'g.v().has_label("a").coalesce(__.out("f").has_label("c"), __.out("e")).count().next()', num),
    ("S37", 'g.v().choose(__.has_label("a"), __.out("e"), __.in_("e")).values("w").sum().next()', num),
    ("S38", 'g.v(ids.split(",")).optional(__.out("f").has("w", P.gt(8))).values("w").sum().next()', num),
    ("S39", 'g.v().local(__.out().limit(2)).values("w").sum().next()', num),
    ("S40", 'g.v(ids.split(",")).local(__.out().order().by("w", Order.desc).limit(1)).values("x").sum().next()',
     num),
    ("S41", 'g.v().has_label("b").order().by("x", Order.desc).limit(10).id().to_list()', joined),
    ("S42", 'g.v().out("e").range(100000, 100010).values("w").to_list()', joined),
    ("S43", 'g.v().has_label("b").local(__.in_("e").count()).is(P.gt(12)).count().next()', num),
    ("S44", 'g.v(ids.split(",")).out().out().dedup().by("s").values("w").sum().next()', num),
    ("S45", 'g.v(ids.split(",")).both().both().dedup().count().next()', num),
    ("S46", 'g.v().has_label("a").out_e("f").in_v().dedup().count().next()', num),
    ("S47", 'g.v().has_label("c").values("w", "x").sum().next()', num),
    ("S48", 'g.v().values("w").is(P.within(2, 4, 6)).count().next()', num),
    ("S49", 'g.v(ids.split(",")).as("a").out().as("b").where("a", P.gt("b")).by("w").count().next()', num),
    # projection, aggregation, paths and loops by steps the shapes above do not use
    ("S50", 'g.v(ids.split(",")).out().project("w", "d").by("w").by(__.out().count()).select("d").sum().next()',
     num),
    ("S51", 'g.v(ids.split(",")).out().out().group().by(T.label).by(__.count()).next()', by_key),
    ("S52", 'g.v().out("f").group().by(T.label).by(__.values("w").mean()).next()', by_key),
    ("S53", 'g.v(ids.split(",")).out().fold().unfold().out().values("w").sum().next()', num),
    ("S54", 'g.v(ids.split(",")).out().out().values("x").mean().next()', num),
    ("S55", 'g.v(ids.split(",")).out().out().values("w").math("_ * 2 + 1").sum().next()', num),
    ("S56", 'g.v(ids.split(",")).as("a").out().out().as("b").where("a", P.gt("b")).by("w").count().next()', num),
    ("S57", 'g.v(ids.split(",")).as("a").out().out().select("a").by("w").sum().next()', num),
    ("S58", 'g.v(ids.split(",")).out().out().path().by("w").unfold().sum().next()', num),
    ("S59", 'g.v(ids.split(",")).both("e").both("e").cyclic_path().count().next()', num),
    ("S60", 'g.with_sack(0).v(ids.split(",")).out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w")'
     '.sack().sum().next()', num),
    ("S61", 'g.v(ids.split(",")).repeat(__.out("e")).until(__.loops().is(3)).values("w").sum().next()', num),
    ("S62", 'g.v(ids.split(",")).emit().repeat(__.out("f")).times(2).values("w").sum().next()', num),
    ("S63", 'g.v().has_label("a").limit(10000).value_map("w", "s").to_list()', value_maps_ws),
    ("S64", 'g.v(ids.split(",")).out().properties("x").value().sum().next()', num),
    # keys by label and by property over walks and edges
    ("S65", 'g.v(ids.split(",")).out().out().dedup().by(T.label).count().next()', num),
    ("S66", 'g.v(ids.split(",")).out().out_e().dedup().by(T.label).count().next()', num),
    ("S67", 'g.v(ids.split(",")).out().out_e().order().by(T.label, Order.desc).limit(1).label().next()', str),
    ("S68", 'g.v(ids.split(",")).out().out().order().by("x", Order.desc).limit(10).values("w").sum().next()', num),
    ("S69", 'g.v(ids.split(",")).out().out().group_count().by("s").next()', by_key),
    # shapes of the fourth round: text and existence filters, edge scans, slices from either end, side
    # effects, several labels at once, a bounded search, two sort keys, local folds and fallbacks
    ("S70", 'g.v().has("s", TextP.containing("7")).values("w").sum().next()', num),
    ("S71", 'g.v().out("e").has("s", TextP.ending_with("3")).count().next()', num),
    ("S72", 'g.v().has("w", P.without(0, 1, 2, 3, 4)).has_label("c").count().next()', num),
    ("S73", 'g.v().has("x").has_not("missing").out("f").count().next()', num),
    ("S74", 'g.v().values("s").dedup().count().next()', num),
    ("S75", 'g.e().has_label("f").count().next()', num),
    ("S76", "g.e().group_count().by(T.label).next()", by_key),
    ("S77", 'g.v(ids.split(",")).both_e().other_v().values("w").sum().next()', num),
    ("S78", 'g.v().has_label("c").values("w").tail(1000).sum().next()', num),
    ("S79", 'g.v().has_label("a").skip(40000).values("w").sum().next()', num),
    ("S80", 'g.v(ids.split(",")).out().aggregate("f1").out().where(P.within("f1")).count().next()', num),
    ("S81", 'g.v(ids.split(",")).out().store("a").cap("a").count(Scope.local).next()', num),
    ("S82", 'g.v(ids.split(",")).as("a").out().as("b").out().as("c").select("a", "b", "c").by("w")'
     '.select(Column.values).unfold().sum().next()', num),
    ("S83", 'g.v(ids.split(",")).repeat(__.out()).until(__.or(__.has(T.id, P.within(ids.split(","))), '
     '__.loops().is(3))).has(T.id, P.within(ids.split(","))).path().count(Scope.local).sum().next()', num),
    ("S84", 'g.v(ids.split(",")).out().out().order().by("w").by(T.label, Order.desc).values("s").dedup()'
     '.to_list()', joined),
    ("S85", 'g.v(ids.split(",")).out().out().values("w").fold().sum(Scope.local).next()', num),
    ("S86", 'g.v().has_label("b").group().by("s").by(__.out().count()).next()', by_key),
    ("S87", 'g.v(ids.split(",")).emit().repeat(__.out("e")).times(2).dedup().count().next()', num),
    ("S88", 'g.v(ids.split(",")).out().aggregate("f1").out().where(P.without("f1")).dedup().count().next()', num),
    ("S89", 'g.v(ids.split(",")).coalesce(__.out("f").values("w"), __.constant(0)).sum().next()', num),
]


# Shapes run by a call other than a plain execute: the script slot holds run(graph, params).
DEFINED = set()


def define_once(graph, name, body, schema):
    if (id(graph), name) not in DEFINED:
        graph.define_query({"name": name, "body": body, "params": schema})
        DEFINED.add((id(graph), name))


def saved_query(name, body, schema, args=lambda params: params):
    """A saved query defined once per graph, then called by name with args(params)."""
    def run(graph, params):
        define_once(graph, name, body, schema)
        return graph.call_query(name, args(params))
    return run


def saved_query_in_script(name, body, schema, script):
    """A saved query defined once per graph, then called by a script."""
    def run(graph, params):
        define_once(graph, name, body, schema)
        return graph.execute(script, params)
    return run


def under_policy(script, policy="read_only"):
    return lambda graph, params: graph.execute(script, params, policy=getattr(marrowvine.AccessPolicy, policy)())


def atomic(script):
    return lambda graph, params: graph.execute(script, params, atomic=True)


def dry_run(script):
    def run(graph, params):
        done = graph.dry_run(script, params)
        return done.result, done.changes
    return run


def result_and_writes(r):  # a dry run's (result, changes) of property writes: how many, how many had a
    # value before, the written elements' ids summed
    ms = r[1]["mutations"]
    return f"{r[0]},{len(ms)},{sum('before' in m for m in ms)},{sum(int(m['element']['id']) for m in ms)}"


def paths(ps):  # lists of numbers
    return f"{len(ps)},{sum(len(p) for p in ps)},{sum(sum(p) for p in ps)}"


def maps_of(*keys):
    return lambda ms: ",".join([str(len(ms))] + [num(sum(m[k] for m in ms)) for k in keys])


def id_list(params):
    return {"ids": params["ids"].split(",")}


PER_ID = 'let t = 0; for id in ids.split(",") { t += g.v(id).out().count().next(); } t'

# shapes of the fifth round: scripts that loop over small traversals and results, saved queries,
# access policies, traversal options, writes that leave the graph as it was, dry runs, and
# results that are lists or projections rather than element maps
SHAPES += [
    ("S90", PER_ID, num),
    ("S91", 'g.v(ids.split(",")).out().out().next()', lambda m: m["id"]),
    ("S92", 'let t = 0; for w in g.v(ids.split(",")).out().out().values("w").to_list() { t += w * 2 + 1; } t', num),
    ("S93", 'let m = #{}; for s in g.v(ids.split(",")).out().out().values("s").to_list() '
     '{ if m.contains(s) { m[s] += 1; } else { m[s] = 1; } } m', by_key),
    ("S94", 'let xs = g.v(ids.split(",")).out().out().values("x").to_list(); xs.sort(); let t = 0.0; '
     'for i in (xs.len() - 1000)..xs.len() { t += xs[i]; } t', num),
    ("S95", saved_query("hops_of_text", 'fn hops_of_text(ids) { g.v(ids.split(",")).out().count().next() }',
                        {"ids": "string"}), num),
    ("S96", saved_query("hops_of_list", "fn hops_of_list(ids) { g.v(ids).out().count().next() }",
                        {"ids": "array"}, id_list), num),
    ("S97", saved_query_in_script("degree_of", "fn degree_of(id) { g.v(id).out().count().next() }", {"id": "string"},
                                  'let t = 0; for id in ids.split(",") { t += g.query("degree_of", #{id: id}); } t'),
     num),
    ("S98", under_policy("g.v().out().out().count().next()"), num),
    ("S99", under_policy('g.v(ids.split(",")).out().count().next()'), num),
    ("S100", under_policy(PER_ID), num),
    ("S101", 'g.with("evaluationTimeout", 600000).v().out().out().count().next()', num),
    ("S102", 'g.with("traversal.max_traversers", 100000000).v(ids.split(",")).out().out().dedup().count().next()',
     num),
    ("S103", 'g.v().has_label("a").property("w2", 1).count().next()', num),
    ("S104", atomic('let n = g.v(ids.split(",")).as("a").out().add_e("t").to("a").count().next(); '
                    'g.e().has_label("t").drop().iterate(); n'), num),
    ("S105", 'let n = g.v(ids.split(",")).out().property("w3", 3).count().next(); '
     'g.v(ids.split(",")).out().properties("w3").drop().iterate(); n', num),
    ("S106", dry_run('g.v(ids.split(",")).out().property("w3", 3).count().next()'), result_and_writes),
    ("S107", 'g.v(ids.split(",")).out().out().path().by("w").to_list()', paths),
    ("S108", 'g.v(ids.split(",")).out().project("w", "d").by("w").by(__.out().count()).to_list()',
     maps_of("w", "d")),
    ("S109", 'g.v(ids.split(",")).as("a").out().as("b").select("a", "b").by("w").to_list()', maps_of("a", "b")),
    # limits after two walks: the first result only (the walks number about ten times the edges)
    # the whole two-hop batch (100M walks on the large graph) is past the default traverser limit
    ("S110", 'g.with("traversal.max_traversers", 1000000000).v().out().out().limit(1).values("w").to_list()',
     joined),
    ("S111", 'g.with("traversal.max_traversers", 1000000000).v().out().out().values("w").limit(1).to_list()',
     joined),
    # Neighbours of the measured folds: a filter after one walk against the other array and over
    # floats, a filter of a list after a walk back, and the distinct values of a key after a sort.
    ("S132", 'g.v().in_().has("w", P.lt(3)).count().next()', num),
    ("S133", 'g.v().out().has("x", P.gt(2.5)).count().next()', num),
    ("S134", 'g.v().in_().has("w", P.within(2, 4, 6)).count().next()', num),
    ("S135", 'g.v(ids.split(",")).out().aggregate("f1").in_().where(P.within("f1")).count().next()', num),
    ("S136", 'g.v(ids.split(",")).out().out().order().by("x", Order.desc).values("w").dedup().to_list()', joined),
    ("S149", 'g.v(ids.split(",")).out().out().dedup().by("s").count().next()', num),
    ("S150", 'g.v().where(__.out().has("w", P.within(3, 5))).count().next()', num),
    # Ordinary shapes beside the measured ones: edge steps both ways and by several labels, repeat
    # with a filtered emit and a compound until, existence filters combined and counted, order by a
    # child count with a second key, groups after hops, simple paths out and back and inside repeat,
    # element maps of chosen keys, texts compared, floats summed with a missing key, a mean after a
    # hop and the sizes of folded lists.
    ("S153", 'g.v().both_e("f").count().next()', num),
    ("S154", 'g.v(ids.split(",")).in_e().has_label("e").out_v().has("x", P.lt(1.5)).values("w").sum().next()', num),
    ("S155", 'g.v().out("e", "f").has_label("b").count().next()', num),
    ("S156", 'g.v(ids.split(",")).repeat(__.out().has("w", P.lt(8))).emit(__.has_label("a")).times(3).count().next()',
     num),
    ("S157", 'g.v(ids.split(",")).repeat(__.in_("e")).until(__.or(__.has_label("c"), __.loops().is(3)))'
     '.values("x").sum().next()', num),
    ("S158", 'g.v().where(__.out("e").count().is(P.gt(6))).count().next()', num),
    ("S159", 'g.v().has_label("c").filter(__.or(__.out("f").has("w", 0), __.not(__.in_("e")))).values("w").sum()'
     '.next()', num),
    ("S160", 'g.v().has_label("a").not(__.and(__.out("f").has_label("b"), __.in_().has("w", 9))).count().next()', num),
    ("S161", 'g.v().has_label("b").order().by(__.in_("f").count(), Order.desc).by("w").limit(10).values("x")'
     '.to_list()', joined),
    ("S162", 'g.v(ids.split(",")).out("e").in_("f").group().by("s").by(__.values("x").sum()).next()', by_key),
    ("S163", 'g.v().has_label("c").out("f").group().by(T.label).by(__.in_("e").count()).next()', by_key),
    ("S164", 'g.v(ids.split(",")).out().in_().simple_path().count().next()', num),
    ("S165", 'g.v(ids.split(",")).repeat(__.out("e").simple_path()).times(3).count().next()', num),
    ("S166", 'g.v(ids.split(",")).out().element_map("w").to_list()', element_maps),
    ("S167", 'g.v().has("s", P.gte("c5")).values("x").sum().next()', num),
    ("S168", 'g.v(ids.split(",")).out().out().values("x", "missing", "w").sum().next()', num),
    ("S169", 'g.v().has_label("b").in_("f").values("w").mean().next()', num),
    ("S170", 'g.v().has_label("c").map(__.out("e").fold()).count(Scope.local).sum().next()', num),
    # More ordinary shapes: edge steps in and both ways with a filter on the far end, repeat with
    # emit and until by loops(), where() on path labels, order by a child count with ties, groups
    # by a child's result, values of two kinds in one stream, value maps of several keys, dedup by
    # a child, coalesce/optional/choose/union, local() slices, range/skip/tail and reductions of
    # child walks. (The anchor graph's edges carry no properties and each key holds one kind.)
    ("S183", 'g.v().has_label("a").in_e("f").out_v().has("w", P.gt(4)).values("x").sum().next()', num),
    ("S184", 'g.v(ids.split(",")).both_e("e").other_v().has_label("b").dedup().count().next()', num),
    ("S185", 'g.v(ids.split(",")).repeat(__.out("f")).emit(__.has("w", P.gt(6))).until(__.loops().is(2)).count()'
     '.next()', num),
    ("S186", 'g.v(ids.split(",")).repeat(__.out("e")).emit(__.loops().is(P.gte(2))).times(3).values("w").sum()'
     '.next()', num),
    ("S187", 'g.v(ids.split(",")).as("a").out().out().as("b").where("a", P.eq("b")).by("s").count().next()', num),
    ("S188", 'g.v(ids.split(",")).as("a").out("e").in_("e").where(P.neq("a")).select("a").dedup().count().next()',
     num),
    ("S189", 'g.v().has_label("a").order().by(__.both("e").count()).by("x", Order.desc).limit(15).values("s")'
     '.to_list()', joined),
    ("S190", 'g.v(ids.split(",")).out().out().group().by("s").by(__.in_("e").values("x").mean()).next()', by_key),
    ("S191", 'g.v(ids.split(",")).out().in_("f").group_count().by(__.choose(__.out("e").has_label("c"), '
     '__.constant("hit"), __.constant("miss"))).next()', by_key),
    ("S192", 'g.v(ids.split(",")).out().out().union(__.values("w"), __.values("x")).dedup().count().next()', num),
    ("S193", 'g.v(ids.split(",")).out().choose(__.has_label("b"), __.values("x"), __.values("w")).sum().next()', num),
    ("S194", 'g.v(ids.split(",")).out("f").value_map("w", "x", "s").to_list()', value_maps),
    ("S195", 'g.v(ids.split(",")).out().out("e").dedup().by(__.in_().count()).values("w").sum().next()', num),
    ("S196", 'g.v().has_label("b").coalesce(__.in_("f").has("w", 9), __.out("e").has_label("a"), __.constant(-1))'
     '.count().next()', num),
    ("S197", 'g.v(ids.split(",")).out("e").optional(__.in_("f").has_label("b")).values("x").sum().next()', num),
    ("S198", 'g.v(ids.split(",")).out().choose(__.out("e").count().is(P.gt(5)), __.in_("f"), __.out("f")).count()'
     '.next()', num),
    ("S199", 'g.v().has_label("c").union(__.out("f").has_label("a"), __.in_("e").has("w", P.lt(3)), __.identity())'
     '.values("w").sum().next()', num),
    ("S200", 'g.v().has_label("b").local(__.out_e("f").limit(1)).in_v().values("w").sum().next()', num),
    ("S201", 'g.v(ids.split(",")).out().out().skip(1000).range(500, 2500).tail(100).values("w").sum().next()', num),
    ("S202", 'g.v().has_label("a").map(__.out("e").values("w").max()).sum().next()', num),
    # a side-effect list grown by an existence test's child that ends in its cap(), per traverser
    ("S223", 'g.v(ids.split(",")).out().where(__.store("a").cap("a")).count().next()', num),
    # a child count read by order().limit() after a scan and after walks, by a reducing group() and by a
    # group_count() right after a scan; the maps have number keys, so they come back as [keys, values]
    ("S211", 'g.v().has_label("b").order().by(__.out("e").count(), Order.desc).limit(10).values("w").sum().next()',
     num),
    ("S212", 'g.v(ids.split(",")).out().out().order().by(__.in_().count()).limit(10).values("w").sum().next()', num),
    ("S213", 'let m = g.v(ids.split(",")).out().out().group().by(__.in_("e").count()).by(__.values("w").sum())'
     '.next(); [m.keys(), m.values()]', key_values),
    ("S214", 'let m = g.v().has_label("c").group_count().by(__.out().count()).next(); [m.keys(), m.values()]',
     key_values),
    # branches picked by a walk test, children that stay on their start, values() children
    ("S203", 'g.v().has_label("c").choose(__.in_("e").has_label("a"), __.values("w"), __.values("x")).sum().next()',
     num),
    ("S204", 'g.v().coalesce(__.has_label("a").has("w", P.gt(7)), __.out("f").has_label("b"), __.constant(0))'
     '.count().next()', num),
    ("S205", 'g.v(ids.split(",")).out().choose(__.out("f").count().is(P.gt(3)), __.identity(), __.out("e"))'
     '.values("w").sum().next()', num),
    # where() between labelled starts and ends: by a float key, and the vertices themselves.
    ("S207", 'g.v(ids.split(",")).as("a").out().out().as("b").where("a", P.lt("b")).by("x").count().next()', num),
    ("S208", 'g.v(ids.split(",")).as("a").out().out().as("b").where("a", P.neq("b")).count().next()', num),
    # Ordinary shapes nobody had timed: an edge filter on a key no edge carries, an edge scan to the far
    # end's label, a disjunction with a walk, a labelled hop back, simple paths inside repeat, distinct
    # sorted values and labels after two hops, a float maximum, a labelled existence filter.
    ("S231", 'g.v().has_label("b").out_e("e").has("w", P.gt(3)).count().next()', num),
    ("S232", 'g.e().has_label("e").in_v().has_label("c").count().next()', num),
    ("S233", 'g.v().or(__.has("w", 1), __.out("f").has("w", 2)).count().next()', num),
    ("S234", 'g.v().has_label("a").out("e").in_("f").count().next()', num),
    ("S235", 'g.v(ids.split(",")).repeat(__.out().simple_path()).times(3).count().next()', num),
    ("S236", 'g.v(ids.split(",")).out().out().values("w").order().dedup().to_list()', joined),
    ("S237", 'g.v(ids.split(",")).out().out().label().dedup().to_list()', joined),
    ("S238", 'g.v().values("x").max().next()', num),
    ("S239", 'g.v().has_label("c").where(__.out("e").has("w", 9)).count().next()', num),
    # more on path labels: where() between labels by the label, a start's projected value
    # deduplicated, an existence child that ends at the start's label, a middle label read back,
    # and the ends other than the start deduplicated.
    ("S215", 'g.v(ids.split(",")).as("a").out().out().as("b").where("a", P.eq("b")).by(T.label).count().next()',
     num),
    ("S216", 'g.v(ids.split(",")).as("a").out().out().select("a").by("s").dedup().count().next()', num),
    ("S217", 'g.v(ids.split(",")).as("a").out().out().where(__.in_().as("a")).count().next()', num),
    ("S218", 'g.v(ids.split(",")).as("a").out().as("b").out().where(P.neq("a")).select("b").dedup().count().next()',
     num),
    ("S219", 'g.v(ids.split(",")).as("a").out().out().where(P.neq("a")).dedup().count().next()', num),
    # More ordinary shapes outside 10x on first timing: an edge key tested over every f-edge, the
    # distinct values of two keys of different kinds, and an integer minimum over every vertex.
    ("S240", 'g.v().out_e("f").has("w").count().next()', num),
    ("S241", 'g.v(ids.split(",")).out().union(__.values("s"), __.values("w")).dedup().count().next()', num),
    ("S244", 'g.v().values("w").min().next()', num),
    # Stored-number tests from a scan of every vertex ahead of labelled walks,
    # an edge scan's far ends' values summed, an existence filter over edges by a key no edge
    # carries, and the vertices without a key.
    ("S245", 'g.v().has("w", P.gt(7)).out("f").count().next()', num),
    ("S246", 'g.v().has("w", P.lt(2)).in_("e").has_label("b").count().next()', num),
    ("S247", 'g.v().has("x", P.gte(4.0)).both("e").has("w", 0).count().next()', num),
    ("S248", 'g.v().has("w", P.gt(8)).out("e").out("f").count().next()', num),
    ("S249", 'g.e().has_label("e").in_v().values("w").sum().next()', num),
    ("S250", 'g.v().filter(__.out_e("e").has("w", P.gt(3))).count().next()', num),
    ("S251", 'g.v().has_not("w").count().next()', num),
    # filters on the scanned vertices themselves (numbers, floats, texts), then one counted walk
    ("S260", 'g.v().has("w", P.gt(5)).out().count().next()', num),
    ("S261", 'g.v().has("s", P.within("a1", "b5", "c9")).out().count().next()', num),
    ("S262", 'g.v().has("x", P.between(1.0, 2.5)).out("e").count().next()', num),
    ("S263", 'g.v().has("w", P.gt(5)).out().has("w", 3).count().next()', num),
    # a reducing group keyed by an integer key, after walks
    ("S264", 'let m = g.v(ids.split(",")).out().out().group().by("w").by(__.values("x").sum()).next(); '
     '[m.keys(), m.values()]', key_values),
    # A loop of both() and simple_path() whose every run emit() counts.
    ("S290", 'g.v(ids.split(",")).repeat(__.both().simple_path()).emit().times(2).count().next()', num),
    # a float sack multiplied by a float key after walks
    ("S265", 'g.with_sack(1.0).v(ids.split(",")).out().out().sack(Operator.mult).by("x").sack().sum().next()', num),
    # a text key counted over every vertex
    ("S266", 'g.v().group_count().by("s").next()', by_key),
    # writes inside walks made otherwise than S105's constant property(): from a side_effect() child,
    # with a value read by a child traversal, and to the edges of the walks; each dropped again after
    ("S280", 'let n = g.v(ids.split(",")).out().side_effect(__.property("w3", 3)).count().next(); '
     'g.v(ids.split(",")).out().properties("w3").drop().iterate(); n', num),
    ("S281", 'let n = g.v(ids.split(",")).out().property("w3", __.values("w")).count().next(); '
     'g.v(ids.split(",")).out().properties("w3").drop().iterate(); n', num),
    ("S282", 'let n = g.v(ids.split(",")).out_e().property("w3", 3).count().next(); '
     'g.v(ids.split(",")).out_e().properties("w3").drop().iterate(); n', num),
    # existence filters of child walks over every vertex: a property test, a negation, and() with a
    # child of two walks, or(), an edge test; a stored-number test ahead of two hops, a filter after a hop, labelled hops by key tests
    ("S310", 'g.v().where(__.both("f").has("w", 5)).count().next()', num),
    ("S311", 'g.v().where(__.not(__.out("f"))).count().next()', num),
    ("S312", 'g.v().has("w", P.gt(5)).out().out().count().next()', num),
    ("S313", 'g.v().where(__.and(__.out("e").out("f"), __.in_("f"))).count().next()', num),
    ("S314", 'g.v().where(__.or(__.out("f").has_label("a"), __.in_("e").has("w", 9))).count().next()', num),
    ("S315", 'g.v().filter(__.out("e").has("w", P.lt(2))).count().next()', num),
    ("S316", 'g.v().not(__.in_e("f")).count().next()', num),
    ("S317", 'g.v().out("e").where(__.out("f").has_label("c")).count().next()', num),
    ("S318", 'g.v().has("w", P.within(1, 3, 5)).out("e").count().next()', num),
    ("S319", 'g.v().has_label("b").both("f").has("x", P.lt(1.0)).count().next()', num),
    # walks read by their multiplicity per vertex: counts, distinct ends, groups and sums
    ("S320", 'g.with("traversal.max_traversers", 1000000000).v().out().out().out().count().next()', num),
    ("S321", 'g.with("traversal.max_traversers", 1000000000).v().has_label("a").out().out().out().count().next()', num),
    ("S322", 'g.with("traversal.max_traversers", 1000000000).v().out().out().group_count().by(T.label).next()', by_key),
    ("S323", 'g.with("traversal.max_traversers", 1000000000).v().out().out().has("w", P.gt(5)).count().next()', num),
    ("S324", 'g.with("traversal.max_traversers", 1000000000).v().out().out().dedup().count().next()', num),
    ("S325", 'g.with("traversal.max_traversers", 1000000000).v().out().has_label("a").out().count().next()', num),
    ("S326", 'g.with("traversal.max_traversers", 1000000000).v().out().out().values("w").sum().next()', num),
    ("S327", 'g.v().has_label("a").out().out().count().next()', num),
    ("S328", 'g.v().has_label("a").in_().out().count().next()', num),
    ("S329", 'g.with("traversal.max_traversers", 1000000000).v().has_label("a").out().has_label("b").out()'
             '.has_label("c").count().next()', num),
    ("S330", 'g.v().has_label("b").out().out().count().next()', num),
    ("S331", 'g.v().has_label("a").out("e").out("f").count().next()', num),
    ("S332", 'g.with("traversal.max_traversers", 1000000000).v().both().both().dedup().count().next()', num),
    ("S333", 'g.with("traversal.max_traversers", 1000000000).v().out().out().group_count().by("s").next()', by_key),
    ("S334", 'g.with("traversal.max_traversers", 1000000000).v().has("w", P.gt(5)).out().out().out().dedup().count()'
             '.next()', num),
    # existence filters after walks, each vertex's verdict the same at every end there: after a hop to
    # every vertex, after labelled hops, a negation, a key test, a child of two walks, after two hops
    # (100M ends), and after two hops from the sample
    ("S343", 'g.with("traversal.max_traversers", 1000000000).v().out().where(__.out("f")).count().next()', num),
    ("S344", 'g.v().out().where(__.out_e("e")).count().next()', num),
    ("S345", 'g.v().out("e").where(__.in_("f")).count().next()', num),
    ("S346", 'g.v().out("f").not(__.out_e("e")).count().next()', num),
    ("S347", 'g.v().where(__.out("f").has("w")).count().next()', num),
    ("S348", 'g.with("traversal.max_traversers", 1000000000).v().where(__.out().out().has_label("c")).count().next()',
     num),
    ("S349", 'g.with("traversal.max_traversers", 1000000000).v().out().out().where(__.out("f")).count().next()', num),
    ("S350", 'g.v(ids.split(",")).out().out().where(__.out("f").has_label("c")).count().next()', num),
    # pages elsewhere: a range of an edge walk's ends, a skip and limit of labelled walks
    ("S209", 'g.v(ids.split(",")).out_e().in_v().range(3000, 3100).values("w").sum().next()', num),
    ("S210", 'g.v(ids.split(",")).out("e").out("f").skip(500).limit(50).values("w").sum().next()', num),
    # Ordinary shapes nobody had timed: folded lists handed to Python, math() by a key, the first few
    # of every vertex's values or of every vertex by a key (ties in the scan's order), the first few by
    # a child's sum, texts counted after a labelled hop, texts told apart after a float filter, and the
    # element maps of the sample itself.
    ("S300", 'g.v(ids.split(",")).out().fold().next()', element_maps),
    ("S301", 'g.v(ids.split(",")).out().values("w").fold().next()', lambda xs: f"{len(xs)},{sum(xs)}"),
    ("S302", 'g.v(ids.split(",")).out().out().math("_ + 1").by("w").mean().next()', num),
    ("S303", 'g.v().values("w").order().limit(5).to_list()', joined),
    ("S304", 'g.v().values("x").order().by(Order.desc).limit(10).to_list()', joined),
    ("S305", 'g.v().order().by("s", Order.desc).limit(5).id().to_list()', joined),
    ("S306", 'g.v().has_label("b").order().by(__.in_("f").values("w").sum(), Order.desc).limit(5).values("w")'
     '.to_list()', joined),
    ("S307", 'g.v().out("e").group_count().by("s").next()', by_key),
    ("S308", 'g.v().has("x", P.gt(2.0)).values("s").dedup().count().next()', num),
    ("S309", 'g.v(ids.split(",")).element_map().to_list()', element_maps),
    # repeat() bodies of walks over the whole graph and from the sample, barrier() over many traversers,
    # a child's count after a whole-scan hop
    ("S335", 'g.with("traversal.max_traversers", 1000000000).v().repeat(__.out()).times(2).count().next()', num),
    ("S336", 'g.with("traversal.max_traversers", 1000000000).v().has_label("a").repeat(__.out()).times(2).count()'
     '.next()', num),
    ("S337", 'g.with("traversal.max_traversers", 1000000000).v().repeat(__.out("e")).times(2).count().next()', num),
    ("S338", 'g.with("traversal.max_traversers", 1000000000).v().out().barrier().count().next()', num),
    ("S339", 'g.v(ids.split(",")).out().out().barrier().count().next()', num),
    ("S340", 'g.v(ids.split(",")).repeat(__.out()).times(2).count().next()', num),
    ("S341", 'g.with("traversal.max_traversers", 1000000000).v().repeat(__.both()).times(2).count().next()', num),
    ("S342", 'g.v().out().local(__.out().count()).sum().next()', num),
]


def value_maps_true(ms):  # value_map(true): id and label beside each key's list of one
    return f"{len(ms)},{sum(int(m['id']) + m['w'][0] for m in ms)},{num(sum(m['x'][0] for m in ms))}"


def projected_abc(ms):  # project("a", "b", "c"): a number, a text and a number
    return (f"{len(ms)},{sum(m['a'] for m in ms)},{sum(ord(c) for m in ms for c in m['b'])},"
            f"{sum(m['c'] for m in ms)}")


# Ordinary shapes nobody had timed: is() tests of values, edge steps to the far end, maps and
# projections handed to Python, an order and a group by a child's sum, texts, constant(),
# coalesce() and choose() after a walk, slices of a walk's ends, math() of two labels, a local fold
# and the labels of a walk's ends counted.
SHAPES += [
    ("S351", 'g.v().values("w").is(P.gt(2)).is(P.lt(7)).count().next()', num),
    ("S352", 'g.v().out().values("w").is(P.neq(3)).sum().next()', num),
    ("S353", 'g.v().out("f").values("x").is(P.between(1.0, 3.0)).count().next()', num),
    ("S354", 'g.v().values("s").is(TextP.ending_with("9")).count().next()', num),
    ("S355", 'g.v().out_e("f").in_v().has_label("a").count().next()', num),
    ("S356", 'g.e().has_label("f").out_v().dedup().count().next()', num),
    ("S357", 'g.v(ids.split(",")).out().value_map(true).to_list()', value_maps_true),
    ("S358", 'g.v(ids.split(",")).out().project("a", "b", "c").by("w").by("s").by(__.in_().count()).to_list()',
     projected_abc),
    ("S359", 'g.v().order().by(__.in_().values("w").sum(), Order.desc).limit(5).values("w").to_list()', joined),
    ("S360", 'g.v().group().by(T.label).by(__.out().values("w").sum()).next()', by_key),
    ("S361", 'g.v().out("f").has("s", TextP.starting_with("c")).count().next()', num),
    ("S362", 'g.v().out("e").dedup().by("s").count().next()', num),
    ("S363", 'g.v().out().constant(1).sum().next()', num),
    ("S364", 'g.v().out("e").coalesce(__.values("missing"), __.values("w")).sum().next()', num),
    ("S365", 'g.v().out().tail(10).id().to_list()', joined),
    ("S366", 'g.v().out().range(1000000, 1000010).id().to_list()', joined),
    ("S367", 'g.v().as("a").out().as("b").math("a - b").by("w").sum().next()', num),
    ("S368", 'g.v().out().choose(__.has_label("a"), __.constant(1), __.constant(2)).sum().next()', num),
    ("S369", 'g.v().local(__.out("f").values("w").fold()).sum(Scope.local).sum().next()', num),
    ("S370", 'g.v().out("f").label().group_count().next()', by_key),
    # math() over labelled positions and maps, choose() by a value's option, optional() before a count
    ("S371", 'g.v().as("a").out("e").math("_ - a").by("x").max().next()', num),
    ("S372", 'g.v().project("a", "b").by("w").by("x").math("a + b").sum().next()', num),
    ("S373", 'g.v().out().choose(__.values("w")).option(3, __.constant(1)).option(Pick.none, __.constant(0))'
             '.sum().next()', num),
    ("S374", 'g.v().out("e").optional(__.has("w", P.gt(100))).count().next()', num),
    ("S375", 'g.v().has("w", 3).as("a").out("f").as("b").out().math("a * b + _").by("x").sum().next()', num),
    ("S376", 'g.v().as("a").in_().math("a - _ * 2").by("x").mean().next()', num),
    ("S377", 'g.v().out().choose(__.values("w")).option(P.lt(3), __.values("x")).option(5, __.constant(2))'
             '.option(Pick.none, __.constant(0)).sum().next()', num),
    ("S378", 'g.v().out("f").optional(__.has_label("a")).count().next()', num),
    ("S379", 'g.v().in_("f").choose(__.values("s")).option("a7", __.constant(1)).option(Pick.none, __.constant(0))'
             '.sum().next()', num),
]

# Edge scans with a label and a limit, scans read through id(), label() and edge key tests,
# slices of a walk's ends (skip and tail in the engine's order) and the labels of a bare scan.
SHAPES += [
    ("S380", 'g.e().has_label("e").limit(100000).id().to_list()', ids),
    ("S381", 'g.e().has_label("f").label().count().next()', num),
    ("S382", 'g.e().has("w", P.gt(3)).count().next()', num),
    ("S383", 'g.v().in_("f").skip(2000000).values("w").sum().next()', num),
    ("S384", 'g.v().has_label("a").out("e").limit(100000).values("w").sum().next()', num),
    ("S385", 'g.v().id().count().next()', num),
    ("S386", 'g.v().label().dedup().to_list()', texts),
    ("S387", 'g.e().label().dedup().to_list()', texts),
    ("S388", 'g.v().out().skip(9999990).id().to_list()', ids),
    ("S389", 'g.v().out("e").tail(3).id().to_list()', ids),
]


# Local folds: a local() or map() child folding a walk's ends or values, read by a local
# reduction, count(Scope.local) or unfold(); fold().count(Scope.local) after walks; constants
# summed after walks.
SHAPES += [
    ("S390", 'g.v().has_label("c").local(__.out().fold()).unfold().values("w").sum().next()', num),
    ("S391", 'g.v().map(__.out().fold()).count(Scope.local).max().next()', num),
    ("S392", 'g.v(ids.split(",")).out().out().fold().count(Scope.local).next()', num),
    ("S393", 'g.v().out("e").values("w").fold().count(Scope.local).next()', num),
    ("S394", 'g.v().local(__.out().values("w").fold()).mean(Scope.local).sum().next()', num),
    ("S395", 'g.v().has_label("a").out("f").constant(3).sum().next()', num),
    ("S396", 'g.v().has_label("c").out("e").out("f").fold().count(Scope.local).next()', num),
    ("S397", 'g.v().local(__.out("e").values("w").fold()).max(Scope.local).sum().next()', num),
    ("S398", 'g.v().out("f").local(__.out().fold()).unfold().count().next()', num),
    ("S399", 'g.v().has_label("c").out("e").out().constant(2).sum().next()', num),
]

# Groups and orders by a child's aggregate or by two keys: a group by a key or label of a child's
# count, max, sum over a walk; an order by a child's mean or count or by two keys read by a limit();
# a sample's edges sorted by label.
SHAPES += [
    ("S400", 'let m = g.v().group().by("w").by(__.out().count()).next(); [m.keys(), m.values()]', key_values),
    ("S401", 'g.v().group().by("s").by(__.in_().count()).next()', by_key),
    ("S402", 'g.v().group().by(T.label).by(__.values("x").max()).next()', by_key),
    ("S403", 'g.v().has_label("a").order().by(__.out().values("x").mean()).limit(5).id().to_list()', joined),
    ("S404", 'g.v().order().by("w").by("s", Order.desc).limit(10).id().to_list()', joined),
    ("S405", 'g.v().order().by(__.both("f").count()).limit(10).values("s").to_list()', joined),
    ("S406", 'g.v(ids.split(",")).out_e().order().by(T.label, Order.desc).in_v().values("w").sum().next()', num),
    ("S407", 'g.v().group().by(T.label).by(__.out().values("w").max()).next()', by_key),
    ("S408", 'let m = g.v().group().by("w").by(__.out("e").values("w").sum()).next(); [m.keys(), m.values()]',
     key_values),
    ("S409", 'g.v().has_label("b").order().by(__.in_().values("w").sum()).by(T.id).limit(5).id().to_list()', joined),
    # S410-S411: a drop of a key no element was ever given, from each one-hop walk's end; a read of
    # the ends' values after S105's write and drop (the first read in the state the writes left)
    ("S410", 'let n = g.v(ids.split(",")).out().count().next(); '
     'g.v(ids.split(",")).out().properties("w9").drop().iterate(); n', num),
    ("S411", 'g.v(ids.split(",")).out().property("w3", 3).iterate(); '
     'g.v(ids.split(",")).out().properties("w3").drop().iterate(); '
     'g.v(ids.split(",")).out().values("w").sum().next()', num),
    # S430-S434: groups after key tests, and min()/max() of a key's values by label.
    ("S430", 'g.v().has("x", P.gt(2.0)).group().by(T.label).by(__.values("w").sum()).next()', by_key),
    ("S431", 'g.v().has("x", P.gt(2.0)).group_count().by("s").next()', by_key),
    ("S432", 'g.v().has("x", P.gt(2.0)).group().by("s").by(__.in_().count()).next()', by_key),
    ("S433", 'g.v().group().by(T.label).by(__.values("w").max()).next()', by_key),
    ("S434", 'g.v().has("w").group().by(T.label).by(__.values("x").min()).next()', by_key),
]

# saved queries called from script loops: under a policy, beside a plain call site, with two arguments
DEGREE_OF = ("degree_of", "fn degree_of(id) { g.v(id).out().count().next() }", {"id": "string"})


def saved_query_under_policy(name, body, schema, script, policy="read_only"):
    def run(graph, params):
        define_once(graph, name, body, schema)
        return graph.execute(script, params, policy=getattr(marrowvine.AccessPolicy, policy)())
    return run


SHAPES += [
    ("S460", saved_query_under_policy(*DEGREE_OF,
                                      'let t = 0; for id in ids.split(",") { t += g.query("degree_of", #{id: id}); } t'),
     num),
    ("S461", saved_query_in_script(*DEGREE_OF, 'let t = 0; for id in ids.split(",") '
                                   '{ t += g.query("degree_of", #{id: id}) + g.v(id).out().count().next(); } t'), num),
    ("S462", saved_query_in_script("degree_by", "fn degree_by(id, label) { g.v(id).out(label).count().next() }",
                                   {"id": "string", "label": "string"},
                                   'let t = 0; for id in ids.split(",") { t += g.query("degree_by", #{id: id, label: "e"}); } t'),
     num),
]

# barrier() read by count(), local() folds read by count(Scope.local), a walk's values counted in a fold(),
# a fold() of each start's local sum
SHAPES += [
    ("S450", 'g.v().out("f").barrier().count().next()', num),
    ("S451", 'g.v(ids.split(",")).out().out().out().barrier().count().next()', num),
    ("S452", 'g.v().local(__.out().fold()).count(Scope.local).max().next()', num),
    ("S453", 'g.v().has_label("c").local(__.out().fold()).count(Scope.local).sum().next()', num),
    ("S454", 'g.v().in_("f").values("w").fold().count(Scope.local).next()', num),
    ("S455", 'g.v().has_label("b").out().barrier().count().next()', num),
    ("S456", 'g.v().has_label("c").local(__.out().values("w").fold()).sum(Scope.local).fold().count(Scope.local).next()',
     num),
]

# math() over blocks of walks, choose() tails taking a walk's ends a share at a time, options of
# constants counted, optional() counted from its walk
SHAPES += [
    ("S440", 'g.v().as("a").out("f").math("a * a - _ * 2").by("x").sum().next()', num),
    ("S441", 'g.v().project("a", "b").by("x").by("w").math("a * b + a").mean().next()', num),
    ("S442", 'g.v().out().choose(__.has_label("a"), __.values("w"), __.constant(0)).sum().next()', num),
    ("S443", 'g.v().out("e").choose(__.values("w")).option(P.gt(5), __.constant(2)).option(Pick.none, __.constant(-1))'
             '.sum().next()', num),
    ("S444", 'g.v().in_("e").optional(__.has_label("b")).count().next()', num),
]

# S412-S419: optional(), local(), union() and choose() children that walk, read by a count()
SHAPES += [
    ("S412", 'g.v().out("e").optional(__.out()).count().next()', num),
    ("S413", 'g.v().has_label("a").out("e").optional(__.out()).count().next()', num),
    ("S414", 'g.v().choose(__.has_label("a"), __.out(), __.in_("f")).count().next()', num),
    ("S415", 'g.v().out("e").choose(__.has_label("b"), __.out("f"), __.identity()).count().next()', num),
    ("S416", 'g.v().choose(__.values("w")).option(P.gt(5), __.out()).option(Pick.none, __.in_("f")).count().next()',
     num),
    ("S417", 'g.v(ids.split(",")).local(__.out().out().count()).sum().next()', num),
    ("S418", 'g.v(ids.split(",")).local(__.out("e").in_().limit(3)).count().next()', num),
    ("S419", 'g.v().out().union(__.out("e"), __.in_("f")).count().next()', num),
]

# S420-S424: windows over a walk's ends read by a fold, and the distinct ends of a labelled edge scan
SHAPES += [
    ("S420", 'g.v().out().tail(10).values("w").sum().next()', num),
    ("S421", 'g.v().has_label("b").in_("e").skip(1000000).values("x").sum().next()', num),
    ("S422", 'g.v().in_("f").range(3000000, 3100000).values("w").mean().next()', num),
    ("S423", 'g.e().has_label("e").in_v().dedup().count().next()', num),
    ("S424", 'g.v().out("e").barrier().skip(4000000).values("w").sum().next()', num),
# S470-S489: labelled hops and edge steps, repeat bodies, existence filters and paths, spelled anew
    ("S470", 'g.v().has_label("c").in_("f").has("x", P.lt(1.0)).count().next()', num),
    ("S471", 'g.v().in_e("e").out_v().has("s", P.within("a3", "b3", "c3")).count().next()', num),
    ("S472", 'g.v(ids.split(",")).both("f").has_label("a").values("x").sum().next()', num),
    ("S473", 'g.v().has_label("b").both_e().other_v().has("w", P.gte(8)).count().next()', num),
    ("S474", 'g.v().out_e().has_label("f").in_v().has_label("c").values("w").sum().next()', num),
    ("S475", 'g.v().has("w", 9).in_e("f").out_v().dedup().count().next()', num),
    ("S476", 'g.v(ids.split(",")).repeat(__.in_("e")).times(2).values("w").sum().next()', num),
    ("S477", 'g.v(ids.split(",")).repeat(__.out()).emit().times(2).dedup().count().next()', num),
    ("S478", 'g.v(ids.split(",")).repeat(__.out_e("e").in_v()).times(2).count().next()', num),
    ("S479", 'g.v(ids.split(",")).emit(__.has("w", P.gt(5))).repeat(__.in_()).times(2).count().next()', num),
    ("S480", 'g.v().has_label("c").repeat(__.in_("f")).times(2).values("x").sum().next()', num),
    ("S481", 'g.v(ids.split(",")).repeat(__.in_("f").has("x", P.lt(1.0))).until(__.or(__.loops().is(4), '
     '__.has("w", 0))).count().next()', num),
    ("S482", 'g.v().has_label("a").where(__.in_("f").has("s", "b7")).count().next()', num),
    ("S483", 'g.v().not(__.out_e("e").in_v().has_label("a")).count().next()', num),
    ("S484", 'g.v().where(__.in_().count().is(P.gt(12))).values("w").sum().next()', num),
    ("S485", 'g.v(ids.split(",")).out().where(__.or(__.has_label("c"), __.out("f").has("x", P.gt(4.0))))'
     '.count().next()', num),
    ("S486", 'g.v().has_label("b").where(__.and(__.out("e"), __.not(__.in_("e")))).count().next()', num),
    ("S487", 'g.v(ids.split(",")).out("f").out("f").out("f").cyclic_path().count().next()', num),
    ("S488", 'g.v(ids.split(",")).as("a").both("e").as("b").both("e").where("a", P.lt("b")).by("x").count().next()',
     num),
    ("S489", 'g.with("traversal.max_traversers", 1000000000).v().has_label("a").out("f").in_("e").simple_path()'
     '.count().next()', num),
]

# S490-S509: groups after hops, orders by child aggregates, results to Python, mixed property kinds
def lists_by_label(m):  # group().by(T.label).by(__.fold()): each label's list length and id sum
    return ";".join(f"{k}={len(vs)},{sum(int(v['id']) for v in vs)}" for k, vs in sorted(m.items()))


def id_degrees(ms):  # project("id", "deg"): an id text and a number
    return f"{len(ms)},{sum(int(m['id']) for m in ms)},{sum(m['deg'] for m in ms)}"


def mixed_values(xs):  # floats and texts in one list
    return (f"{len(xs)},{num(sum(v for v in xs if isinstance(v, float)))},"
            f"{sum(ord(c) for v in xs if isinstance(v, str) for c in v)}")


def text_pairs(ms):  # select("a", "b").by("s")
    return f"{len(ms)},{sum(ord(c) for m in ms for c in m['a'] + m['b'])}"


SHAPES += [
    ("S490", 'g.v().has_label("a").out("f").group().by("s").by(__.values("x").mean()).next()', by_key),
    ("S491", 'g.v(ids.split(",")).out().in_("e").group().by(T.label).by(__.fold()).next()', lists_by_label),
    ("S492", 'let m = g.v().in_("e").group_count().by(__.out("f").count()).next(); [m.keys(), m.values()]',
     key_values),
    ("S493", 'let m = g.v().has_label("c").group().by(__.in_().values("w").sum()).by(__.values("x").max()).next(); '
             '[m.keys(), m.values()]', key_values),
    ("S494", 'g.with("traversal.max_traversers", 1000000000).v().both("f").has("w", P.gt(6)).group().by(T.label)'
             '.by(__.values("s").dedup().count()).next()',
     by_key),
    ("S495", 'g.v().order().by(__.out().count(), Order.desc).limit(10).id().to_list()', joined),
    ("S496", 'g.v().has_label("c").order().by(__.out("e").values("x").sum(), Order.desc).limit(5).values("s")'
             '.to_list()', joined),
    ("S497", 'g.v(ids.split(",")).out().order().by("w", Order.desc).by(__.in_().count()).limit(20).id().to_list()',
     joined),
    ("S498", 'g.v().has("w", P.lt(3)).order().by(__.in_("e").count(), Order.desc).by("x").limit(10).values("s")'
             '.to_list()', joined),
    ("S499", 'g.v(ids.split(",")).in_().element_map("w", "s").to_list()', element_maps),
    ("S500", 'g.v().has_label("b").limit(20000).project("id", "deg").by(T.id).by(__.out("e").count()).to_list()',
     id_degrees),
    ("S501", 'g.v(ids.split(",")).out().out().values("s").to_list()', texts),
    ("S502", 'g.v(ids.split(",")).out().properties("x", "s").to_list()', mixed_values),
    ("S503", 'g.v(ids.split(",")).as("a").out("e").as("b").select("a", "b").by("s").to_list()', text_pairs),
    ("S504", 'g.v().has("s", TextP.starting_with("b")).out("e").values("x").mean().next()', num),
    ("S505", 'g.with_sack(1.0).v().has("w", P.gt(2.5)).out("f").sack(Operator.mult).by("x").sack().sum().next()', num),
    ("S506", 'g.v().has_label("c").out().values("s").min().next()', str),
    ("S507", 'g.v().has("s", TextP.containing("7")).local(__.both().values("w").fold()).count(Scope.local).sum()'
             '.next()', num),
    ("S508", 'g.v().has_label("b").union(__.out("e").values("w"), __.in_("f").values("x")).sum().next()', num),
    ("S509", 'g.v().coalesce(__.out("f").values("x").max(), __.constant(-1.0)).sum().next()', num),
    # S565-S566: the ends of edges a walk made, after the edges were sorted or gathered
    ("S565", 'g.v(ids.split(",")).in_e().order().by(T.label).out_v().values("w").sum().next()', num),
    ("S566", 'g.v(ids.split(",")).out_e().fold().unfold().in_v().values("w").sum().next()', num),
]

# S560-S564: groups of distinct values and of one key's values after hops, sorts by labelled counts
SHAPES += [
    ("S560", 'let m = g.v().has_label("b").out("e").group().by("w").by(__.values("s").dedup().count()).next(); '
             '[m.keys(), m.values()]', key_values),
    ("S561", 'g.v().has_label("c").order().by(__.out("f").count(), Order.desc).limit(5).id().to_list()', joined),
    ("S562", 'g.v().order().by(__.both("f").count()).by("w", Order.desc).limit(8).values("x").to_list()', joined),
    ("S563", 'g.v().has_label("c").in_("e").group().by("s").by(__.values("x").max()).next()', by_key),
    ("S564", 'g.with("traversal.max_traversers", 1000000000).v().has("w", P.gt(7)).in_("f").group().by(T.label)'
             '.by(__.values("x").dedup().sum()).next()', by_key),
]

# S510-S529: walks of three to five steps mixing label hops, key tests, windows and dedup(), edge steps, repeat
# bodies of two steps, nested existence filters, labelled selections and paths by keys
def text_numbers(ms):  # select("a", "b").by("s").by("w")
    return f"{len(ms)},{sum(ord(c) for m in ms for c in m['a'])},{sum(m['b'] for m in ms)}"


def mixed_paths(ps):  # path().by("s").by("x"): texts at the ends, a float between
    return (f"{len(ps)},{sum(ord(c) for p in ps for v in p if isinstance(v, str) for c in v)},"
            f"{num(sum(v for p in ps for v in p if isinstance(v, float)))}")


SHAPES += [
    ("S510", 'g.with("traversal.max_traversers", 1000000000).v().has_label("a").out("e").has("x", P.between(1.0, 3.5))'
     '.in_("f").has_label("b").count().next()', num),
    ("S511", 'g.v().has("w", P.lt(2)).out("f").has_label("c").out().values("x").sum().next()', num),
    ("S512", 'g.v(ids.split(",")).out("e").dedup().out("f").count().next()', num),
    ("S513", 'g.v().has_label("c").in_("e").range(1000, 201000).out("f").count().next()', num),
    ("S514", 'g.with("traversal.max_traversers", 1000000000).v().has_label("b").out("f").in_("e").values("x").mean()'
     '.next()', num),
    ("S515", 'g.v(ids.split(",")).out("e").in_().has_label("a").has("w", P.lt(7)).values("x").max().next()', num),
    ("S516", 'g.v().has_label("c").in_e("e").out_v().out("f").count().next()', num),
    ("S517", 'g.v(ids.split(",")).both_e("f").other_v().both_e("e").other_v().values("w").sum().next()', num),
    ("S518", 'g.e().has_label("e").where(__.in_v().has_label("c")).out_v().values("w").sum().next()', num),
    ("S519", 'g.e().has_label("f").in_v().has("w", P.gte(7)).out_e("e").count().next()', num),
    ("S520", 'g.v(ids.split(",")).repeat(__.out("f").has("w", P.gt(2))).times(3).dedup().count().next()', num),
    ("S521", 'g.v(ids.split(",")).repeat(__.both("e").has_label("b")).until(__.loops().is(2)).values("x").sum().next()',
     num),
    ("S522", 'g.v(ids.split(",")).repeat(__.in_().has_label("a")).emit(__.has("w", P.gt(4))).times(3).count().next()',
     num),
    ("S523", 'g.v().has_label("b").where(__.out("f").in_("e").has_label("c")).out("e").count().next()', num),
    ("S524", 'g.v(ids.split(",")).out().where(__.in_("f").has("w", 0)).out("e").values("w").sum().next()', num),
    ("S525", 'g.v(ids.split(",")).as("a").out("e").in_("f").as("b").select("a", "b").by("s").by("w").to_list()',
     text_numbers),
    ("S526", 'g.v(ids.split(",")).out("f").out("e").simple_path().by("w").count().next()', num),
    ("S527", 'g.v(ids.split(",")).out("e").in_("f").path().by("s").by("x").to_list()', mixed_paths),
    ("S528", 'g.v().has_label("a").out("e").has_label("b").out("e").has_label("c").count().next()', num),
    ("S529", 'g.v("12345").out().out().out("f").has_label("c").values("x").sum().next()', num),
]

# S530-S549: local scopes of folded lists, results of walks to Python, branches ending in values or counts,
# sacks, side-effect lists, orders of maps, text results and writes that repeat without changing the answer
def projected_s_deg(ms):  # project("s", "deg"): a text and a number
    return f"{len(ms)},{sum(ord(c) for m in ms for c in m['s'])},{sum(m['deg'] for m in ms)}"


def id_pairs(ms):  # select("a", "b").by(T.id)
    return f"{len(ms)},{sum(int(m['a']) for m in ms)},{sum(int(m['b']) for m in ms)}"


def unfolded_s(ms):  # value_map("s").by(__.unfold()): one text per map
    return f"{len(ms)},{sum(ord(c) for m in ms for c in m['s'])}"


def entries(ms):  # map entries in their order
    return ";".join(f"{k}={num(v)}" for m in ms for k, v in m.items())


SHAPES += [
    ("S530", 'g.v().has_label("b").local(__.in_("e").values("x").fold()).min(Scope.local).sum().next()', num),
    ("S531", 'g.v(ids.split(",")).out().out().values("s").fold().order(Scope.local).by(Order.desc)'
             '.limit(Scope.local, 3).next()', ";".join),
    ("S532", 'g.v().has_label("c").local(__.out("f").values("w").fold()).dedup(Scope.local).count(Scope.local)'
             '.sum().next()', num),
    ("S533", 'g.v().has("w", P.gt(7)).out("e").values("s").fold().unfold().dedup().count().next()', num),
    ("S534", 'g.v(ids.split(",")).local(__.both().values("w").fold().range(Scope.local, 1, 3)).unfold().sum()'
             '.next()', num),
    ("S535", 'g.v(ids.split(",")).out("f").project("s", "deg").by("s").by(__.both().count()).to_list()',
     projected_s_deg),
    ("S536", 'g.v(ids.split(",")).as("a").in_("e").as("b").select("a", "b").by(T.id).to_list()', id_pairs),
    ("S537", 'g.v(ids.split(",")).out().value_map("s").by(__.unfold()).to_list()', unfolded_s),
    ("S538", 'g.v().has_label("c").choose(__.out("e").count().is(P.gt(5)), __.values("x"), __.constant(0.0)).sum()'
             '.next()', num),
    ("S539", 'g.v().local(__.union(__.in_("e").count(), __.out("f").count()).sum()).max().next()', num),
    ("S540", 'g.v().has_label("a").coalesce(__.out("e").has("w", P.gt(8)).values("x"), __.values("x")).sum().next()',
     num),
    ("S541", 'g.with_sack(1).v(ids.split(",")).out().sack(Operator.mult).by("w").out("e").sack().sum().next()', num),
    ("S542", 'g.v(ids.split(",")).out().choose(__.has("w", P.gt(4)), __.constant("hi"), __.constant("lo"))'
             '.group_count().next()', by_key),
    ("S543", 'g.v().has_label("c").out("f").values("w").aggregate("ws").cap("ws").sum(Scope.local).next()', num),
    ("S544", 'let m = g.v().has_label("b").group_count().by(__.in_("f").values("w").sum()).next(); '
             '[m.keys(), m.values()]', key_values),
    ("S545", 'g.v().has_label("c").group_count().by("s").order(Scope.local).by(Column.values, Order.desc).unfold()'
             '.limit(3).to_list()', entries),
    ("S546", 'g.v().has_label("a").out("e").has("s", TextP.not_starting_with("a")).values("s").max().next()', str),
    ("S547", 'let n = g.v(ids.split(",")).as("a").out("f").add_e("back").to("a").count().next(); '
             'g.v(ids.split(",")).in_e("back").drop().iterate(); n', num),
    ("S548", 'g.v().has_label("c").has("w", P.lt(2)).property("tag", __.values("s")).count().next()', num),
    ("S549", 'g.v().has_label("b").out_e("f").property("seen", true).count().next()', num),
]

# S463-S469: results that are lists of vertices, ids, numbers, value maps and edges, and edges whole
def lists_of(item):
    return lambda ls: f"{len(ls)},{sum(len(l) for l in ls)},{sum(item(x) for l in ls for x in l)}"


def edge_sum(m):
    return int(m["id"]) + int(m["_from"]) + int(m["_to"]) + (m["label"] == "f")


SHAPES += [
    ("S463", 'g.v(ids.split(",")).local(__.out().fold()).to_list()', lists_of(lambda m: int(m["id"]) + m["w"])),
    ("S464", 'g.v(ids.split(",")).map(__.out().fold()).to_list()', lists_of(lambda m: int(m["id"]) + m["w"])),
    ("S465", 'g.v(ids.split(",")).local(__.out().id().fold()).to_list()', lists_of(int)),
    ("S466", 'g.v(ids.split(",")).local(__.out().values("w").fold()).to_list()', lists_of(lambda w: w)),
    ("S467", 'g.v(ids.split(",")).local(__.out().value_map("w", "s").fold()).to_list()',
     lists_of(lambda m: m["w"][0] + sum(ord(c) for c in m["s"][0]))),
    ("S468", 'g.v(ids.split(",")).local(__.out_e().fold()).to_list()', lists_of(edge_sum)),
    ("S469", 'g.v(ids.split(",")).out_e().to_list()', lambda ms: f"{len(ms)},{sum(edge_sum(m) for m in ms)}"),
]


# S570-S574: maps as results to Python: counts, projections, groups of values and ids, maps of maps
def label_counts(ms):  # a list of {label: count}
    return f"{len(ms)},{sum(len(m) for m in ms)},{sum(c * (ord(k) - 96) for m in ms for k, c in m.items())}"


def projected_folds(ms):  # project("v", "o").by(T.id).by(__.out().fold())
    return (f"{len(ms)},{sum(int(m['v']) for m in ms)},{sum(len(m['o']) for m in ms)},"
            f"{sum(int(x['id']) + x['w'] for m in ms for x in m['o'])}")


def id_lists(m):  # {id: [id, ...]}
    return (f"{len(m)},{sum(int(k) for k in m)},{sum(len(ls) for ls in m.values())},"
            f"{sum(int(x) for ls in m.values() for x in ls)}")


SHAPES += [
    ("S570", 'g.v(ids.split(",")).local(__.out().group_count().by(T.label)).to_list()', label_counts),
    ("S571", 'g.v(ids.split(",")).project("v", "o").by(T.id).by(__.out().fold()).to_list()', projected_folds),
    ("S572", 'g.v(ids.split(",")).out().group().by(T.label).by(__.values("w").fold()).next()',
     lambda m: ";".join(f"{k}={len(ws)},{sum(ws)}" for k, ws in sorted(m.items()))),
    ("S573", 'g.v(ids.split(",")).group().by(T.id).by(__.out().id().fold()).next()', id_lists),
    ("S574", 'g.v(ids.split(",")).out().group().by(T.label).by(__.group_count().by("s")).next()',
     lambda m: ";".join(f"{k}={len(c)},{sum(c.values())}" for k, c in sorted(m.items()))),
]

# S590-S593: lists folded only to be taken apart or reduced, group lists of distinct values, limited child walks
SHAPES += [
    ("S590", 'g.v().out("e").fold().unfold().out("f").count().next()', num),
    ("S591", 'g.v(ids.split(",")).out().group().by(T.label).by(__.values("w").dedup().fold()).next()',
     lambda m: ";".join(f"{k}={len(ws)},{sum(ws)}" for k, ws in sorted(m.items()))),
    ("S592", 'g.v().has_label("c").out("f").values("w").aggregate("ws").cap("ws").count(Scope.local).next()', num),
    ("S593", 'g.v(ids.split(",")).local(__.both().out("f").limit(5)).count().next()', num),
]


# S600-S619: scripts that consume traversal results, reuse bound traversals, call functions and saved queries with
# labels, keys, numbers, id lists and maps; loading and upkeep writes that leave the graph as they found it
def pairs_of(params):
    return {"ids": params["ids"].split(","), "min": 6}


SAMPLE = 'let xs = ids.split(","); '
SHAPES += [
    ("S600", 'let t = 0.0; for v in g.v(ids.split(",")).out("e").to_list() { t += v.x * v.w; } t', num),
    ("S601", SAMPLE + 'let q = g.v(xs).out("f"); [q.count().next(), q.values("w").sum().next(), '
             'q.dedup().count().next()]', joined),
    ("S602", SAMPLE + 'fn hop_sum(xs, l, k) { g.v(xs).out(l).values(k).sum().next() } '
             'hop_sum(xs, "e", "w") + hop_sum(xs, "f", "x")', num),
    ("S603", 'let m = g.v().has_label("b").group_count().by("s").next(); let best = ""; let n = 0; '
             'for k in m.keys() { if m[k] > n { n = m[k]; best = k; } } best + ":" + n', str),
    ("S604", 'let t = 0; for w in g.v().has_label("c").values("w").to_list() { if w % 2 == 0 { t += w; } } t', num),
    ("S605", 'let ys = g.v("12345").out().id().to_list(); g.v(ys).in_("e").values("w").sum().next()', num),
    ("S606", 'let v = g.v().has_label("c").has("w", 9).next(); g.v(v).in_().out("f").count().next()', num),
    ("S607", saved_query("label_sum", 'fn label_sum(label, key) { g.v().has_label(label).values(key).sum().next() }',
                         {"label": "string", "key": "string"}, lambda params: {"label": "b", "key": "x"}), num),
    ("S608", saved_query("heavy_ends", 'fn heavy_ends(ids, min) { g.v(ids).out().has("w", P.gte(min)).values("x")'
                         '.sum().next() }', {"ids": "array", "min": "integer"}, pairs_of), num),
    ("S609", saved_query("by_opts", 'fn by_opts(opts) { g.v(opts.ids).both(opts.label).has_label(opts.end).count()'
                         '.next() }', {"opts": {"schema": {"type": "object"}}},
                         lambda params: {"opts": {"ids": params["ids"].split(","), "label": "f", "end": "a"}}), num),
    ("S610", saved_query_in_script("label_sum", 'fn label_sum(label, key) { g.v().has_label(label).values(key).sum()'
                                   '.next() }', {"label": "string", "key": "string"},
                                   'let t = 0.0; for l in ["a", "b", "c"] { for k in ["w", "x"] '
                                   '{ t += g.query("label_sum", #{label: l, key: k}); } } t'), num),
    ("S611", 'let hot = []; for p in g.v(ids.split(",")).out().project("id", "w").by(T.id).by("w").to_list() '
             '{ if p.w > 4 { hot.push(p.id); } } g.v(hot).out("e").count().next()', num),
    ("S612", 'let t = 0; for p in g.v(ids.split(",")).out("f").out().path().by("w").to_list() '
             '{ t += p[0] * p[2] - p[1]; } t', num),
    # writes: each shape removes what it added, so its answer repeats and the graph stays as loaded
    ("S613", 'for i in 0..2000 { g.add_v("n").property("w", i % 10).property("x", i * 0.25).property("s", "n" + i)'
             '.iterate(); } let c = g.v().has_label("n").values("x").sum().next(); '
             'g.v().has_label("n").drop().iterate(); c', num),
    ("S614", 'let n = g.inject(ids.split(",")).unfold().as("k").add_v("n").property("s", __.select("k"))'
             '.property("w", 7).count().next(); let c = g.v().has_label("n").values("s").dedup().count().next(); '
             'g.v().has_label("n").drop().iterate(); n + c', num),
    ("S615", SAMPLE + 'for i in 1..xs.len() { g.add_e("t").from(xs[i - 1]).to(xs[i]).iterate(); } '
             'let c = g.v(xs).out_e("t").count().next(); g.v(xs).out_e("t").drop().iterate(); c', num),
    ("S616", SAMPLE + 'for (id, i) in xs { g.v(id).as("o").add_v("n").property("w", i).add_e("t").to("o")'
             '.iterate(); } let c = g.v(xs).in_("t").values("w").sum().next(); g.v().has_label("n").drop().iterate(); c',
     num),
    ("S617", SAMPLE + 'let n = g.v(xs).property("score", 2.5).count().next(); let t = g.v(xs).values("score").sum()'
             '.next(); g.v(xs).properties("score").drop().iterate(); t + n', num),
    ("S618", SAMPLE + 'for (id, i) in xs { g.v(id).property("rank", i).iterate(); } '
             'let t = g.v(xs).values("rank").sum().next(); g.v(xs).properties("rank").drop().iterate(); t', num),
    ("S619", SAMPLE + 'g.v(xs).has_label("b").property("tags", ["p", "q", "r"]).iterate(); '
             'let c = g.v(xs).values("tags").unfold().count().next() + g.v(xs).out().values("tags").count(Scope.local)'
             '.sum().next(); g.v(xs).properties("tags").drop().iterate(); c', num),
    # S613's writes in one unit: its rows go to the graph in batches, several rows a call
    ("S760", atomic('for i in 0..2000 { g.add_v("n").property("w", i % 10).property("x", i * 0.25)'
                    '.property("s", "n" + i).iterate(); } let c = g.v().has_label("n").values("x").sum().next(); '
                    'g.v().has_label("n").drop().iterate(); c'), num),
]

# S620-S639: child-walk steps (map, flat_map, filter, side_effect, optional), range predicates, key
# existence, property objects, math() by keys and walks, where/dedup by keys, orders with two keys, group
# map columns, emptiness tests, local tails, edge scans grouped and repeats that emit or stop on a test
SHAPES += [
    ("S620", 'g.v().has_label("b").map(__.out("f").values("x").max()).sum().next()', num),
    ("S621", 'g.v(ids.split(",")).flat_map(__.out("e").out("f")).values("s").dedup().count().next()', num),
    ("S622", 'g.v().has_label("c").filter(__.in_("f").has("w", P.within(1, 3, 5))).count().next()', num),
    ("S623", 'g.v(ids.split(",")).out().side_effect(__.out("e").values("w").aggregate("ws")).cap("ws").unfold()'
             '.sum().next()', num),
    ("S624", 'g.v().has_label("a").optional(__.out("f").has("w", P.gt(7))).values("w").sum().next()', num),
    ("S625", 'g.v(ids.split(",")).out().identity().barrier().out("e").has("x", P.inside(1.0, 3.5)).count().next()',
     num),
    ("S626", 'g.v().values("w").is(P.outside(2, 7)).count().next()', num),
    ("S627", 'g.v().has_label("b").has_not("nick").out("e").has("s").count().next()', num),
    ("S628", 'g.v(ids.split(",")).out().properties("w", "x").has_value(P.gt(3)).count().next()', num),
    ("S629", 'g.with("traversal.max_traversers", 1000000000).v("12345").repeat(__.both().dedup())'
             '.until(__.has("s", "c9")).count().next()', num),
    ("S630", 'let m = g.e().has_label("f").group_count().by(__.out_v().values("w")).next(); [m.keys(), m.values()]',
     key_values),
    ("S631", 'g.v(ids.split(",")).as("a").out().as("b").math("a * 2 - b").by("x").sum().next()', num),
    ("S632", 'g.v().has_label("c").math("_ / 2").by(__.out().count()).sum().next()', num),
    ("S633", 'g.v(ids.split(",")).as("a").out().out().where(P.eq("a")).by("s").count().next()', num),
    ("S634", 'g.v(ids.split(",")).out().out().dedup().by("s").values("x").sum().next()', num),
    ("S635", 'g.v(ids.split(",")).out().order().by("w", Order.desc).by(T.label).range(3, 8).values("s").to_list()',
     joined),
    ("S636", 'g.v(ids.split(",")).out().group().by("s").by(__.values("x").sum()).select(Column.values).unfold()'
             '.sum().next()', num),
    ("S637", 'g.v().has_label("b").where(__.out("f").count().is(0)).count().next()', num),
    ("S638", 'g.v(ids.split(",")).map(__.out().values("w").fold()).tail(Scope.local, 2).unfold().sum().next()', num),
    ("S639", 'g.v(ids.split(",")).emit().repeat(__.out("e")).times(2).path().count(Scope.local).sum().next()', num),
]

# S670-S689: sacks by keys, coalesce() of walks, selections of three labels by three modulators, simple and
# cyclic paths by a key, two sort keys then a fold, groups keyed by a child's count, text predicates beside labels,
# filters on a child's mean and max, emit() with a test, edge filters on both ends, a dry run, a profiled run, a
# run under a policy that denies a pair, text steps, both_v(), tree()
DENY_UPDATES = marrowvine.AccessPolicy.allow_all().deny("update", "data")


def under(policy, script):
    return lambda graph, params: graph.execute(script, params, policy=policy)


def profiled_count(p):  # the elements the last step of a profile passed on
    return str(p["metrics"][-1]["counts"]["element_count"])


def dry_edges(r):  # a dry run's result and the edges it would add, with their ends summed
    ms = r[1]["mutations"]
    return f"{r[0]},{len(ms)},{sum(int(m['out_id']) + int(m['in_id']) for m in ms if m['op'] == 'add_edge')}"


SHAPES += [
    ("S670", 'g.with_sack(1.0).v(ids.split(",")).out("e").sack(Operator.mult).by("x").out("f").sack(Operator.sum)'
             '.by("w").sack().sum().next()', num),
    ("S671", 'g.v().has_label("c").coalesce(__.out("f").has_label("a"), __.in_("e").has_label("b"), __.constant(0))'
             '.count().next()', num),
    ("S672", 'g.v(ids.split(",")).as("a").out("e").as("b").out("f").as("c").select("a", "b", "c").by("w").by("x")'
             '.by(__.out().count()).select(Column.values).unfold().sum().next()', num),
    ("S673", 'g.v(ids.split(",")).out().out().simple_path().path().by("w").unfold().sum().next()', num),
    ("S674", 'g.v(ids.split(",")).out().order().by(T.label, Order.desc).by("w").limit(20).values("s").fold().next()',
     joined),
    ("S675", 'g.v(ids.split(",")).out().group().by(__.out("e").count()).by(__.values("w").sum()).count(Scope.local)'
             '.next()', num),
    ("S676", 'g.v().has_label("a", "c").has("s", TextP.not_starting_with("a")).out("e").has("s", TextP.containing("7"))'
             '.count().next()', num),
    ("S677", 'g.v().has_label("b").where(__.out().values("w").mean().is(P.gt(6))).count().next()', num),
    ("S678", 'g.v(ids.split(",")).repeat(__.out("e")).times(3).emit(__.has("w", P.gt(7))).values("x").sum().next()',
     num),
    ("S679", 'g.e().where(__.out_v().has_label("a")).where(__.in_v().has("w", 9)).group_count().by(T.label).next()',
     by_key),
    ("S680", dry_run('g.v(ids.split(",")).as("a").out("e").has("w", 9).add_e("seen").to("a").count().next()'),
     dry_edges),
    ("S681", lambda graph, params: graph.execute('g.v(ids.split(",")).out().out().has("w", P.gt(4)).values("x")'
                                                 '.profile()', params), profiled_count),
    ("S682", under(DENY_UPDATES, 'g.v(ids.split(",")).out("f").values("s").dedup().count().next()'), num),
    ("S683", 'g.v(ids.split(",")).out().out().values("s").to_upper().dedup().count().next()', num),
    ("S684", 'g.v().has_label("c").values("s").concat("-", "x").length().sum().next()', num),
    ("S685", 'g.v(ids.split(",")).out_e("f").both_v().dedup().count().next()', num),
    ("S686", 'g.v(ids.split(",")).out("e").tree().count(Scope.local).next()', num),
    ("S687", 'g.v().has_label("a").where(__.out("f").values("w").max().is(P.gte(9))).count().next()', num),
    ("S688", 'g.v(ids.split(",")).both().has("s", TextP.regex("^c[0-3]$")).count().next()', num),
    ("S689", 'g.v(ids.split(",")).both("e").both("e").cyclic_path().path().by("w").unfold().sum().next()', num),
    # S710-S711: a not() of a child's sum tested by is(), and choose() by a walk's verdict into group_count()
    ("S710", 'g.v().has_label("c").not(__.out("e").values("w").sum().is(P.lt(10))).count().next()', num),
    ("S711", 'g.v(ids.split(",")).out().choose(__.out("f").has("w", P.gt(8)), __.constant("far"), '
             '__.constant("near")).group_count().next()', by_key),
]

# S690-S692: edge scans through filters on their ends into counting groups, by an end's key or the label
SHAPES += [
    ("S690", 'let m = g.e().where(__.in_v().has_label("c")).group_count().by(__.out_v().values("w")).next(); '
             '[m.keys(), m.values()]', key_values),
    ("S691", 'g.e().has_label("e").where(__.out_v().has("w", P.gt(6))).group_count().by(T.label).next()', by_key),
    ("S692", 'g.e().not(__.in_v().has_label("a")).group_count().by(__.in_v().values("s")).next()', by_key),
]

# S720-S722: text steps after values() counted distinct and summed, a text filter run step by step
SHAPES += [
    ("S720", 'g.v(ids.split(",")).out("e").values("s").concat("!").to_upper().dedup().count().next()', num),
    ("S721", 'g.v().has_label("a").values("s").substring(1).length().sum().next()', num),
    ("S722", 'g.v(ids.split(",")).out().as("x").has("s", TextP.ending_with("7")).select("x").count().next()', num),
]

# S705-S706: paths read where they lie (a labelled walk's path folded into a sum, tree roots of a walk)
SHAPES += [
    ("S705", 'g.v(ids.split(",")).out("e").out().out("f").simple_path().path().by("w").unfold().sum().next()', num),
    ("S706", 'g.v(ids.split(",")).both("e").both("e").simple_path().tree().count(Scope.local).next()', num),
]

# S725: a side_effect() child's tested float values listed by store(), read back by cap() and unfold() into mean()
SHAPES += [
    ("S725", 'g.v(ids.split(",")).out().side_effect(__.out("f").has("w", P.gt(3)).values("x").store("xs")).cap("xs")'
             '.unfold().mean().next()', num),
]


def writes_by_id_from_python(graph, params):
    """One execute() from Python per id of the sample, each writing that id's place in the list."""
    for i, vid in enumerate(params["ids"].split(",")):
        graph.execute('g.v(id).property("rank", i).iterate()', {"id": vid, "i": i})
    return graph.execute(SAMPLE + 'let t = g.v(xs).values("rank").sum().next(); '
                         'g.v(xs).properties("rank").drop().iterate(); t', params)


def edges_by_id_from_python(graph, params):
    """One execute() from Python per edge of S615, from each id of the sample to the next."""
    xs = params["ids"].split(",")
    for a, b in zip(xs, xs[1:]):
        graph.execute('g.add_e("t").from(a).to(b).iterate()', {"a": a, "b": b})
    return graph.execute(SAMPLE + 'let c = g.v(xs).out_e("t").count().next(); g.v(xs).out_e("t").drop().iterate(); c',
                         params)


def reads_by_id_from_python(graph, params):
    """One execute() from Python per id of the sample, each reading that vertex's w."""
    return sum(graph.execute('g.v(id).values("w").next()', {"id": vid}) for vid in params["ids"].split(","))


def maps_by_id_from_python(graph, params):
    """One execute() from Python per id of the sample, each returning a small map of that vertex's w and s."""
    t = 0
    for vid in params["ids"].split(","):
        m = graph.execute('g.v(id).value_map("w", "s").next()', {"id": vid})
        t += m["w"][0] + len(m["s"][0])
    return t


# S650-S652: per-id writes of several keys, new vertices linked from the start with edge values, per-id
# writes called from Python
SHAPES += [
    ("S650", SAMPLE + 'for (id, i) in xs { g.v(id).property("rank", i).property("half", i * 0.5).property("tag", "t" + i)'
             '.iterate(); } let t = g.v(xs).values("rank", "half").sum().next() + g.v(xs).values("tag").count().next(); '
             'g.v(xs).properties("rank", "half", "tag").drop().iterate(); t', num),
    ("S651", SAMPLE + 'for (id, i) in xs { g.v(id).as("o").add_v("n").property("w", i).add_e("t").from("o")'
             '.property("k", i * 2).iterate(); } let c = g.v(xs).out("t").values("w").sum().next() + '
             'g.v(xs).out_e("t").values("k").sum().next(); g.v().has_label("n").drop().iterate(); c', num),
    ("S652", writes_by_id_from_python, num),
]

# S787: S615's edges, one execute() from Python per edge
SHAPES += [
    ("S787", edges_by_id_from_python, num),
]

# S840-S841: one execute() from Python per id that reads: a number, and a small map
SHAPES += [
    ("S840", reads_by_id_from_python, num),
    ("S841", maps_by_id_from_python, num),
]

# S715-S716: local slices of a child's fold of a labelled walk, reduced after the unfold() by max() and mean()
SHAPES += [
    ("S715", 'g.v(ids.split(",")).local(__.in_("e").values("x").fold().limit(Scope.local, 3)).unfold().max().next()',
     num),
    ("S716", 'g.v(ids.split(",")).map(__.both("f").values("w").fold()).tail(Scope.local, 3).unfold().mean().next()',
     num),
]

# S755: a coalesce() whose first child reduces a labelled walk's values by min(), else the vertex's own value
SHAPES += [
    ("S755", 'g.v().has_label("b").coalesce(__.in_("e").values("w").min(), __.values("w")).sum().next()', num),
]

# S765-S766: local slices that compose, of a child's fold of one walk's values, reduced after the unfold()
SHAPES += [
    ("S765", 'g.v(ids.split(",")).map(__.out().values("w").fold()).skip(Scope.local, 1).limit(Scope.local, 2)'
             '.unfold().sum().next()', num),
    ("S766", 'g.v(ids.split(",")).local(__.in_("e").values("x").fold().tail(Scope.local, 3)).limit(Scope.local, 1)'
             '.unfold().min().next()', num),
]

# S780-S782: the least and the mean of a column of floats over every vertex, and the greatest over one
# label's vertices
SHAPES += [
    ("S780", 'g.v().values("x").min().next()', num),
    ("S781", 'g.v().values("x").mean().next()', num),
    ("S782", 'g.v().has_label("a").values("x").max().next()', num),
]

# S804-S805: a child's reduction of one key's small integers over each vertex's walk: the greatest
# out-end of each b vertex added up, and the least in-end of every vertex grouped by label
SHAPES += [
    ("S804", 'g.v().has_label("b").map(__.out().values("w").max()).sum().next()', num),
    ("S805", 'g.v().group().by(T.label).by(__.in_().values("w").min()).next()', by_key),
]

# S790-S791: a key read over every vertex after another key is written over walks' ends (and dropped
# again); the ends of a walk written and read on in one traversal
SHAPES += [
    ("S790", 'let n = g.v(ids.split(",")).out().property("w3", 3).count().next(); '
     'let s = g.v().values("w").sum().next(); g.v(ids.split(",")).out().properties("w3").drop().iterate(); n + s',
     num),
    ("S791", 'let n = g.v(ids.split(",")).out().side_effect(__.property("w3", 3)).values("w").sum().next(); '
     'g.v(ids.split(",")).out().properties("w3").drop().iterate(); n', num),
]

# S770-S771: script loops reading members of the vertices a walk lists the general way (a merge
# before the list), and of rows of numbers made in place of the last one
SHAPES += [
    ("S770", 'let t = 0.0; for v in g.v(ids.split(",")).out("e").dedup().to_list() { t += v.x * v.w; } t', num),
    ("S771", 'let t = 0.0; for p in g.v(ids.split(",")).out("f").out().path().by("x").to_list() '
             '{ t += p[0] * p[2] - p[1]; } t', num),
]


def projected_counts(ms):  # project("o", "i") of two numbers per vertex; a sum of nothing leaves its key out
    return f"{len(ms)},{sum(m['o'] for m in ms)},{sum(m.get('i', 0) for m in ms)}"


# S820-S839: ordinary queries that mix steps the shapes above take one at a time: a key range after
# both(l) grouped by a value, edges back to their out-ends merged, a repeat() ended by a label or a
# depth with its paths counted, coalesce()/optional()/choose() after hops, edges ordered by an end's
# value and sliced, where()/not()/and() filters over walks, union() into mean(), project() and
# value_map() handed to Python, math() over three labelled values, group() of a child count
SHAPES += [
    ("S820", 'let m = g.v().has_label("a").both("f").has("w", P.between(3, 7)).group_count().by("w").next(); '
             '[m.keys(), m.values()]', key_values),
    ("S821", 'g.v(ids.split(",")).in_e("e").out_v().has_label("a").dedup().count().next()', num),
    ("S822", 'g.v(ids.split(",")).repeat(__.out("e")).until(__.or(__.has_label("c"), __.loops().is(3)))'
             '.path().count().next()', num),
    ("S823", 'g.v().has_label("a").out("f").coalesce(__.out("e").values("w").max(), __.values("w")).sum().next()',
     num),
    ("S824", 'g.v(ids.split(",")).out().out("f").optional(__.in_("e").has_label("b")).values("w").sum().next()',
     num),
    ("S825", 'g.e().has_label("f").order().by(__.in_v().values("w"), Order.desc).range(10, 20).in_v()'
             '.values("w").sum().next()', num),
    ("S826", 'g.v().has_label("b").where(__.in_("e").count().is(P.gt(6))).count().next()', num),
    ("S827", 'g.v().has_label("c").union(__.out("e"), __.in_("f")).values("x").mean().next()', num),
    ("S828", 'g.v(ids.split(",")).project("o", "i").by(__.out("e").count()).by(__.in_().values("w").sum())'
             '.to_list()', projected_counts),
    ("S829", 'g.v(ids.split(",")).out("e").out("f").value_map("w", "x").to_list()', value_maps),
    ("S830", 'g.v(ids.split(",")).as("a").out().as("b").out("e").math("(a + b) * _").by("w").sum().next()', num),
    ("S831", 'g.v().has_label("c").not(__.where(__.out("e").out("f").has_label("a"))).count().next()', num),
    ("S832", 'g.v(ids.split(",")).both().both("e").dedup().values("w").sum().next()', num),
    ("S833", 'g.v().has("w", P.inside(2, 5)).in_("f").group_count().by(T.label).next()', by_key),
    ("S834", 'g.v(ids.split(",")).out("e").as("p").in_("f").where(P.neq("p")).count().next()', num),
    ("S835", 'g.v().has_label("b").filter(__.out("f").has("w", 9)).values("s").dedup().count().next()', num),
    ("S836", 'g.v(ids.split(",")).out().choose(__.has_label("a"), __.out("e"), __.in_("f")).values("w").sum()'
             '.next()', num),
    ("S837", 'g.v().has_label("b").and(__.out("e").has_label("a"), __.in_("f").has("w", P.lt(3))).count().next()',
     num),
    ("S838", 'let m = g.v(ids.split(",")).out("e").group().by("w").by(__.in_().count()).next(); '
             '[m.keys(), m.values()]', key_values),
    ("S839", 'let m = g.v().has_label("a").in_("e").values("w").group_count().next(); [m.keys(), m.values()]',
     key_values),
]


# S875-S892: ordinary queries over steps, predicates and value kinds the shapes above leave out or take
# once: combined and float range predicates, two in-hops and two both-hops along one label, has_id() of a
# list, a vertex's properties by key read as values, an ordered limit by a key and by a text key, string
# lengths and case over walk ends, a count tested against a list, two keys read as one stream, a group
# count keyed by text, a repeat() both ways into a mean, three hops with a neq() key, edges filtered by
# their in-end, a key outside a range, and where() comparing the start's key with an end's
SHAPES += [
    ("S875", 'g.v().has("w", P.gt(2).and(P.lt(6))).out("f").count().next()', num),
    ("S876", 'g.v().has("x", P.lte(1.5)).in_("e").values("w").sum().next()', num),
    ("S877", 'g.v().has_label("b").in_("f").in_("f").values("w").sum().next()', num),
    ("S878", 'g.v().has_id(P.within(ids.split(","))).out("e").values("x").sum().next()', num),
    ("S879", 'g.v().has_label("b").properties().has_key("w", "x").value().sum().next()', num),
    ("S880", 'g.v(ids.split(",")).both("f").both("f").dedup().count().next()', num),
    ("S881", 'g.v().has_label("a").order().by("x", Order.desc).limit(5).values("w").sum().next()', num),
    ("S882", 'g.v().has_label("c").values("s").length().sum().next()', num),
    ("S883", 'g.v(ids.split(",")).out("e").values("s").to_upper().dedup().to_list()', texts),
    ("S884", 'g.v().has_label("a").where(__.out("e").count().is(P.within(0, 1))).count().next()', num),
    ("S885", 'g.v().has_label("c").out("e").order().by("s", Order.desc).limit(7).values("x").sum().next()', num),
    ("S886", 'g.v(ids.split(",")).out().values("w", "x").sum().next()', num),
    ("S887", 'g.v().has_label("a").both("f").has_label("c").group_count().by("s").next()', by_key),
    ("S888", 'g.v(ids.split(",")).repeat(__.both("e")).times(2).has_label("a").values("x").mean().next()', num),
    ("S889", 'g.v().has_label("c").has("w", P.lt(2)).out("e").has("w", P.neq(4)).in_("f").has_label("a")'
             '.count().next()', num),
    ("S890", 'g.v().has_label("a").has("w", P.outside(2, 7)).out("f").has_label("b").values("x").sum().next()', num),
    ("S891", 'g.e().has_label("e").where(__.in_v().has_label("c")).out_v().values("x").sum().next()', num),
    ("S892", 'g.v(ids.split(",")).as("s").out().out().where(P.gt("s")).by("w").count().next()', num),
]


def nested_maps_builders(d, rows, out_of, sample, element):
    """The results of S491 and S570-S574 built in plain Python; the e-sources are read for the sample's
    out-ends alone."""
    ends = {int(y) for v in sample for y in out_of.get(v, ())}
    e_in = {}
    for ln in csv_lines(d, "edges.csv"):
        src, dst, lab = ln.split(",")
        if lab == "e" and int(dst) in ends:
            e_in.setdefault(int(dst), []).append(int(src))

    def grouped(pairs):  # {key: [value, ...]} in key order
        m = {}
        for k, x in pairs:
            m.setdefault(k, []).append(x)
        return dict(sorted(m.items()))

    def counts(keys):  # {key: count} in key order
        m = {}
        for k in keys:
            m[k] = m.get(k, 0) + 1
        return dict(sorted(m.items()))

    end_rows = lambda: (rows[int(y)] for v in sample for y in out_of.get(v, ()))
    return {
        "S491": lambda: grouped((rows[z][1], element(rows[z])) for v in sample for y in out_of.get(v, ())
                                for z in e_in.get(int(y), ())),
        "S570": lambda: [counts(rows[int(y)][1] for y in out_of.get(v, ())) for v in sample],
        "S571": lambda: [{"o": [element(rows[int(y)]) for y in out_of.get(v, ())], "v": str(v)} for v in sample],
        "S572": lambda: grouped((r[1], r[2]) for r in end_rows()),
        "S591": lambda: {k: list(dict.fromkeys(ws)) for k, ws in grouped((r[1], r[2]) for r in end_rows()).items()},
        "S573": lambda: {k: [y for _, ys in kys for y in ys]
                         for k, kys in grouped((str(v), (v, out_of.get(v, []))) for v in sample).items()},
        "S574": lambda: {k: counts(ss) for k, ss in grouped((r[1], r[1] + str(r[2])) for r in end_rows()).items()},
    }


def python_builders(d):
    """For the shapes whose result is a list handed to Python: the same list built in plain Python from
    rows read beforehand, the cost of the objects themselves."""
    rows = [(int(i), lab, int(w)) for i, lab, w in (ln.split(",") for ln in csv_lines(d, "vertices.csv"))]
    out_of = {}
    for ln in csv_lines(d, "edges.csv"):
        src, dst, _ = ln.split(",")
        out_of.setdefault(int(src), []).append(dst)
    sample = [int(v) for v in csv_lines(d, "sample.csv")]
    a_rows = [r for r in rows if r[1] == "a"][:10000]
    c_rows = [r for r in rows if r[1] == "c"][:10000]
    b_rows = [r for r in rows if r[1] == "b"][:10000]
    first = rows[:50000]
    fifth = fifth_round_builders(rows, out_of, sample)
    in_degree = {}
    for ys in out_of.values():
        for y in ys:
            in_degree[y] = in_degree.get(y, 0) + 1
    sample_ends = [rows[int(y)] for v in sample for y in out_of.get(v, ())]
    f_of = {}
    for ln in csv_lines(d, "edges.csv"):
        src, dst, lab = ln.split(",")
        if lab == "f":
            f_of.setdefault(int(src), []).append(int(dst))
    f_ends = [rows[y] for v in sample for y in f_of.get(v, ())]  # gen.py's ids are the row numbers
    edge_labels = [ln.rsplit(",", 1)[1] for ln in csv_lines(d, "edges.csv")]
    # A vertex's ends in the engine's order: its newest edge first.
    newest_first = lambda v, lab=None: [y for y, l in reversed(out_labelled.get(v, ())) if lab in (None, l)]
    out_labelled = {}
    for ln in csv_lines(d, "edges.csv"):
        src, dst, lab = ln.split(",")
        out_labelled.setdefault(int(src), []).append((dst, lab))
    n = len(rows)
    out_edges = {}  # the sample's out-edges, (id, from, to, label) in load order
    in_sample = set(sample)
    for k, ln in enumerate(csv_lines(d, "edges.csv")):
        src, dst, lab = ln.split(",")
        if int(src) in in_sample:
            out_edges.setdefault(int(src), []).append((str(k + 1), src, dst, lab))
    edge_map = lambda e: {"_from": e[1], "_to": e[2], "id": e[0], "label": e[3]}
    element = lambda r: {"id": str(r[0]), "label": r[1], "s": r[1] + str(r[2]), "w": r[2], "x": r[2] * 0.5}
    ends_of = lambda item: lambda: [[item(rows[int(y)]) for y in out_of.get(v, ())] for v in sample]
    return {
        **fifth,
        **nested_maps_builders(d, rows, out_of, sample, element),
        "S463": ends_of(element),
        "S464": ends_of(element),
        "S465": lambda: [[y for y in out_of.get(v, ())] for v in sample],
        "S466": ends_of(lambda r: r[2]),
        "S467": ends_of(lambda r: {"s": [r[1] + str(r[2])], "w": [r[2]]}),
        "S468": lambda: [[edge_map(e) for e in out_edges.get(v, ())] for v in sample],
        "S469": lambda: [edge_map(e) for v in sample for e in out_edges.get(v, ())],
        "S25": lambda: [{"s": [lab + str(w)], "w": [w], "x": [w * 0.5]} for _, lab, w in c_rows],
        "S26": lambda: [{"id": str(i), "label": lab, "s": lab + str(w), "w": w, "x": w * 0.5} for i, lab, w in b_rows],
        "S27": lambda: [x for v in sample for x in out_of.get(v, ())],
        "S28": lambda: [lab + str(w) for _, lab, w in first],
        "S34": lambda: [{"id": str(i), "label": lab, "s": lab + str(w), "w": w, "x": w * 0.5} for i, lab, w in c_rows],
        "S63": lambda: [{"s": [lab + str(w)], "w": [w]} for _, lab, w in a_rows],
        "S194": lambda: [{"s": [lab + str(w)], "w": [w], "x": [w * 0.5]} for _, lab, w in f_ends],
        "S300": lambda: [{"id": str(i), "label": lab, "s": lab + str(w), "w": w, "x": w * 0.5}
                         for i, lab, w in (rows[int(y)] for v in sample for y in out_of.get(v, ()))],
        "S301": lambda: [rows[int(y)][2] for v in sample for y in out_of.get(v, ())],
        "S309": lambda: [{"id": str(i), "label": lab, "s": lab + str(w), "w": w, "x": w * 0.5}
                         for i, lab, w in (rows[v] for v in sample)],
        "S357": lambda: [{"id": str(i), "label": lab, "s": [lab + str(w)], "w": [w], "x": [w * 0.5]}
                         for i, lab, w in sample_ends],
        "S358": lambda: [{"a": w, "b": lab + str(w), "c": in_degree.get(str(i), 0)} for i, lab, w in sample_ends],
        # Edge ids are given in load order, from 1.
        "S380": lambda: [str(i + 1) for i in [i for i, lab in enumerate(edge_labels) if lab == "e"][:100000]],
        "S386": lambda: list(dict.fromkeys(lab for _, lab, _ in rows)),
        "S387": lambda: list(dict.fromkeys(edge_labels)),
        "S388": lambda: [y for v in range(n) for y in newest_first(v)][9999990:],
        "S389": lambda: [y for v in range(n) for y in newest_first(v, "e")][-3:],
        **results_round_builders(rows, out_labelled, sample),
        **walk_round_builders(rows, out_labelled, sample),
        **walk_result_builders(rows, out_labelled, sample),
    }


def results_round_builders(rows, out_labelled, sample):
    """The lists of S499-S503 built in plain Python: element maps of the sample's in-neighbours, projections of
    b-vertices, texts and mixed values of the sample's walks, pairs of texts of its e-walks."""
    s = [lab + str(w) for _, lab, w in rows]
    out_of = {v: [int(y) for y, _ in ys] for v, ys in out_labelled.items()}
    e_of = {v: [int(y) for y, lab in ys if lab == "e"] for v, ys in out_labelled.items()}
    in_of = {}
    for v, ys in out_of.items():
        for y in ys:
            in_of.setdefault(y, []).append(v)
    b_rows = [r for r in rows if r[1] == "b"][:20000]
    ends = [y for v in sample for y in out_of.get(v, ())]
    return {
        "S499": lambda: [{"id": str(z), "label": rows[z][1], "s": s[z], "w": rows[z][2]}
                         for v in sample for z in in_of.get(v, ())],
        "S500": lambda: [{"id": str(i), "deg": len(e_of.get(i, ()))} for i, _, _ in b_rows],
        "S501": lambda: [s[z] for y in ends for z in out_of.get(y, ())],
        "S502": lambda: [p for y in ends for p in (rows[y][2] * 0.5, s[y])],
        "S503": lambda: [{"a": s[v], "b": s[y]} for v in sample for y in e_of.get(v, ())],
    }


def walk_round_builders(rows, out_labelled, sample):
    """The lists of S525 and S527 built in plain Python: each sample vertex's e-ends, then their f-sources."""
    s = [lab + str(w) for _, lab, w in rows]
    e_of = {v: [int(y) for y, lab in ys if lab == "e"] for v, ys in out_labelled.items()}
    f_in = {}
    for v, ys in out_labelled.items():
        for y, lab in ys:
            if lab == "f":
                f_in.setdefault(int(y), []).append(v)
    walks = [(v, y, z) for v in sample for y in e_of.get(v, ()) for z in f_in.get(y, ())]
    return {
        "S525": lambda: [{"a": s[v], "b": rows[z][2]} for v, _, z in walks],
        "S527": lambda: [[s[v], rows[y][2] * 0.5, s[z]] for v, y, z in walks],
    }


def walk_result_builders(rows, out_labelled, sample):
    """The lists of S535-S537 built in plain Python: projections of the sample's f-ends, id pairs of its
    e-in-walks, one-text value maps of its out-ends."""
    s = [lab + str(w) for _, lab, w in rows]
    out_of = {v: [(int(y), lab) for y, lab in ys] for v, ys in out_labelled.items()}
    degree = {}
    e_in = {}
    for v, ys in out_of.items():
        for y, lab in ys:
            degree[v] = degree.get(v, 0) + 1
            degree[y] = degree.get(y, 0) + 1
            if lab == "e":
                e_in.setdefault(y, []).append(v)
    return {
        "S535": lambda: [{"s": s[y], "deg": degree.get(y, 0)} for v in sample for y, lab in out_of.get(v, ()) if lab == "f"],
        "S536": lambda: [{"a": str(v), "b": str(z)} for v in sample for z in e_in.get(v, ())],
        "S537": lambda: [{"s": s[y]} for v in sample for y, _ in out_of.get(v, ())],
    }


def fifth_round_builders(rows, out_of, sample):
    """The lists of S107-S109 and S166 built in plain Python: paths by w, projections and element maps of
    the sample's walks; and S106's dry-run pair, the count and the change document of its writes."""
    w = {i: wi for i, _, wi in rows}
    label = {i: lab for i, lab, _ in rows}
    nexts = {v: [int(y) for y in ys] for v, ys in out_of.items()}
    walks = [(v, y) for v in sample for y in nexts.get(v, ())]
    return {
        "S107": lambda: [[w[v], w[y], w[z]] for v, y in walks for z in nexts.get(y, ())],
        "S108": lambda: [{"d": len(nexts.get(y, ())), "w": w[y]} for _, y in walks],
        "S109": lambda: [{"a": w[v], "b": w[y]} for v, y in walks],
        "S166": lambda: [{"id": str(y), "label": label[y], "w": w[y]} for _, y in walks],
        "S106": lambda: dry_run_writes(walks),
    }


def dry_run_writes(walks):
    """S106's (result, changes): one set_property of w3 per walk's end, with a before where an earlier
    walk wrote the same vertex."""
    written = set()
    mutations = []
    for _, y in walks:
        m = {"op": "set_property", "element": {"kind": "vertex", "id": str(y)}, "key": "w3"}
        if y in written:
            m["before"] = 3
        m["after"] = 3
        written.add(y)
        mutations.append(m)
    return len(walks), {"commit_seq": 0, "committed_at": 0, "node_sequence": 0, "edge_sequence": 0,
                        "mutations": mutations}


def capi_builders(d, names):
    """For the same shapes: the list built by a C++ loop through the CPython C API from the loop's arrays
    (shapes_capi.cpp), the least an engine must do to hand Python these objects."""
    import importlib
    import sysconfig
    os.makedirs(BUILD, exist_ok=True)
    so = os.path.join(BUILD, "shapes_capi" + sysconfig.get_config_var("EXT_SUFFIX"))
    subprocess.run(["g++", "-O2", "-std=c++20", "-shared", "-fPIC", "-I" + sysconfig.get_paths()["include"],
                    "-o", so, os.path.join(HERE, "shapes_capi.cpp")], check=True)
    sys.path.insert(0, BUILD)
    capi = importlib.import_module("shapes_capi")
    capi.load(d)
    return {name: (lambda name=name: capi.build(name)) for name in names}


def median_ms(fn):
    fn()
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000)
    return statistics.median(times)


def data_dir(size, given):
    d = given or os.path.join("/tmp/anchors-data", size)
    if not os.path.exists(os.path.join(d, "sample.csv")):
        if given:
            sys.exit(f"no graph in {d}")
        subprocess.run([sys.executable, os.path.join(ANCHORS, "gen.py"), size], check=True)
    return d


def loop_results(d, names):
    os.makedirs(BUILD, exist_ok=True)
    exe = os.path.join(BUILD, "shapes_loop")
    subprocess.run(["g++", "-O2", "-std=c++20", "-o", exe, os.path.join(HERE, "shapes_loop.cpp")], check=True)
    # A shape whose loop skips work the script must do has a second loop, NAME_text, that does it.
    out = subprocess.run([exe, d, *names, *(n + "_text" for n in names)], check=True, capture_output=True,
                         text=True).stdout
    results = {}
    for line in out.splitlines():
        _, name, med, _, answer = line.split(" ", 4)
        results[name] = (float(med.split("=")[1]), answer.split("=", 1)[1])
    return results


def text_loop(loop, name, ms):
    """The columns of the second loop of a shape that has one (see loop_results), else nothing."""
    if name + "_text" not in loop:
        return ""
    text_ms = loop[name + "_text"][0]
    return f" text_loop_ms={text_ms:.4f} text_ratio={ms / max(text_ms, 1e-3):.1f}"


def csv_lines(d, name):
    with open(os.path.join(d, name)) as f:
        next(f)
        return f.read().rstrip("\n").split("\n")


def load(d, graph=None):
    graph = graph or marrowvine.Graph()
    graph.set_limits(unlimited=True)
    vertices = csv_lines(d, "vertices.csv")
    for i in range(0, len(vertices), CHUNK):
        graph.execute(ADD_VERTICES, {"csv": "\n".join(vertices[i:i + CHUNK])}, atomic=True)
    del vertices
    edges = csv_lines(d, "edges.csv")
    t0 = time.perf_counter()
    for i in range(0, len(edges), CHUNK):
        graph.execute(ADD_EDGES, {"csv": "\n".join(edges[i:i + CHUNK])}, atomic=True)
    seconds = time.perf_counter() - t0
    print(f"# load: {len(edges):,} edges in {seconds:.1f} s, {len(edges) / seconds:,.0f} edges/s", flush=True)
    return graph


OPEN_KINDS = ("snapshot", "store", "wal", "file")


def opened(graph, d, kind, work):
    """The loaded graph opened another way, as a user's graph more often is: `snapshot` saved by
    graph.save and read by Graph.load; `store`, `wal` and `file` loaded through a store's graph
    (every commit journalled) and reopened, from a checkpoint's snapshot (`store`, `file`: a
    single-file store) or by replaying the journal alone (`wal`). Returns (graph, the store to
    close or None, seconds the open took)."""
    os.makedirs(work, exist_ok=True)
    path = os.path.join(work, kind + (".mstore" if kind == "file" else ".msnap" if kind == "snapshot" else ""))
    if kind == "snapshot":
        graph.save(path)
        t0 = time.perf_counter()
        reopened = marrowvine.Graph.load(path)
        seconds = time.perf_counter() - t0
        os.remove(path)
        reopened.set_limits(unlimited=True)
        return reopened, None, seconds
    store = (marrowvine.Store.create_file if kind == "file" else marrowvine.Store.create)(path)
    load(d, store.graph)
    if kind != "wal":
        store.checkpoint()
    store.close()
    t0 = time.perf_counter()
    store = (marrowvine.Store.open_file if kind == "file" else marrowvine.Store.open)(path)
    reopened = store.graph
    seconds = time.perf_counter() - t0
    reopened.set_limits(unlimited=True)
    return reopened, store, seconds


def remove_opened(store, work):
    if store is not None:
        store.close()
    subprocess.run(["rm", "-rf", work], check=True)


def timed(graph, script, params, summary):
    run = script if callable(script) else lambda graph, params: graph.execute(script, params)
    answer = summary(run(graph, params))
    times = []
    for _ in range(RUNS):
        t = time.perf_counter()
        result = run(graph, params)
        times.append((time.perf_counter() - t) * 1000)
        if summary(result) != answer:
            sys.exit(f"answer changed: {script}")
    return statistics.median(times), answer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("size", nargs="?", default="large")
    ap.add_argument("--data")
    ap.add_argument("--only")
    ap.add_argument("--no-anchors", action="store_true")
    ap.add_argument("--open", help="also run the shapes over the graph reopened as " + ",".join(OPEN_KINDS))
    ap.add_argument("--work", default="/tmp/marrowvine-shapes-open", help="where --open writes its files")
    args = ap.parse_args()
    shapes = [s for s in SHAPES if not (args.no_anchors and s[0].startswith("Q"))]
    if args.only:
        wanted = args.only.split(",")
        shapes = [s for s in shapes if s[0] in wanted]
    d = data_dir(args.size, args.data)
    loop = loop_results(d, [s[0] for s in shapes])
    graph = load(d)
    params = {"ids": ",".join(csv_lines(d, "sample.csv"))}
    if args.open:
        sys.exit(run_opened(graph, d, shapes, loop, params, args.open.split(","), args.work))
    builders = python_builders(d)
    capi = capi_builders(d, [s[0] for s in shapes if s[0] in builders])
    ratios, bad = [], []
    for name, script, summary in shapes:
        loop_ms, loop_answer = loop[name]
        try:
            ms, answer = timed(graph, script, params, summary)
        except marrowvine.MarrowvineError as error:
            print(f"shape {name} failed: {str(error).splitlines()[-1]}", flush=True)
            bad.append(name)
            continue
        ratio = ms / max(loop_ms, 1e-3)
        if name.startswith("S"):
            ratios.append(ratio)
        mark = "" if answer == loop_answer else f" MISMATCH loop={loop_answer}"
        if mark:
            bad.append(name)
        py = ""
        if name in builders:
            py_ms = median_ms(builders[name])
            capi_ms = median_ms(capi[name])
            py = f" py_ms={py_ms:.3f} py_ratio={ms / py_ms:.1f} capi_ms={capi_ms:.3f} capi_ratio={ms / capi_ms:.1f}"
            if summary(capi[name]()) != answer:
                mark += " MISMATCH capi"
                bad.append(name)
        print(f"shape {name} ms={ms:.3f} loop_ms={loop_ms:.4f} ratio={ratio:.1f}{text_loop(loop, name, ms)}{py} "
              f"answer={answer}{mark}", flush=True)
    if ratios:
        print(f"# median ratio over {len(ratios)} shapes: {statistics.median(ratios):.1f}; "
              f"within 10x: {sum(r <= 10 for r in ratios)}", flush=True)
    if bad:
        print(f"# failed or mismatched: {' '.join(bad)}", flush=True)
        sys.exit(1)


def run_opened(graph, d, shapes, loop, params, kinds, work):
    """Each shape over the loaded graph and over the same graph opened another way, in turns in
    this process (the better of two turns each). An opened graph's answer must be the loaded
    one's; where order shows, the opened graph may list what the loaded one does in another
    order (a snapshot holds its elements in id order), so such a difference is reported, and
    only the loaded graph's answer is held to the loop's. Returns the exit status."""
    bad = []
    for kind in kinds:
        if kind not in OPEN_KINDS:
            sys.exit(f"--open: no such way {kind!r}")
        other, store, seconds = opened(graph, d, kind, work)
        print(f"# opened {kind}: {seconds:.2f} s", flush=True)
        slower = []
        for name, script, summary in shapes:
            loop_ms, loop_answer = loop[name]
            ms = {"loaded": None, kind: None}
            answers = {}
            try:
                for turn in range(2):
                    for side, g in (("loaded", graph), (kind, other))[::1 if turn == 0 else -1]:
                        t, answers[side] = timed(g, script, params, summary)
                        ms[side] = t if ms[side] is None else min(ms[side], t)
            except marrowvine.MarrowvineError as error:
                print(f"shape {name} failed: {str(error).splitlines()[-1]}", flush=True)
                bad.append(name)
                continue
            mark = ""
            if answers["loaded"] != loop_answer:
                mark = f" MISMATCH loop={loop_answer}"
                bad.append(name)
            if answers[kind] != answers["loaded"]:
                mark += f" DIFFERS {kind}={answers[kind]}"
            ratio = ms[kind] / max(ms["loaded"], 1e-6)
            if ratio > 1.1:
                slower.append(f"{name}({ratio:.2f})")
            print(f"shape {name} loaded_ms={ms['loaded']:.3f} {kind}_ms={ms[kind]:.3f} {kind}/loaded={ratio:.2f} "
                  f"loop_ms={loop_ms:.4f} answer={answers['loaded']}{mark}", flush=True)
        print(f"# {kind}: slower by more than 10%: {' '.join(slower) or 'none'}", flush=True)
        del other
        remove_opened(store, work)
    if bad:
        print(f"# failed or mismatched: {' '.join(bad)}", flush=True)
    return 1 if bad else 0


if __name__ == "__main__":
    main()
