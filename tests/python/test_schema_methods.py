"""The schema methods of Graph: reading, replacing, patching, comparing, inferring
and checking the schema, with JSON documents across the boundary."""

import json

import pytest

from marrowvine import AccessPolicy, Graph, MarrowvineError, PermissionDeniedError

PERSON = {
    "vertices": {
        "person": {"schema": {"type": "object", "properties": {"name": {"type": "string"}}, "required": ["name"]}},
    },
}


@pytest.fixture
def graph():
    return Graph.tinkerpop_modern()


def test_get_set_and_modes():
    graph = Graph()
    assert graph.get_schema() is None
    assert graph.set_schema({}) is None
    assert graph.get_schema() is None
    graph.set_schema("{}", "open")
    assert graph.get_schema()["mode"] == "open"
    graph.set_schema(json.dumps({"mode": "open"}), mode="closed")
    assert graph.get_schema()["mode"] == "closed"
    graph.set_schema({})
    assert graph.get_schema() is None


def test_infer_then_freeze(graph):
    inferred = graph.infer_schema()
    assert inferred["mode"] == "none"
    assert list(inferred["vertices"]) == ["person", "software"]
    assert inferred["edges"]["knows"]["connections"] == [{"from": "person", "to": "person"}]
    assert graph.diff_schema(inferred)["compatible"] is True
    graph.set_schema(inferred, "closed")
    stored = graph.get_schema()
    assert stored["mode"] == "closed"
    assert stored["vertices"] == inferred["vertices"]


def test_refusals_leave_the_schema(graph):
    graph.set_schema(PERSON, "open")
    with pytest.raises(MarrowvineError) as bad_mode:
        graph.set_schema(PERSON, "Closed")
    assert "unknown mode 'Closed'" in str(bad_mode.value)
    with pytest.raises(MarrowvineError) as bad_json:
        graph.set_schema("{} x")
    assert "not valid JSON" in str(bad_json.value)
    strict = {"mode": "closed", "vertices": {"person": PERSON["vertices"]["person"]}}
    with pytest.raises(MarrowvineError) as violated:
        graph.set_schema(strict)
    assert str(violated.value).startswith("Error: Cannot apply the Closed schema")
    assert graph.get_schema()["mode"] == "open"
    with pytest.raises(TypeError):
        graph.set_schema({1, 2})
    with pytest.raises(TypeError):
        graph.set_schema(PERSON, 3)
    with pytest.raises(TypeError):
        graph.get_schema(policy="all")


def test_validate_and_patch(graph):
    strict = {"mode": "closed", "vertices": {"person": PERSON["vertices"]["person"]}}
    report = graph.validate_schema(strict)
    assert list(report) == ["violations", "diff", "compatible"]
    assert report["violations"]["total_violations"] > 0
    assert graph.get_schema() is None
    stricter = graph.validate_schema_patch({"mode": "open"})
    assert stricter["compatible"] is False
    assert stricter["diff"][0]["kind"] == "mode_changed"
    assert graph.validate_schema_patch({"meta": {"owner": "x"}})["compatible"] is True
    new = graph.patch_schema({"mode": "open", "meta": {"owner": "x"}})
    assert new["mode"] == "open" and new["meta"] == {"owner": "x"}
    assert graph.patch_schema('{"meta": null}')["mode"] == "open"
    assert "meta" not in graph.get_schema()
    with pytest.raises(MarrowvineError):
        graph.patch_schema({"vertices": {"person": []}})
    assert graph.get_schema()["mode"] == "open"


def test_policies():
    graph = Graph.tinkerpop_modern()
    deny = AccessPolicy.deny_all()
    for call in (lambda: graph.get_schema(policy=deny), lambda: graph.infer_schema(policy=deny),
                 lambda: graph.diff_schema({}, policy=deny), lambda: graph.validate_schema({}, policy=deny),
                 lambda: graph.validate_schema_patch({}, policy=deny)):
        with pytest.raises(PermissionDeniedError) as denied:
            call()
        assert str(denied.value).startswith("Error: Permission denied for '")
    read_only = AccessPolicy.read_only()
    assert graph.infer_schema(policy=read_only)["mode"] == "none"
    with pytest.raises(PermissionDeniedError, match="set_schema"):
        graph.set_schema({"mode": "open"}, policy=read_only)
    with pytest.raises(PermissionDeniedError, match="patch_schema"):
        graph.patch_schema({"mode": "open"}, policy=read_only)
    assert graph.get_schema() is None


def test_script_functions_ask_the_policy_first():
    graph = Graph.tinkerpop_modern()
    read_only = AccessPolicy.read_only()
    with pytest.raises(PermissionDeniedError, match=r"Permission denied for 'set_schema' \(Update Schema\)"):
        graph.execute("g.set_schema(42)", policy=read_only)
    with pytest.raises(PermissionDeniedError, match="patch_schema"):
        graph.execute('g.patch_schema(#{mode: "open"})', policy=read_only)
    assert graph.execute("g.infer_schema().mode", policy=read_only) == "none"
    with pytest.raises(PermissionDeniedError, match="get_schema"):
        graph.execute("g.get_schema()", policy=AccessPolicy.deny_all())
    assert graph.get_schema() is None
