"""A first look at marrowvine: the modern sample graph and a handful of queries.

Each query is a script run by Graph.execute; its results come back as plain
Python values.
"""
import marrowvine

graph = marrowvine.Graph.tinkerpop_modern()

QUERIES = [
    ("names of people", 'g.v().has_label("person").values("name").to_list()'),
    ("the first of them", 'g.v().has_label("person").values("name").limit(1).to_list()'),
    ("number of edges", "g.e().count().next()"),
    ("out-neighbours of vertex 1", 'g.v("1").out().values("name").to_list()'),
    ("people older than 30", 'g.v().has("age", P.gt(30)).values("name").to_list()'),
    ("names 2 and 3 of the people", 'g.v().has_label("person").values("name").range(1, 3).to_list()'),
]

print(f"marrowvine {marrowvine.__version__}")
for title, script in QUERIES:
    print(f"{title}:")
    print(f"  {script}")
    print(f"  -> {graph.execute(script)!r}")
