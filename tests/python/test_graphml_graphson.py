"""GraphML through the Python Graph: round trips, failures that leave the graph
unchanged, atomic export, and exchange with NetworkX."""
import os
import uuid

import pytest

import marrowvine
from file_graphs import listing, value_graph

nx = pytest.importorskip("networkx")


def test_round_trip_keeps_elements_and_typed_values(tmp_path):
    g = value_graph()
    path = str(tmp_path / "g.graphml")
    g.export_graphml(path)
    back = marrowvine.Graph.from_graphml(path)
    (vs, es), (bvs, bes) = listing(g), listing(back)
    assert [v["id"] for v in bvs] == [v["id"] for v in vs]
    assert [(e["id"], e["label"], e["out"], e["in"]) for e in bes] == [
        (e["id"], e["label"], e["out"], e["in"]) for e in es
    ]
    ann = back.query('g.V("1").value_map().to_list()')[0]
    # Numbers, booleans and strings keep their types; GraphML has no type for
    # UUIDs, maps, lists and element references, which come back as their text.
    assert ann["age"] == [31] and ann["score"] == [2.5] and ann["ok"] == [True]
    assert ann["s"] == ['a<b&"c"\r\n\tz']
    assert ann["u"] == ["12345678-1234-5678-1234-567812345678"]
    assert ann["m"] == ['{"x":[1,2.5,"t"],"y":{"z":true}}']
    assert ann["l"] == ["[1,2]"]
    assert back.query('g.V("4").values("ref").to_list()')[0].startswith("{")
    # "since" holds an int and a string under one key: declared string, so it reads back.
    assert sorted(back.query('g.E().values("since").to_list()')) == ["2020", "long ago"]
    # A second round trip is stable.
    path2 = str(tmp_path / "g2.graphml")
    back.export_graphml(path2)
    assert listing(marrowvine.Graph.from_graphml(path2)) == listing(back)


def test_compressed_text_exports_as_its_text(tmp_path):
    g = marrowvine.Graph()
    long_text = "lorem ipsum " * 400
    g.execute('g.add_v("doc").property(T.id, "d").property("body", t).iterate()', {"t": long_text})
    g.define_compression("body", "doc", "body")
    assert g.compressions()[0]["compressed_values"] == 1
    path = str(tmp_path / "c.graphml")
    g.export_graphml(path)
    assert marrowvine.Graph.from_graphml(path).query('g.V("d").values("body").to_list()') == [long_text]


def test_import_adds_to_a_live_graph_all_or_nothing(tmp_path):
    g = marrowvine.Graph.tinkerpop_modern()
    good = tmp_path / "good.graphml"
    good.write_text(
        '<graphml><key id="n" for="node" attr.name="n" attr.type="int"/><graph>'
        '<node id="x"><data key="n">1</data></node><edge source="x" target="x"/></graph></graphml>'
    )
    g.import_graphml(str(good))
    assert g.query("g.V().count()") == [7] and g.query("g.E().count()") == [7]

    bad = tmp_path / "bad.graphml"
    nodes = "".join(f'<node id="b{i}"><data key="n">{i}</data></node>' for i in range(50))
    bad.write_text(
        '<graphml><key id="n" for="node" attr.name="n" attr.type="int"/><graph>'
        + nodes
        + '<node id="z"><data key="n">zz</data></node></graph></graphml>'
    )
    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.import_graphml(str(bad))
    assert str(err.value) == "Error: Invalid attribute 'n' value 'zz' for key 'n' (expected 'int')"
    assert g.query("g.V().count()") == [7] and g.query("g.E().count()") == [7]

    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.import_graphml(str(tmp_path / "missing.graphml"))
    assert str(err.value).startswith(f"Error: Failed to read file '{tmp_path / 'missing.graphml'}': ")
    with pytest.raises(marrowvine.MarrowvineError) as err:
        marrowvine.Graph.from_graphml(str(tmp_path / "missing.graphml"))
    assert "Failed to read file" in str(err.value)


