"""Differential fuzzing: random traversals over random small graphs, each run several ways that
must agree: with the optimizer on, with the rules that may reorder an answer off, with it off,
and each of these with every shortcut off; profiled (a list query, with the optimizer on and
off, and measuring memory with it on); and in forms that mean the same but take other
paths through the engine (a count against the count of a fold and the length of the list, a
reduction against that of a fold, in the main traversal and in by() children; identity()
between steps; the per-traverser tail of a query run through flat_map(); the list through
fold(); slices of the answer; keys and labels a by() reads in place read through a child
traversal instead; value_map() of listed keys against the whole map). Some graphs change after
their first queries have read them. A fault other than a script error is a finding in any mode.

Seeded and count-bounded, so a run is deterministic; the wall-clock cap is only a safety stop.
By hand: MARROWVINE_FUZZ_QUERIES=20000 runs more queries per seed, MARROWVINE_FUZZ_SEED=7 (or
"7,8,9") picks the seeds, MARROWVINE_FUZZ_SECONDS raises the safety stop. A disagreement is
minimised (steps, children and graph elements dropped while it holds) and reported with its
seed, the graph script and the minimal query.

A second test runs the same queries over one larger graph a seed (some thousands of vertices,
a few hubs of degree in the thousands), shared by all of its queries, where the shortcuts that
engage only past a size (counts carried per vertex slot, verdicts learnt per slot, large
batches and frontiers) meet the plain run; its generator adds chains of walks read by counts,
sums and group counts. There a traverser limit is an answer like any other: a shortcut must
meet it where the plain run of the same plan does. MARROWVINE_FUZZ_GRAPH=large hands the
seeds and the count above to that test (and skips the small graphs), "small" the other way;
by default both run, the large one on a few queries of its own seed."""
import math
import os
import random
import re
import time
from dataclasses import dataclass

import pytest

import marrowvine

SEEDS = [int(s) for s in os.environ.get("MARROWVINE_FUZZ_SEED", "11,23,37,41,53,67,79,97").split(",")]
QUERIES_PER_SEED = int(os.environ.get("MARROWVINE_FUZZ_QUERIES", "750"))
QUERIES_PER_GRAPH = 25
SAFETY_SECONDS = float(os.environ.get("MARROWVINE_FUZZ_SECONDS", "600"))
GRAPH_SIZE = os.environ.get("MARROWVINE_FUZZ_GRAPH")  # "large", "small" or unset (both, the large one briefly)
if GRAPH_SIZE not in (None, "large", "small"):
    raise ValueError(f"MARROWVINE_FUZZ_GRAPH: expected \"large\" or \"small\", got {GRAPH_SIZE!r}")
LARGE_SEEDS = SEEDS if GRAPH_SIZE == "large" else [5]
LARGE_QUERIES = QUERIES_PER_SEED if GRAPH_SIZE == "large" else 40


# ---- Traversals as data: a chain of calls, each argument a literal text or a child chain ----

@dataclass(frozen=True)
class Call:
    name: str
    args: tuple = ()  # str (rendered as written) or tuple of Calls (a child traversal)


def render_chain(calls):
    return ".".join(f"{c.name}({', '.join(render_arg(a) for a in c.args)})" for c in calls)


def render_arg(arg):
    if isinstance(arg, str):
        return arg
    return "__." + (render_chain(arg) if arg else "identity()")


@dataclass(frozen=True)
class Query:
    source: tuple  # source calls: with_sack(..), v(..), e(), inject(..)
    steps: tuple
    terminal: str  # "to_list" or "next"
    known_shape: bool = False  # drawn from the shapes of wrong answers met before

    def text(self, source_prefix=()):
        chain = render_chain(tuple(source_prefix) + self.source + self.steps)
        return f"g.{chain}.{self.terminal}()"


# ---- The modes: every way of running one query, and which other mode each must equal ----

@dataclass(frozen=True)
class Mode:
    name: str
    shortcuts: bool
    disabled: str | None  # the optimizer rules turned off, as a script list
    equals: str | None  # the mode whose outcome this one must reproduce exactly


REORDERING = '["lazy_barrier", "filter_reorder", "group_count_pushdown", "source_filter_pushdown", "has_id_pushdown"]'
MODES = [
    Mode("optimizer on", True, None, None),
    # The same text again on the same graph: a run may take what the run before kept for it.
    Mode("optimizer on, run again", True, None, "optimizer on"),
    # Some rules may change an answer by design: the lazy barrier merges equal traversers (so a
    # limit or a range takes others, and a sum may overflow on a merged bulk); filter_reorder
    # lets a cheap filter drop what a later one would have failed on; starts that read the
    # label or id indexes yield in the order of the listed labels or ids, and a pushed-down
    # group count lists its labels in ascending order, where a scan meets them in store order.
    # Without these, the optimizer's plan must give what the plain steps give.
    Mode("reordering rules off", True, REORDERING, None),
    Mode("optimizer off", True, '["all"]', "reordering rules off"),
    Mode("shortcuts off", False, None, "optimizer on"),
    Mode("reordering rules and shortcuts off", False, REORDERING, "reordering rules off"),
    Mode("optimizer and shortcuts off", False, '["all"]', "optimizer off"),
]
MODE_BY_NAME = {m.name: m for m in MODES}


# Walks over self-loops and parallel edges grow fast: every run is capped, and a run that meets
# a cap is compared with nothing (plans meet it at different steps, or not at all). Merged
# traversers keep the traverser count small while a list of them grows past memory (a few
# repeated hops before fold() make tens of millions of values), so the expansion is capped too.
# An answer that copies a growing side-effect list into each of many traversers is quadratic in
# memory under both caps: the memory budget bounds it. It is quadratic in time too, where the
# budget does not help: a child that reads a side effect through cap() runs once for each
# traverser a bulk stands for (each run sees what the runs before it added), so a few merged
# traversers of bulk 250,000 copy a growing map 250,000 times. The deadline bounds every run; the
# seed's own safety stop is only asked between queries.
MEMORY_CAP = 2 * 1024 ** 3
TRAVERSER_CAP = (Call("with", ('"traversal.max_traversers"', "500")),
                 Call("with", ('"bulk.max_expansion"', "20000")),
                 Call("with", ('"memory.limit"', str(MEMORY_CAP))),
                 Call("with", ('"evaluationTimeout"', "3000")))
# A budget that charges the run's buffers turns off most shortcuts (they make no traverser to
# charge it for), so it is set only on queries that read a side effect back, as above.
UNBUDGETED_CAP = tuple(c for c in TRAVERSER_CAP if c.args[0] != '"memory.limit"')
# Over the large graphs a memory budget is set on no run: a budget that charges the run's
# buffers turns off most shortcuts, whose meeting with the plain run on large lists is what
# those graphs are for. The traverser cap bounds the plain runs instead (a few milliseconds
# each at most), and the deadline is only a safety stop.
LARGE_CAP = (Call("with", ('"traversal.max_traversers"', "25000")),
             Call("with", ('"bulk.max_expansion"', "25000")),
             Call("with", ('"evaluationTimeout"', "300")))
CAPS = ("traversal.max_traversers", "bulk.max_expansion", "memory.limit", "evaluationTimeout")
# The limits every plan of the same steps meets alike, shortcuts or not.
EXACT_CAPS = ("traversal.max_traversers", "bulk.max_expansion")
DEADLINE = "evaluationTimeout"
CAPPED = "capped"


def capped(text):
    return any(cap in text for cap in CAPS)


def reads_side_effects(calls):
    return any(c.name == "cap" or any(isinstance(a, tuple) and reads_side_effects(a) for a in c.args)
               for c in calls)


def cap_met(text):
    """The limit a failure names (the first of CAPS the root cause names), or None."""
    causes = re.findall(r"^Caused by: ([^\n]*)", text, re.M)
    root = causes[-1] if causes else text
    return next((cap for cap in CAPS if cap in root), next((cap for cap in CAPS if cap in text), None))


def with_options(mode, caps=TRAVERSER_CAP):
    disabled = () if mode.disabled is None else (Call("with", ('"optimizer.disabled"', mode.disabled)),)
    return caps + disabled


def has_shortcut_switch(graph):
    return hasattr(graph, "_set_shortcuts")


# ---- Outcomes ----

OVERFLOW = "overflowed"


@dataclass(frozen=True)
class Outcome:
    value: object = None
    error: str | None = None  # the error's kind: its class and the message's first clause
    cap: str | None = None  # the limit a capped run met

    def shown(self):
        if self.cap is not None:
            return f"error {self.error} ({self.cap})"
        return f"error {self.error}" if self.error is not None else repr(self.value)


def error_kind(e):
    """The class and the kind of the root cause, without what names the plan or the values
    involved: two plans may meet the same fault at different steps."""
    text = str(e)
    causes = re.findall(r"^Caused by: ([^\n]*)", text, re.M)
    root = (causes[-1] if causes else text.split("\n", 1)[0]).split(":", 1)[0]
    root = re.sub(r"\[[^\]]*\]", "[..]", root)  # which element met it
    overflow = f" ({OVERFLOW})" if OVERFLOW in text else ""
    return f"{type(e).__name__}: {root}{overflow}"


# A fault of the engine itself (or a Python error from the binding) is wrong in any mode.
FAULT = "fault: "


def run(graph, script):
    try:
        return Outcome(value=graph.execute(script))
    except marrowvine.MarrowvineError as e:
        return Outcome(error=CAPPED, cap=cap_met(str(e))) if capped(str(e)) else Outcome(error=error_kind(e))
    except Exception as e:  # every other exception is a finding of its own
        return Outcome(error=f"{FAULT}{type(e).__name__}: {e}")


def canonical(value, exact):
    """A comparable form of a result, keeping order (dict entries included) and types; floats
    rounded to nine digits unless exact."""
    if isinstance(value, float):
        if math.isnan(value):
            return ("float", "nan")
        return ("float", value if exact else float(f"{value:.9g}"))
    if isinstance(value, (list, tuple)):
        return ("list", tuple(canonical(v, exact) for v in value))
    if isinstance(value, dict):
        return ("dict", tuple((canonical(k, exact), canonical(v, exact)) for k, v in value.items()))
    if isinstance(value, (bool, int, str)) or value is None:
        return (type(value).__name__, value)
    return (type(value).__name__, repr(value))


def agree(a, b, exact, same_limits=False):
    """Two outcomes agree. exact: the same value, float bits and order included, or the same
    kind of error. Otherwise (another form of the query) floats agree to nine digits, and an
    integer overflow may be met by one side only: a sum over bulked traversers multiplies
    where the sum over a fold adds one by one. same_limits: two runs of one plan, with and
    without shortcuts, where a traverser or expansion limit met by either must be met by both."""
    if same_limits and (a.cap in EXACT_CAPS or b.cap in EXACT_CAPS) and DEADLINE not in (a.cap, b.cap):
        return a.cap == b.cap
    if a.error is not None or b.error is not None:
        if a.error == b.error or CAPPED in (a.error, b.error):
            return True
        return not exact and any(o.error is not None and OVERFLOW in o.error for o in (a, b))
    return canonical(a.value, exact) == canonical(b.value, exact)


# ---- Random small graphs ----

BIG = 2 ** 62  # two of them overflow a sum


def literal(value):
    if isinstance(value, float) and math.isnan(value):
        return 'parse_float("nan")'
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, list):
        return "[" + ", ".join(literal(v) for v in value) + "]"
    return str(value)


def random_w(rng, extra=None):
    w = rng.choice([None, None, 0, 1, 2, 3, 5, -2, 7, 0.0, 2.5, -1.5, 0.25, "x", "m", True, [1, 2], [],
                    BIG, 1, 2, 4])
    if extra is not None and extra.random() < 0.12:
        # 3 and 3.0 differ as keys and tie in a sort; NaN is one key; -0.0 equals 0.0.
        return extra.choice([3.0, -0.0, math.nan])
    return w


def random_x(rng):
    """A key held only as floats on vertices (a float column), NaN and -0.0 among them."""
    return rng.choice([0.5, 1.0, 2.0, 2.0, -1.25, 3.0, 0.0, -0.0, math.nan])


@dataclass(frozen=True)
class GraphLayout:
    vertices: tuple  # (id, label or tuple of labels, ((key, value), ...))
    edges: tuple  # (label, from id, to id, ((key, value), ...))
    # Script lines run after the build: removed elements and properties, values changed to
    # another kind, a vertex added in a freed slot. Each names its element by id and does
    # nothing once that element is gone.
    changes: tuple = ()
    # Built after 260 vertices and edges of labels of their own, all removed: the graph's
    # labels then have numbers past a byte and its elements take freed slots.
    padded: bool = False

    def script(self):
        lines = [PADDING] if self.padded else []
        for vid, label, props in self.vertices:
            shown = f'"{label}"' if isinstance(label, str) else "[" + ", ".join(f'"{x}"' for x in label) + "]"
            lines.append(f'g.add_v({shown}).property(T.id, "{vid}")'
                         + "".join(f'.property("{k}", {literal(v)})' for k, v in props) + ".iterate();")
        for label, a, b, props in self.edges:
            lines.append(f'g.add_e("{label}").from("{a}").to("{b}")'
                         + "".join(f'.property("{k}", {literal(v)})' for k, v in props) + ".iterate();")
        lines.extend(self.changes)
        lines.append("g.v().count().next()")
        return "\n".join(lines)

    def without_vertex(self, vid):
        return GraphLayout(tuple(v for v in self.vertices if v[0] != vid),
                           tuple(e for e in self.edges if vid not in (e[1], e[2])), self.changes, self.padded)

    def without_edge(self, i):
        return GraphLayout(self.vertices, self.edges[:i] + self.edges[i + 1:], self.changes, self.padded)

    def without_change(self, i):
        return GraphLayout(self.vertices, self.edges, self.changes[:i] + self.changes[i + 1:], self.padded)


