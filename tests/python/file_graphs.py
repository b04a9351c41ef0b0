"""The small graph the GraphML and GraphSON tests write and read back, and a
listing of a graph to compare after a round trip."""
import uuid

import marrowvine

U = uuid.UUID("12345678-1234-5678-1234-567812345678")


def value_graph():
    g = marrowvine.Graph()
    g.execute(
        'g.add_v("person").property(T.id, "1").property("name", "ann").property("age", 31)'
        '.property("score", 2.5).property("ok", true).property("u", u).property("s", s)'
        '.property("m", #{"x": [1, 2.5, "t"], "y": #{"z": true}}).property("l", [1, 2]).iterate()',
        {"u": U, "s": 'a<b&"c"\r\n\tz'},
    )
    g.execute('g.add_v("person").property(T.id, "2").property("name", "oslo").add_label("city").iterate()')
    g.execute('g.add_v().property(T.id, "3").iterate()')
    g.execute('g.add_v("a").property(T.id, "4").property("ref", g.V("2").next()).iterate()')
    g.execute('g.add_e("knows").from("1").to("2").property(T.id, "e1").property("since", 2020).iterate()')
    g.execute('g.add_e("likes").from("2").to("3").property(T.id, "e2").property("since", "long ago").iterate()')
    return g


def listing(g, labels=True):
    """Vertices (with their labels unless `labels` is false) and edges, ordered by id."""
    if labels:
        vertices = g.query(
            'g.V().order().by(T.id).project("id", "labels", "props").by(T.id).by(T.label).by(__.value_map()).to_list()'
        )
    else:
        vertices = g.query('g.V().order().by(T.id).project("id", "props").by(T.id).by(__.value_map()).to_list()')
    edges = g.query(
        'g.E().order().by(T.id).project("id", "label", "out", "in", "props")'
        '.by(T.id).by(T.label).by(__.out_v().id()).by(__.in_v().id()).by(__.value_map()).to_list()'
    )
    return vertices, edges
