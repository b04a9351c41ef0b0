"""Runs the script cases of tests/cases/*.test: one test per case, so a new case is a few lines
of data and no compile. The format is described in tests/cases/README.md."""
import ast
import builtins
import math
from dataclasses import dataclass, field
from pathlib import Path

import pytest

import marrowvine

CASES_DIR = Path(__file__).resolve().parents[1] / "cases"
GRAPHS = {"modern": marrowvine.Graph.tinkerpop_modern, "empty": marrowvine.Graph}
SEPARATOR = "----"


class CaseFormatError(Exception):
    pass


@dataclass
class Expected:
    value: object = None
    error_class: type | None = None
    message: str | None = None
    fragments: list | None = None  # `containing`: each must occur in the message


@dataclass
class Case:
    where: str  # "file.test:line" of the case's `script` line
    block: "Block" = field(repr=False, compare=False)
    index: int  # position among the block's steps
    script: str
    params: dict | None
    atomic: bool
    expected: Expected
    # The outcome hangs on the plan the optimizer makes (where it merges traversers): the run
    # with the optimizer off is not compared with it.
    planned: bool = False


@dataclass
class Block:
    graph: str
    steps: list = field(default_factory=list)  # Case or ("limits", kwargs), in file order


def _fail(where, text):
    raise CaseFormatError(f"{where}: {text}")


def _literal(where, text):
    try:
        return ast.literal_eval(text)
    except (ValueError, SyntaxError) as e:
        _fail(where, f"not a Python literal: {text!r} ({e})")


def _error_class(where, name):
    cls = getattr(marrowvine, name, None) or getattr(builtins, name, None)
    if not (isinstance(cls, type) and issubclass(cls, BaseException)):
        _fail(where, f"unknown exception class {name!r}")
    return cls


def _script_options(where, rest):
    params, flags = None, {"atomic": False, "planned": False}
    words, sep, literal = rest.partition("params=")
    if sep:
        params = _literal(where, literal)
        if not isinstance(params, dict):
            _fail(where, "params= takes a dict literal")
    for word in words.split():
        if word not in flags:
            _fail(where, f"unknown script option {word!r}")
        flags[word] = True
    return params, flags["atomic"], flags["planned"]


def _limits(where, words):
    kwargs = {}
    for word in words:
        key, sep, value = word.partition("=")
        if not sep:
            _fail(where, f"limits takes key=value words, got {word!r}")
        kwargs[key] = _literal(where, value)
    return kwargs


def _expected(where, lines):
    if not lines:
        _fail(where, f"nothing after {SEPARATOR}")
    head = lines[0].split()
    if head and head[0] == "error":
        if len(head) not in (2, 3) or (len(head) == 3 and head[2] != "containing") or not lines[1:]:
            _fail(where, "an expected error is `error <Class>` or `error <Class> containing`, "
                         "and the message on the lines after it")
        cls = _error_class(where, head[1])
        if len(head) == 3:
            return Expected(error_class=cls, fragments=lines[1:])
        return Expected(error_class=cls, message="\n".join(lines[1:]))
    return Expected(value=_literal(where, "\n".join(lines)))


def load(path):
    """The blocks of one case file."""
    lines = path.read_text(encoding="utf-8").split("\n")
    blocks, block, i = [], None, 0
    while i < len(lines):
        line, where = lines[i], f"{path.name}:{i + 1}"
        words = line.split()
        i += 1
        if not words or line.startswith("#"):
            continue
        if words[0] == "graph":
            if len(words) != 2 or words[1] not in GRAPHS:
                _fail(where, f"graph takes one of {sorted(GRAPHS)}")
            block = Block(words[1])
            blocks.append(block)
            continue
        if block is None:
            _fail(where, "a `graph` line must come before the first case")
        if words[0] == "limits":
            block.steps.append(("limits", _limits(where, words[1:])))
            continue
        if words[0] != "script":
            _fail(where, f"expected `graph`, `limits` or `script`, got {line!r}")
        params, atomic, planned = _script_options(where, line.strip()[len("script"):])
        # A record runs to the next blank line: the script, the separator, the expected outcome.
        body = []
        while i < len(lines) and lines[i].strip():
            body.append(lines[i])
            i += 1
        if SEPARATOR not in body:
            _fail(where, f"a case needs a script, a {SEPARATOR} line and its expected outcome")
        cut = body.index(SEPARATOR)
        if cut == 0:
            _fail(where, "the script is empty")
        block.steps.append(Case(where, block, len(block.steps), "\n".join(body[:cut]), params, atomic,
                                _expected(where, body[cut + 1:]), planned))
    return blocks


