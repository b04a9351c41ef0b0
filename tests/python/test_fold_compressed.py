"""Counted walks that test a property of the vertices reached agree with the plain run when the
property holds a compressed string (beside plain numbers under the same key)."""
import pytest

from compressed_graphs import compressed_bio_graph


@pytest.fixture(scope="module")
def graph():
    return compressed_bio_graph(
        'g.add_v("hub").property(T.id, "h").iterate();'
        'for i in 0..6 { g.add_v("person").property(T.id, "p" + i.to_string()).property("n", i)'
        '.property("bio", bio + i.to_string()).iterate(); }'
        'for i in 0..4 { g.add_v("person").property(T.id, "q" + i.to_string()).property("bio", i * 3).iterate(); }'
        'for v in g.v().has_label("person").id().to_list() { g.add_e("e").from("h").to(v).iterate(); }'
        'g.add_e("e").from("p1").to("q3").iterate();')


@pytest.mark.parametrize("filter_, expected", [
    # Numbers under "bio": 6 and 9 (reached twice); the compressed strings never compare with one.
    ('has("bio", P.gt(4))', 3), ('has("bio", P.lt(100))', 5), ('has("n", P.gte(3))', 3),
    ('has("bio", P.gte("the"))', 6), ('has("bio")', 11)])
def test_fold_agrees_with_the_plain_run(graph, filter_, expected):
    assert graph.compressions()[0]["compressed_values"] == 6
    folded = graph.execute(f"g.v().out().{filter_}.count().next()")
    plain = graph.execute(f'g.with("optimizer.disabled", ["count_pushdown"]).v().out().{filter_}.count().next()')
    assert folded == plain == expected


def test_text_group_counts_beside_compressed_texts():
    # Plain texts first, then the compressed ones under the same key, a number and a missing key:
    # the counts by key and their order are the plain run's, with the shortcuts on and off.
    script = ('for i in 0..9 { let v = g.add_v(if i % 2 == 0 { "person" } else { "x" }).property(T.id, "v" + i);'
              ' if i % 3 != 0 { v = v.property("bio", if i % 2 == 0 { bio } else { "t" + (i % 4) }); }'
              ' v.iterate(); } g.add_v("x").property("bio", 7).iterate();')
    query = ('let kv = |m| [m.keys(), m.values()]; let r = []; for i in 0..3 { r.push([kv(g.v().group_count()'
             '.by("bio").next()), kv(g.v().has_label("x").group_count().by("bio").next())]); } r')
    on = compressed_bio_graph(script)
    off = compressed_bio_graph(script)
    off._set_shortcuts(False)
    folded = on.execute(query)
    assert folded == off.execute(query)
    assert on.compressions()[0]["compressed_values"] == 3
    counts = {k[:9] if isinstance(k, str) else k: c for k, c in zip(*folded[2][0])}
    assert counts == {"t1": 2, "t3": 1, "the quick": 3, 7: 1}
    assert folded[2][1] == [["t1", "t3", 7], [2, 1, 1]]
