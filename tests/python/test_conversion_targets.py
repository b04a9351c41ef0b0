import pytest

import marrowvine
from marrowvine import Graph

SUPPORTED = ("The supported targets are as_string(), as_bool(), as_number(), as_number(GType.LONG) and "
             "as_number(GType.DOUBLE).")


@pytest.mark.parametrize("script, target, reason", [
    ('g.inject("1").as_number(GType.STRING).to_list()', "string",
     "as_number() converts to a number; use as_string(), as_bool() or cast() instead"),
    ('g.inject("1").as_number(GType.UUID, CastPolicy.Skip).to_list()', "uuid",
     "as_number() converts to a number; use as_string(), as_bool() or cast() instead"),
    ('g.inject("1").cast(GType.VERTEX, CastPolicy.Default(0)).to_list()', "vertex",
     "this token names a family or a graph element, not a single conversion target"),
])
def test_a_target_that_is_no_conversion_is_refused_under_every_policy(script, target, reason):
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph().execute(script)
    assert str(err.value).endswith(f"Caused by: Unsupported cast target '{target}'")
    assert err.value.help == f"'{target}' cannot be produced by a conversion yet: {reason}.\n{SUPPORTED}"


def test_as_number_takes_a_policy_only_after_a_target():
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph().execute('g.inject("x").as_number(CastPolicy.Skip).to_list()')
    assert str(err.value).startswith("Function not found: as_number (GraphTraversalSource, CastPolicy)")
    assert Graph().execute('g.inject("x", "2").as_number(GType.NUMBER, CastPolicy.Skip).to_list()') == [2]
