import marrowvine

EXCEPTIONS = ["MarrowvineError", "PermissionDeniedError", "CommitRejectedError", "ReturnedClosureError"]


def test_exception_classes_report_the_module_and_their_names():
    for name in EXCEPTIONS:
        cls = getattr(marrowvine, name)
        assert cls.__module__ == "marrowvine"
        assert cls.__name__ == name
        assert cls.help is None


def test_subclasses_derive_from_marrowvine_error():
    assert issubclass(marrowvine.MarrowvineError, Exception)
    for name in EXCEPTIONS[1:]:
        assert getattr(marrowvine, name).__bases__ == (marrowvine.MarrowvineError,)


def test_docstrings_open_with_their_fixed_first_lines():
    assert marrowvine.MarrowvineError.__doc__.startswith(
        "Raised for any script/engine error: parse errors, TraverserError, GraphSON/GraphML import errors.")
    assert marrowvine.ReturnedClosureError.__doc__.startswith(
        "Raised when a script run as one unit (`atomic=True`, `Graph.dry_run`) returns a closure or\n"
        "function pointer (also inside a list or dict).")
    assert marrowvine.__doc__.startswith("Python bindings of the Marrowvine in-memory graph traversal engine")


def test_module_has_no_functions():
    assert not [name for name in dir(marrowvine) if callable(getattr(marrowvine, name))
                and not isinstance(getattr(marrowvine, name), type)]


def test_module_reports_its_version():
    major, minor, patch = marrowvine.__version__.split(".")
    assert all(part.isdigit() for part in (major, minor, patch))