PADDING = ('for i in 0..260 { g.add_v("pad" + i).property(T.id, "pad" + i).property("w", i).iterate(); '
           'g.add_e("epad" + i).from("pad" + i).to("pad0").property("w", i).iterate(); }\n'
           'g.v().drop().iterate();')


def random_vertex_props(rng, extra):
    props = []
    w = random_w(rng, extra)
    if w is not None:
        props.append(("w", w))
    if rng.random() < 0.8:
        props.append(("n", rng.randint(0, 4)))
    if rng.random() < 0.6:
        props.append(("s", rng.choice(["p", "q", "r"])))
    if extra.random() < 0.4:
        props.append(("x", random_x(extra)))
    return props


def random_graph(rng, extra=None):
    """A small graph drawn from `rng`; what `extra` draws (a stream of its own, so that the
    graphs and queries `rng` draws stay those of earlier runs) adds NaN, -0.0 and 3.0 values, a
    float-only key, vertices of several labels, changes after the build and padded builds."""
    extra = extra or random.Random(0)
    vertices = []
    for i in range(rng.randint(2, 7)):
        props = random_vertex_props(rng, extra)
        label = rng.choice(["a", "a", "b", "c"])
        if extra.random() < 0.07:
            label = (label, extra.choice([x for x in "abc" if x != label]))
        vertices.append((f"v{i}", label, tuple(props)))
    ids = [v[0] for v in vertices]
    edges = []
    for _ in range(rng.randint(0, 12)):
        a = rng.choice(ids)
        b = a if rng.random() < 0.12 else rng.choice(ids)  # self-loops
        # An edge stored without any property fails values() and properties() (unlike one
        # whose properties were removed), so most carry one.
        props = (("n", rng.randint(0, 4)),) if rng.random() < 0.8 else ()
        w = random_w(rng, extra) if rng.random() < 0.5 else None
        props += (("w", w),) if w is not None else ()
        props += (("x", random_x(extra)),) if extra.random() < 0.2 else ()
        edges.append((rng.choice(["e", "e", "f"]), a, b, props))
        if rng.random() < 0.15:  # parallel edges
            edges.append(edges[-1])
    if len(vertices) >= 4 and rng.random() < 0.2:
        vertices, edges = with_merge_motif(rng, vertices, edges)
    changes = random_changes(extra, ids) if extra.random() < 0.3 else ()
    return GraphLayout(tuple(vertices), tuple(edges), changes, padded=extra.random() < 0.15)


def random_changes(rng, ids, fresh="v7"):
    """Removals and rewrites after the build: slots freed (and one taken again), a column's
    key dropped from one vertex or set to another kind, edges gone from the lists."""
    changes = []
    for _ in range(rng.randint(1, 3)):
        vid = rng.choice(ids)
        r = rng.random()
        if r < 0.25:
            changes.append(f'g.v("{vid}").drop().iterate();')
        elif r < 0.45:
            changes.append(f'g.v("{vid}").{rng.choice(["out_e", "in_e"])}().limit(1).drop().iterate();')
        elif r < 0.6:
            key = rng.choice(["w", "n", "s", "x"])
            changes.append(f'g.v("{vid}").properties("{key}").drop().iterate();')
        elif r < 0.8:
            key, value = rng.choice([("w", random_w(rng)), ("x", random_x(rng)), ("x", 2), ("n", 2.5), ("s", 1)])
            if value is not None:
                changes.append(f'g.v("{vid}").property("{key}", {literal(value)}).iterate();')
        elif r < 0.9:
            changes.append(f'g.v("{vid}").out_e().limit(1).property("x", {literal(random_x(rng))}).iterate();')
        else:
            # A walk's ends written, or a key dropped from them, as the walk finds them (an edge
            # without properties fails properties() and values(): only vertices' keys are read).
            # Some writes end the traversal (the ends handed on) or go on to a reduction of the
            # ends' values, some drops name a key no element is ever given; all picked from the
            # draw of the form, which keeps the draws after them as they were.
            hop = rng.choice(["out()", "in_()", "both()", 'out("e")', "out_e()", "both_e()"])
            key, value = rng.choice([("w", random_w(rng)), ("x", random_x(rng)), ("n", 2.5), ("s", 1)])
            form = rng.random()
            variant = int(form * 1000) % 3
            if form < 0.3 and "_e" not in hop:
                keys = '"never_given"' if variant == 0 else f'"{key}", "n"'
                changes.append(f'g.v("{vid}").{hop}.properties({keys}).drop().iterate();')
            elif value is not None:
                write = f'property("{key}", {literal(value)})'
                if form < 0.55:
                    write = f"side_effect(__.{write})"
                elif form < 0.75 and "_e" not in hop:
                    write = f'property("{key}", __.values("w"))'
                end = ".iterate()" if variant == 0 else ".count().next()"
                numeric = isinstance(value, (int, float)) and not isinstance(value, bool)
                if variant == 2 and "_e" not in hop and numeric and "__.values" not in write:
                    # The written ends read on by a reduction of the number just written, or by
                    # one of another key whose answer the start keeps under "w" for the queries
                    # to read.
                    end = f'.values("{key}").max().iterate()'
                    read = int(form * 100000) % 4
                    if read > 0:
                        folded = ['values("x").sum()', 'values("n").sum()', 'values("x").min()'][read - 1]
                        changes.append(f'g.v("{vid}").property("w", g.v("{vid}").{hop}.{write}.{folded}'
                                       f'.to_list()).iterate();')
                        continue
                changes.append(f'g.v("{vid}").{hop}.{write}{end};')
    if rng.random() < 0.4:
        changes.append(f'g.add_v("b").property(T.id, "{fresh}").property("x", {literal(random_x(rng))})'
                       f'.property("n", {rng.randint(0, 4)}).iterate();')
    return tuple(changes)


def with_merge_motif(rng, vertices, edges):
    """p -> k twice, p -> x {w: 0.0}, p -> y {w: 2^62}: from k, in_().out() meets p twice, and
    the two p traversers merged into one of bulk 2 make the sum of y's w overflow."""
    p, k, x, y = rng.sample(range(len(vertices)), 4)
    vertices = list(vertices)
    for i, w in ((x, 0.0), (y, BIG)):
        vid, label, props = vertices[i]
        vertices[i] = (vid, label, tuple(kv for kv in props if kv[0] != "w") + (("w", w),))
    ids = [v[0] for v in vertices]
    edges = edges + [("e", ids[p], ids[k], (("n", 1),))] * 2 + [("e", ids[p], ids[x], (("n", 1),)),
                                                                ("e", ids[p], ids[y], (("n", 1),))]
    return vertices, edges


def make_graph(layout, shortcuts=True):
    graph = marrowvine.Graph()
    if isinstance(layout, LargeLayout):
        layout.load(graph)
    else:
        graph.execute(layout.script(), atomic=True)
    if not shortcuts:
        graph._set_shortcuts(False)
    return graph


# ---- Random large graphs ----

# Rows of text handed over as a parameter (a parameter holds no list): thousands of elements
# load in a fraction of a second, where the same elements written out as script lines parse for
# seconds. A row is its fields joined by "|": the id and the labels joined by "," (or the label
# and the two ends of an edge), then keys and values in turn, each value a tag and its text.
READ_VALUE = """
fn value(x) {
    let tag = x.sub_string(0, 1);
    let text = x.sub_string(1);
    if tag == "i" { parse_int(text) } else if tag == "f" { parse_float(text) } else if tag == "s" { text }
    else if tag == "b" { text == "1" } else if text == "" { [] } else { text.split(",").map(|t| parse_int(t)) }
}
"""
LOAD_VERTICES = READ_VALUE + """
for line in rows.split("\\n") {
    let r = line.split("|");
    let labels = r[1].split(",");
    let t = g.add_v(if labels.len() == 1 { labels[0] } else { labels }).property(T.id, r[0]);
    let i = 2;
    while i < r.len() { t = t.property(r[i], value(r[i + 1])); i = i + 2; }
    t.iterate();
}
"""
LOAD_EDGES = READ_VALUE + """
for line in rows.split("\\n") {
    let r = line.split("|");
    let t = g.add_e(r[0]).from(r[1]).to(r[2]);
    let i = 3;
    while i < r.len() { t = t.property(r[i], value(r[i + 1])); i = i + 2; }
    t.iterate();
}
"""


def value_text(value):
    if isinstance(value, bool):
        return "b1" if value else "b0"
    if isinstance(value, int):
        return f"i{value}"
    if isinstance(value, float):
        return f"f{value!r}"
    if isinstance(value, str):
        return f"s{value}"
    return "L" + ",".join(str(v) for v in value)  # a list of integers


HUBS = 4  # v0 .. v3: the starts the grammar's v("v0") .. v("v6") name are hubs or near them


@dataclass(frozen=True)
class LargeLayout(GraphLayout):
    """A graph of some thousands of vertices, loaded from rows; too large to minimise or print."""
    seed: int = 0

    def rows(self):
        def fields(props):
            return "".join(f"|{k}|{value_text(v)}" for k, v in props)
        vertices = "\n".join(f"{vid}|{label if isinstance(label, str) else ','.join(label)}{fields(props)}"
                              for vid, label, props in self.vertices)
        edges = "\n".join(f"{label}|{a}|{b}{fields(props)}" for label, a, b, props in self.edges)
        return vertices, edges

    def load(self, graph):
        vertices, edges = self.rows()
        graph.execute(LOAD_VERTICES, {"rows": vertices}, atomic=True)
        if edges:
            graph.execute(LOAD_EDGES, {"rows": edges}, atomic=True)
        if self.changes:
            graph.execute("\n".join(self.changes + ("1",)), atomic=True)

    def script(self):
        degrees = {}
        for _, a, b, _ in self.edges:
            degrees[a] = degrees.get(a, 0) + 1
            degrees[b] = degrees.get(b, 0) + 1
        top = sorted(degrees.items(), key=lambda kv: -kv[1])[:HUBS]
        return (f"(the large graph of seed {self.seed}: large_graph(random.Random({self.seed}), "
                f"random.Random({self.seed} + 1_000_003)); {len(self.vertices)} vertices, {len(self.edges)} edges, "
                f"{len(self.changes)} changes after the load; the most edges at {top})")