def all_cases():
    cases = []
    for path in sorted(CASES_DIR.glob("*.test")):
        for block in load(path):
            cases.extend(step for step in block.steps if isinstance(step, Case))
    return cases


def _run(graph, case):
    return graph.execute(case.script, case.params, atomic=case.atomic)


class Replay:
    """The graph a block has reached. Cases run in file order reuse it; a case run on its own
    (or out of order) gets a fresh graph with every earlier step of its block replayed."""

    def __init__(self):
        self.block, self.graph, self.next = None, None, 0

    def graph_before(self, case):
        if self.block is not case.block or self.next != case.index:
            self.block, self.graph, self.next = case.block, GRAPHS[case.block.graph](), 0
        for step in case.block.steps[self.next:case.index]:
            if isinstance(step, Case):
                try:  # its outcome is checked by its own test
                    _run(self.graph, step)
                except Exception:
                    pass
            else:
                self.graph.set_limits(**step[1])
        self.next = case.index + 1
        return self.graph


REPLAY = Replay()


def same(got, want):
    """Equal and of the same type all the way down: 1 is not 1.0 nor True."""
    if type(got) is not type(want):
        return False
    if isinstance(want, list):
        return len(got) == len(want) and all(same(g, w) for g, w in zip(got, want))
    if isinstance(want, dict):
        return got.keys() == want.keys() and all(same(got[k], want[k]) for k in want)
    if isinstance(want, float) and math.isnan(want):
        return math.isnan(got)
    return got == want


def _shown(want):
    if want.fragments is not None:
        return f"{want.error_class.__name__} containing {want.fragments!r}"
    return f"{want.error_class.__name__}: {want.message!r}"


CASES = all_cases()


@pytest.mark.parametrize("case", CASES, ids=[c.where for c in CASES])
def test_script_case(case):
    graph = REPLAY.graph_before(case)
    want = case.expected
    try:
        got = _run(graph, case)
    except Exception as e:
        if want.error_class is None:
            pytest.fail(f"{case.where}: raised {type(e).__name__}: {e}\nscript:\n{case.script}\n"
                        f"expected: {want.value!r}", pytrace=False)
        text = str(e)
        matches = (all(f in text for f in want.fragments) if want.fragments is not None
                   else text == want.message)
        if type(e) is not want.error_class or not matches:
            pytest.fail(f"{case.where}: raised {type(e).__name__}: {text!r}\nscript:\n{case.script}\n"
                        f"expected {_shown(want)}", pytrace=False)
        return
    if want.error_class is not None:
        pytest.fail(f"{case.where}: returned {got!r}\nscript:\n{case.script}\nexpected {_shown(want)}",
                    pytrace=False)
    if not same(got, want.value):
        pytest.fail(f"{case.where}: returned {got!r}\nscript:\n{case.script}\nexpected: {want.value!r}",
                    pytrace=False)


# ---- Neither the optimizer nor a shortcut may change an outcome ----
# Every case runs again on two more graphs of its own: once with every optimizer rule disabled,
# once with every shortcut operator off (the general executor runs every step). Each result, or
# error class and message, must equal the plain run's. Profiles are left out: they list the rules
# that fired and the operators that ran. Against the optimizer-off run, error texts are compared
# without what names the rewritten plan: the "plan:" lines, the plan position after "#", and the
# script positions the inserted option text shifts; the shortcut-off run has the same plan, so its
# texts must be the same.

import re

