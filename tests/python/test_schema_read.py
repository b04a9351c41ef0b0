"""Reading a graph's schema from Python, and schema maps as meta-graphs in scripts."""
import pytest

from marrowvine import AccessPolicy, Graph, PermissionDeniedError

SCHEMA_MAP = ('#{vertices: #{person: #{schema: #{type: "object"}}, software: #{schema: #{type: "object"}}},'
              ' edges: #{created: #{connections: [#{from: "person", to: "software"}]}}}')


def test_get_schema_of_a_graph_without_one_is_none():
    assert Graph().get_schema() is None
    assert Graph.tinkerpop_modern().get_schema(policy=None) is None
    assert Graph().get_schema(policy=AccessPolicy(("read", "schema"))) is None


def test_get_schema_checks_the_policy_and_its_arguments():
    with pytest.raises(PermissionDeniedError) as refused:
        Graph().get_schema(policy=AccessPolicy(("read", "data")))
    assert str(refused.value).splitlines()[0].startswith("Error: Permission denied for 'get_schema'")
    with pytest.raises(TypeError):
        Graph().get_schema(policy="everything")
    with pytest.raises(TypeError):
        Graph().get_schema(None)
    assert Graph.get_schema.__text_signature__ == "($self, *, policy=None)"


def test_a_schema_map_answers_its_meta_graph():
    g = Graph()
    assert g.execute(SCHEMA_MAP + ".to_graph().v().count().next()") == 2
    assert g.execute(SCHEMA_MAP + ".to_graph().e().label().next()") == "created"
    assert g.execute(SCHEMA_MAP + '.subgraph("person").v().id().to_list()') == ["person"]
    assert g.execute('g.v().count().next()') == 0
