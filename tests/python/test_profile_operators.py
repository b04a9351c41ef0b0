"""A profiled run takes the shortcut operators an unprofiled run takes, and its profile shows
each as one row named after it, at the place of the first step it stands for, with the
traversers handed to it and those it left; the answers are those of the unprofiled run and
of the plain steps."""
import pytest

import marrowvine

# Each query on the sample graph, with the operator its profile shows.
CASES = [
    ('g.v().has_label("person").out().has_label("software").count()', "walk_fold"),
    ('g.v("1").out().in_().dedup().values("age").max()', "walk_fold"),
    ('g.v().group().by(T.label).by(__.values("age").sum())', "scan_sink"),
    ('g.v().where(__.out().has_label("software")).values("name")', "existence_fold"),
    ('g.v().not(__.in_("created").has("age", P.gt(30))).count()', "walk_fold"),
    ('g.v().values("age").is(P.within(27, 32)).count()', "walk_fold"),
    ('g.v().out().values("age").is(P.gt(28)).count()', "walk_fold"),
    ('g.v().out().out().values("age").math("_ * 2 + 1").sum()', "walk_fold"),
    ('g.v("1").out().properties("age").value().sum()', "walk_fold"),
    ('g.v().has_label("person").values("age", "age").mean()', "walk_fold"),
    ('g.v().project("x").by(__.out().count())', "direct_child_run"),
    ('g.v().order().by(__.out().count(), Order.desc).by(T.id)', "direct_child_run"),
    ('g.v().out().group().by("name").by(__.values("age").sum())', "walk_fold"),
    ('g.v().out().group().by("name").by(__.in_().count())', "group_fold"),
    ('g.v().out().group().by(T.label).by(__.values("age").sum())', "walk_fold"),
    ('g.v().out().group_count().by("name")', "walk_fold"),
    ('g.v().out().group().by(__.label()).by(__.values("age").sum())', "group_fold"),
    ('g.v().out().out().path().count(Scope.local).sum()', "fixed_length"),
    ('g.v("1").out_e().in_v().values("age").path().count(Scope.local).max()', "fixed_length"),
    ('g.v().out().path().by("age").unfold().sum()', "walked_path_fold"),
    ('g.v().out().has("age").path().by("age").unfold().sum()', "path_unfold"),
    ('g.v().out().path().by(T.id).unfold().group_count()', "path_unfold"),
    ('g.v().project("n", "d").by("name").by(__.out().count()).select("d").is(P.gt(0)).count()', "project_select"),
    ('g.v().project("n", "d").by("name").by(__.out().count()).select("d").sum()', "walk_fold"),
    ('g.v("1").out().out().path().by("age").unfold().sum()', "walk_fold"),
    ('g.v().both().both().simple_path().path().by("age").unfold().sum()', "walked_path_fold"),
    ('g.v().as("a").out().as("b").select("a", "b", "a").by("age").select(Column.values).unfold().sum()',
     "walked_path_fold"),
    ('g.v().out().out().tree().count(Scope.local)', "tree_roots"),
    ('g.with_sack(1).v().out().sack(Operator.sum).by("age").sack().max()', "walk_fold"),
    ('g.with_sack(1).v().out().sack(Operator.mult).by("age").sack().max()', "walk_fold"),
    ('g.with_sack(1.5).v().out().sack(Operator.sum).by("age").sack().max()', "walk_fold"),
    ('g.with_sack(1).v().out().sack(Operator.max).by("age").sack().max()', "sack_fold"),
    ('g.with_sack(1.5).v().out().sack(Operator.min).by("age").sack().sum()', "sack_fold"),
    ('g.v().has_label("person").skip(1).values("age").sum()', "walk_fold"),
    ('g.v().out().out().limit(1)', "stream_stop"),
    ('g.v().both_e().other_v().values("age").sum()', "walk_fold"),
    ('g.v().out().values("age").fold().sum(Scope.local)', "walk_fold"),
    ('g.v().out().values("age").fold().count(Scope.local)', "walk_fold"),
    ('g.v().repeat(__.out()).until(__.or(__.has_label("software"), __.loops().is(2))).path().count(Scope.local).sum()',
     "walk_fold"),
    ('g.v().as("a").out().as("b").select("a", "b").by("age").select(Column.values).unfold().sum()', "walk_fold"),
    ('g.v().has_label("person").values("age").tail(2)', "scan_tail"),
    ('g.v("1", "4").out().store("a").cap("a").count(Scope.local)', "stored_count"),
    ('g.v().coalesce(__.out().values("age"), __.constant(0)).sum()', "walk_fold"),
    ('g.v("1", "4").out().aggregate("x").in_().where(P.without("x")).count()', "walk_fold"),
    ('g.v().map(__.has("age", P.gt(0)).out().fold()).count(Scope.local).sum()', "folded_count"),
    ('g.v().map(__.out().fold()).count(Scope.local).sum()', "walk_fold"),
    ('g.v().repeat(__.both().simple_path()).times(2).count()', "counted_ends"),
]
# Under a memory profile a streamed run shows as one row of its own, since one memory figure
# cannot be split between the steps it runs (an ordinary profile shows those steps); a run
# whose count the vertex degrees answered shows as the degree fold, one whose scan counted its
# walks vertex by vertex as the counted walk, and one that may stop at the leading results a
# limit() reads as the stream stop (here the whole graph fits what it hands on at once).
MEMORY_CASES = CASES + [
    ('g.v().out().has_label("software").values("name")', "streamed_run"),
    ('g.v().both().has_label("person").limit(2)', "stream_stop"),
    ('g.v().out().out().count()', "degree_fold"),
    ('g.v().out().count()', "degree_fold"),
    ('g.v("1", "4", "6").out().count()', "counted_walk"),
    ('g.v().has_label("person", "software").out().out().count()', "counted_walk"),
    ('g.v().has_not("nope").out().out().count()', "counted_walk"),
    ('g.v().has_id("1", "2").has_label("person").out().out().count()', "counted_walk"),
    ('g.v().out_e().in_v().count()', "degree_fold"),
    ('g.v().out_e().out_v().count()', "streamed_run"),
]
OPERATORS = {name for _, name in MEMORY_CASES} | {"leading_sort"}


