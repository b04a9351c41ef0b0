"""The compression methods of Graph: define, list, recompress and drop rules, with every
argument handed to the fixed scripts as a named parameter."""
import pytest

from marrowvine import AccessPolicy, Graph, MarrowvineError, PermissionDeniedError

SENTENCE = "the quick brown fox jumps over the lazy dog while the cat sleeps in the sun. "


@pytest.fixture
def graph():
    g = Graph()
    g.execute(
        'for i in 0..50 { g.add_v("person").property("bio", bio + i.to_string()).iterate(); }',
        {"bio": SENTENCE * 6},
    )
    return g


def test_define_list_and_read_back_plain(graph):
    assert graph.define_compression("bio", "person", "bio") is None
    rows = graph.compressions()
    assert len(rows) == 1
    row = rows[0]
    assert list(row) == ["name", "element", "label", "path", "codec", "min_bytes", "dictionary",
                         "compressed_values", "plain_bytes", "stored_bytes", "dictionary_bytes"]
    assert (row["name"], row["element"], row["label"], row["path"], row["codec"], row["min_bytes"],
            row["dictionary"]) == ("bio", "vertex", "person", "$.bio", "lz4", 256, True)
    assert row["compressed_values"] == 50
    assert 0 < row["stored_bytes"] < row["plain_bytes"]
    assert row["dictionary_bytes"] > 0
    values = graph.execute('g.v().has_label("person").values("bio").to_list()')
    assert sorted(values) == sorted(SENTENCE * 6 + str(i) for i in range(50))


def test_replace_recompress_and_drop(graph):
    graph.define_compression("bio", "person", "bio")
    graph.define_compression("bio", "person", "bio", min_bytes=100000, dictionary=False)
    assert graph.compressions()[0]["compressed_values"] == 0
    assert graph.recompress("bio") is None
    assert graph.drop_compression("bio") is True
    assert graph.drop_compression("bio") is False
    assert graph.compressions() == []
    with pytest.raises(MarrowvineError, match="There is no compression named 'bio'"):
        graph.recompress("bio")


@pytest.mark.parametrize("call, name", [
    (lambda g: g.define_compression("n", "person", "bio", dictionary=1), "dictionary"),
    (lambda g: g.define_compression("n", "person", "bio", element=None), "element"),
    (lambda g: g.define_compression("n", 1, "bio"), "label"),
    (lambda g: g.define_compression("n", "person", "bio", min_bytes="1"), "min_bytes"),
    (lambda g: g.drop_compression(7), "name"),
    (lambda g: g.compressions(policy=1), "policy"),
])
def test_argument_types(graph, call, name):
    with pytest.raises(TypeError, match=name):
        call(graph)


def test_overflow_and_refusals(graph):
    with pytest.raises(OverflowError):
        graph.define_compression("n", "person", "bio", min_bytes=2**70)
    with pytest.raises(MarrowvineError, match="outside 1 to 16777216"):
        graph.define_compression("n", "person", "bio", min_bytes=0)
    with pytest.raises(MarrowvineError, match=r'element \\?"vertex\\?" or \\?"edge\\?"'):
        graph.define_compression("n", "person", "bio", element="node")
    injected = '"); g.v().drop(); ("'
    with pytest.raises(MarrowvineError):
        graph.define_compression(injected, "person", "bio")
    assert graph.execute("g.v().count()") == [50]
    assert graph.compressions() == []


def test_policies(graph):
    with pytest.raises(PermissionDeniedError, match="Permission denied for 'compressions'"):
        graph.compressions(policy=AccessPolicy.deny_all())
    with pytest.raises(PermissionDeniedError, match="define_compression"):
        graph.define_compression("bio", "person", "bio", policy=AccessPolicy.read_only())
    assert graph.compressions(policy=AccessPolicy.read_only()) == []


def test_snapshot_keeps_rules_and_compresses_on_load(graph, tmp_path):
    graph.define_compression("bio", "person", "bio")
    path = str(tmp_path / "g.msnap")
    graph.save(path)
    back = Graph.load(path)
    row = back.compressions()[0]
    assert row["compressed_values"] == 50 and row["dictionary_bytes"] > 0
    values = back.execute('g.v().values("bio").to_list()')
    assert sorted(values) == sorted(SENTENCE * 6 + str(i) for i in range(50))


@pytest.mark.parametrize("script, text", [
    ('g.define_compression(#{name: "n", label: "p", path: "bio", kind: 1})', "got the key 'kind'"),
    ('g.define_compression(#{name: "n", label: "p", path: "bio", codec: "zstd"})',
     'expected codec "lz4" (the only codec of this version), got "zstd"'),
    ('g.define_compression(#{label: "p", path: "bio"})', "expected the key name (the rule's name), got no name"),
    ('g.define_compression(#{name: 5, label: "p", path: "bio"})', "expected name as a string (or () for none), got i64"),
    ('g.define_compression(#{name: "n", label: "p", path: "bio", codec: [1]})',
     "expected codec as a string (or () for none), got array"),
    ('g.define_compression(#{name: "n", label: "p"})', "got no path"),
    ('g.define_compression(#{name: "n", label: "p", path: "bio", min_bytes: -1})',
     "expected min_bytes as an integer from 1 to 16777216"),
    ('g.define_compression(#{name: "n", label: "p", path: "bio", dictionary: 1})', "expected dictionary as a boolean"),
    ("g.define_compression(5)", "expected a map #{name, label, path, element?, codec?, min_bytes?, dictionary?}"),
    ('g.define_compression(#{name: "n", label: "p", path: "a[1]"})', "has an index segment"),
])
def test_script_argument_errors(graph, script, text):
    with pytest.raises(MarrowvineError) as info:
        graph.execute(script)
    assert text in str(info.value)
    assert graph.compressions() == []


def test_script_paths_and_conflicts(graph):
    graph.execute('g.define_compression(#{name: "a", label: "person", path: jpath("details.bio")})')
    assert graph.execute("g.compressions()[0].path") == "$.details.bio"
    with pytest.raises(MarrowvineError, match="the rule 'a' already covers vertex 'person' at"):
        graph.execute('g.define_compression(#{name: "b", label: "person", path: "$.details.bio"})')
    graph.execute('g.define_compression(#{name: "b", label: "person", path: "details.bio", element: "edge"})')
    assert [r["name"] for r in graph.compressions()] == ["a", "b"]
