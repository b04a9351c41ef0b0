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
    ('g.v().project("x").by(__.out().count())', "direct_child_run"),
    ('g.v().order().by(__.out().count(), Order.desc).limit(2)', "direct_child_run"),
    ('g.v().out().group().by("name").by(__.values("age").sum())', "group_fold"),
    ('g.v().out().group().by(T.label).by(__.values("age").sum())', "walk_fold"),
    ('g.v().out().group_count().by("name")', "walk_fold"),
]
# Under a memory profile a streamed run shows as one row of its own, since one memory figure
# cannot be split between the steps it runs (an ordinary profile shows those steps); a run
# whose count the vertex degrees answered shows as the degree fold, one whose scan counted its
# walks vertex by vertex as the counted walk.
MEMORY_CASES = CASES + [
    ('g.v().out().has_label("software").values("name")', "streamed_run"),
    ('g.v().both().has_label("person").limit(2)', "streamed_run"),
    ('g.v().out().out().count()', "degree_fold"),
    ('g.v().out().count()', "counted_walk"),
    ('g.v().has_label("person", "software").out().out().count()', "counted_walk"),
    ('g.v().out_e().in_v().count()', "streamed_run"),
]
OPERATORS = {name for _, name in MEMORY_CASES}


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
    assert operator in names, names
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
    shown, plain = (rows(graphs[s].execute(query + ".profile()")["metrics"]) for s in (True, False))
    assert {i: (r["name"], r["count_in"], r["counts"]) for i, r in shown.items()} == \
        {i: (r["name"], r["count_in"], r["counts"]) for i, r in plain.items()}
    assert graphs[True].execute(query + ".next()") == graphs[False].execute(query + ".next()")


# A scan that stops at the leading results a limit() reads knows the length of the whole scan:
# a profile takes it and shows the whole counts. A sort or a stream could not know what they
# did not make: a profile runs them whole. Either way the rows are the plain run's.
@pytest.mark.parametrize("query", [
    'g.v().limit(2)',
    'g.v().has_label("person").limit(1).values("name")',
    'g.v().order().by("name").limit(2).values("name")',
    'g.v().out().has_label("software").limit(1)',
])
def test_a_run_stopped_early_shows_the_whole_counts(graphs, query):
    shown, plain = (rows(graphs[s].execute(query + ".profile()")["metrics"]) for s in (True, False))
    assert {i: (r["name"], r["count_in"], r["counts"]) for i, r in shown.items()} == \
        {i: (r["name"], r["count_in"], r["counts"]) for i, r in plain.items()}


@pytest.mark.parametrize("query,operator", CASES)
def test_profiled_answers_are_the_unprofiled_ones(graphs, query, operator):
    answers = [graphs[s].execute(query + f".execute(#{{profile: {p}}}).results")
               for s in (True, False) for p in ("true", "false")]
    assert answers[0] == graphs[True].execute(query + ".to_list()")
    assert all(a == answers[0] for a in answers), answers


def test_an_operator_row_carries_memory_figures_when_asked(graphs):
    metrics = graphs[True].execute(
        'g.v().has_label("person").out().has_label("software").count().profile(ProfileType.Memory)')["metrics"]
    fold = next(r for r in metrics if r["name"] == "walk_fold")
    assert "memory" in fold, fold


def test_a_camel_profile_keeps_the_operator_name_and_respells_the_steps(graphs):
    metrics = graphs[True].execute(
        'g.with("render.spelling", "camel").v().project("x").by(__.out_e().count()).profile()')
    names = [r["name"] for r in rows(metrics["metrics"]).values()]
    assert names[1:] == ['project("x").by(__.outE().count())', "direct_child_run"], names


# An existence filter goes into a walk fold only where every child is a walk and filters the
# existence fold answers; any other child leaves the filter, and the fold, to the plain run.
@pytest.mark.parametrize("query,folded", [
    ('g.v().where(__.out().has_label("software")).count()', True),
    ('g.v().and(__.out("knows"), __.in_().has_label("person")).count()', True),
    ('g.v().and(__.out("knows"), __.not(__.in_())).count()', False),
    ('g.v().where(__.out().values("name")).count()', False),
    ('g.v().or(__.out("knows"), __.values("name")).count()', False),
    ('g.v().as("a").where(__.out().as("a")).count()', False),
])
def test_an_existence_filter_is_folded_only_where_each_child_is(graphs, query, folded):
    names = {r["name"] for r in rows(graphs[True].execute(query + ".profile()")["metrics"]).values()}
    assert ("walk_fold" in names) == folded, names
    assert graphs[True].execute(query + ".to_list()") == graphs[False].execute(query + ".to_list()")