@pytest.fixture(scope="module")
def graphs():
    plain = marrowvine.Graph.tinkerpop_modern()
    plain._set_shortcuts(False)
    return {True: marrowvine.Graph.tinkerpop_modern(), False: plain}


def rows(metrics, out=None):
    """Every row of a profile, nested ones included, by id."""
    out = {} if out is None else out
    for r in metrics:
        out[r["id"]] = r
        rows(r["nested"], out)
    return out


def figures(all_rows):
    """Each row's id, name and traversers in and out."""
    return [(i, r["name"], r["count_in"], r["counts"]["traverser_count"]) for i, r in all_rows.items()]


def siblings_after(all_rows, row_id):
    """The ids of the rows beside `row_id` (same parent) that sort after it."""
    parent, _, _ = row_id.rpartition(".")
    prefix = parent.rsplit(".", 1)[0] + "." if parent else ""
    depth = row_id.count(".")
    key = lambda i: [int(p) for p in i.split(".")]
    return sorted((i for i in all_rows if i.count(".") == depth and i.startswith(prefix) and key(i) > key(row_id)),
                  key=key)


def plain_ids_between(plain_rows, first, stop):
    """The ids of the plain profile's rows beside `first`, from it up to `stop` (excluded)."""
    key = lambda i: [int(p) for p in i.split(".")]
    later = [first] + siblings_after(plain_rows, first)
    return [i for i in later if stop is None or key(i) < key(stop)]


