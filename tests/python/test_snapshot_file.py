import os

import pytest

import marrowvine
from marrowvine import Graph


def test_save_then_load_round_trips(tmp_path):
    g = Graph.tinkerpop_modern()
    path = str(tmp_path / "modern.msnap")
    info = g.save(path, name="modern")
    assert list(info) == ["commit_seq", "vertex_count", "edge_count"]
    assert info["vertex_count"] == 6 and info["edge_count"] == 6
    back = Graph.load(path)
    assert back.save(str(tmp_path / "again.msnap")) == info
    assert not os.path.exists(path + ".tmp")


@pytest.mark.parametrize(
    "content, reason",
    [
        (b"", "header truncated: 8 bytes declared, 0 present"),
        (b"<?xml version='1.0'?><graphml/>", "not a packed snapshot (bad magic)"),
        (b'{"vertices": []}', "not a packed snapshot (bad magic)"),
    ],
)
def test_foreign_or_empty_files_are_damage(tmp_path, content, reason):
    path = tmp_path / "g.msnap"
    path.write_bytes(content)
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.load(str(path))
    assert str(err.value).startswith("Error: Corrupt packed snapshot at byte 0: " + reason)


def test_a_refused_snapshot_carries_the_help_of_its_error(tmp_path):
    path = tmp_path / "g.msnap"
    path.write_bytes(b"not a snapshot")
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.load(str(path))
    assert err.value.help.startswith("The bytes were damaged or are not a Marrowvine snapshot or journal.")


@pytest.mark.skipif(not os.path.exists("/proc/self/mem"), reason="needs a file whose reads fail")
def test_a_failed_read_names_its_cause_and_carries_help():
    # Reading /proc/self/mem from its start fails with an I/O error.
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.load("/proc/self/mem")
    assert str(err.value) == ("Error: I/O error while reading the snapshot: Input/output error\n"
                              "Caused by: Input/output error")
    assert err.value.help.startswith("Check that the file or stream is readable and writable")


def test_a_directory_is_not_a_packed_snapshot(tmp_path):
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.load(str(tmp_path))
    assert str(err.value).startswith("Error: Corrupt packed snapshot at byte 0: not a packed snapshot (a directory)")


def test_failures_name_the_file(tmp_path):
    g = Graph()
    missing = str(tmp_path / "no-dir" / "g.msnap")
    with pytest.raises(marrowvine.MarrowvineError, match="cannot create"):
        g.save(missing)
    with pytest.raises(marrowvine.MarrowvineError, match="cannot open"):
        Graph.load(missing)
    with pytest.raises(TypeError):
        g.save(tmp_path / "x.msnap")
    with pytest.raises(TypeError):
        g.save(str(tmp_path / "x.msnap"), name=3)


def test_open_and_create_failures_give_the_path_as_passed(tmp_path):
    missing = str(tmp_path / "no-dir" / "g.msnap")
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph().save(missing)
    assert str(err.value) == f"Error: cannot create '{missing}': No such file or directory"
    assert err.value.help is None
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph().save(str(tmp_path))
    assert str(err.value) == f"Error: cannot create '{tmp_path}': Is a directory"
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.load(missing)
    assert str(err.value) == f"Error: cannot open '{missing}': No such file or directory"
    assert err.value.help is None


def test_memory_limit_and_trailer(tmp_path):
    path = tmp_path / "m.msnap"
    Graph.tinkerpop_modern().save(str(path))
    with pytest.raises(marrowvine.MarrowvineError) as err:
        Graph.load(str(path), memory_limit=1)
    assert str(err.value).startswith("Error: The snapshot needs about ")
    assert str(err.value).endswith(" bytes in memory, more than the memory limit of 1 bytes")
    assert err.value.help.startswith("Raise the memory limit of the load")
    data = bytearray(path.read_bytes())
    data[-1] ^= 0xFF
    path.write_bytes(bytes(data))
    with pytest.raises(marrowvine.MarrowvineError, match="trailer checksum mismatch"):
        Graph.load(str(path))


def test_export_snapshot_from_a_script(tmp_path):
    g = Graph.tinkerpop_modern()
    path = str(tmp_path / "modern.msnap")
    text = g.execute("g.export_snapshot(p)", {"p": path})
    assert text.startswith(f"Exported a snapshot to {path} (6 vertices, 6 edges, commit ")
    assert g.execute("g.exportSnapshot(p)", {"p": path}) == text
    back = Graph.load(path)
    assert back.execute("g.v().count()") == [6]
    assert not os.path.exists(path + ".tmp")

    missing = str(tmp_path / "no-dir" / "g.msnap")
    with pytest.raises(marrowvine.MarrowvineError, match="Failed to write file '" + missing):
        g.execute("g.export_snapshot(p)", {"p": missing})
    with pytest.raises(marrowvine.MarrowvineError, match="No graph associated with traversal source to export"):
        g.execute("__.export_snapshot(p)", {"p": str(tmp_path / "anon.msnap")})
    assert not os.path.exists(tmp_path / "anon.msnap")


def test_export_snapshot_needs_file_access(tmp_path):
    g = Graph.tinkerpop_modern()
    path = tmp_path / "denied.msnap"
    with pytest.raises(marrowvine.PermissionDeniedError, match="export_snapshot"):
        g.execute("g.export_snapshot(p)", {"p": str(path)}, policy=marrowvine.AccessPolicy.read_only())
    assert not path.exists()


# A child process with a file size limit: a write past it fails with EFBIG instead of a signal.
_SIZE_LIMITED_SAVE = r"""
import random, resource, signal, string, sys
import marrowvine
from marrowvine import Graph
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
count, limit, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
g = Graph()
rnd = random.Random(7)
for i in range(count):
    text = "".join(rnd.choice(string.ascii_letters) for _ in range(200))
    g.execute('g.add_v("n").property("t", t).iterate()', {"t": text})
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
try:
    g.save(path)
    print("saved")
except marrowvine.MarrowvineError as e:
    print(str(e))
    print("help:", e.help)
"""


@pytest.mark.parametrize("count, limit, expected", [
    # more than the writer buffers: a write fails while the snapshot is written
    (2000, 4096, "Error: I/O error while writing the snapshot: File too large\nCaused by: File too large\n"
                 "help: Check that the file or stream is readable and writable, and that the disk is not full; "
                 "then repeat the operation."),
    # a small graph fits the buffer: only the last hand-over of the buffered bytes fails
    (1, 64, "Error: cannot write '{path}': File too large\nhelp: None"),
])
def test_a_failed_write_is_reported_by_where_it_failed(tmp_path, count, limit, expected):
    import subprocess
    import sys
    path = str(tmp_path / "big.msnap")
    out = subprocess.run([sys.executable, "-c", _SIZE_LIMITED_SAVE, str(count), str(limit), path],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.rstrip("\n") == expected.format(path=path)
    assert not os.path.exists(path)
