"""GraphSON through the Python Graph and scripts: round trips of typed values,
the skip warning, all-or-nothing imports, constructors with a schema, and the
script import and export functions."""
import json
import os
import uuid
import warnings

import pytest

import marrowvine
from file_graphs import U, value_graph, listing as _listing


def listing(g):
    return _listing(g, labels=False)


def test_round_trip_keeps_every_value_type(tmp_path):
    g = value_graph()
    path = str(tmp_path / "g.json")
    g.export_graphson(path)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        back = marrowvine.Graph.from_graphson(path)
    (vs, es), (bvs, bes) = listing(g), listing(back)
    assert [v["id"] for v in bvs] == [v["id"] for v in vs]
    assert bes == es
    ann = back.query('g.V("1").value_map().to_list()')[0]
    assert ann == {"name": ["ann"], "age": [31], "score": [2.5], "ok": [True], "u": [U],
                   "s": ['a<b&"c"\r\n\tz'], "m": [{"x": [1, 2.5, "t"], "y": {"z": True}}], "l": [[1, 2]]}
    assert back.query('g.V("2").labels().to_list()')[0] == ["person", "city"]
    # An element reference is written as the map of its entries and reads back as that map.
    assert isinstance(back.query('g.V("4").values("ref").to_list()')[0], dict)
    # The second export of the read-back graph is the first one, byte for byte.
    again = str(tmp_path / "again.json")
    back.export_graphson(again)
    with open(path, "rb") as a, open(again, "rb") as b:
        assert a.read() == b.read()


def test_skips_are_one_user_warning(tmp_path):
    path = str(tmp_path / "skips.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write('{"id":"a","outE":{"k":[{"id":"e","inV":"nobody"}]},'
                '"properties":{"d":{"value":{"@type":"g:LocalDate","@value":"2020-01-01"}}}}\n')
        f.write('{"id":"b"}\n')
    with pytest.warns(UserWarning) as caught:
        g = marrowvine.Graph.from_graphson(path)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith(f"GraphSON import of '{path}': imported 2 vertices and 0 edges\n")
    assert "skipped edges to a vertex that does not exist: 1" in message
    assert g.query("g.V().count().next()") == 2

    live = marrowvine.Graph()
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            live.import_graphson(path)
    # The warning came after the commit: the data stays.
    assert live.query("g.V().count().next()") == 2
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning):
            marrowvine.Graph.from_graphson(path)


def test_import_is_all_or_nothing(tmp_path):
    g = value_graph()
    before = listing(g)
    bad = str(tmp_path / "bad.json")
    with open(bad, "w", encoding="utf-8") as f:
        f.write('{"id":"n1","label":"x"}\n' * 1 + '{"id":"n2"}\n{"id":"n3","broken": }\n')
    with pytest.raises(marrowvine.MarrowvineError, match="GraphSON parse error at line 3"):
        g.import_graphson(bad)
    assert listing(g) == before
    # An edge id the graph already uses fails in the edge pass, after every vertex was added.
    clash = str(tmp_path / "clash.json")
    with open(clash, "w", encoding="utf-8") as f:
        f.write('{"id":"n1","outE":{"k":[{"id":"e1","inV":"1"}]}}\n')
    with pytest.raises(marrowvine.MarrowvineError):
        g.import_graphson(clash)
    assert listing(g) == before
    with pytest.raises(marrowvine.MarrowvineError, match="Failed to read file '"):
        g.import_graphson(str(tmp_path / "missing.json"))


def test_memory_limit_names_the_import(tmp_path):
    path = str(tmp_path / "many.json")
    with open(path, "w", encoding="utf-8") as f:
        for i in range(40000):
            f.write(json.dumps({"id": str(i), "properties": {"p": {"value": "x" * 200}}}) + "\n")
    g = marrowvine.Graph(memory_limit=4 << 20)
    with pytest.raises(marrowvine.MarrowvineError, match="exceeded by the GraphSON import"):
        g.import_graphson(path)
    # Read back without running a traversal, which the same limit would refuse in a busy process.
    out = tmp_path / "after.json"
    g.export_graphson(str(out))
    assert out.read_text() == ""


def test_export_replaces_the_file_only_when_complete(tmp_path):
    g = value_graph()
    target = tmp_path / "out.json"
    target.write_text("old")
    victim = tmp_path / "victim"
    victim.write_text("keep")
    link = tmp_path / "link.json"
    os.symlink(victim, link)
    g.export_graphson(str(link))
    assert victim.read_text() == "keep" and not os.path.islink(link)
    with pytest.raises(marrowvine.MarrowvineError, match="Failed to write file '"):
        g.export_graphson(str(tmp_path / "no" / "dir.json"))
    assert target.read_text() == "old"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.json", "out.json", "victim"]


