"""value_map() and select() on a large generated graph against the plain Python loop, in one command.

Builds the graph of 100,000 vertices and 1,000,000 edges that python_queries.py
builds, then times each query through Graph.execute (parse, lower, run, convert
to Python values) and as a plain Python loop building the same dicts from
adjacency dicts, and prints both times and their ratio (execute / loop; the
target is at most 2.0). Every time is the best of several runs.

Usage: projection.py [--repeats N]
"""
import sys

from python_queries import Adjacency, best, build_graph, generate


class Properties(Adjacency):
    """The adjacency dicts, with each vertex's properties in stored order."""

    def __init__(self, rows, pairs):
        super().__init__(rows, pairs)
        self.props = {r[1]: (("name", r[2]), (r[3], r[4])) for r in rows}

    def value_maps(self):
        return [{k: [v] for k, v in self.props[v]} for v in self.order]

    def selected_names(self):
        name, out = self.name, self.out
        return [{"a": name[v], "b": name[w]} for v in self.order for w in out[v]]


QUERIES = [
    ("value_map", "g.v().value_map().to_list()", lambda p: p.value_maps()),
    ("select_by_name", 'g.v().as("a").out().as("b").select("a", "b").by("name").to_list()',
     lambda p: p.selected_names()),
]


def main():
    repeats = 3
    if "--repeats" in sys.argv:
        repeats = int(sys.argv[sys.argv.index("--repeats") + 1])
    rows, pairs = generate()
    plain = Properties(rows, pairs)
    graph = build_graph()
    print(f"{'query':<16}{'execute':>12}{'python':>12}{'ratio':>8}")
    for label, script, loop in QUERIES:
        engine_time, engine_result = best(lambda: graph.execute(script), repeats)
        python_time, python_result = best(lambda: loop(plain), repeats)
        # Out-neighbours may come in another order than the dicts keep them.
        if engine_result != python_result and sorted(map(repr, engine_result)) != sorted(map(repr, python_result)):
            raise SystemExit(f"{label}: the two answers differ")
        print(f"{label:<16}{engine_time * 1e3:10.1f}ms{python_time * 1e3:10.1f}ms{engine_time / python_time:8.2f}")


if __name__ == "__main__":
    main()