def check_operator_rows(graphs, query, operator, profile):
    shown = rows(graphs[True].execute(query + profile)["metrics"])
    plain = rows(graphs[False].execute(query + profile)["metrics"])
    names = [r["name"] for r in shown.values()]
    # Both profiles whole where the operator is missing: their counts tell a planner's choice
    # from a run that declined.
    assert operator in names, (figures(shown), figures(plain))
    assert not OPERATORS & {r["name"] for r in plain.values()}
    for row_id, row in shown.items():
        if row["name"] not in OPERATORS:
            continue
        # The operator stands for the plain rows from its own id to the next row beside it.
        after = siblings_after(shown, row_id)
        covered = plain_ids_between(plain, row_id, after[0] if after else None)
        assert covered and covered[0] == row_id, (row_id, sorted(plain))
        assert row["count_in"] == plain[covered[0]]["count_in"]
        assert row["counts"]["traverser_count"] == plain[covered[-1]]["counts"]["traverser_count"]
        assert row["calls"] >= 1 and row["duration_ns"] >= 0
    # Rows the operators do not stand for are the plain run's, figures and all.
    for row_id, row in shown.items():
        if row["name"] in OPERATORS or any(row_id.startswith(o + ".") for o, r in shown.items()
                                           if r["name"] in OPERATORS):
            continue
        assert (row["name"], row["count_in"], row["counts"]) == \
            (plain[row_id]["name"], plain[row_id]["count_in"], plain[row_id]["counts"])
    return shown


@pytest.mark.parametrize("query,operator", CASES)
def test_profile_shows_the_operator_with_the_plain_figures(graphs, query, operator):
    check_operator_rows(graphs, query, operator, ".profile()")


@pytest.mark.parametrize("query,operator", MEMORY_CASES)
def test_memory_profile_shows_the_operator_with_its_memory(graphs, query, operator):
    shown = check_operator_rows(graphs, query, operator, ".profile(ProfileType.Memory)")
    assert all("memory" in r for r in shown.values() if r["name"] == operator), shown
    answers = [graphs[s].execute(query + ".to_list()") for s in (True, False)]
    assert answers[0] == answers[1]


def test_an_ordinary_profile_shows_the_steps_a_stream_runs(graphs):
    names = [r["name"] for r in graphs[True].execute(
        'g.v().out().has_label("software").values("name").profile()')["metrics"]]
    assert names == ["v()", "out()", 'has_label("software")', 'values("name")'], names


def assert_plain_rows(graphs, query):
    """The query's profile shows each step with the name and counts the plain run gives it."""
    shown, plain = (rows(graphs[s].execute(query + ".profile()")["metrics"]) for s in (True, False))
    assert {i: (r["name"], r["count_in"], r["counts"]) for i, r in shown.items()} == \
        {i: (r["name"], r["count_in"], r["counts"]) for i, r in plain.items()}


# A streamed run ending in a count, however it counts, fills the rows the plain run makes; where
# it would pass on the traversers of a lazy barrier before its counted hop, which the plain run
# merges there, a profile runs the barrier and the hop plainly.
@pytest.mark.parametrize("query", [
    'g.v().out().count()',
    'g.v().out().out().count()',
    'g.v().has_label("person", "software").out().out().count()',
    'g.v().has_label("person", "software").in_().out_e().count()',
    'g.v().out_e().in_v().count()',
    'g.v().both().both().both().count()',
])
def test_a_counted_stream_shows_the_plain_rows(graphs, query):
    assert_plain_rows(graphs, query)
    assert graphs[True].execute(query + ".next()") == graphs[False].execute(query + ".next()")


# A scan that stops at the leading results a limit() reads knows the length of the whole scan:
# a profile takes it and shows the whole counts, the plain run's rows.
@pytest.mark.parametrize("query", [
    'g.v().limit(2)',
    'g.v().has_label("person").limit(1).values("name")',
])
def test_a_scan_stopped_early_shows_the_whole_counts(graphs, query):
    assert_plain_rows(graphs, query)