DISABLED = 'g.with("optimizer.disabled", ["all"]).'
_SOURCE = re.compile(r'(?<![\w.$"\'])g\.(?=(?:v|e|add_v|add_e|inject|merge_v|merge_e|union|call|with|with_sack'
                     r'|with_side_effect|with_bulk|with_path)\()')
_PLAN_LINES = re.compile(r"\n  plan:  [^\n]*\n[^\n]*")
_POSITIONS = re.compile(r"#[\d.]+|position \d+")


def _comparable(text):
    return _POSITIONS.sub("#", _PLAN_LINES.sub("", text.replace(DISABLED, "g.")))


# String and character literals: a traversal written inside one (a saved query's body) stays as written.
_LITERAL = re.compile(r'"(?:[^"\\]|\\[\s\S])*"|\'(?:[^\'\\]|\\[\s\S])+\'')


def without_optimizer(script):
    out, at = [], 0
    for m in _LITERAL.finditer(script):
        out.append(_SOURCE.sub(DISABLED, script[at:m.start()]))
        out.append(m.group())
        at = m.end()
    out.append(_SOURCE.sub(DISABLED, script[at:]))
    return "".join(out)


class _Outcome:
    def __init__(self, graph, case, script):
        self.value = self.error = self.text = None
        try:
            self.value = graph.execute(script, case.params, atomic=case.atomic)
        except Exception as e:
            self.error = (type(e), _comparable(str(e)))
            self.text = str(e)


GUARDED = [c for c in CASES if "profile" not in c.script and "explain" not in c.script]


def _without_shortcuts(make):
    graph = make()
    graph._set_shortcuts(False)
    return graph


class _Triple:
    """Replays a block on three graphs: the plain run, the optimizer off, the shortcuts off."""

    def __init__(self):
        self.block, self.graphs, self.next = None, None, 0

    def outcomes(self, case):
        if self.block is not case.block or self.next != case.index:
            self.block, self.next = case.block, 0
            make = GRAPHS[case.block.graph]
            self.graphs = (make(), make(), _without_shortcuts(make))
        for step in case.block.steps[self.next:case.index + 1]:
            if isinstance(step, Case):
                results = (_Outcome(self.graphs[0], step, step.script),
                           _Outcome(self.graphs[1], step, without_optimizer(step.script)),
                           _Outcome(self.graphs[2], step, step.script))
            else:
                for g in self.graphs:
                    g.set_limits(**step[1])
        self.next = case.index + 1
        return results


TRIPLE = _Triple()


@pytest.mark.parametrize("case", GUARDED, ids=[c.where for c in GUARDED])
def test_script_case_three_ways(case):
    on, off, plain = TRIPLE.outcomes(case)
    if on.error or plain.error:
        assert (on.error and on.error[0], on.text) == (plain.error and plain.error[0], plain.text), (
            f"{case.where}: shortcuts on {on.text!r}, off {plain.text!r}\n{case.script}")
    else:
        assert same(plain.value, on.value), (
            f"{case.where}: shortcuts on {on.value!r}, off {plain.value!r}\n{case.script}")
    if case.planned:
        return
    if on.error or off.error:
        assert on.error == off.error, f"{case.where}: optimizer on {on.error!r}, off {off.error!r}\n{case.script}"
        return
    assert same(off.value, on.value), f"{case.where}: optimizer on {on.value!r}, off {off.value!r}\n{case.script}"


def test_shortcut_switch_is_per_graph_and_takes_a_bool():
    off, on = marrowvine.Graph.tinkerpop_modern(), marrowvine.Graph.tinkerpop_modern()
    off._set_shortcuts(False)
    script = 'g.v().has_label("person").as("p").out("created").group().by("name").by(__.select("p").values("age").sum()).next()'
    assert off.execute(script) == on.execute(script) == {"lop": 96, "ripple": 32}
    for bad in (1, None, "no"):
        with pytest.raises(TypeError):
            off._set_shortcuts(bad)
    off._set_shortcuts(True)
    assert off.execute(script) == {"lop": 96, "ripple": 32}