def large_graph(rng, extra, seed=0):
    """Some thousands of vertices with the small graphs' labels and values, edges drawn with a
    skew (low ids take many), a few hubs of degree in the thousands out, in or both, self-loops and
    parallel edges, some elements and values removed after the load (dead slots, missing keys)."""
    n = rng.randint(1100, 2000)
    vertices = []
    for i in range(n):
        props = random_vertex_props(rng, extra)
        label = rng.choice(["a", "a", "a", "b", "b", "c"])
        if rng.random() < 0.05:
            label = (label, rng.choice([x for x in "abc" if x != label]))
        vertices.append((f"v{i}", label, tuple(props)))
    skew = rng.choice([1.5, 2.0, 3.0])

    def skewed():
        return f"v{int(n * rng.random() ** skew)}"

    def uniform():
        return f"v{rng.randrange(n)}"

    def edge(a, b):
        props = (("n", rng.randint(0, 4)),) if rng.random() < 0.8 else ()
        w = random_w(rng) if rng.random() < 0.5 else None
        props += (("w", w),) if w is not None else ()
        props += (("x", random_x(rng)),) if rng.random() < 0.2 else ()
        return (rng.choice(["e", "e", "f"]), a, b, props)

    edges = []
    for _ in range(rng.randint(2 * n, 4 * n)):
        a = skewed() if rng.random() < 0.5 else uniform()
        b = a if rng.random() < 0.03 else skewed() if rng.random() < 0.5 else uniform()
        edges.append(edge(a, b))
        if rng.random() < 0.08:
            edges.append(edges[-1])
    for h in range(HUBS):
        hub, way = f"v{h}", rng.choice(["out", "in", "both"])
        for _ in range(rng.randint(400, 1500)):
            other = uniform()
            edges.append(edge(hub, other) if way == "out" or (way == "both" and rng.random() < 0.5)
                         else edge(other, hub))
    rng.shuffle(edges)
    changes = []
    for _ in range(rng.randint(0, n // 100)):
        vid = f"v{rng.randrange(HUBS, n)}"
        r = rng.random()
        if r < 0.5:
            changes.append(f'g.v("{vid}").drop().iterate();')
        elif r < 0.75:
            changes.append(f'g.v("{vid}").properties("{rng.choice(["w", "n", "s", "x"])}").drop().iterate();')
        else:
            changes.append(f'g.v("{vid}").out_e().limit(1).drop().iterate();')
    return LargeLayout(tuple(vertices), tuple(edges), tuple(changes), seed=seed)


# ---- Random traversals from a grammar of the built steps ----
# Kinds of what a traverser holds: V vertex, E edge, X a plain value, L a list or a path,
# M a map. The grammar keeps most queries meaningful; the ones that fail still have to fail
# the same way in every mode.

VLABELS = ['"a"', '"b"', '"c"']
ELABELS = ['"e"', '"f"']
KEYS = ['"w"', '"n"', '"s"']
NUM_KEYS = ['"n"', '"n"', '"w"']
PREDICATES = ["P.gt(1)", "P.lt(3)", "P.eq(2)", "P.neq(0)", "P.within([1, 2, 3])", "P.gte(0)"]
REDUCERS = ["count", "sum", "min", "max", "mean", "fold"]
STEP_LABELS = ['"p"', '"q"', '"r"']


HOPS = 4  # navigation steps per query, a repeat counting its times: walks over loops grow fast


class Grammar:
    def __init__(self, rng):
        self.rng = rng
        self.hops = HOPS
        self.loop_limit = False

    def chance(self, p):
        return self.rng.random() < p

    def pick(self, seq):
        return self.rng.choice(seq)

    # A child traversal from a traverser of `kind`: (calls, kind out).
    def child(self, kind, labels, depth, length=None, reduce=0.3):
        if length is None:
            length = self.rng.randint(0, 2 if depth else 3)
        calls, kind = self.chain(kind, labels, depth + 1, length)
        if self.chance(reduce):
            reducer = self.pick(REDUCERS)
            calls, kind = calls + [Call(reducer)], ("L" if reducer == "fold" else "X")
        return tuple(calls), kind

    def by_arg(self, kind, labels, depth):
        """The argument of a by(): a key, a token, or a child traversal."""
        r = self.rng.random()
        if r < 0.25 and kind in "VE":
            return self.pick(KEYS)
        if r < 0.4 and kind in "LM" and self.chance(0.5):  # a list's or map's first item or entry
            return (Call("unfold"),)
        if r < 0.4:
            return self.pick(["T.id", "T.label"]) if kind in "VE" else "__.identity()"
        calls, _ = self.child(kind, labels, depth, reduce=0.6)
        return calls

    def chain(self, kind, labels, depth, length):
        calls = []
        labels = dict(labels)
        for _ in range(length):
            new, kind = self.step(kind, labels, depth)
            calls.extend(new)
        return calls, kind

    def step(self, kind, labels, depth):
        """One step (and its modulators) for a traverser of `kind`; labels: as() labels in scope."""
        if self.chance(0.04):  # now and then a step meant for another kind: its failure must agree too
            kind = self.pick("VEXLM")
        options = [self.generic]
        walks = self.hops > 0
        if kind == "V":
            options += [self.vertex_nav] * (4 * walks) + [self.has_filter] * 2 + [self.element_value]
        elif kind == "E":
            options += [self.edge_nav] * (3 * walks) + [self.has_filter] + [self.element_value]
        elif kind == "X":
            options += [self.value_step] * 2
        elif kind == "L":
            options += [self.list_step] * 2
        elif kind == "M":
            options += [self.map_step]
        if depth < 2:
            options += [self.branch] * (3 - depth) + [self.barrier_with_children]
        options += [self.labelled]
        return self.pick(options)(kind, labels, depth)

    def vertex_nav(self, kind, labels, depth):
        self.hops -= 1
        name = self.pick(["out", "in_", "both", "out", "out_e", "in_e", "both_e"])
        args = (self.pick(ELABELS),) if self.chance(0.35) else ()
        return [Call(name, args)], ("E" if name.endswith("_e") else "V")

    def edge_nav(self, kind, labels, depth):
        self.hops -= 1
        return [Call(self.pick(["out_v", "in_v", "other_v", "both_v"]))], "V"

    def has_filter(self, kind, labels, depth):
        r = self.rng.random()
        if r < 0.3:
            call = Call("has", (self.pick(KEYS), self.pick(PREDICATES)))
        elif r < 0.45:
            call = Call("has", (self.pick(KEYS),))
        elif r < 0.55:
            call = Call("has_not", (self.pick(KEYS),))
        elif r < 0.75 and kind == "V":
            call = Call("has_label", tuple(self.rng.sample(VLABELS, self.rng.randint(1, 2))))
        elif r < 0.75:
            call = Call("has_label", (self.pick(ELABELS),))
        elif r < 0.8 and kind == "V":
            call = Call("has_id", (f'"v{self.rng.randint(0, 6)}"',))
        elif r < 0.85:
            call = Call(self.pick(["has_key", "has_value"]), (self.pick(KEYS + ["2", "1"]),))
        else:
            call = Call("has", ('"s"', self.pick(['"p"', '"q"'])))
        return [call], kind

    def element_value(self, kind, labels, depth):
        r = self.rng.random()
        if r < 0.1:
            return [Call("values")], "X"
        if r < 0.5:
            return [Call("values", (self.pick(KEYS + NUM_KEYS),))], "X"
        if r < 0.6:  # several keys, one perhaps twice, in the order given
            return [Call("values", (self.pick(NUM_KEYS), self.pick(KEYS + NUM_KEYS)))], "X"
        if r < 0.65:  # a key set read in each element's own property order
            keys = (self.pick(NUM_KEYS), self.pick(KEYS + NUM_KEYS))
            return [Call("properties"), Call("has_key", keys), Call("value")], "X"
        if r < 0.8:
            return [Call(self.pick(["id", "label"]))], "X"
        name = self.pick(["value_map", "element_map"])
        if name == "value_map" and self.chance(0.3):  # each value list read by its first item
            return [Call(name), Call("by", ((Call("unfold"),),))], "M"
        return [Call(name)], "M"

    def value_step(self, kind, labels, depth):
        r = self.rng.random()
        if r < 0.3:
            return [Call("is", (self.pick(PREDICATES),))], "X"
        if r < 0.45:  # some fail on some values: a zero divides, a text or null is no number
            return [Call("math", (self.pick(['"_ + 1"', '"_ + 1"', '"10 / _"', '"_ * _ - 0.5"']),))], "X"
        if r < 0.5:
            return [Call("math", ('"_ * 2"',)), Call("by", (self.by_arg(kind, labels, depth),))], "X"
        if r < 0.6:
            return [Call("order")] + ([Call("by", ("Order.desc",))] if self.chance(0.3) else []), "X"
        return [Call(self.pick(["count", "sum", "min", "max", "mean"]))], "X"

    def list_step(self, kind, labels, depth):
        r = self.rng.random()
        if r < 0.35:
            return [Call("unfold")], "X"
        if r < 0.75:
            name = self.pick(["count", "sum", "min", "max", "mean", "dedup"])
            return [Call(name, ("Scope.local",))], ("L" if name == "dedup" else "X")
        if r < 0.85:
            return [Call(self.pick(["limit", "tail", "skip"]), ("Scope.local", str(self.rng.randint(0, 2))))], "X"
        return [Call("order", ("Scope.local",))], "L"

    def map_step(self, kind, labels, depth):
        r = self.rng.random()
        if r < 0.4:
            return [Call("select", (self.pick(["Column.keys", "Column.values"]),))], "L"
        if r < 0.7:
            return [Call("count", ("Scope.local",))], "X"
        return [Call("unfold")], "X"

    def generic(self, kind, labels, depth):
        if self.chance(0.3):
            return self.generic_more(kind, labels, depth)
        r = self.rng.random()
        if r < 0.12:
            return [Call("dedup")], kind
        if r < 0.22:
            return [Call("limit", (str(self.rng.randint(0, 4)),))], kind
        if r < 0.3:
            lo = self.rng.randint(0, 3)
            return [Call("range", (str(lo), str(lo + self.rng.randint(0, 3))))], kind
        if r < 0.38:
            return [Call(self.pick(["identity", "barrier"]))], kind
        if r < 0.48:
            return [Call("path")], "L"
        if r < 0.55:
            return [Call(self.pick(["simple_path", "cyclic_path"]))], kind
        if r < 0.65 and kind in "VE":
            by = [Call("by", (self.by_arg(kind, labels, depth),))] if self.chance(0.8) else []
            if by and self.chance(0.3):
                by = [Call("by", (by[0].args[0], self.pick(["Order.asc", "Order.desc"])))]
            if by and self.chance(0.3):  # ties broken by a second key
                by.append(Call("by", ("T.id", self.pick(["Order.asc", "Order.desc"]))))
            return [Call("order")] + by, kind
        if r < 0.8:
            reducer = self.pick(REDUCERS + ["count", "count", "sum"] if kind not in "VE"
                                else ["count", "count", "fold", "sum"])
            return [Call(reducer)], ("L" if reducer == "fold" else "X")
        if r < 0.88 and "sack" in labels:
            by = self.pick(NUM_KEYS) if kind in "VE" and self.chance(0.5) else self.by_arg(kind, labels, depth)
            return [Call("sack", (self.pick(["Operator.sum", "Operator.assign"]),)), Call("by", (by,))], kind
        if r < 0.94 and "sack" in labels:
            return [Call("sack")], "X"
        return [Call("identity")], kind

    def generic_more(self, kind, labels, depth):
        r = self.rng.random()
        if r < 0.12:
            return [Call(self.pick(["tail", "skip"]), (str(self.rng.randint(0, 3)),))], kind
        if r < 0.22:
            by = self.pick(KEYS + ["T.label"]) if kind in "VE" and self.chance(0.6) else self.by_arg(kind, labels, depth)
            return [Call("dedup"), Call("by", (by,))], kind
        if r < 0.3:
            named = [l for l in labels if l != "sack"]
            if named:
                return [Call("dedup", tuple(self.rng.sample(named, self.rng.randint(1, len(named)))))], kind
            return [Call("dedup")], kind
        if r < 0.38:
            return [Call("constant", (self.pick(["1", '"c"', "2.5"]),))], "X"
        if r < 0.5 and depth < 2:
            calls, out = self.child(kind, labels, depth, reduce=0.2)
            return [Call("flat_map", (calls,))], out
        if r < 0.6 and depth < 2:
            calls, _ = self.child(kind, labels, depth, reduce=0.0)
            return [Call("side_effect", (calls,))], kind
        if r < 0.7:  # a list kept aside, read at the end
            key = f'"a{self.rng.randint(0, 10 ** 6)}"'
            aggregate = [Call(self.pick(["aggregate", "store"]), (key,))]
            if kind in "VE" and self.chance(0.4):
                aggregate.append(Call("by", (self.pick(KEYS + ["T.label"]),)))
            return aggregate + [Call("cap", (key,))], "L"
        if r < 0.8 and kind in "VE":
            return [Call("properties", (self.pick(KEYS),)), Call(self.pick(["value", "key", "value"]))], "X"
        if r < 0.9 and kind == "X":
            return [Call("median")], "X"
        return [Call("identity")], kind

    def labelled(self, kind, labels, depth):
        named = [l for l in labels if l != "sack"]
        if named and self.chance(0.5):
            label = self.pick(named)
            r = self.rng.random()
            if r < 0.2 and len(named) > 1:
                other = self.pick([l for l in named if l != label])
                return [Call("select", (label, other))], "M"
            if r < 0.35:
                pop = self.pick(["Pop.first", "Pop.last", "Pop.all", "Pop.mixed"])
                return [Call("select", (pop, label))], ("L" if pop == "Pop.all" else labels[label])
            if r < 0.5 and len(named) > 1:
                other = self.pick([l for l in named if l != label])
                where = [Call("where", (label, f"P.{self.pick(['eq', 'neq'])}({other})"))]
                if labels[label] in "VE" and self.chance(0.5):
                    where.append(Call("by", (self.pick(KEYS + ["T.label"]),)))
                return where, kind
            return [Call("select", (label,))], labels[label]
        label = self.pick(STEP_LABELS)
        labels[label] = kind
        return [Call("as", (label,))], kind

    def branch(self, kind, labels, depth):
        if self.chance(0.2):
            a, _ = self.child(kind, labels, depth)
            b, kb = self.child(kind, labels, depth, reduce=0.1)
            if self.chance(0.6):
                return [Call(self.pick(["and", "or"]), (a, b))], kind
            c, kc = self.child(kind, labels, depth, reduce=0.1)
            return [Call("choose", (a, b, c))], (kb if kb == kc else "U")
        r = self.rng.random()
        if r < 0.14:
            name = self.pick(["where", "filter", "not"])
            calls, _ = self.child(kind, labels, depth)
            return [Call(name, (calls,))], kind
        if r < 0.24:
            calls, out = self.child(kind, labels, depth, reduce=0.5)
            return [Call("local", (calls,))], out
        if r < 0.36:
            calls, out = self.child(kind, labels, depth, reduce=0.6)
            return [Call("map", (calls,))], out
        if r < 0.46:
            calls, out = self.child(kind, labels, depth, reduce=0.0)
            return [Call("optional", (calls,))], (kind if out == kind else "U")
        if r < 0.6:
            a, ka = self.child(kind, labels, depth, reduce=0.2)
            b, kb = self.child(kind, labels, depth, reduce=0.2)
            return [Call(self.pick(["union", "coalesce"]), (a, b))], (ka if ka == kb else "U")
        if r < 0.74 and kind == "V" and self.hops > 0:
            return self.loop(), "V"
        if r < 0.87:
            keys = self.rng.sample(['"x"', '"y"', '"z"'], self.rng.randint(1, 2))
            calls = [Call("project", tuple(keys))]
            for _ in keys:
                calls.append(Call("by", (self.by_arg(kind, labels, depth),)))
            return calls, "M"
        named = [l for l in labels if l != "sack"]
        if named:
            return [Call("where", (f"P.{self.pick(['eq', 'neq'])}({self.pick(named)})",))], kind
        return [Call("identity")], kind

    def loop(self):
        """repeat() on vertices, with emit(), times() and until() before or after the body."""
        times = self.rng.randint(1, min(3, self.hops))
        self.hops -= times
        body = [Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.3) else ())]
        if self.chance(0.15):
            body.append(Call(self.pick(["out", "in_"])))
        if self.chance(0.35):
            body.append(self.pick([Call("dedup"), Call("simple_path"), Call("has", ('"n"',)),
                                   Call("has_label", (self.pick(VLABELS),)), Call("has", ('"n"', self.pick(PREDICATES)))]))
        before, after = [], []

        def stop():  # a test of the vertex the loop is at
            return (self.pick([Call("has_label", (self.pick(VLABELS),)), Call("has", ('"n"', self.pick(PREDICATES))),
                               Call("has", ('"w"',)), Call("has_not", ('"s"',))]),)

        def place(call):
            (before if self.chance(0.3) else after).append(call)

        if self.chance(0.4):
            place(Call("emit", (stop(),) if self.chance(0.4) else ()))
        r = self.rng.random()
        if r < 0.6:
            place(Call("times", (str(times),)))
        elif r < 0.8:  # a simple path ends every walk, cycles included
            body.append(Call("simple_path"))
            until = stop() if self.chance(0.6) else \
                (Call("loops"), Call("is", (f"P.gte({self.rng.randint(1, 2)})",)))
            after.append(Call("until", (until,)))
        else:  # until() alone: the query's loop limit ends the walks around a cycle
            self.loop_limit = True
            place(Call("until", (stop(),)))
        return before + [Call("repeat", (tuple(body),))] + after

    def group_key(self, kind, labels, depth):
        """A key that has a Python form (a text): a map with other keys cannot be returned, so
        those are read through its values."""
        if kind in "VE" and self.chance(0.7):
            return self.pick(['"s"', "T.label", "T.id", "T.label"]), True
        if kind == "V" and self.chance(0.2):
            # One hop, labelled or not, and then count(): a number key.
            args = (self.pick(ELABELS),) if self.chance(0.5) else ()
            return (Call(self.pick(["out", "in_", "both"]), args), Call("count")), False
        if kind in "VE" and self.chance(0.4):
            # A value reached through a child, counted or reduced: a number key.
            return self.by_arg(kind, labels, depth), False
        if kind in "VE" and self.chance(0.5):
            walk = Call(self.pick(["in_", "out", "both"])) if kind == "V" else Call("out_v")
            return (walk, Call(self.pick(["label", "id"]))), True  # several results: the first is the key
        return self.by_arg(kind, labels, depth), False

    def barrier_with_children(self, kind, labels, depth):
        r = self.rng.random()
        if r < 0.8:
            name = "group" if r < 0.45 else "group_count"
            # group("k")...cap("k"): the same map, kept aside. Each under its own key: steps
            # sharing one must reduce alike, which the folded forms change.
            side_effect = f'"k{self.rng.randint(0, 10 ** 6)}"' if self.chance(0.15) else None
            calls = [Call(name, (side_effect,) if side_effect else ())]
            text_keys = True
            if self.chance(0.9):
                key, text_keys = self.group_key(kind, labels, depth)
                calls.append(Call("by", (key,)))
                if calls[0].name == "group" and self.chance(0.8):
                    value = self.by_arg(kind, labels, depth)
                    if isinstance(key, tuple) and key and getattr(key[-1], "name", None) == "count" and self.chance(0.6):
                        # Beside a counted key, one key's values reduced: the group folds both.
                        value = (Call("values", (self.pick(NUM_KEYS),)), Call(self.pick(["sum", "min", "max", "fold"])))
                    calls.append(Call("by", (value,)))
            else:
                text_keys = False
            if side_effect:
                calls.append(Call("cap", (side_effect,)))
            if not text_keys:
                calls.append(Call("select", ("Column.values",)))
                return calls, "L"
            return calls, "M"
        return [Call("fold"), Call("unfold")], kind

    def known_shape(self):
        """The shapes of wrong answers met before, with their labels, keys and starts drawn."""
        label, key = self.pick(STEP_LABELS), self.pick(NUM_KEYS)
        start = (Call("v"),) if self.chance(0.6) else (Call("v", (f'"v{self.rng.randint(0, 6)}"',)),)
        walk = Call(self.pick(["out", "in_", "both"]))
        select_count = (Call("select", (label,)), Call("count"))
        shapes = [
            (Call("as", (label,)), walk, Call("project", ('"x"',)), Call("by", (select_count,))),
            (Call("as", (label,)), walk, Call("group"), Call("by", ("T.id",)),
             Call("by", ((Call("select", (label,)), Call("values", (key,)), Call("sum")),))),
            (Call("as", (label,)), walk, Call("sack", ("Operator.assign",)), Call("by", (select_count,)),
             Call("sack")),
            (Call("as", (label,)), walk, Call("math", ('"_ + 1"',)), Call("by", (select_count,))),
            (Call("as", (label,)), walk, Call(self.pick(["map", "local"]), (select_count,))),
            (Call("as", (label,)), walk, Call("order"), Call("by", (select_count,)), Call("by", ("T.id",))),
            (Call("both"), Call("both"), Call("project", ('"x"',)),
             Call("by", ((Call("simple_path"), Call("count")),))),
            (walk, Call("group"), Call("by", ("T.id",)),
             Call("by", ((Call("path"), Call("count", ("Scope.local",)), Call("sum")),))),
            (Call("count"), Call("dedup"), Call("count")),
            (Call("count"), Call("values", (key,)), Call("sum")),
            (Call("in_"), Call("out"), Call("values", ('"w"',)), Call("sum")),
            (Call("group"), Call("by", ("T.label",)),
             Call("by", ((Call("in_"), Call("out"), Call("values", ('"w"',)), Call("sum")),))),
        ]
        steps = self.pick(shapes)
        source = (Call("with_sack", ("0",)),) + start if steps[2].name == "sack" else start
        return Query(source, steps, self.pick(["to_list", "to_list", "next"]), known_shape=True)

    def scan_shape(self):
        """A start scan through walks and filters into a count, a limit, stored values or a sort
        into a limit: runs that may be taken whole by work of their own (a count from the vertex
        degrees, a stop at the leading results, values read straight into the list, a sort that
        keeps only the leading results)."""
        def walk():
            return Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.3) else ())

        def test():
            return self.has_filter("V", {}, 0)[0][0]

        def limit():
            return Call("limit", (str(self.rng.randint(0, 4)),))
        source = (Call("v"),)
        r = self.rng.random()
        if r < 0.35:  # walks counted
            steps = [Call("has_label", (self.pick(VLABELS),))] if self.chance(0.3) else []
            steps.append(walk())
            if not steps[0].name == "has_label" or self.chance(0.5):
                steps.append(self.pick([walk(), test(), Call(self.pick(["out_e", "in_e", "both_e"]))]))
            if self.chance(0.2):
                steps.insert(self.rng.randint(0, len(steps)), Call("barrier"))
            if self.chance(0.25):  # counted as the list a store() keeps, from the scan or from ids
                steps += [Call("store", ('"s"',)), Call("cap", ('"s"',)), Call("count", ("Scope.local",))]
                if self.chance(0.5):
                    ids = tuple(f'"v{self.rng.randint(0, 9)}"' for _ in range(self.rng.randint(1, 4)))
                    source = (Call("v", ids),)
            else:
                steps.append(Call("count"))
        elif r < 0.6:  # stored values
            steps = [test() for _ in range(self.rng.randint(0, 2))] + [Call("values", (self.pick(KEYS),))]
            if self.chance(0.3):
                steps.insert(self.rng.randint(0, len(steps) - 1), limit())
            if self.chance(0.5):
                steps.append(limit())
        elif r < 0.85:  # walks read as far as a limit
            steps = [self.pick([walk(), walk(), Call("has_label", (self.pick(VLABELS),)), test()])
                     for _ in range(self.rng.randint(0, 3))]
            if self.chance(0.8):
                steps.append(limit())
            if self.chance(0.3):
                steps.append(Call("values", (self.pick(KEYS),)))
        else:  # a sort read as far as a limit, by a key, a walk's count or a walk's sum
            r = self.rng.random()
            steps = [walk()] if r < 0.4 else [Call("has_label", (self.pick(VLABELS),))] if r < 0.6 else []
            steps.append(Call("order"))
            key = None
            if self.chance(0.8):
                key = self.pick([self.pick(NUM_KEYS), (walk(), Call("count")),
                                 (walk(), Call("values", (self.pick(NUM_KEYS),)), Call(self.pick(["sum", "max"]))),
                                 (walk(), self.pick([walk(), Call("has_label", (self.pick(VLABELS),))]),
                                  Call("values", (self.pick(NUM_KEYS),)),
                                  Call(self.pick(["sum", "mean", "min", "max"])))])
                steps.append(Call("by", (key,) + (("Order.desc",) if self.chance(0.5) else ())))
            steps.append(limit())
            if isinstance(key, tuple) and self.chance(0.4):  # the key again, read for the leaders
                steps.append(Call("map", (key,)))
        if self.chance(0.25):  # a walk to edges and their other ends first, labelled or not
            steps[:0] = [Call(self.pick(["out_e", "in_e", "both_e"]), (self.pick(ELABELS),) if self.chance(0.3) else ()),
                         Call("other_v")]
        return Query(source, tuple(steps), self.pick(["to_list", "to_list", "next"]))

    def path_length_shape(self):
        """A start scan through steps that add one object to each path or none (walks, edges and
        their ends, values, filters, labels), or steps that merge, drop or read labels, into
        path().count(Scope.local) and mostly a reduction: runs whose paths may all have one length."""
        label = self.pick(STEP_LABELS)
        r = self.rng.random()
        source = (Call("v"),) if r < 0.5 else (Call("e"),) if r < 0.7 else \
            (Call("v", tuple(f'"v{self.rng.randint(0, 6)}"' for _ in range(self.rng.randint(1, 3)))),)
        kind = "E" if source[0].name == "e" else "V"
        steps = []
        for _ in range(self.rng.randint(0, 4)):
            r = self.rng.random()
            if kind == "X":
                steps.append(self.pick([Call("is", ("P.gt(2)",)), Call("identity"), Call("dedup")]))
            elif kind == "E":
                steps.append(Call(self.pick(["in_v", "out_v", "other_v", "both_v"])))
                kind = "V"
            elif r < 0.35:
                steps.append(Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.3) else ()))
            elif r < 0.5:
                steps.append(Call(self.pick(["out_e", "in_e", "both_e"])))
                kind = "E"
            elif r < 0.6:
                steps.append(self.has_filter("V", {}, 0)[0][0])
            elif r < 0.68:
                steps.append(Call("as", (label,)))
            elif r < 0.76:
                steps.append(Call(self.pick(["values", "properties"]), (self.pick(KEYS),)))
                kind = "X"
            elif r < 0.82:
                steps.append(Call(self.pick(["id", "label"])))
                kind = "X"
            else:
                steps.append(self.pick([Call("dedup"), Call("barrier"), Call("limit", ("3",)), Call("simple_path"),
                                        Call("identity"), Call("where", (f"P.neq({label})",))]))
        steps += [Call("path"), Call("count", ("Scope.local",))]
        if self.chance(0.85):
            steps.append(Call(self.pick(["sum", "sum", "mean", "min", "max", "median"])))
        if self.chance(0.1):
            steps.append(Call("is", ("P.gt(2)",)))
        return Query(source, tuple(steps), self.pick(["to_list", "next"]))

    def start_read_shape(self):
        """Walks from labelled starts into a tail that reads the start's label back: select(label)
        by a key into a sum or count, a select() of it and the ends' label by keys whose values
        unfold() into a sum, or a where() of the label against the ends' label by a key into a
        count; the starts seeded (one given twice) or scanned, the label maybe set twice."""
        label, other = self.rng.sample(STEP_LABELS, 2)
        if self.chance(0.6):
            ids = [f'"v{self.rng.randint(0, 7)}"' for _ in range(self.rng.randint(1, 4))]
            start = Call("v", tuple(ids))
        else:
            start = Call("v")
        steps = []
        if self.chance(0.15):
            steps += [Call("as", (self.pick([label, other]),)), Call(self.pick(["out", "in_"]))]
        steps.append(Call("as", (label,)))
        for _ in range(self.rng.randint(1, 3)):
            r = self.rng.random()
            if r < 0.6:
                steps.append(Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.2) else ()))
            elif r < 0.75:
                steps += self.pick([[Call(self.pick(["out_e", "in_e"])), Call(self.pick(["in_v", "out_v"]))],
                                    [Call(self.pick(["out_e", "in_e", "both_e"])), Call("other_v")]])
            elif r < 0.9:
                steps.append(self.has_filter("V", {}, 0)[0][0])
            else:
                steps.append(Call("barrier"))
        key = self.pick(KEYS + NUM_KEYS)
        r = self.rng.random()
        if r < 0.3:
            steps += [Call("select", (label,)), Call("by", (key,)), Call(self.pick(["sum", "count"]))]
        elif r < 0.5:
            labels = [label, other] if self.chance(0.5) else [other, label]
            # A label named twice, and a by() child counting each object's walk.
            if self.chance(0.3):
                labels.append(self.pick(labels))
            steps += [Call("as", (other,)), Call(self.pick(["out", "in_", "both"])), Call("select", tuple(labels)),
                      Call("by", (key,))]
            if self.chance(0.3):
                steps.append(Call("by", (self.pick(KEYS + NUM_KEYS),)))
            if self.chance(0.3):
                steps.append(Call("by", ((Call(self.pick(["out", "in_", "both"])), Call("count")),)))
            steps += [Call("select", ("Column.values",)), Call("unfold"), Call(self.pick(["sum", "sum", "max", "mean"]))]
        else:
            cmp = self.pick(["eq", "neq", "lt", "gt", "lte", "gte"])
            where = self.pick([(label, f"P.{cmp}({other})"), (other, f"P.{cmp}({label})"), (f"P.{cmp}({label})",)])
            steps += [Call("as", (other,)), Call("where", where), Call("by", (key,))]
            if self.chance(0.2):
                steps.append(Call("by", (self.pick(KEYS),)))
            steps.append(Call("count"))
        return Query((start,), tuple(steps), self.pick(["to_list", "next"]))

    def child_cut_shape(self):
        """Starts into local(), optional(), coalesce() or union() of children of one walk, tests,
        a sort by a key and a limit() or range(), into a count or stored values and a reduction:
        children a fold may cut traverser by traverser (a union's children holding a barrier run
        on the whole batch)."""
        def child():
            steps = [Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.3) else ())]
            if self.chance(0.3):
                steps.append(self.has_filter("V", {}, 0)[0][0])
            if self.chance(0.6):
                steps.append(Call("order"))
                steps.append(Call("by", (self.pick(KEYS),) + (("Order.desc",) if self.chance(0.5) else ())))
            if self.chance(0.85):
                if self.chance(0.7):
                    steps.append(Call("limit", (str(self.rng.randint(0, 3)),)))
                else:  # a window past the start, open-ended or past the end now and then
                    lo = self.rng.randint(0, 2)
                    steps.append(Call("range", (str(lo), str(self.pick([-1, lo, lo + 1, lo + 3])))))
            if self.chance(0.2):
                steps.append(self.has_filter("V", {}, 0)[0][0])
            return tuple(steps)
        if self.chance(0.5):
            source = (Call("v"),)
        else:
            source = (Call("v", tuple(f'"v{i}"' for i in self.rng.sample(range(7), self.rng.randint(1, 3)))),)
        steps = []
        if self.chance(0.2):
            steps.append(Call("has_label", (self.pick(VLABELS),)))
        if self.chance(0.15):  # bulked starts
            steps += [Call("out"), Call("barrier")]
        form = self.pick(["local", "local", "optional", "coalesce", "union"])
        steps.append(Call(form, (child(),) if form in ("local", "optional") else (child(), child())))
        if self.chance(0.35):  # the children's ends counted
            steps.append(Call("count"))
        else:
            steps += [Call("values", (self.pick(KEYS + NUM_KEYS),)),
                      Call(self.pick(["sum", "sum", "count", "mean", "max"]))]
        return Query(source, tuple(steps), self.pick(["to_list", "next"]))

    def keyed_shape(self):
        """Starts (scanned, seeded with repeats, or edges) through a hop or two, bulked now and
        then, into the steps that read an element's key or label in place: dedup(), order() and
        group_count() by a key or T.label (order() perhaps by a second key), path().by(key) (unfolded or not), project() by counted children and a
        key then select() of one entry, a sack summed by a key, values() and value_map() of two
        keys, a where() of two labels compared by a key, a child of one walk cut by limit() or
        sorted by a key; into a reduction or a list."""
        keys = ['"w"', '"n"', '"s"', '"x"']
        r = self.rng.random()
        sack = self.chance(0.15)
        source = [Call("with_sack", (self.pick(["0", "0.5"]),))] if sack else []
        if r < 0.45:
            source.append(Call("v"))
            kind = "V"
        elif r < 0.7:  # a start given twice: two traversers, merged into one of bulk 2 by a barrier
            ids = [f'"v{self.rng.randint(0, 7)}"' for _ in range(self.rng.randint(1, 3))]
            source.append(Call("v", tuple(ids + [ids[0]] * self.rng.randint(0, 1))))
            kind = "V"
        else:
            source.append(Call("e"))
            kind = "E"
        steps = []
        labels = []

        def hop():
            nonlocal kind
            if kind == "V":
                name = self.pick(["out", "in_", "both", "out_e", "in_e", "both_e"])
                steps.append(Call(name, (self.pick(ELABELS),) if self.chance(0.25) else ()))
                kind = "E" if name.endswith("_e") else "V"
            else:
                steps.append(Call(self.pick(["out_v", "in_v", "other_v", "both_v"])))
                kind = "V"

        def label():
            name = self.pick(STEP_LABELS)
            if name not in labels:
                labels.append(name)
            steps.append(Call("as", (name,)))

        if self.chance(0.5):
            label()
        for _ in range(self.rng.randint(0, 2)):
            if sack and self.chance(0.4):
                steps.extend([Call("sack", ("Operator.sum",)), Call("by", (self.pick(keys),))])
            hop()
            if self.chance(0.3):
                label()
            if self.chance(0.15):
                steps.append(Call("barrier"))
            if self.chance(0.2):
                steps.append(self.has_filter(kind, {}, 0)[0][0])
        key_or_label = keys + ["T.label", "T.label"]
        out = kind
        r = self.rng.random()
        if r < 0.14:
            steps += [Call("dedup"), Call("by", (self.pick(key_or_label),))]
        elif r < 0.3:
            steps.append(Call("order"))
            steps.append(Call("by", (self.pick(key_or_label),) + ((self.pick(["Order.desc", "Order.asc"]),)
                                                                  if self.chance(0.4) else ())))
            if self.chance(0.3):
                steps.append(Call("by", ("T.id",)))
            elif self.chance(0.35):  # a second key, a label or a child count, each way
                steps.append(Call("by", (self.pick(key_or_label + ["__.in_().count()"]),)
                                  + ((self.pick(["Order.desc", "Order.asc"]),) if self.chance(0.5) else ())))
            if self.chance(0.4):
                steps.append(Call("limit", (str(self.rng.randint(0, 3)),)))
        elif r < 0.42:
            key = self.pick(key_or_label)
            steps += [Call("group_count"), Call("by", (key,))]
            if key not in ('"s"', "T.label"):  # a map with other keys has no Python form
                steps.append(Call("select", ("Column.values",)))
            out = "M"
        elif r < 0.5:
            steps += [Call("path"), Call("by", (self.pick(keys + ["T.label"]),))]
            if self.chance(0.3):
                steps.append(Call("by", (self.pick(keys + ["T.id"]),)))
            out = "L"
            # The projections handed on one by one, often into a reduction.
            if self.chance(0.5):
                steps.append(Call("unfold"))
                out = "X"
        elif r < 0.6:
            walk = Call(self.pick(["out", "in_", "both", "both_e"])) if kind == "V" else Call("both_v")
            counted = (walk, Call("count"))
            steps += [Call("project", ('"x"', '"y"')), Call("by", (counted,)), Call("by", (self.pick(keys),))]
            if self.chance(0.6):
                steps.append(Call("select", (self.pick(['"x"', '"y"']),)))
                out = "X"
            else:
                out = "M"
        elif r < 0.68 and sack:
            steps += [Call("sack", ("Operator.sum",)), Call("by", (self.pick(keys),)), Call("sack")]
            out = "X"
        elif r < 0.76:
            two = self.rng.sample(keys, 2)
            steps.append(Call(self.pick(["values", "value_map"]), tuple(two)))
            out = "X" if steps[-1].name == "values" else "M"
        elif r < 0.86 and len(labels) >= 1:
            if len(labels) < len(STEP_LABELS) and (self.chance(0.5) or len(labels) == 1):
                other = self.pick([l for l in STEP_LABELS if l not in labels])
                steps.append(Call("as", (other,)))
                a, b = self.pick(labels), other
            else:
                a, b = self.rng.sample(labels, 2)
            cmp = self.pick(["gt", "lt", "gte", "lte", "eq", "neq"])
            steps.append(Call("where", (a, f"P.{cmp}({b})")))
            steps.append(Call("by", (self.pick(key_or_label),)))
            if self.chance(0.3):
                steps.append(Call("by", (self.pick(keys),)))
        elif kind == "V":
            body = [Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.3) else ())]
            if self.chance(0.3):
                body.append(self.pick([Call("has_label", (self.pick(VLABELS),)), Call("has", ('"n"', self.pick(PREDICATES))),
                                       Call("has", ('"x"', self.pick(["P.gt(0.5)", "P.lte(1.0)"])))]))
            if self.chance(0.6):
                body += [Call("order"), Call("by", (self.pick(keys),) + (("Order.desc",) if self.chance(0.5) else ()))]
            if self.chance(0.8):
                body.append(Call("limit", (str(self.rng.randint(0, 2)),)))
            if self.chance(0.2):
                body.append(Call("has_label", (self.pick(VLABELS),)))
            form = self.pick(["local", "optional", "coalesce"])
            children = (tuple(body),) if form != "coalesce" else (tuple(body), (Call("identity"),))
            steps.append(Call(form, children))
        else:
            steps += [Call("dedup"), Call("by", ("T.label",)), Call("order"), Call("by", (self.pick(keys),))]
        if out in "VE" and self.chance(0.5):
            steps.append(Call(self.pick(["id", "label"])) if self.chance(0.6) else Call("values", (self.pick(keys),)))
            out = "X"
        if self.chance(0.35):
            steps.append(Call(self.pick(["count", "fold", "dedup"] + (["sum", "max"] if out == "X" else []))))
        return Query(tuple(source), tuple(steps), self.pick(["to_list", "to_list", "next"]))

    def text_shape(self):
        """Starts (scanned, seeded with repeats, or edges), a hop now and then, into values() of a
        key, then one to three text steps (a key holding numbers on some elements makes them
        fail), then a count of distinct results, a count, a sum of lengths, dedup() or the list."""
        r = self.rng.random()
        if r < 0.5:
            source = [Call("v")]
        elif r < 0.8:
            ids = [f'"v{self.rng.randint(0, 7)}"' for _ in range(self.rng.randint(1, 3))]
            source = [Call("v", tuple(ids + [ids[0]] * self.rng.randint(0, 1)))]
        else:
            source = [Call("e")]
        steps = []
        if source[0].name == "v" and self.chance(0.5):
            steps.append(Call(self.pick(["out", "in_", "both"])))
            if self.chance(0.3):  # merged into bulks
                steps.append(Call("barrier"))
        steps.append(Call("values", (self.pick(['"s"', '"s"', '"w"']),)))
        texts = [
            lambda: Call("to_upper"),
            lambda: Call("to_lower"),
            lambda: Call(self.pick(["trim", "l_trim", "r_trim"])),
            lambda: Call("substring", (str(self.rng.randint(0, 2)), str(self.rng.randint(0, 3)))),
            lambda: Call("concat", tuple(self.rng.sample(['"-"', '"x"', '"P"', '" "'], self.rng.randint(1, 2)))),
        ]
        for _ in range(self.rng.randint(1, 3)):
            steps.append(self.pick(texts)())
        end = self.rng.random()
        if end < 0.3:
            steps += [Call("dedup"), Call("count")]
        elif end < 0.5:
            steps += [Call("length"), Call("sum")]
        elif end < 0.65:
            steps.append(Call("count"))
        elif end < 0.75:
            steps.append(Call("dedup"))
        return Query(tuple(source), tuple(steps), self.pick(["to_list", "next"]))

    def child_starts(self, hop, most_hops, barrier):
        """The starts of a child-walk shape: every vertex or a few ids (repeats allowed), perhaps
        a label test, up to `most_hops` of one hop (chance `hop`), perhaps a barrier()."""
        if self.chance(0.5):
            source = (Call("v"),)
        else:
            source = (Call("v", tuple(f'"v{self.rng.randint(0, 6)}"' for _ in range(self.rng.randint(1, 4)))),)
        steps = []
        if self.chance(0.25):
            steps.append(Call("has_label", (self.pick(VLABELS),)))
        if self.chance(hop):
            hop_step = Call(self.pick(["out", "in_", "both"]))
            steps += [hop_step] * (self.rng.randint(1, most_hops) if most_hops > 1 else 1)
        if self.chance(barrier):
            steps.append(Call("barrier"))
        return source, steps

    def counted_child_shape(self):
        """Starts (scanned, labelled, seeded with repeats, after a hop, bulked) into local() or
        map() of one walk to vertices or edges then count(), or of a walk to vertices and one or
        two more (the last counted from its arrays' lengths): each start's count, then is() and
        count(), count(), or a reduction of the counts."""
        source, steps = self.child_starts(hop=0.3, most_hops=1, barrier=0.15)
        walks = [Call(self.pick(["out", "in_", "both", "out_e", "in_e", "both_e"]),
                      (self.pick(ELABELS),) if self.chance(0.4) else ())]
        if walks[0].name in ("out", "in_", "both") and self.chance(0.35):
            for _ in range(1 if self.chance(0.7) else 2):
                walks.append(Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.3) else ()))
        steps.append(Call(self.pick(["local", "map"]), (tuple(walks) + (Call("count"),),)))
        r = self.rng.random()
        if r < 0.5:
            tests = PREDICATES + ["P.between(1, 3)", "P.outside(0, 2)", "P.gt(1.5)", "P.without([0, 2])", '"a"']
            steps += [Call("is", (self.pick(tests),)), Call("count")]
        elif r < 0.65:
            steps.append(Call("count"))
        else:
            steps.append(Call(self.pick(["sum", "min", "max", "mean", "fold"])))
        return Query(source, tuple(steps), self.pick(["to_list", "next"]))

    def sliced_child_shape(self):
        """Starts (scanned, by id, labelled, after a hop, bulked) into local() or map() of one walk,
        perhaps a test, values() of a key and fold(), the list cut by one to three local slices
        (range, limit, skip, tail of Scope.local; now and then one out of bounds, or a dedup() of
        the list) inside the child or after the step, then unfold() and a reduction, a count, or
        the items themselves."""
        source, steps = self.child_starts(hop=0.25, most_hops=2, barrier=0.1)

        def cut():
            r = self.rng.random()
            if r < 0.08:
                return Call("dedup", ("Scope.local",))
            if r < 0.13:
                lo = self.rng.randint(0, 3)
                return Call("range", ("Scope.local", str(lo), str(lo - 1)))
            if r < 0.4:
                lo = self.rng.randint(0, 3)
                hi = self.pick([str(lo + self.rng.randint(0, 3)), "-1"])
                return Call("range", ("Scope.local", str(lo), hi))
            return Call(self.pick(["limit", "tail", "skip"]), ("Scope.local", str(self.rng.randint(0, 4))))

        child = [Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.4) else ())]
        if self.chance(0.2):
            child.append(self.pick([Call("has_label", (self.pick(VLABELS),)),
                                    Call("has", (self.pick(NUM_KEYS), self.pick(PREDICATES)))]))
        child += [Call("values", (self.pick(KEYS + ['"x"', '"x"', '"n"']),)), Call("fold")]
        cuts = [cut() for _ in range(self.rng.randint(1, 3))]
        inside = self.rng.randint(0, len(cuts))
        child += cuts[:inside]
        steps.append(Call(self.pick(["local", "map"]), (tuple(child),)))
        steps += cuts[inside:]
        steps.append(Call("unfold"))
        r = self.rng.random()
        if r < 0.7:
            steps.append(Call(self.pick(["sum", "sum", "min", "max", "mean", "fold", "count"])))
        elif r < 0.8:
            steps += [Call("is", (self.pick(PREDICATES),)), Call("count")]
        return Query(source, tuple(steps), self.pick(["to_list", "next"]))

    def walk_chain_shape(self):
        """Starts (scanned, by label, from hubs) through two to four walks, repeat() of walks left
        by times(), walks to edges sorted by label or by a key of an end (cut by range() now and then)
        before their far ends, and between them label,
        key and existence filters (where(), not(), and(), or() of child walks), dedup() and
        barrier(); into what a fold over the vertex slots may carry a
        count per slot for: count(), dedup().count(), group_count() by a label or a key (or of
        label() or of a key's values), a sum of a key's values (after is() tests now and then), or a count kept aside."""
        def walk():
            return Call(self.pick(["out", "in_", "both", "out", "in_"]),
                        (self.pick(ELABELS),) if self.chance(0.3) else ())

        def test():
            r = self.rng.random()
            if r < 0.3:
                return Call("has_label", tuple(self.rng.sample(VLABELS, self.rng.randint(1, 2))))
            if r < 0.6:
                return Call("has", (self.pick(NUM_KEYS + ['"x"']), self.pick(PREDICATES + ["P.gt(0.5)"])))
            if r < 0.75:
                return Call(self.pick(["has", "has_not"]), (self.pick(KEYS + ['"x"']),))
            child = [self.pick([walk(), Call(self.pick(["out_e", "in_e"]), (self.pick(ELABELS),))])]
            if self.chance(0.3):
                child.append(Call("in_v") if child[0].name.endswith("_e") else self.pick([walk(), test()]))
            if self.chance(0.15):
                child += [Call("count"), Call("is", (self.pick(["P.gt(2)", "P.eq(1)", "P.lt(2)"]),))]
            if self.chance(0.2):
                second = (walk(),) if self.chance(0.5) else (test(),)
                return Call(self.pick(["and", "or"]), (tuple(child), second))
            return Call(self.pick(["where", "where", "not", "filter"]), (tuple(child),))

        steps = []
        r = self.rng.random()
        if r < 0.75:
            source = (Call("v"),)
            if r > 0.6:
                steps.append(Call("has_label", (self.pick(VLABELS),)))
        elif r < 0.9:  # hubs and others, one given twice now and then
            ids = [f'"v{self.rng.randint(0, 9)}"' for _ in range(self.rng.randint(1, 4))]
            source = (Call("v", tuple(ids + ids[:self.rng.randint(0, 1)])),)
        else:
            source = (Call("e"),)
            steps.append(Call(self.pick(["out_v", "in_v", "both_v"])))
        for _ in range(self.rng.randint(2, 4)):
            if self.chance(0.15):
                body = [walk()] + ([test()] if self.chance(0.25) else [])
                steps += [Call("repeat", (tuple(body),)), Call("times", (str(self.rng.randint(1, 3)),))]
            elif self.chance(0.1):  # edges sorted on the way to their far ends
                edges = Call(self.pick(["out_e", "in_e", "both_e"]), (self.pick(ELABELS),) if self.chance(0.3) else ())
                far = Call("other_v" if edges.name == "both_e" else ("in_v" if edges.name == "out_e" else "out_v"))
                if self.chance(0.5):
                    steps += [edges, Call("order"), Call("by", ("T.label",) if self.chance(0.5) else ("T.label", "Order.desc")),
                              far]
                else:  # or by a key of one end, perhaps only the leaders kept
                    end_key = (Call(self.pick(["in_v", "out_v"])), Call("values", (self.pick(KEYS),)))
                    steps += [edges, Call("order"), Call("by", (end_key,) + (("Order.desc",) if self.chance(0.5) else ()))]
                    if self.chance(0.6):
                        lo = self.rng.randint(0, 3)
                        steps.append(Call("range", (str(lo), str(lo + self.rng.randint(1, 4)))))
                    steps.append(far)
            else:
                steps.append(walk())
            if self.chance(0.35):
                steps.append(test())
            if self.chance(0.08):
                steps.append(Call(self.pick(["dedup", "barrier", "barrier"])))
        r = self.rng.random()
        if r < 0.3:
            steps.append(Call("count"))
        elif r < 0.45:
            steps += [Call("dedup"), Call("count")]
        elif r < 0.65:
            by = self.pick(["T.label", "T.label", '"s"', '"n"', '"w"'])
            steps.append(Call("group_count"))
            if self.chance(0.8):
                steps.append(Call("by", (by,)))
            elif by == "T.label" or self.chance(0.5):
                steps[-1:] = [Call("label"), Call("group_count")]
            else:  # the key's values themselves
                steps[-1:] = [Call("values", (by,)), Call("group_count")]
                if by != '"s"':
                    steps.append(Call("select", ("Column.values",)))
            if by in ('"n"', '"w"') and steps[-1].name == "by":  # number keys have no Python form
                steps.append(Call("select", ("Column.values",)))
        elif r < 0.85:
            steps.append(Call("values", (self.pick(NUM_KEYS),)))
            if self.chance(0.3):
                steps.append(Call("is", (self.pick(PREDICATES),)))
            steps.append(Call(self.pick(["sum", "sum", "count", "max", "mean"])))
        elif r < 0.93:
            steps += [Call("store", ('"s"',)), Call("cap", ('"s"',)), Call("count", ("Scope.local",))]
        else:
            steps += [Call("local", ((walk(), Call("count")),)), Call("sum")]
        return Query(source, tuple(steps), self.pick(["to_list", "next"]))

    def read_back_shape(self):
        """Walks into an as(label), filters alone, then select(label) read back into a tail
        (a count, values, a dedup, a group count, a walk on, the path): the select() gives the
        labelled element unless a side effect of that name is there first, or Pop says another
        place of a label set twice."""
        label = self.pick(STEP_LABELS)
        source = []
        if self.chance(0.15):
            source.append(Call("with_side_effect", (label, self.pick(["7", "[1, 2]"]))))
        if self.chance(0.6):
            source.append(Call("v", tuple(f'"v{self.rng.randint(0, 7)}"' for _ in range(self.rng.randint(1, 4)))))
        else:
            source.append(Call("v"))
        steps = []
        if self.chance(0.15):
            steps.append(Call("as", (label,)))
        for _ in range(self.rng.randint(1, 2)):
            if self.chance(0.8):
                steps.append(Call(self.pick(["out", "in_", "both"]), (self.pick(ELABELS),) if self.chance(0.2) else ()))
            else:
                steps += [Call(self.pick(["out_e", "in_e"])), Call(self.pick(["in_v", "out_v"]))]
        steps.append(Call("as", (label,)))
        for _ in range(self.rng.randint(0, 2)):
            r = self.rng.random()
            if r < 0.6:
                steps.append(self.has_filter("V", {}, 0)[0][0])
            elif r < 0.8:
                steps.append(Call(self.pick(["where", "not"]), ((Call(self.pick(["out", "in_"])),),)))
            else:
                steps.append(Call("where", (f"P.neq({label})",)))
        if self.chance(0.15):
            steps.append(Call("select", (self.pick(["Pop.first", "Pop.last"]), label)))
        else:
            steps.append(Call("select", (label,)))
        key = self.pick(KEYS + NUM_KEYS)
        tail = self.pick([
            [Call("count")], [Call("values", (key,)), Call("sum")], [Call("dedup"), Call("count")],
            [Call("group_count"), Call("by", (key,))], [Call("values", (key,))], [Call("out"), Call("count")],
            [Call("path"), Call("count", ("Scope.local",)), Call("sum")], [Call("id")],
        ])
        return Query(tuple(source), tuple(steps + tail), self.pick(["to_list", "next"]))

    def query(self, allow_sack, extra=None):
        drawn = extra.random() if extra is not None else 1.0
        if 0.13 <= drawn < 0.15:
            # Drawn from the stream of its own, as the shapes below.
            kept, self.rng = self.rng, extra
            try:
                return self.read_back_shape()
            finally:
                self.rng = kept
        if drawn < 0.13:
            # Drawn from the stream of its own: the queries `rng` draws stay those of earlier runs.
            kept, self.rng = self.rng, extra
            try:
                if drawn < 0.05:
                    return self.keyed_shape()
                if drawn >= 0.11:
                    return self.sliced_child_shape()
                return self.counted_child_shape() if drawn < 0.09 else self.text_shape()
            finally:
                self.rng = kept
        if self.chance(0.04):
            return self.child_cut_shape()
        if self.chance(0.04):
            return self.start_read_shape()
        if self.chance(0.03):
            return self.path_length_shape()
        if self.chance(0.01):
            return self.known_shape()
        if self.chance(0.05):
            return self.scan_shape()
        self.hops = HOPS
        self.loop_limit = False
        labels = {}
        source = []
        if allow_sack and self.chance(0.15):
            source.append(Call("with_sack", (self.pick(["0", "1", "0.5"]),)))
            labels["sack"] = "X"
        r = self.rng.random()
        if r < 0.55:
            source.append(Call("v"))
            kind = "V"
        elif r < 0.8:
            ids = self.rng.sample(range(7), self.rng.randint(1, 2))
            source.append(Call("v", tuple(f'"v{i}"' for i in ids)))
            kind = "V"
        elif r < 0.93:
            source.append(Call("e"))
            kind = "E"
        else:
            source.append(Call("inject", tuple(str(self.rng.randint(0, 3)) for _ in range(3))))
            kind = "X"
        steps = []
        if self.chance(0.1):  # a reducing first step, which the optimizer may answer from the store
            if self.chance(0.5):
                steps.append(Call("has_label", (self.pick(VLABELS if kind == "V" else ELABELS),)))
            first = [Call(self.pick(["count", "count", "group_count"]))]
            if first[0].name == "group_count" and kind in "VE":
                first.append(Call("by", ("T.label",)))
            steps += first
            kind = "X" if first[0].name == "count" else "M"
        more, kind = self.chain(kind, labels, 0, self.rng.randint(1, 6))
        steps += more
        if self.chance(0.1):
            steps.extend(self.barrier_with_children(kind, labels, 1)[0])
        elif self.chance(0.4):
            steps.append(Call(self.pick(REDUCERS + ["count", "count", "sum"])))
        terminal = "next" if steps and steps[-1].name in REDUCERS and self.chance(0.4) \
            else "to_list"
        if self.loop_limit:
            source.insert(0, Call("with", ('"repeat.max_loops"', str(self.rng.randint(2, 4)))))
        return Query(tuple(source), tuple(steps), terminal)


