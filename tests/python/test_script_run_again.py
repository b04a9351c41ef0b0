"""A script run again and again on one graph (a caller's loop of execute calls) answers as its
first run would, after each change made between two calls: what a run keeps for the next run of
the same text serves only the same graph, policy, parameters, limits and shortcut switch."""
import pytest

from marrowvine import AccessPolicy, Graph, PermissionDeniedError

TEXTS = [
    'g.with("traversal.max_traversers", 1000000).v().out().out().limit(1).values("name").to_list()',
    'g.v().out().values("name").to_list()',
    'g.v(id).out().values("name").to_list()',
    'let r = []; for v in ["1", "4", "6"] { r.push(g.v(v).out().values("name").to_list()); } r',
]
PARAMS = {"id": "1"}


def outcome(graph, text, **kwargs):
    try:
        return ("value", graph.execute(text, PARAMS, **kwargs))
    except Exception as e:  # the error's kind and text are part of the answer
        return ("error", type(e).__name__, str(e))


# Each change through the host's own methods, made to the graph run on and to a fresh one.
CHANGES = [
    ("a smaller array limit", lambda g: g.set_limits(max_array_size=1)),
    ("a lower operation limit", lambda g: g.set_limits(max_operations=3)),
    ("the shortcuts off", lambda g: g._set_shortcuts(False)),
    ("an edge added", lambda g: g.execute('g.add_e("knows").from("6").to("5").iterate()')),
    ("a vertex dropped", lambda g: g.execute('g.v("4").drop().iterate()')),
]


@pytest.mark.parametrize("name,change", CHANGES, ids=[c[0] for c in CHANGES])
@pytest.mark.parametrize("text", TEXTS)
def test_a_script_run_again_answers_as_on_a_fresh_graph_after_a_change(name, change, text):
    graph = Graph.tinkerpop_modern()
    for _ in range(3):
        assert outcome(graph, text)[0] == "value"
    change(graph)
    fresh = Graph.tinkerpop_modern()
    change(fresh)
    expected = outcome(fresh, text)
    assert outcome(graph, text) == expected
    assert outcome(graph, text) == expected


@pytest.mark.parametrize("text", TEXTS)
def test_a_script_run_again_is_checked_under_each_call_s_policy_and_parameters(text):
    graph = Graph.tinkerpop_modern()
    plain = outcome(graph, text)
    assert plain[0] == "value" and outcome(graph, text) == plain
    refused = AccessPolicy.allow_all().deny("read", "data")
    for _ in range(2):
        with pytest.raises(PermissionDeniedError):
            graph.execute(text, PARAMS, policy=refused)
    allowed = AccessPolicy(("read", "data"), ("update", "option"))
    assert outcome(graph, text, policy=allowed) == plain
    assert outcome(graph, text) == plain
    other = graph.execute(text, {"id": "4"})
    assert other == Graph.tinkerpop_modern().execute(text, {"id": "4"})
    if "v(id)" in text:
        assert other != plain[1]


def test_the_same_script_on_two_graphs_answers_each_graph():
    text = TEXTS[1]
    first, second = Graph.tinkerpop_modern(), Graph.tinkerpop_modern()
    second.execute('g.v("1").property("name", "zed").iterate(); g.add_e("knows").from("3").to("1").iterate()')
    for _ in range(3):
        a, b = first.execute(text), second.execute(text)
    assert a == Graph.tinkerpop_modern().execute(text)
    assert b != a and b.count("zed") == 1