SCHEMA = {
    "mode": "closed",
    "vertices": {"item": {"schema": {"type": "object", "properties": {
        "key": {"type": "string", "format": "uuid"}, "n": {"type": "integer"}}}}},
}


def test_constructors_take_a_schema(tmp_path):
    src = marrowvine.Graph()
    src.execute('g.add_v("item").property(T.id, "i").property("key", k).property("n", 1).iterate()', {"k": str(U)})
    graphml = str(tmp_path / "g.graphml")
    src.export_graphml(graphml)
    assert marrowvine.Graph.from_graphml(graphml).query('g.V("i").values("key").to_list()') == [str(U)]
    for schema in (SCHEMA, json.dumps(SCHEMA)):
        typed = marrowvine.Graph.from_graphml(graphml, schema=schema)
        assert typed.query('g.V("i").values("key").to_list()') == [U]
    graphson = str(tmp_path / "g.json")
    src.export_graphson(graphson)
    typed = marrowvine.Graph.from_graphson(graphson, schema=SCHEMA)
    assert typed.query('g.V("i").values("key").to_list()') == [U]
    # A closed schema refuses a label it does not declare.
    stray = str(tmp_path / "stray.json")
    with open(stray, "w", encoding="utf-8") as f:
        f.write('{"id":"s","label":"stray"}\n')
    with pytest.raises(marrowvine.MarrowvineError):
        marrowvine.Graph.from_graphson(stray, schema=SCHEMA)
    assert marrowvine.Graph.from_graphson(stray, schema=SCHEMA, mode="none").query("g.V().count().next()") == 1
    with pytest.raises(ValueError, match="mode applies only together with schema="):
        marrowvine.Graph.from_graphml(str(tmp_path / "absent.graphml"), mode="open")
    with pytest.raises(marrowvine.MarrowvineError):
        marrowvine.Graph.from_graphson(graphson, schema="{not json")
    # The schema text is read as written: a repeated key is refused, not collapsed.
    with pytest.raises(marrowvine.MarrowvineError, match="duplicate key 'mode'"):
        marrowvine.Graph.from_graphson(graphson, schema='{"mode": "none", "mode": "closed"}')


def test_script_functions_import_and_export(tmp_path):
    g = value_graph()
    ml, son = str(tmp_path / "s.graphml"), str(tmp_path / "s.json")
    assert g.execute("g.export_graphml(p)", {"p": ml}) == f"Exported GraphML to {ml}"
    assert g.execute("g.exportGraphson(p)", {"p": son}) == f"Exported GraphSON to {son}"
    fresh = marrowvine.Graph()
    assert fresh.execute("g.import_graphml(p)", {"p": ml}) == f"Imported GraphML from {ml}"
    other = marrowvine.Graph()
    assert other.execute("g.importGraphson(p)", {"p": son}) == (
        f"Imported GraphSON from {son}: imported 4 vertices and 2 edges\n"
        "- '::' labels split into label sets: 1 (e.g. line 2: vertex \"2\", label \"person::city\")")
    assert listing(other) == listing(g)
    # A script's own graph file reads through the same reader.
    assert g.query("GraphSource::file(p).v().count().next()", {"p": son}) == 4
    with pytest.raises(marrowvine.MarrowvineError, match="Unsupported graph file format: '"):
        g.query("GraphSource::file(p).v().count().next()", {"p": str(tmp_path / "x.txt")})
    with pytest.raises(marrowvine.MarrowvineError, match="No graph associated with traversal source to export"):
        g.execute("__.export_graphson(p)", {"p": son})
    # A file failing on its last line leaves the graph as it was.
    with open(son, "a", encoding="utf-8") as f:
        f.write("{oops\n")
    empty = marrowvine.Graph()
    with pytest.raises(marrowvine.MarrowvineError, match="GraphSON parse error at line 5"):
        empty.execute("g.import_graphson(p)", {"p": son})
    assert empty.query("g.V().count().next()") == 0


def test_script_functions_under_a_file_root(tmp_path):
    root = tmp_path / "root"
    root.mkdir()
    outside = tmp_path / "outside"
    outside.mkdir()
    os.symlink(outside, root / "escape")
    g = value_graph()
    policy = marrowvine.AccessPolicy.allow_all().with_file_root(str(root))
    assert g.execute('g.export_graphson("a.json")', policy=policy) == "Exported GraphSON to a.json"
    assert (root / "a.json").exists()
    with pytest.raises(marrowvine.MarrowvineError, match="Permission denied"):
        g.execute('g.export_graphson("escape/b.json")', policy=policy)
    with pytest.raises(marrowvine.MarrowvineError, match="Permission denied"):
        g.execute('g.export_graphson("../c.json")', policy=policy)
    assert list(outside.iterdir()) == []
    fresh = marrowvine.Graph()
    assert fresh.execute('g.import_graphson("a.json")', policy=policy).startswith("Imported GraphSON from a.json")