def test_import_refuses_undefined_and_external_entities(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text("do-not-read")
    doc = tmp_path / "xxe.graphml"
    doc.write_text(
        f'<!DOCTYPE g [<!ENTITY x SYSTEM "file://{secret}">]>'
        '<graphml><key id="s" for="node" attr.name="s" attr.type="string"/><graph>'
        '<node id="1"><data key="s">&x;</data></node></graph></graphml>'
    )
    with pytest.raises(marrowvine.MarrowvineError) as err:
        marrowvine.Graph.from_graphml(str(doc))
    assert "unrecognized entity `x`" in str(err.value)
    assert "do-not-read" not in str(err.value)


def test_export_failure_keeps_the_old_file(tmp_path):
    target = tmp_path / "out.graphml"
    target.write_text("old content")
    g = marrowvine.Graph()
    g.execute('g.add_v("a").property(T.id, "1").property("f", x).iterate()', {"x": float("nan")})
    with pytest.raises(marrowvine.MarrowvineError) as err:
        g.export_graphml(str(target))
    assert "holds the non-finite float NaN" in str(err.value)
    assert target.read_text() == "old content"
    assert os.listdir(tmp_path) == ["out.graphml"]
    with pytest.raises(marrowvine.MarrowvineError) as err:
        marrowvine.Graph().export_graphml(str(tmp_path / "no" / "dir.graphml"))
    assert str(err.value).startswith("Error: Failed to write file '")
    with pytest.raises(TypeError):
        g.export_graphml(7)


def test_networkx_reads_an_export(tmp_path):
    g = value_graph()
    path = str(tmp_path / "nx.graphml")
    g.export_graphml(path)
    h = nx.read_graphml(path)
    assert sorted(h.nodes) == ["1", "2", "3", "4"]
    assert sorted((u, v, d["id"]) for u, v, d in h.edges(data=True)) == [("1", "2", "e1"), ("2", "3", "e2")]
    ann = h.nodes["1"]
    assert ann["labelV"] == "person" and ann["age"] == 31 and ann["score"] == 2.5 and ann["ok"] is True
    assert ann["name"] == "ann" and ann["u"] == "12345678-1234-5678-1234-567812345678"
    assert h.nodes["2"]["labelV"] == "person::city"
    assert "labelV" not in h.nodes["3"]
    assert {d["labelE"] for _, _, d in h.edges(data=True)} == {"knows", "likes"}


def test_a_networkx_file_imports(tmp_path):
    h = nx.DiGraph()
    h.add_node("a", name="ann", age=31, score=0.5, ok=True)
    h.add_node("b", name="bob")
    h.add_edge("a", "b", weight=1.5, kind="friend")
    h.add_edge("b", "a")
    path = str(tmp_path / "from_nx.graphml")
    nx.write_graphml(h, path)
    g = marrowvine.Graph.from_graphml(path)
    assert g.query("g.V().count()") == [2] and g.query("g.E().count()") == [2]
    a = g.query('g.V("a").value_map().to_list()')[0]
    assert a == {"name": ["ann"], "age": [31], "score": [0.5], "ok": [True]}
    assert g.query('g.V("a").out_e().values("weight").to_list()') == [1.5]
    assert g.query('g.V("b").out().id().to_list()') == ["a"]


def test_round_trip_into_the_same_schema_keeps_uuids_maps_and_lists(tmp_path):
    schema = {
        "mode": "open",
        "vertices": {
            "p": {
                "schema": {
                    "type": "object",
                    "properties": {
                        "u": {"type": "string", "format": "uuid"},
                        "m": {"type": "object"},
                        "l": {"type": "array"},
                    },
                }
            }
        },
    }
    g = marrowvine.Graph()
    g.set_schema(schema)
    g.execute(
        'g.add_v("p").property(T.id, "1").property("u", u).property("m", #{"x": [1, 2.5], "y": #{"z": true}})'
        '.property("l", [1, "a"]).iterate()',
        {"u": uuid.UUID("12345678-1234-5678-1234-567812345678")},
    )
    path = str(tmp_path / "s.graphml")
    g.export_graphml(path)
    back = marrowvine.Graph.from_graphml(path, schema=schema)
    assert listing(back) == listing(g)
    # A declared list whose text is not JSON fails the whole import.
    bad = tmp_path / "bad.graphml"
    bad.write_text(
        '<graphml><key id="lv" for="node" attr.name="labelV" attr.type="string"/>'
        '<key id="l" for="node" attr.name="l" attr.type="string"/><graph>'
        '<node id="1"><data key="lv">p</data><data key="l">a,b</data></node></graph></graphml>'
    )
    with pytest.raises(marrowvine.MarrowvineError) as err:
        marrowvine.Graph.from_graphml(str(bad), schema=schema)
    assert "Property 'l' is declared as array, but its GraphML value is not valid JSON: " in str(err.value)


def test_carriage_returns_in_text_and_attributes_are_kept(tmp_path):
    doc = (
        b'<?xml version="1.0"?>\r\n<graphml>\r\n'
        b'<key id="s" for="node" attr.name="s" attr.type="string"/>\r\n<graph>\r\n'
        b'<node\r\nid="a\rb"><data key="s">x\r\ny\r</data></node>\r\n'
        b'<node id="c"><data key="s">p<!-- \r\n -->q</data></node>\r\n</graph>\r\n</graphml>\r\n'
    )
    path = tmp_path / "crlf.graphml"
    path.write_bytes(doc)
    for g in (marrowvine.Graph.from_graphml(str(path)), marrowvine.Graph()):
        if g.query("g.V().count()") == [0]:
            g.import_graphml(str(path))
        assert g.query('g.V("a\\rb").values("s").to_list()') == ["x\r\ny\r"]
        assert g.query('g.V("c").values("s").to_list()') == ["p"]
    # A fault after them is placed as in the document: as with one byte of any other kind there.
    bad = doc.replace(b"</node>\r\n</graph>", b"</nodx>\r\n</graph>")
    twin = bad.replace(b"\r", b" ")
    messages = []
    for text in (bad, twin):
        path.write_bytes(text)
        with pytest.raises(marrowvine.MarrowvineError) as err:
            marrowvine.Graph.from_graphml(str(path))
        messages.append(str(err.value))
    assert messages[0] == messages[1] and "expected `</node>`, but `</nodx>` was found" in messages[0]
