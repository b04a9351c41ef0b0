"""Hostile and careless scripts: deeply nested traversal values, very long step
chains, deep values under a raised depth limit, memory bombs under a memory
limit, and atomic results Python cannot take. The cases whose failure mode is a
crash or a hang run in a subprocess of their own, with a generous timeout that
only catches a hang."""
import os
import subprocess
import sys
import textwrap

import pytest

from marrowvine import Graph, MarrowvineError

# Far above any answer's real time; reached only by a hang.
HANG_TIMEOUT = 300


def run_isolated(body, address_space=None):
    """Runs `body` in a fresh interpreter; returns (returncode, stdout, stderr)."""
    prelude = "import resource\n"
    if address_space:
        # A bomb that is not charged ends in MemoryError or death, not in swapping the host.
        prelude += f"resource.setrlimit(resource.RLIMIT_AS, ({address_space}, {address_space}))\n"
    code = prelude + textwrap.dedent(body)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                          timeout=HANG_TIMEOUT, env=dict(os.environ))
    return proc.returncode, proc.stdout, proc.stderr


# ---- nested traversal values ---------------------------------------------------

NESTING_STEPS = {
    "not": "__.not(t)",
    "union": "__.union(t, __.out())",
    "where": "__.where(t)",
    "local": "__.local(t)",
    "to": '__.add_e("x").to(t)',
    # A split's list holds texts alone until a traversal is put into it.
    "split list": '{ let a = "x".split(","); a.push(t); __.constant(a) }',
    # A terminal's list is marked as holding plain values, a mark a change clears.
    "result list": '{ let a = g.inject(1, 2).to_list(); a.push(t); __.constant(a) }',
}

NESTING_USES = {
    "returned": "t",
    "run": "g.V().filter(t).to_list()",
    "displayed": "t.to_string()",
    "dropped": "t = (); 1",
}


@pytest.mark.parametrize("use", sorted(NESTING_USES))
@pytest.mark.parametrize("step", sorted(NESTING_STEPS))
def test_a_deeply_nested_traversal_is_refused_by_the_depth_limit(step, use):
    script = ("let t = __.out(); for i in 0..1000000 { t = " + NESTING_STEPS[step] + "; } "
              + NESTING_USES[use])
    rc, out, err = run_isolated(f"""
        from marrowvine import Graph, MarrowvineError
        g = Graph.tinkerpop_modern()
        try:
            g.execute({script!r})
            print("ANSWERED")
        except MarrowvineError as e:
            print("ERROR", e)
    """)
    assert rc == 0, err
    assert "Resource limit 'script.max_value_depth' exceeded (limit 128)" in out, out


@pytest.mark.parametrize("step", sorted(NESTING_STEPS))
def test_nesting_up_to_the_raised_limit_runs_and_deeper_is_refused(step):
    script = "let t = __.out(); for i in 0..n { t = " + NESTING_STEPS[step] + "; } t.to_string().len()"
    rc, out, err = run_isolated(f"""
        from marrowvine import Graph, MarrowvineError
        g = Graph.tinkerpop_modern()
        g.set_limits(unlimited=True, max_value_depth=10 ** 9)
        for n in (500, 100_000):
            script = {script!r}
            try:
                g.execute(script, {{"n": n}})
                print(n, "ANSWERED")
            except MarrowvineError as e:
                print(n, "ERROR", e)
    """)
    assert rc == 0, err
    assert "500 ANSWERED" in out, out
    assert "100000 ERROR" in out and "script.max_value_depth" in out, out


# ---- long step chains ----------------------------------------------------------

def test_a_chain_of_a_hundred_thousand_steps_answers():
    rc, out, err = run_isolated("""
        from marrowvine import Graph
        g = Graph.tinkerpop_modern()
        print("COUNT", g.execute("let t = g.V(); for i in 0..100000 { t = t.out(); } t.count().next()"))
        print("TEXT", g.execute("let t = __.out(); for i in 0..100000 { t = t.in(); } t.to_string().len()"))
    """)
    assert rc == 0, err
    assert "COUNT 0" in out, out
    assert "TEXT " in out, out


def test_chains_that_share_a_prefix_keep_their_own_steps():
    g = Graph.tinkerpop_modern()
    script = """
        let base = g.V().has_label("person");
        let a = base.out("created");
        let b = base.out("knows");
        let c = a.in("created");
        [base.count().next(), a.count().next(), b.count().next(), c.count().next()]
    """
    assert g.execute(script) == [4, 4, 2, 10]