def test_policies_made_anew_for_each_call_are_each_call_s_own():
    # A host builds its policy at every call: a run kept under one serves the next call only where
    # that call's policy answers alike, and every refusal is still made where it falls.
    graph = Graph.tinkerpop_modern()
    loop = 'let t = 0; for id in ["1", "4", "6", "1"] { t += g.v(id).out().count().next(); } t'
    writes = ('let t = 0; for i in 0..600 { t += g.v("1").out().count().next(); '
              'if i == 500 { g.add_v("x").iterate(); } } t')
    for _ in range(3):
        assert graph.execute(loop, policy=AccessPolicy.read_only()) == 9
    for _ in range(2):
        with pytest.raises(PermissionDeniedError):
            graph.execute(loop, policy=AccessPolicy.read_only().deny("read", "data"))
    assert graph.execute(loop, policy=AccessPolicy.read_only().with_file_root("/srv")) == 9
    for _ in range(2):
        with pytest.raises(PermissionDeniedError):
            graph.execute(writes, policy=AccessPolicy.read_only())
    assert graph.execute("g.v().count().next()") == 6
    assert graph.execute(writes, policy=AccessPolicy.allow_all()) == 1800
    with pytest.raises(PermissionDeniedError):
        graph.execute(writes, policy=AccessPolicy.read_only())
    assert graph.execute("g.v().count().next()") == 7


def test_a_refusal_part_way_through_a_loop_is_the_plain_run_s():
    # A site kept under a policy runs on while a later site, first reached at the 501st turn, is
    # refused; under a policy that allows it both sites answer every turn.
    graph = Graph.tinkerpop_modern()
    text = ('let t = 0; for i in 0..600 { t += g.v("1").out().count().next(); '
            'if i >= 500 { t += g.with("evaluationTimeout", 60000).v("4").out().count().next(); } } t')
    refusing = AccessPolicy.allow_all().deny("update", "option")
    for _ in range(2):
        with pytest.raises(PermissionDeniedError):
            graph.execute(text, policy=refusing)
        assert graph.execute(text, policy=AccessPolicy.allow_all()) == 2000
        assert graph.execute(text) == 2000


def test_a_run_that_changes_its_parameter_map_leaves_the_next_run_s_as_given():
    # Runs of one text share what the first made; a change to `params` stays with its own run.
    graph = Graph.tinkerpop_modern()
    text = 'params["n" + params.len()] = g.v().count().next(); let p = params; p["k"] = 0; [params, p]'
    for _ in range(3):
        assert graph.execute(text) == [{"n0": 6}, {"n0": 6, "k": 0}]
    assert graph.execute(text, {"a": 1}) == [{"a": 1, "n1": 6}, {"a": 1, "n1": 6, "k": 0}]
    assert graph.execute(text) == [{"n0": 6}, {"n0": 6, "k": 0}]



# One text called again with parameters whose names, values and types change from call to call
# (a reserved and a malformed name among them): each call answers as its first run on a fresh
# graph would, whatever the run before did with its own `params`.
PARAM_CALLS = [{"a": 1, "b": "x"}, {"a": "y", "b": 2.5}, {"a": 1, "b": "x"}, {"a": None, "b": True},
               {"a": 1}, {"b": "z", "a": 2}, {}, {"a": 1, "b": "x", "c": 3}, {"g": 1, "a": 2},
               {"a": 7, "b": "w"}, {"1a": 2, "b": 3}, {"a": 8, "b": "v"}, {"b": "u", "a": 9}]
PARAM_TEXTS = [
    '[a, b]',
    '[params["a"], params.len()]',
    'params',
    '[a, b, params]',
    'let p = params; params["n" + params.len()] = a; [p, params]',
    'let p = params; p["a"] = 0; params',
]


@pytest.mark.parametrize("text", PARAM_TEXTS)
def test_a_script_called_again_with_other_parameters_sees_each_call_s_own(text):
    graph = Graph.tinkerpop_modern()
    for params in PARAM_CALLS * 2:
        def run(g):
            try:
                return ("value", g.execute(text, params))
            except Exception as e:  # the error's kind and text are part of the answer
                return ("error", type(e).__name__, str(e))
        assert run(graph) == run(Graph.tinkerpop_modern()), params