# ---- Equal forms: other paths to the same answer ----

FOLD_LOCAL = {"count", "sum", "min", "max", "mean"}  # X.r() is X.fold().r(Scope.local)


def folded(calls):
    """calls with a last reducer r() written as fold().r(Scope.local)."""
    if calls and calls[-1].name in FOLD_LOCAL and not calls[-1].args:
        return tuple(calls[:-1]) + (Call("fold"), Call(calls[-1].name, ("Scope.local",)))
    return None


# Steps that read the path or its labels.
PATH_READERS = {"path", "select", "simple_path", "cyclic_path", "tree", "where", "math", "dedup", "match"}


def reads_paths(calls):
    return any(c.name in PATH_READERS or any(isinstance(a, tuple) and reads_paths(a) for a in c.args)
               for c in calls)


def count_skips_paths(calls):
    """Whether count() ends the calls right after a step (modulators and children included) that
    reads paths. count() does not run a step before it that keeps every traverser, so the run
    keeps no path for that step, where a fold() in between runs it. Kept paths stop equal
    traversers merging (in repeat(), at barrier()), and a merge moves the later ones up to the
    first: folded there, the same query may list its results in another order."""
    if not calls or calls[-1].name != "count" or calls[-1].args:
        return False
    k = len(calls) - 1
    while k > 0 and calls[k - 1].name in MODULATORS:
        k -= 1
    return k > 0 and reads_paths(calls[k - 1:-1])


