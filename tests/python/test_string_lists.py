"""Lists of texts on their way in and out: parse_json's arrays of plain strings (the form every
list argument of call_query takes), lists of texts read from the graph, and the Python objects
made of them. Each must give what an item-by-item read gives: the same strings, the same errors,
and lists that are values of their own."""
import json

import pytest

import marrowvine


@pytest.fixture
def graph():
    return marrowvine.Graph()


# Arrays of plain strings beside ones with escapes, other items, blanks and nesting: the script
# value is what the JSON text says.
@pytest.mark.parametrize("text", [
    '["a", "b"]',
    '["v1","v22","v333"]',
    ' [ "a" ,\n\t"b" , "" ] ',
    '["only"]',
    '[]',
    '["caf\u00e9", "\u65e5\u672c", "x"]',
    '["a", "b\\"c", "d"]',
    '["a", "b\\u00e9", "d"]',
    '["a", 1, "b"]',
    '["a", null]',
    '[["a", "b"], ["c"], []]',
    '{"ids": ["a", "b"], "n": ["c", 2]}',
])
def test_parse_json_reads_string_arrays_as_json_does(graph, text):
    assert graph.execute("parse_json(j)", {"j": text}) == json.loads(text)


def test_plain_string_items_are_strings_of_their_own(graph):
    # Items taken, changed, compared, joined and used as keys, and the array changed in place:
    # nothing leaks into the other items or into a copy.
    got = graph.execute(
        'let xs = parse_json(j); let ys = xs; ys[0] = "z"; xs.push("w"); let m = #{}; for x in xs { m[x] = x.len(); };'
        '[xs, ys, xs[1] + xs[2], xs[1] == "bb", xs.contains("ccc"), m, xs[2].sub_string(1, 2)]',
        {"j": '["a", "bb", "ccc"]'})
    assert got == [["a", "bb", "ccc", "w"], ["z", "bb", "ccc"], "bbccc", True, True,
                   {"a": 1, "bb": 2, "ccc": 3, "w": 1}, "cc"]


# Malformed arrays that start as plain strings fail where and as the item-by-item read fails.
@pytest.mark.parametrize("text,error", [
    ('["a","b"', "expected ',' or ']' at byte 8"),
    ('["a",]', "unexpected character at byte 5"),
    ('["a" "b"]', "expected ',' or ']' at byte 5"),
    ('["a",1', "expected ',' or ']' at byte 6"),
    ('["a\x01"]', "control character in string at byte 3"),
    ('["a", "b"] x', "unexpected trailing characters at byte 11"),
    ('["a",', "unexpected end of input at byte 5"),
    ('["ab"', "expected ',' or ']' at byte 5"),
])
def test_parse_json_of_a_broken_string_array_fails_where_it_breaks(graph, text, error):
    with pytest.raises(marrowvine.MarrowvineError) as e:
        graph.execute("parse_json(j)", {"j": text})
    assert str(e.value).splitlines()[0] == f"parse_json: {error}"


# The size limits stop a plain array as they stop one read item by item (the escape sends the
# second text of each pair the other way).
@pytest.mark.parametrize("limits,texts", [
    ({"max_array_size": 3}, ['["a","b","c","d"]', '["a","b","c\\n","d"]']),
    ({"max_string_size": 3}, ['["ab","abcd"]', '["ab","abc\\n"]']),
])
def test_limits_stop_plain_string_arrays_alike(graph, limits, texts):
    graph.set_limits(**limits)
    messages = []
    for text in texts:
        with pytest.raises(marrowvine.MarrowvineError) as e:
            graph.execute("parse_json(j)", {"j": text})
        messages.append(str(e.value).splitlines()[0])
    assert messages[0] == messages[1]
    assert next(iter(limits)).removeprefix("max_") in messages[0]


# List arguments of a saved query, of every length around the bounds of the shared string
# blocks and of long texts, come back as given and are read by the query item by item.
@pytest.mark.parametrize("items", [
    [],
    ["one"],
    ["a", "b"],
    [f"v{i}" for i in range(5000)],
    ["x" * 40000, "y" * 40000],
    ["a", 1, 2.5, None, True, ["b", "c"], "d"],
])
def test_saved_query_list_arguments_round_trip(graph, items):
    graph.define_query({"name": "echo", "body": "fn echo(xs) { [xs, xs.len()] }", "params": {"xs": "array"}})
    assert graph.call_query("echo", {"xs": items}) == [items, len(items)]


def test_saved_query_list_argument_starts_a_traversal(graph):
    graph.execute('for i in 0..20 { g.add_v("n").property(T.id, "v" + i).property("w", i).iterate(); }')
    graph.define_query({"name": "ws", "body": "fn ws(ids) { g.v(ids).values(\"w\").to_list() }",
                        "params": {"ids": "array"}})
    assert graph.call_query("ws", {"ids": ["v3", "v1", "nope", "v3", "v19"]}) == [3, 1, 3, 19]


# Lists of texts read from the graph (a list property, a path by a text key) reach scripts and
# Python as lists of their own: changing one changes neither the graph nor another list.
def test_text_lists_from_the_graph_are_values_of_their_own(graph):
    graph.execute('g.add_v("n").property(T.id, "a").property("l", ["x", "yy", "zzz"]).property("s", "sa").iterate();'
                  'g.add_v("n").property(T.id, "b").property("s", "sb").iterate();'
                  'g.add_e("e").from("a").to("b").iterate();', atomic=True)
    got = graph.execute('let l = g.v("a").values("l").next(); let k = l; k[0] = "q"; l.push("w");'
                        '[l, k, g.v("a").values("l").next(), g.v("a").out().path().by("s").to_list()]')
    assert got == [["x", "yy", "zzz", "w"], ["q", "yy", "zzz"], ["x", "yy", "zzz"], [["sa", "sb"]]]
    lists = graph.execute('let l = g.v("a").values("l").next(); [l, l]')
    assert lists[0] == lists[1] and lists[0] is not lists[1]
    lists[0].append("more")
    assert lists[1] == ["x", "yy", "zzz"]