# Reads of one key's values, called again and again while the values change between the calls
# (numbers to other numbers, floats, texts, a missing value): each call answers as the same call
# on a graph whose shortcuts are off, however the reads before it were answered.
READ_TEXTS = ['g.v(id).values("w").next()', 'g.v().values("w").to_list()', 'g.v().out().values("w").to_list()',
              'g.v().values("w").sum().next()']


@pytest.mark.parametrize("text", READ_TEXTS)
def test_reads_called_again_as_the_values_change_answer_as_with_shortcuts_off(text):
    graphs = [Graph(), Graph()]
    graphs[1]._set_shortcuts(False)
    build = ('for i in 0..300 { g.add_v("n").property(T.id, "" + i).property("w", i).iterate(); } '
             'for i in 1..300 { g.add_e("e").from("" + (i - 1)).to("" + i).iterate(); }')
    changes = ['g.v().property("w", 7).iterate()', 'g.v().has("w", 7).property("w", 2.5).iterate()',
               'g.v("3").property("w", "t").iterate()', 'g.v("4").properties("w").drop().iterate()',
               'g.v().has_id(within("5", "6", "299")).property("w", -9).iterate()']
    for graph in graphs:
        graph.execute(build, atomic=True)
    for change in [None] + changes:
        if change is not None:
            for graph in graphs:
                graph.execute(change)
        for vid in ["0", "5", "299"] * 2:
            answers = []
            for graph in graphs:
                try:
                    answers.append(("value", graph.execute(text, {"id": vid})))
                except Exception as e:  # the error's kind and text are part of the answer
                    answers.append(("error", type(e).__name__, str(e)))
            assert answers[0] == answers[1], (change, vid)

# One write chain per call, the same text called again and again with other arguments: a call
# whose arguments the store path cannot take (another type, an empty or unknown id, a list value,
# a null, T.label where T.id stood, a taken id, an unknown end) answers, and leaves the graph, as the same
# call on a graph whose shortcuts are off.
WRITE_CALLS = [
    ('g.v(id).property("rank", i).iterate()',
     [{"id": "1", "i": 1}, {"id": "2", "i": 2.5}, {"id": 3, "i": 3}, {"id": "", "i": 4}, {"id": "nope", "i": 5},
      {"id": "4", "i": None}, {"id": "5", "i": "five"}, {"id": "6", "i": True}, {"id": "1", "i": 9}]),
    ('g.add_v(l).property(T.id, k).property("w", w).iterate()',
     [{"l": "p", "k": "n1", "w": 1}, {"l": "p", "k": 77, "w": 2}, {"l": "p", "k": "n1", "w": 3},
      {"l": "p", "k": "", "w": 4}, {"l": "q", "k": "n2", "w": None}, {"l": 7, "k": "n3", "w": 6},
      {"l": "p", "k": "n4", "w": 7}]),
    ('g.add_v("p").property([T.id, T.label, "k"][j], v).iterate()',
     [{"j": 0, "v": "m1"}, {"j": 0, "v": 12}, {"j": 1, "v": "lab"}, {"j": 2, "v": 2.5}, {"j": 0, "v": "m1"},
      {"j": 0, "v": 1.5}, {"j": 1, "v": 3}]),
    ('g.add_e("knows").from(a).to(b).property("weight", w).iterate()',
     [{"a": "1", "b": "2", "w": 0.5}, {"a": "1", "b": "nope", "w": 1}, {"a": 4, "b": "6", "w": 2},
      {"a": "6", "b": "1", "w": None}, {"a": "2", "b": "3", "w": 3}]),
    ('g.v(id).as("o").add_v("n").property("w", i).add_e("t").to("o").iterate()',
     [{"id": "1", "i": 1}, {"id": "nope", "i": 2}, {"id": 2, "i": 3}, {"id": "3", "i": None}, {"id": "4", "i": 5}]),
]