# The steps that merge equal traversers in the runs a same-plan form is compared in, where
# the rules that put lazy barriers are off.
MERGING_STEPS = {"repeat", "barrier"}


def merges(calls):
    return any(c.name in MERGING_STEPS or any(isinstance(a, tuple) and merges(a) for a in c.args) for c in calls)


def fold_by_children(calls, merging=False):
    """Every by(__.Y.r()) written as by(__.Y.fold().r(Scope.local)), at every depth; in a query that
    merges traversers, not where the fold would make the run keep paths the count spares it."""
    out = []
    for c in calls:
        args = []
        for a in c.args:
            if isinstance(a, tuple):
                a = fold_by_children(a, merging)
                if c.name == "by" and not (merging and count_skips_paths(a)):
                    a = folded(a) or a
            args.append(a)
        out.append(Call(c.name, tuple(args)))
    return tuple(out)


# What a by() reads of an element, read through a child traversal: the general way, where the
# key or label alone is read in place (by label number, from a column, by a key hint).
KEY_CHILDREN = {"T.label": (Call("label"),), "T.id": (Call("id"),)}
KEYING_STEPS = {"dedup", "order", "group_count", "group", "where", "sack", "math"}
# The one key that may hold a list in the graphs made here.
LIST_KEYS = {'"w"'}


