"""Membership against long lists, each answer checked against a form the engine tests one candidate
at a time: where(P.within(key)) / where(P.without(key)) of vertices and edges against a side-effect
list (against the same test with a by(__.identity()), which projects first and passes over the list),
and has(T.id, P.within(ids)) / P.without over long id lists (against __.id().is(...)). Random graphs
with numbered, zero-led, text and too-wide ids, self-loops and parallel edges; lists that hold
duplicates, that grow while the run tests them, that mix in values, or that are empty."""
import random

import pytest

from marrowvine import Graph

IDS = [str(i) for i in range(40)] + ["007", "00", "x1", "x2", "99999999999", "4294967293", "4294967294"]


def make_graph(rng):
    g = Graph()
    ids = rng.sample(IDS, 30)
    lines = [f'g.add_v("{rng.choice("ab")}").property(T.id, "{v}").property("w", {rng.randint(0, 3)}).iterate();'
             for v in ids]
    for k in range(90):
        a, b = rng.choice(ids), rng.choice(ids)
        if k % 15 == 0:
            b = a  # a self-loop
        edge = f'g.v("{a}").add_e("{rng.choice("ef")}").to(__.v("{b}")).iterate();'
        lines.append(edge)
        if k % 20 == 0:
            lines.append(edge)  # a parallel edge
    g.execute("\n".join(lines))
    return g, ids


def quoted(xs):
    return "[" + ", ".join(f'"{x}"' for x in xs) + "]"


def side_effect_pairs(rng, ids):
    """(fast form, one-at-a-time form) pairs over a side-effect list."""
    starts = quoted(rng.sample(ids, 4))
    collect = rng.choice(['out().aggregate("n")', 'out().store("n")', 'both().out().aggregate("n")',
                          'out().has("w", 9).aggregate("n")', 'out().values("w").aggregate("n").select("q")',
                          'out().aggregate("n").values("w").aggregate("n").select("q")'])
    kind = rng.choice(["within", "without"])
    walk = rng.choice(["out()", "in_()", "both().both()", "identity()"])
    vertex = (f'g.v({starts}).as("q").{collect}.{walk}.where(P.{kind}("n")){{}}.id().to_list()')
    edge_collect = rng.choice(['out_e().aggregate("n")', 'both_e().store("n")', 'in_e().has_label("f").aggregate("n")'])
    edge = (f'g.v({starts}).{edge_collect}.other_v().both_e().where(P.{kind}("n")){{}}.id().to_list()')
    mixed = (f'g.v({starts}).out_e().aggregate("n").in_v().aggregate("n").both().where(P.{kind}("n")){{}}'
             '.id().to_list()')
    return [(q.format(""), q.format(".by(__.identity())")) for q in (vertex, edge, mixed)]


def id_list_pairs(rng, ids):
    wanted = rng.sample(IDS, rng.choice([3, 16, 25])) + rng.sample(["01", "+3", "3.0", " 4", "x"], 2)
    kind = rng.choice(["within", "without"])
    walk = rng.choice(["out()", "both().out()", "out_e()"])
    fast = f"g.v().{walk}.has(T.id, P.{kind}({quoted(wanted)})).id().to_list()"
    plain = f"g.v().{walk}.filter(__.id().is(P.{kind}({quoted(wanted)}))).id().to_list()"
    return [(fast, plain)]


@pytest.mark.parametrize("seed", range(6))
def test_listed_members_answer_as_one_at_a_time(seed):
    rng = random.Random(4200 + seed)
    g, ids = make_graph(rng)
    for _ in range(12):
        for fast, plain in side_effect_pairs(rng, ids) + id_list_pairs(rng, ids):
            assert g.execute(fast) == g.execute(plain), fast
