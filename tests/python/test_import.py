import marrowvine


def test_module_imports_with_version():
    assert marrowvine.__name__ == "marrowvine"
    major, minor, patch = marrowvine.__version__.split(".")
    assert all(part.isdigit() for part in (major, minor, patch))