def graph_state(graph):
    return (sorted(map(repr, graph.execute("g.v().value_map(true).to_list()"))),
            sorted(map(repr, graph.execute("g.e().value_map(true).to_list()"))))


@pytest.mark.parametrize("text,calls", WRITE_CALLS, ids=[t for t, _ in WRITE_CALLS])
def test_a_write_called_again_with_other_arguments_answers_as_with_shortcuts_off(text, calls):
    on, off = Graph.tinkerpop_modern(), Graph.tinkerpop_modern()
    off._set_shortcuts(False)
    for params in calls + calls[:2]:
        got = outcome_with(on, text, params)
        assert got == outcome_with(off, text, params), params
        assert graph_state(on) == graph_state(off), params
    # Under a policy that refuses writes, and again without one.
    for policy in (AccessPolicy.read_only(), None):
        kwargs = {"policy": policy} if policy else {}
        assert outcome_with(on, text, calls[0], **kwargs) == outcome_with(off, text, calls[0], **kwargs)
        assert graph_state(on) == graph_state(off)


def outcome_with(graph, text, params, **kwargs):
    try:
        return ("value", graph.execute(text, params, **kwargs))
    except Exception as e:
        return ("error", type(e).__name__, str(e))


@pytest.mark.parametrize("text,calls", WRITE_CALLS, ids=[t for t, _ in WRITE_CALLS])
def test_a_write_called_again_is_journalled_as_each_call_commits(text, calls, tmp_path):
    # Each call's row is its own commit in the journal: the graph recovered from the snapshot and
    # the journal is the one the calls left, and a failed call left nothing there.
    graph = Graph.tinkerpop_modern()
    snapshot, journal = str(tmp_path / "s.msnap"), str(tmp_path / "j.wal")
    graph.save(snapshot)
    graph.start_journal(journal)
    for params in calls + calls[:2]:
        outcome_with(graph, text, params)
    back, report = Graph.recover(snapshot, [journal])
    assert graph_state(back) == graph_state(graph)
    assert report["reached_end"] and report["torn_tail"] is None


# Reads and one-row writes in one text, called again and again: each call's rows and reads are
# its own, whether the last call ended well, failed part way through its rows, or was refused.
MIXED_TEXT = ('let n = 0; for v in [a, b] { g.add_v("p").property(T.id, v).property("w", w).iterate(); '
              'g.add_e("t").from(v).to(to).iterate(); n += g.v(v).out().count().next(); } '
              '[n, g.v().has("w", w).count().next()]')
MIXED_CALLS = [
    {"a": "a1", "b": "a2", "w": 1, "to": "1"},
    {"a": "a3", "b": "a4", "w": 2, "to": "nope"},
    {"a": "a5", "b": "a1", "w": 3, "to": "2"},
    {"a": "a6", "b": 7, "w": 4, "to": "3"},
    {"a": "a8", "b": "a9", "w": 1, "to": "a8"},
    {"a": "a10", "b": "a10", "w": 5, "to": "a10"},
]


def test_reads_and_writes_called_again_answer_as_with_shortcuts_off():
    on, off = Graph.tinkerpop_modern(), Graph.tinkerpop_modern()
    off._set_shortcuts(False)
    for params in MIXED_CALLS + MIXED_CALLS[:1] + [{"a": "b1", "b": "b2", "w": 5, "to": "1"}]:
        got = outcome_with(on, MIXED_TEXT, params)
        assert got == outcome_with(off, MIXED_TEXT, params), params
        assert graph_state(on) == graph_state(off), params
    refused = AccessPolicy.read_only()
    params = {"a": "c1", "b": "c2", "w": 6, "to": "1"}
    assert outcome_with(on, MIXED_TEXT, params, policy=refused) == outcome_with(off, MIXED_TEXT, params,
                                                                                policy=refused)
    assert outcome_with(on, MIXED_TEXT, params) == outcome_with(off, MIXED_TEXT, params)
    assert graph_state(on) == graph_state(off)