def ring(n):
    """n vertices, each with one edge to the next: more than a stream hands on at once."""
    g = marrowvine.Graph()
    script = [f'g.add_v("n").property(T.id, "n{i}").property("k", {n - i}).iterate()' for i in range(n)]
    script += [f'g.add_e("to").from("n{i}").to("n{(i + 1) % n}").iterate()' for i in range(n)]
    g.execute("; ".join(script))
    return g


@pytest.fixture(scope="module")
def rings():
    plain = ring(3000)
    plain._set_shortcuts(False)
    return {True: ring(3000), False: plain}


# A sort keeping only the leading results a limit() reads (a scan sinking into a sort by one key
# keeps them as it scans), and a stream stopping there, run in a profile as they run unprofiled. Each shows as one row of its own at the place of the first
# step it stands for, with the traversers handed to it and those it left, no more than the
# plain steps left; the rows before it are the plain run's, the rows after it take what it left,
# and the answers are the plain run's.
@pytest.mark.parametrize("query,operator,first,last", [
    ('g.inject(3, 1, 2, 1).order().by(__.identity()).by(__.math("_ * 2"), Order.desc).limit(2)', "leading_sort",
     "1", "1"),
    ('g.v().order().by("name").by(T.id).limit(2).values("name")', "scan_sink", "0", "1"),
    ('g.v().order().by("age", Order.desc).by(__.out().count()).limit(1)', "scan_sink", "0", "1"),
    ('g.v().order().by("name").limit(2).values("name")', "scan_sink", "0", "1"),
    ('g.v().order().by("age", Order.desc).limit(1)', "scan_sink", "0", "1"),
    ('g.v().order().by(__.out().count(), Order.desc).limit(2)', "scan_sink", "0", "1"),
    ('g.v().out().has_label("software").limit(1)', "stream_stop", "0", "2"),
    ('g.v().both().limit(3).values("name")', "stream_stop", "0", "1"),
])
@pytest.mark.parametrize("profile", [".profile()", ".profile(ProfileType.Memory)"])
def test_a_run_stopped_early_shows_the_operator_that_ran(graphs, query, operator, first, last, profile):
    shown, plain = (rows(graphs[s].execute(query + profile)["metrics"]) for s in (True, False))
    row = shown[first]
    assert row["name"] == operator, shown
    assert not OPERATORS & {r["name"] for r in plain.values()} and "stream_stop" not in plain
    assert row["count_in"] == plain[first]["count_in"]
    assert row["counts"]["traverser_count"] <= plain[last]["counts"]["traverser_count"]
    assert row["calls"] >= 1 and row["duration_ns"] >= 0
    assert ("memory" in row) == ("Memory" in profile)
    after = siblings_after(shown, first)
    key = lambda i: [int(p) for p in i.split(".")]
    # Nothing is shown for the steps it stands for; the next row is the step after them.
    assert after and key(after[0]) == key(last)[:-1] + [key(last)[-1] + 1]
    assert shown[after[0]]["count_in"] == row["counts"]["traverser_count"]
    for i, r in shown.items():
        if key(i) < key(first):
            assert (r["name"], r["count_in"], r["counts"]) == \
                (plain[i]["name"], plain[i]["count_in"], plain[i]["counts"])
    assert graphs[True].execute(query + ".to_list()") == graphs[False].execute(query + ".to_list()")


