"""dedup().by(key) and the leading sort by a key read each vertex's value where it is stored
(or from the key's column from the second large read on); a compressed text is a value of its
own there, equal to the plain text it holds and sorting as that text."""
import pytest

from compressed_graphs import compressed_bio_graph


@pytest.fixture(scope="module")
def graph():
    # h (not compressed) holds the same text as p1 and p4; p0..p5 hold three texts twice.
    return compressed_bio_graph(
        'g.add_v("hub").property(T.id, "h").property("bio", bio + "1").iterate();'
        'for i in 0..6 { g.add_v("person").property(T.id, "p" + i.to_string())'
        '.property("bio", bio + (i % 3).to_string()).iterate(); }'
        'for i in 0..4 { g.add_v("person").property(T.id, "q" + i.to_string()).property("bio", i * 3).iterate(); }')


@pytest.mark.parametrize("query, expected", [
    ('g.v().dedup().by("bio").id().to_list()', ["h", "p0", "p2", "q0", "q1", "q2", "q3"]),
    ('g.v().has_label("person").dedup().by("bio").id().to_list()', ["p0", "p1", "p2", "q0", "q1", "q2", "q3"]),
    ('g.v().order().by("bio", Order.desc).limit(3).id().to_list()', ["p2", "p5", "h"]),
    ('g.v().order().by("bio", Order.desc).limit(5).id().to_list()', ["p2", "p5", "h", "p1", "p4"]),
    ('g.v().order().by("bio").limit(6).id().to_list()', ["q0", "q1", "q2", "q3", "p0", "p3"]),
])
def test_compressed_texts_key_as_their_text(graph, query, expected):
    assert graph.compressions()[0]["compressed_values"] == 6
    general = query.replace('by("bio"', 'by(__.values("bio")')
    assert general != query
    # The third run reads the key's column where the store keeps one.
    assert [graph.execute(query) for _ in range(3)] == [expected] * 3
    assert graph.execute(general) == expected