def compares_elements(where):
    """Whether a where()'s predicate tests equality with a labelled value. There a list that by(key)
    reads is an array, equal to another array of the same items, while the one __.values(key)
    reads stays the element's property and equals only the same element's: two vertices that
    both hold [1, 2] are equal by the key and not through the child."""
    return any(isinstance(a, str) and (a.startswith("P.eq(") or a.startswith("P.neq(")) for a in where.args)


def keyed_through_children(calls):
    """Every by(key), by(T.label) and by(T.id) written as by(__.values(key)), by(__.label()) and
    by(__.id()), and values(k1, k2) as flat_map(__.union(__.values(k1), __.values(k2))), at every
    depth. Only where the by() keys, sorts, compares or adds: a child's id() or label() is a
    reference to the element's id or label, which a map, a path or a list keeps as such (two lists
    of references to two elements' equal labels are two group keys), where a key gives the text.
    Nor a group()'s second by(): a key there lists the values, a child keeps one."""
    out = []
    bys = 0  # the by() modulators so far of the step they follow
    for c in calls:
        bys = bys + 1 if c.name == "by" else 0
        args = tuple(keyed_through_children(a) if isinstance(a, tuple) else a for a in c.args)
        owner = out[-bys].name if c.name == "by" and len(out) >= bys else None
        keyed = owner in KEYING_STEPS and not (owner == "group" and bys == 2)
        if owner == "where" and args and args[0] in LIST_KEYS and compares_elements(out[-bys]):
            keyed = False
        if c.name == "by" and args and isinstance(args[0], str) and keyed:
            key = args[0]
            child = KEY_CHILDREN.get(key) or ((Call("values", (key,)),) if key.startswith('"') else None)
            if child is not None:
                args = (child,) + args[1:]
        elif c.name == "values" and len(args) == 2:
            c = Call("flat_map", ((Call("union", ((Call("values", args[:1]),), (Call("values", args[1:]),))),),))
            out.append(c)
            continue
        out.append(Call(c.name, args))
    return tuple(out)


