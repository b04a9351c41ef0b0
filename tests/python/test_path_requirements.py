"""What each step keeps of its traversers' paths, as profile() reports it. A label
requirement keeps only labels something declares (as() labels, side-effect keys,
seeded side effects), including labels declared inside child traversals."""
import pytest

from marrowvine import Graph, MarrowvineError

SEED = ('for id in ["1", "2", "3"] { g.add_v("p").property(T.id, id).iterate(); }'
        'g.add_e("k").from("1").to("2").iterate(); g.add_e("k").from("2").to("3").iterate();')


def recordings(metrics):
    out = []
    for m in metrics:
        out.append((m["name"], m.get("path_recording")))
        if m.get("nested"):
            out.append(("nested", recordings(m["nested"])))
    return out


CASES = [
    ('g.v("1").as("a").out().select("a")',
     [('v("1")', None), ('as("a")', 'labels(a)'), ('out()', 'labels(a)'), ('select("a")', None)]),
    ('g.v("1").out().as("a").out().as("b").select("a", "b")',
     [('v("1")', None), ('out()', None), ('as("a")', 'labels(a)'), ('out()', 'labels(a)'),
      ('as("b")', 'labels(a,b)'), ('select("a", "b")', None)]),
    # An endpoint name that is a declared label keeps that label; one that is not keeps nothing.
    ('g.v("1").as("a").add_e("x").from("a").to("2")',
     [('v("1")', None), ('as("a")', 'labels(a)'), ('add_e("x").from("a").to("2")', None)]),
    ('g.add_e("x").from("1").to("2")', [('add_e("x").from("1").to("2")', None)]),
    ('g.v("1").as("a").add_e("x").from("1").to("2")',
     [('v("1")', None), ('as("a")', None), ('add_e("x").from("1").to("2")', None)]),
    ('g.with_side_effect("s", 1).v("1").as("a").add_e("x").from("a").to("s")',
     [('v("1")', 'labels(s)'), ('as("a")', 'labels(a,s)'), ('add_e("x").from("a").to("s")', None)]),
    ('g.with_side_effect("s", "3").add_e("x").from("s").to("2")', [('add_e("x").from("s").to("2")', None)]),
    # Labels declared only inside a repeated child still reach the steps before it.
    ('g.v("1").repeat(__.out().as("r")).times(2).select("r")',
     [('v("1")', 'labels(r)'), ('repeat(__.out().as("r")).times(2)', 'labels(r)'),
      ('nested', [('out()', None), ('as("r")', 'labels(r)')]), ('select("r")', None)]),
    ('g.v("1").as("a").out().where(__.as("a")).path()',
     [('v("1")', 'full'), ('as("a")', 'full'), ('out()', 'full'), ('where(__.as("a"))', 'full'), ('path()', None)]),
    ('g.v("1").out().store("s").select("s")',
     [('v("1")', 'labels(s)'), ('out()', 'labels(s)'), ('store("s")', 'labels(s)'), ('select("s")', None)]),
    ('g.v("1").out().as("a").count()',
     [('v("1")', None), ('out()', None), ('as("a")', None), ('count()', None)]),
    ('g.v("1").as("a").local(__.out().as("b")).select("a")',
     [('v("1")', None), ('as("a")', 'labels(a)'), ('local(__.out().as("b"))', 'labels(a)'),
      ('nested', [('out()', 'labels(a)'), ('as("b")', 'labels(a)')]), ('select("a")', None)]),
    # Seeded side effects are declared before any step; steps may declare more.
    ('g.with_side_effect("s", 1).v("1").out().select("s")',
     [('v("1")', 'labels(s)'), ('out()', 'labels(s)'), ('select("s")', None)]),
    ('g.with_side_effect("s", 1).v("1").as("a").out().select("a")',
     [('v("1")', None), ('as("a")', 'labels(a)'), ('out()', 'labels(a)'), ('select("a")', None)]),
    ('g.with_side_effect("s", 1).v("1").as("a").out().select("a", "s")',
     [('v("1")', 'labels(s)'), ('as("a")', 'labels(a,s)'), ('out()', 'labels(a,s)'), ('select("a", "s")', None)]),
]


@pytest.mark.parametrize("script, expected", CASES)
def test_path_recordings(script, expected):
    graph = Graph()
    graph.execute(SEED)
    assert recordings(graph.execute(script + ".profile()")["metrics"]) == expected


def test_path_analysis_off_keeps_whole_paths():
    graph = Graph()
    graph.execute(SEED)
    got = recordings(graph.execute('g.with("path.analysis", false).v("1").as("a").out().profile()')["metrics"])
    assert [r for _, r in got] == ["full", "full", "full"]


@pytest.mark.parametrize("script", [
    'g.v("1").as("a").out().select("zz").to_list()',
    'g.add_e("x").from("1").to("2").select("zz").to_list()',
])
def test_undeclared_label_fails(script):
    graph = Graph()
    graph.execute(SEED)
    with pytest.raises(MarrowvineError, match="Step label 'zz' is never declared"):
        graph.execute(script)