# On a graph larger than a stream hands on at once, a stop shows that it stopped: its row and
# the limit() after it hold fewer traversers than the whole scan or sort made, and the answer
# is the plain run's.
@pytest.mark.parametrize("query,operator,at,kept", [
    ('g.v().out().limit(5).values("k")', "stream_stop", "0", "1"),
    ('g.v().out().order().by("k").by(T.id).limit(5).values("k")', "leading_sort", "2", "2"),
    ('g.v().order().by("k").by(T.id).limit(5).values("k")', "scan_sink", "0", "1"),
    ('g.v().order().by("k").limit(5).values("k")', "scan_sink", "0", "1"),
    ('g.v().order().by(__.out().count()).limit(5).values("k")', "scan_sink", "0", "1"),
])
def test_a_stop_shows_what_it_really_made(rings, query, operator, at, kept):
    shown, plain = (rows(rings[s].execute(query + ".profile()")["metrics"]) for s in (True, False))
    limit = str(int(kept) + 1)
    assert shown[at]["name"] == operator, shown
    assert plain[kept]["counts"]["traverser_count"] == 3000
    assert 5 <= shown[at]["counts"]["traverser_count"] < 3000
    assert shown[limit]["name"] == "limit(5)"
    assert shown[limit]["count_in"] == shown[at]["counts"]["traverser_count"] < plain[limit]["count_in"]
    assert shown[limit]["counts"] == plain[limit]["counts"]
    assert rings[True].execute(query + ".to_list()") == rings[False].execute(query + ".to_list()")

# The keys of a folded group are made in the fold's one pass: a key traversal that writes side
# effects would write them between the value runs, so the group runs plainly.
@pytest.mark.parametrize("query,folded", [
    ('g.v().out().group().by(__.label()).by(__.values("age").sum())', True),
    ('g.v().out().group().by(__.aggregate("s").label()).by(__.values("age").sum())', False),
    ('g.v().out().group().by(__.side_effect(__.values("name")).label()).by(__.values("age").sum())', False),
])
def test_a_group_fold_takes_only_keys_without_side_effects(graphs, query, folded):
    names = {r["name"] for r in rows(graphs[True].execute(query + ".profile()")["metrics"]).values()}
    assert ("group_fold" in names) == folded, names
    assert graphs[True].execute(query + ".to_list()") == graphs[False].execute(query + ".to_list()")


@pytest.fixture(scope="module")
def keyed():
    """Thousands of vertices with a small integer "k" and a text "t", each with one edge on: enough
    reads of a key in a run for the column key read to take the key's column."""
    made = {}
    for on in (True, False):
        g = marrowvine.Graph()
        g._set_shortcuts(on)
        g.execute('for i in 0..5000 { g.add_v("n").property(T.id, "v" + i).property("k", i % 7)'
                  '.property("t", "t" + (i % 3)).iterate(); }'
                  'for i in 0..5000 { g.add_e("e").from("v" + i).to("v" + ((i * 7) % 5000)).iterate(); }',
                  atomic=True)
        made[on] = g
    return made


# A by(key) read from the key's column answers inside the step that reads it: the profile shows
# that step's row as the plain run does, figures and all, and no row of the read's own.
@pytest.mark.parametrize("query", [
    'g.v().dedup().by("t").id()',
    'g.v().out().dedup().by("k").id()',
    'g.v().order().by("t").by("k", Order.desc).by(T.id).id()',
    # (a select() of one key right after it takes the two steps as project_select)
    'g.v().project("a", "b").by("k").by("t").select("a", "b").select("a").sum()',
    'g.v().out().path().by("k").count(Scope.local).sum()',
    'g.v().as("a").out().as("b").select("a", "b").by("k").by("t")',
])
def test_a_column_key_read_shows_the_plain_rows(keyed, query):
    # The store makes a key's column on its second ask in one state of the graph.
    for _ in range(3):
        assert keyed[True].execute(query + ".to_list()") == keyed[False].execute(query + ".to_list()")
    shown = rows(keyed[True].execute(query + ".profile()")["metrics"])
    plain = rows(keyed[False].execute(query + ".profile()")["metrics"])
    assert "column_key_read" not in {r["name"] for r in shown.values()}
    assert {i: (r["name"], r["count_in"], r["counts"]) for i, r in shown.items()} == \
        {i: (r["name"], r["count_in"], r["counts"]) for i, r in plain.items()}