MODULATORS = {"by", "times", "emit", "until", "option", "with", "from", "to"}
LOOP_MODULATORS = {"times", "emit", "until"}
NAVIGATION = {"out", "in_", "both", "out_e", "in_e", "both_e", "out_v", "in_v", "both_v", "other_v"}


def with_identities(calls, child=False, paths=None):
    """identity() at the start of children and between steps, where the plan stays the same:
    never before a modulator or an as() (a by() after as() modulates the step before the as(), so
    identity() would take it), after a loop's modulator (one written before repeat() waits for it),
    between two walks (a lazy barrier
    goes there), before count() (which does not run a step before it that keeps every
    traverser), before a child's first as(), and(), or() or not() (where() reads them as the
    child's start label), nor in a child of one step (group() lists the values of a lone
    identity() and counts a lone count()). Nor before a child's first barrier() or repeat() in a
    query that reads paths: traversers enter a child with the paths kept for the step's other
    children, equal ones merge only where their paths are one, and a first step that keeps no
    path drops them, so the identity() lets equal ones merge there and moves the later ones up."""
    if paths is None:
        paths = reads_paths(calls)
    if child and len(calls) < 2:
        return calls
    first = calls[0].name if child else None
    leads = first not in MODULATORS | {"as", "and", "or", "not"} and not (paths and first in MERGING_STEPS)
    out = [Call("identity")] if child and leads else []
    for i, c in enumerate(calls):
        if i > 0 and c.name not in MODULATORS | {"count", "as"} and calls[i - 1].name not in LOOP_MODULATORS and not (
                c.name in NAVIGATION and calls[i - 1].name in NAVIGATION):
            out.append(Call("identity"))
        out.append(Call(c.name, tuple(with_identities(a, True, paths) if isinstance(a, tuple) else a
                                      for a in c.args)))
    return tuple(out)


# Steps that need more than the one traverser at hand.
BATCH_STEPS = {"count", "sum", "min", "max", "mean", "median", "fold", "group", "group_count", "dedup",
               "order", "limit", "range", "tail", "skip", "barrier", "aggregate", "store", "cap", "repeat"}


def batch_free(call):
    """The step, children included, works on one traverser at a time (union() and its kin hand
    their children the whole batch, so a count() in there counts it all)."""
    return call.name not in BATCH_STEPS and all(
        all(batch_free(c) for c in a) for a in call.args if isinstance(a, tuple))


def per_traverser_tail(calls):
    """Where the longest tail of steps that each work on one traverser at a time starts."""
    k = len(calls)
    while k > 0 and batch_free(calls[k - 1]) and calls[k - 1].name not in MODULATORS:
        k -= 1
    while k < len(calls) and calls[k].name in MODULATORS:
        k += 1
    return k


SLICES = [  # (step, what it takes of the whole list)
    (Call("limit", ("2",)), lambda v: v[:2]),
    (Call("range", ("1", "3")), lambda v: v[1:3]),
    (Call("tail", ("2",)), lambda v: v[-2:]),
    (Call("skip", ("1",)), lambda v: v[1:]),
]


@dataclass(frozen=True)
class Form:
    name: str
    query: Query
    post: object = None  # what to make of the form's value to compare it
    cut: object = None  # what to make of the value as written to compare it
    # count() does not run a step before it that keeps every traverser, so the count answers
    # where the folded or listed traversers meet that step's failure.
    may_fail_alone: bool = False
    # A slice may stop the run before a traverser that would fail.
    may_answer_alone: bool = False
    # Compared only where the optimizer keeps the plan (lazy barriers and filter order follow
    # the steps written).
    same_plan_only: bool = False
    exact: bool = False  # the same value to the last bit: the same reductions in the same order
    # unfold() is one of the steps that turn off the check for labels no step declares.
    checks_labels_less: bool = False
    # Run traverser by traverser, a query that fails twice may meet the other failure first.
    any_failure: bool = False
    unordered: bool = False  # the list as written in any order
    # Compared only where the list as written is of maps with text keys alone.
    maps_only: bool = False


@dataclass(frozen=True)
class AgainAtOneSite(Query):
    """The query's one start id made the variable of a loop whose one call site runs it for
    each of `ids` in turn, the last run's answer taken: a site run again keeps the plan of an
    earlier run and runs it with the next id."""
    ids: tuple = ()

    def text(self, source_prefix=()):
        source = tuple(Call("v", ("id",)) if c.name == "v" else c for c in self.source)
        chain = render_chain(tuple(source_prefix) + source + self.steps)
        return f"let r = (); for id in [{', '.join(self.ids)}] {{ r = g.{chain}.{self.terminal}(); }} r"


@dataclass(frozen=True)
class MembersInLoop(Query):
    """The query's list read by a loop whose body reads each item only by member: it must see of
    each map what the list as written holds under those keys (a missing key reads as ())."""

    def text(self, source_prefix=()):
        chain = render_chain(tuple(source_prefix) + self.source + self.steps)
        reads = ", ".join(f"x.{k}" for k in LOOP_MEMBERS)
        return f"let r = []; for x in g.{chain}.{self.terminal}() {{ r.push([{reads}]); }} r"


LOOP_MEMBERS = ("w", "s", "id", "label", "n")


def members_read(items):
    return [[m.get(k) for k in LOOP_MEMBERS] for m in items]


def maps_of_texts(value):
    return isinstance(value, list) and all(isinstance(m, dict) and all(isinstance(k, str) for k in m) for m in value)


def again_at_one_site(query):
    """The query run again at one site, after a run from no vertex, when it starts from one id."""
    starts = [c for c in query.source if c.name == "v"]
    if len(starts) != 1 or len(starts[0].args) != 1:
        return None
    written = starts[0].args[0]
    return AgainAtOneSite(query.source, query.steps, query.terminal, ids=(written, '"nowhere"', written))


def counts(calls):
    return any(c.name == "count" and not c.args or any(isinstance(a, tuple) and counts(a) for a in c.args)
               for c in calls)


def equal_forms(query):
    """The query as written, then each form that must give its answer."""
    forms = [Form("as written", query)]
    last = query.steps[-1] if query.steps else None
    counted = last is not None and last.name == "count" and not last.args
    # A count() right after a step that reads paths spares the run its paths, where the folded
    # and listed forms keep them; kept paths stop equal traversers merging, and a merge moves the
    # later ones up to the first, so a slice after it takes others. Those forms are then compared
    # only where lazy barriers follow the steps written, and not at all in a query whose own
    # steps merge.
    spares_paths = counted and count_skips_paths(query.steps)
    keeps_forms = not (spares_paths and merges(query.steps))
    fold_form = folded(query.steps)
    if fold_form is not None and keeps_forms:
        forms.append(Form(f"fold().{last.name}(Scope.local)", Query(query.source, fold_form, query.terminal),
                          may_fail_alone=counted, same_plan_only=spares_paths))
    if counted and keeps_forms:
        as_next = query.terminal == "next"
        forms.append(Form("length of to_list()", Query(query.source, query.steps[:-1], "to_list"),
                          (lambda v: len(v)) if as_next else (lambda v: [len(v)]), may_fail_alone=True,
                          same_plan_only=spares_paths))
    by_form = fold_by_children(query.steps, merges(query.steps))
    if by_form != query.steps:
        # same plan only: group().by(T.label).by(__.count()) right after the start is answered
        # from the store, its labels in ascending order.
        forms.append(Form("by() children folded", Query(query.source, by_form, query.terminal),
                          may_fail_alone=counts(query.steps), same_plan_only=True))
    through = keyed_through_children(query.steps)
    if through != query.steps:
        # same plan only: a group count by T.label right after the start is answered from the store.
        # values() fails on an edge stored without a property map, where a by(key) reads nothing;
        # a child in a by() turns off the check for labels no step declares, as unfold() does.
        forms.append(Form("keys read through children", Query(query.source, through, query.terminal),
                          same_plan_only=True, exact=True, may_fail_alone=True, checks_labels_less=True))
    if last is not None and last.name == "value_map" and len(last.args) == 2 and query.terminal == "to_list":
        # The listed keys matched by number: the whole map, cut to them in Python.
        listed = {a.strip('"') for a in last.args}
        forms.append(Form("value_map() cut to the listed keys",
                          Query(query.source, query.steps[:-1] + (Call("value_map"),), query.terminal),
                          post=lambda v: [{k: m[k] for k in m if k in listed} for m in v]))
    identities = with_identities(query.steps)
    if identities != query.steps:
        forms.append(Form("identity() between steps", Query(query.source, identities, query.terminal),
                          same_plan_only=True, exact=True))
    k = per_traverser_tail(query.steps)
    if k < len(query.steps) and query.terminal == "to_list":
        # Each traverser through a child on its own, not the batch at once. A traverser that
        # stands for several equal ones (a bulk) comes out as they do, in another order.
        forms.append(Form("per-traverser tail in flat_map()",
                          Query(query.source, query.steps[:k] + (Call("flat_map", (query.steps[k:],)),),
                                query.terminal), same_plan_only=True, exact=True, any_failure=True,
                          unordered=True))
    if query.terminal == "to_list":
        forms.append(Form("fold().next() for to_list()", Query(query.source, query.steps + (Call("fold"),), "next"),
                          exact=True))
        forms.append(Form("fold().unfold() at the end",
                          Query(query.source, query.steps + (Call("fold"), Call("unfold")), "to_list"), exact=True,
                          checks_labels_less=True))
        step, cut = SLICES[len(query.steps) % len(SLICES)]
        forms.append(Form(f"{render_chain((step,))} against the list",
                          Query(query.source, query.steps + (step,), "to_list"), cut=cut, may_answer_alone=True))
    if query.terminal == "to_list":
        forms.append(Form("members read in a loop", MembersInLoop(query.source, query.steps, query.terminal),
                          cut=members_read, maps_only=True))
    again = again_at_one_site(query)
    if again is not None:
        # The run from no vertex may fail where the query does not (a division by its count).
        forms.append(Form("run again at one site", again, exact=True, may_fail_alone=True))
    return forms


# ---- Checking one query ----

# The length of to_list() needs the list in Python; a map with keys that are not texts has no
# Python form, while the count of it has.
NO_PYTHON_FORM = "unsupported script result value"