# ---- value depth past the engine's internal bound ---------------------------------

@pytest.mark.parametrize("use", [
    "g.inject(a).to_list()",
    'g.add_v("x").property("k", a).iterate(); 1',
    "a",
])
def test_a_raised_value_depth_limit_gives_the_limit_error_not_an_internal_fault(use):
    g = Graph()
    g.set_limits(unlimited=True, max_value_depth=10 ** 6)
    script = "let a = 1; for i in 0..n { a = [a]; } " + use
    with pytest.raises(MarrowvineError) as caught:
        g.execute(script, {"n": 2000})
    text = str(caught.value)
    assert "Resource limit 'script.max_value_depth' exceeded" in text, text
    assert "internal" not in text.lower(), text
    assert g.execute(script, {"n": 100}) is not None


# ---- memory held by a script ---------------------------------------------------

MEMORY_BOMBS = {
    "strings": "let s = \"x\"; for i in 0..20 { s += s; } let a = []; let i = 0; "
               "loop { a.push(s + i); i += 1; }",
    "maps": "let s = \"x\"; for i in 0..20 { s += s; } let m = #{}; let i = 0; "
            "loop { m[\"k\" + i] = s + i; i += 1; }",
    "nested arrays": "let a = []; let i = 0; loop { a.push([\"a\" + i, \"b\" + i, [i, i, i, i]]); i += 1; }",
    "traversers": "for i in 0..40 { g.add_v(\"n\").property(\"i\", i).iterate(); } "
                  "for i in 0..40 { for j in 0..40 { if i != j { "
                  "g.V().has(\"i\", i).add_e(\"e\").to(__.V().has(\"i\", j)).iterate(); } } } "
                  "g.V().both().both().both().both().path().to_list().len()",
}


@pytest.mark.parametrize("atomic", [False, True])
@pytest.mark.parametrize("bomb", sorted(MEMORY_BOMBS))
def test_what_a_script_holds_is_charged_to_the_memory_limit(bomb, atomic):
    rc, out, err = run_isolated(f"""
        from marrowvine import Graph, MarrowvineError
        g = Graph(memory_limit=50_000_000)
        g.set_limits(unlimited=True)
        try:
            g.execute({MEMORY_BOMBS[bomb]!r}, atomic={atomic})
            print("ANSWERED")
        except MarrowvineError as e:
            print("ERROR", e)
        except MemoryError:
            print("MEMORYERROR")
        # The graph stays usable; an atomic run left nothing behind.
        print("AFTER", g.execute("1 + 1"), g.execute("g.V().count().next()"))
    """, address_space=4 * 1024 ** 3)
    assert rc == 0, err
    assert "memory.limit" in out, out
    assert "AFTER 2" in out, out
    if atomic:
        assert "AFTER 2 0" in out, out


# ---- atomic results Python cannot take ------------------------------------------

@pytest.mark.parametrize("result, type_name", [
    ("1..3", "range"),
    ("[1, 1..=2]", "range"),
    ("P.gt(1)", "Predicate"),
    ("#{a: [T.id]}", "By"),
    ("Set.of(1, 2)", "Set"),
])
def test_an_atomic_result_python_cannot_take_rolls_the_unit_back(result, type_name):
    g = Graph()
    script = 'g.add_v("x").iterate(); ' + result
    with pytest.raises(MarrowvineError) as caught:
        g.execute(script, atomic=True)
    text = str(caught.value)
    assert f"type '{type_name}'" in text, text
    assert "marrowvine::" not in text, text
    assert g.execute("g.V().count().next()") == 0
    # Without a unit the script's writes stand, and the error says the same.
    with pytest.raises(MarrowvineError) as caught:
        g.execute(script)
    assert f"type '{type_name}'" in str(caught.value)
    assert g.execute("g.V().count().next()") == 1


def test_a_dry_run_result_python_cannot_take_names_the_script_type():
    g = Graph()
    with pytest.raises(MarrowvineError) as caught:
        g.dry_run('g.add_v("x").iterate(); [P.gt(1)]')
    assert "type 'Predicate'" in str(caught.value)
    assert g.execute("g.V().count().next()") == 0