class Graphs:
    """One graph layout, built once per shortcut setting."""

    def __init__(self, layout):
        self.layout = layout
        self.large = isinstance(layout, LargeLayout)
        self.caps = LARGE_CAP if self.large else TRAVERSER_CAP
        self.answer_cap = LARGE_ANSWER_CAP if self.large else ANSWER_CAP
        self.by_shortcuts = {True: make_graph(layout)}
        if has_shortcut_switch(self.by_shortcuts[True]):
            self.by_shortcuts[False] = make_graph(layout, shortcuts=False)

    def modes(self):
        # Over a large graph, a plan with no rule at all makes every walk's whole list, past the
        # traverser cap after two walks: those runs cost the most and reach the fewest shortcuts.
        return [m for m in MODES if m.shortcuts in self.by_shortcuts and not (self.large and m.disabled == '["all"]')]

    def options(self, mode, query):
        if not self.large and not reads_side_effects(query.source + query.steps):
            return with_options(mode, UNBUDGETED_CAP)
        return with_options(mode, self.caps)

    def change(self, changes):
        """Changes every graph in place after queries have read it (and kept what they keep of
        it, such as a key's column); the layout then names the changes after the build."""
        for graph in self.by_shortcuts.values():
            graph.execute("\n".join(changes + ("1",)))
        self.layout = GraphLayout(self.layout.vertices, self.layout.edges, self.layout.changes + changes,
                                  self.layout.padded)

    def outcome(self, query, mode, post=None):
        got = run(self.by_shortcuts[mode.shortcuts], query.text(self.options(mode, query)))
        if post is not None and got.error is None:
            got = Outcome(value=post(got.value))
        return got

    def profiled(self, query, mode, memory=False):
        """The list a profiled run of the query gives (a profile takes the same operators and
        shows them), or an error of no particular kind: the run's error comes back as data.
        `memory`: the profile measures memory too."""
        chain = render_chain(self.options(mode, query) + query.source + query.steps)
        options = "profile: true, profile_types: [ProfileType.Memory]" if memory else "profile: true"
        got = run(self.by_shortcuts[mode.shortcuts],
                  f"let r = g.{chain}.execute(#{{{options}}}); "
                  f'if r.is_ok {{ r.results }} else {{ ["{PROFILE_FAILED}", r.error.message] }}')
        if got.error is None and isinstance(got.value, list) and got.value[:1] == [PROFILE_FAILED]:
            return Outcome(error=CAPPED, cap=cap_met(got.value[1])) if capped(got.value[1]) \
                else Outcome(error=PROFILE_FAILED)
        return got


PROFILE_FAILED = "profiled run failed"


def profile_disagreement(graphs, query, seen):
    """A list query profiled must give what it gives unprofiled, and fail where that fails."""
    if query.terminal != "to_list":
        return None
    # A memory profile is taken with the optimizer on alone: it runs the operators as another profile does.
    runs = [(mode, False) for mode in graphs.modes() if mode.name in ("optimizer on", "optimizer off")]
    runs += [(mode, True) for mode in graphs.modes() if mode.name == "optimizer on"]
    for mode, memory in runs:
        if mode.name not in seen:
            continue
        plain, got = seen[mode.name], graphs.profiled(query, mode, memory)
        if CAPPED in (plain.error, got.error) or (plain.error is not None and NO_PYTHON_FORM in plain.error):
            continue
        if got.error is not None and got.error.startswith(FAULT):
            pass
        elif (plain.error is None) == (got.error is None) and (
                plain.error is not None or canonical(plain.value, True) == canonical(got.value, True)):
            continue
        profiled = "profiled with memory" if memory else "profiled"
        return ("as written", f"{mode.name}, {profiled}", mode.name), (
            f"as written / {mode.name}, {profiled}: {got.shown()}\n  against {mode.name}: {plain.shown()}\n"
            f"  query: {query.text(graphs.options(mode, query))}")
    return None


# The traverser cap bounds traversers, not their bulks: on two vertices with many self-loops a
# walk of a few hops yields millions of results from a few hundred traversers, and every form
# that lists them (a list, a fold, a profile) would make them all, in each mode. Such a query
# is passed by.
ANSWER_CAP = 20_000
LARGE_ANSWER_CAP = 5_000  # over the large graphs: a list in Python costs more than the run
# A few results may each hold a long list (a fold of a hub's neighbours per vertex): the count
# above does not see them, and every form and mode would copy and compare a million values.
NESTED_ANSWER_FACTOR = 20


def answer_size(value, cap):
    """The values a result holds, those in nested lists and maps included, counted to past cap."""
    held, stack = 0, [value]
    while stack and held <= cap:
        v = stack.pop()
        held += 1
        if isinstance(v, (list, tuple)):
            stack.extend(v)
        elif isinstance(v, dict):
            stack.extend(v.keys())
            stack.extend(v.values())
    return held


def too_long(graphs, query):
    counted = Query(query.source, query.steps + (Call("count"),), "next")
    got = graphs.outcome(counted, graphs.modes()[0])
    if got.cap == DEADLINE:  # every form of it would wait for the deadline in most modes
        return True
    return got.error is None and isinstance(got.value, int) and got.value > graphs.answer_cap


def disagreement(graphs, query):
    """The first disagreement among the query's forms and modes, as (key, text), or None.
    Within one form each mode must reproduce its twin exactly; each form must give, in each
    mode, what the query as written gives there."""
    if too_long(graphs, query):
        return None
    written = {}
    for form in equal_forms(query):
        seen = {}
        for mode in graphs.modes():
            if form.same_plan_only and mode.disabled is None:
                continue
            got = graphs.outcome(form.query, mode, form.post)
            if not written and not seen and got.error is None:
                cap = NESTED_ANSWER_FACTOR * graphs.answer_cap
                if answer_size(got.value, cap) > cap:
                    return None
            seen[mode.name] = got
            if got.error is not None and got.error.startswith(FAULT):
                return (form.name, mode.name, "no fault"), (
                    f"{form.name} / {mode.name}: {got.shown()}\n"
                    f"  query: {form.query.text(graphs.options(mode, form.query))}")
            if got.error is not None and NO_PYTHON_FORM in got.error:
                continue
            # (this outcome, the one it must agree with, exactly, that one's name, the same limits met)
            checks = []
            if mode.equals is not None and mode.equals in seen:
                # Over the large graphs two runs of one plan meet the same limits, shortcuts or not.
                same_limits = graphs.large and MODE_BY_NAME[mode.equals].disabled == mode.disabled
                checks.append((got, seen[mode.equals], True, f"{mode.equals}", same_limits))
            if written and comparable(form, got, written[mode.name]):
                mine, against = got, written[mode.name]
                if form.cut is not None and against.error is None:
                    against = Outcome(value=form.cut(against.value))
                if form.unordered and against.error is None and got.error is None:
                    mine, against = in_any_order(got), in_any_order(against)
                checks.append((mine, against, form.post is None and form.cut is None and form.exact,
                               f"as written / {mode.name}", False))
            for mine, against, exact, against_name, same_limits in checks:
                if not agree(mine, against, exact, same_limits):
                    return (form.name, mode.name, against_name), (
                        f"{form.name} / {mode.name}: {mine.shown()}\n"
                        f"  against {against_name}: {against.shown()}\n"
                        f"  query: {form.query.text(graphs.options(mode, form.query))}")
        if not written:
            written = seen
            if (hit := profile_disagreement(graphs, form.query, seen)) is not None:
                return hit
    return None


UNDECLARED = "is never declared"


def in_any_order(outcome):
    return Outcome(value=sorted(outcome.value, key=lambda v: repr(canonical(v, True))))


def comparable(form, got, written):
    if written.error is not None and NO_PYTHON_FORM in written.error:
        return False
    if form.maps_only and (written.error is not None or not maps_of_texts(written.value)):
        return False
    if form.checks_labels_less and written.error is not None and UNDECLARED in written.error:
        return False
    if form.may_fail_alone and got.error is not None:
        return False
    if form.any_failure and got.error is not None and written.error is not None:
        return False
    return not (form.may_answer_alone and written.error is not None and got.error is None)


# ---- Minimising a disagreement ----

def smaller_chains(calls):
    """Chains one edit smaller: a call dropped, a child inlined or dropped, an argument dropped."""
    for i, c in enumerate(calls):
        yield calls[:i] + calls[i + 1:]
        children = [a for a in c.args if isinstance(a, tuple)]
        for child in children:
            yield calls[:i] + child + calls[i + 1:]
        for j, a in enumerate(c.args):
            if len(c.args) > 1 and (isinstance(a, tuple) or c.name in ("v", "select", "has_label", "project")):
                yield calls[:i] + (Call(c.name, c.args[:j] + c.args[j + 1:]),) + calls[i + 1:]
            if isinstance(a, tuple):
                for smaller in smaller_chains(a):
                    yield calls[:i] + (Call(c.name, c.args[:j] + (smaller,) + c.args[j + 1:]),) + calls[i + 1:]


def smaller_queries(query):
    if query.terminal == "next":
        yield Query(query.source, query.steps, "to_list")
    for steps in smaller_chains(query.steps):
        yield Query(query.source, steps, query.terminal)
    for source in smaller_chains(query.source):
        if source and source[-1].name in ("v", "e", "inject"):
            yield Query(source, query.steps, query.terminal)


def smaller_graphs(layout):
    for i in range(len(layout.edges)):
        yield layout.without_edge(i)
    for vid, _, _ in layout.vertices:
        yield layout.without_vertex(vid)
    for i in range(len(layout.changes)):
        yield layout.without_change(i)
    for i, (vid, label, props) in enumerate(layout.vertices):
        for j in range(len(props)):
            v = (vid, label, props[:j] + props[j + 1:])
            yield GraphLayout(layout.vertices[:i] + (v,) + layout.vertices[i + 1:], layout.edges, layout.changes,
                              layout.padded)
    if layout.padded:
        yield GraphLayout(layout.vertices, layout.edges, layout.changes)


def minimise(layout, query, key, original_text, budget=1500, graphs=None):
    """Drops what it can while the same disagreement (same form and mode) holds. Given the
    graphs (a large graph, built once), only the query shrinks."""
    shrinks_graph = graphs is None
    graphs = graphs or Graphs(layout)
    first = disagreement(graphs, query)
    if first is None:  # met only on a graph changed after queries had read it
        return layout, query, f"{original_text}\n  (on the graph changed after its first queries)"
    text = first[1]
    changed = True
    while changed and budget > 0:
        changed = False
        for candidate in smaller_queries(query):
            budget -= 1
            found = disagreement(graphs, candidate)
            if found is not None and found[0] == key:
                query, text, changed = candidate, found[1], True
                break
            if budget <= 0:
                break
        if changed or not shrinks_graph:
            continue
        for candidate in smaller_graphs(layout):
            budget -= 1
            candidate_graphs = Graphs(candidate)
            found = disagreement(candidate_graphs, query)
            if found is not None and found[0] == key:
                layout, graphs, text, changed = candidate, candidate_graphs, found[1], True
                break
            if budget <= 0:
                break
    return layout, query, text


# ---- Known disagreements, waiting for fixes in the shortcut operators ----
# Each entry: a pattern searched in the minimal query's text followed by the disagreement's
# text, and what is wrong. A disagreement whose minimal form matches one is reported as known,
# not as a failure. Remove an entry once its fix lands: the test then checks that shape like
# any other.

KNOWN = [
]


def known(query, text):
    for pattern, why in KNOWN:
        if re.search(pattern, f"{query}\n{text}"):
            return why
    return None


# ---- The test ----

def fuzz(seed, queries, deadline, large=False):
    """Runs `queries` random queries from `seed`; answers (ran, found, known) where found holds
    the failure texts of new disagreements and known the minimal texts matching KNOWN. large:
    over one large graph drawn from the seed, half the queries chains of walks."""
    rng = random.Random(seed)
    extra = random.Random(seed + 1_000_003)  # what later runs added, drawn apart
    grammar = Grammar(rng)
    found, known_hits, ran = [], [], 0
    graphs = Graphs(large_graph(random.Random(seed), random.Random(seed + 1_000_003), seed)) if large else None
    for i in range(queries):
        if time.monotonic() > deadline:
            break
        if large:
            pass
        elif i % QUERIES_PER_GRAPH == 0:
            graphs = Graphs(random_graph(rng, extra))
        elif i % QUERIES_PER_GRAPH == QUERIES_PER_GRAPH // 2 and extra.random() < 0.3:
            made = sum("add_v" in c for c in graphs.layout.changes)
            graphs.change(random_changes(extra, [v[0] for v in graphs.layout.vertices], fresh=f"v{7 + made}"))
        if large and grammar.chance(0.6):
            query = grammar.walk_chain_shape()
        else:
            query = grammar.query(allow_sack=True, extra=extra)
        ran += 1
        hit = disagreement(graphs, query)
        if hit is None:
            continue
        # A known shape drawn as such is small already; any other query is minimised first.
        why = known(query.text(), hit[1]) if query.known_shape else None
        if why is None:
            layout, small, text = minimise(graphs.layout, query, hit[0], hit[1],
                                           **({"budget": 300, "graphs": graphs} if large else {}))
            why = known(small.text(), text)
        else:
            small = query
        if why is not None:
            known_hits.append(f"{small.text()}  ({why})")
            continue
        found.append(f"seed {seed}, query {i}: {text}\nminimal query: {small.text()}\n"
                     f"graph:\n{layout.script()}\noriginal query: {query.text()}\n")
    return ran, found, known_hits


def check_seed(seed, queries, seconds, large=False):
    ran, found, known_hits = fuzz(seed, queries, time.monotonic() + seconds, large)
    for line in sorted(set(known_hits)):
        print("known:", line)
    assert not found, f"{len(found)} disagreements in {ran} queries:\n\n" + "\n".join(found[:3])


@pytest.mark.skipif(GRAPH_SIZE == "large", reason="MARROWVINE_FUZZ_GRAPH=large: the large graphs alone")
@pytest.mark.parametrize("seed", SEEDS)
def test_differential_fuzz(seed):
    check_seed(seed, QUERIES_PER_SEED, SAFETY_SECONDS / len(SEEDS))


@pytest.mark.skipif(GRAPH_SIZE == "small", reason="MARROWVINE_FUZZ_GRAPH=small: the small graphs alone")
@pytest.mark.parametrize("seed", LARGE_SEEDS)
def test_differential_fuzz_large_graph(seed):
    check_seed(seed, LARGE_QUERIES, SAFETY_SECONDS / len(LARGE_SEEDS), large=True)
