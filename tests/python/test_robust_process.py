"""The process around the scripts: interpreter exit with threads still inside
`execute`, fork, Ctrl-C, running out of memory and module paths that name no
regular file. A crash or a hang is the fault here, so each case runs in a
child interpreter under a generous time-out that only guards against a hang."""
import gc
import os
import re
import signal
import subprocess
import sys
import textwrap

import pytest

from marrowvine import Graph, MarrowvineError

HANG_GUARD_SECONDS = 60

# A child inherits ignored signals, and a test run started in the background
# ignores SIGINT; the child answers Ctrl-C as an interactive one does, however
# the run was started.
PRELUDE = """
import os, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
import marrowvine
from marrowvine import Graph, MarrowvineError
"""


def child(code, **kwargs):
    """Starts a child interpreter running `code` (after PRELUDE) with the module on its path."""
    return subprocess.Popen(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env=dict(os.environ),
        **kwargs,
    )


def finish(proc):
    try:
        out, err = proc.communicate(timeout=HANG_GUARD_SECONDS)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        pytest.fail(f"the child hung\nstdout:\n{out}\nstderr:\n{err}")
    return proc.returncode, out, err


def run_child(code):
    return finish(child(code))


# ---- interpreter exit ------------------------------------------------------

# Daemon threads still inside execute when the main thread ends; each marks
# the graph before it settles into its work, so the exit comes while they run.
EXIT_WORKLOADS = {
    "unlimited script loops": 'g.execute(\'g.add_v("started").iterate(); loop {}\')',
    "short scripts back to back": (
        'g.execute(\'g.add_v("started").iterate()\')\n'
        "    while True:\n"
        '        g.execute("g.v().out().count().next()")'
    ),
    "atomic writers": (
        'g.execute(\'g.add_v("started").iterate()\')\n'
        # The graph lock prefers writers, so the main thread's count could wait on them for as
        # long as they keep coming: they start once it has seen them all.
        "    go.wait()\n"
        "    while True:\n"
        '        g.execute(\'g.add_v("x").iterate(); let i = 0; while i < 20000 { i += 1; }\', atomic=True)\n'
        "        time.sleep(0.001)"
    ),
    # Long result lists, each left to the worker to free once its caller has it, so the exit
    # comes while a worker frees a result its caller has moved on from.
    "long results back to back": (
        'g.execute(\'g.add_v("started").iterate()\')\n'
        "    while True:\n"
        '        assert len(g.execute("let a = []; for i in 0..5000 { a.push(#{k: [i]}); } a")) == 5000'
    ),
    # Short-lived threads of one script each: their workers are being closed, and
    # their threads ending, as the exit comes.
    "threads that come and go": (
        'g.execute(\'g.add_v("started").iterate()\')\n'
        "    while True:\n"
        '        t = threading.Thread(target=lambda: Graph().execute("1 + 1"), daemon=True)\n'
        "        t.start()\n"
        "        t.join()"
    ),
}


# The exit races a job being handed to a worker, and a worker thread ending,
# against the process tearing down its state: several children at once load
# the machine, so the scheduler stretches those windows.
EXIT_CHILDREN = 8


@pytest.mark.parametrize("workload", list(EXIT_WORKLOADS))
def test_exit_with_daemon_threads_inside_execute_is_quiet(workload):
    code = f"""
g = Graph.tinkerpop_modern()
g.set_limits(unlimited=True)
go = threading.Event()
def work():
    {EXIT_WORKLOADS[workload]}
for _ in range(4):
    threading.Thread(target=work, daemon=True).start()
while g.execute('g.v().has_label("started").count().next()') < 4:
    pass
go.set()
# Time for workers that waited to be back inside execute; not all need be.
time.sleep(0.05)
print("leaving")
"""
    procs = [child(code) for _ in range(EXIT_CHILDREN)]
    for proc in procs:
        assert finish(proc) == (0, "leaving\n", "")


# ---- fork ------------------------------------------------------------------


def test_a_forked_child_runs_scripts():
    rc, out, err = run_child("""
g = Graph.tinkerpop_modern()
assert g.execute("g.v().count().next()") == 6
pid = os.fork()
if pid == 0:
    try:
        g.execute('g.add_v("child").iterate()')
        print("child", g.execute("g.v().count().next()"), Graph().execute("1 + 1"), flush=True)
    finally:
        os._exit(0)
_, status = os.waitpid(pid, 0)
print("parent", g.execute("g.v().count().next()"), os.waitstatus_to_exitcode(status))
""")
    assert (rc, err) == (0, "")
    assert out.splitlines() == ["child 7 2", "parent 6 0"]


def test_a_child_forked_right_after_a_long_result_runs_scripts():
    # The parent's worker may still be freeing the result when the fork comes.
    rc, out, err = run_child("""
g = Graph.tinkerpop_modern()
for _ in range(3):
    assert len(g.execute('let a = []; for i in 0..20000 { a.push([i, "x" + i]); } a')) == 20000
    pid = os.fork()
    if pid == 0:
        try:
            print("child", len(g.execute("let a = []; for i in 0..3000 { a.push(#{k: i}); } a")),
                  g.execute("g.v().count().next()"),
                  flush=True)
        finally:
            os._exit(0)
    _, status = os.waitpid(pid, 0)
    print("parent", g.execute("g.v().count().next()"), os.waitstatus_to_exitcode(status), flush=True)
""")
    assert (rc, err) == (0, "")
    assert out.splitlines() == ["child 3000 6", "parent 6 0"] * 3


def test_multiprocessing_with_fork_runs_scripts():
    rc, out, err = run_child("""
import multiprocessing
def count(n):
    return Graph.tinkerpop_modern().execute("g.v().count().next() + n", {"n": n})
if __name__ == "__main__":
    Graph().execute("1")  # the parent's worker exists before the fork
    with multiprocessing.get_context("fork").Pool(2) as pool:
        print(pool.map(count, [0, 1, 2, 3]))
""")
    assert (rc, out, err) == (0, "[6, 7, 8, 9]\n", "")


def test_a_graph_locked_by_another_thread_at_fork_fails_clearly_in_the_child():
    # The parent's script prints (to a pipe the parent reads) once it holds the
    # graph's write lock for its whole atomic run; the fork comes after that.
    rc, out, err = run_child("""
saved = os.dup(1)
r, w = os.pipe()
os.dup2(w, 1)
g = Graph()
g.set_limits(unlimited=True)
threading.Thread(target=lambda: g.execute('print("locked"); loop {}', atomic=True), daemon=True).start()
with os.fdopen(r) as lines:
    assert lines.readline() == "locked\\n"
    pid = os.fork()
    if pid == 0:
        report = []
        try:
            g.execute("g.v().count().next()")
            report.append("no error")
        except MarrowvineError as e:
            report.append("forked" in str(e))
        report.append(Graph().execute('g.add_v("a").iterate(); g.v().count().next()'))
        os.write(saved, (repr(report) + "\\n").encode())
        os._exit(0)
    _, status = os.waitpid(pid, 0)
    os.write(saved, b"child exit %d\\n" % os.waitstatus_to_exitcode(status))
""")
    assert (rc, err) == (0, "")
    assert out.splitlines() == ["[True, 1]", "child exit 0"]


FORKS = 80


def test_a_child_forked_by_another_thread_while_scripts_run_runs_scripts():
    # The main thread keeps adding properties under new keys (each new key is
    # written to the process's key table under its lock) while another thread
    # forks; every child runs scripts with keys of its own. A child that waits
    # for a lock the parent's threads held at the fork is killed and reported.
    rc, out, err = run_child(f"FORKS = {FORKS}\n" + """
stop = False
def writes():
    h = Graph()
    h.set_limits(unlimited=True)
    k = 0
    while not stop:
        h.execute('let i = 0; while i < 100 { g.add_v("a").property("k" + (k + i), 1).iterate(); i += 1; }', {"k": k})
        k += 100
def forks():
    report = []
    for n in range(FORKS):
        pid = os.fork()
        if pid == 0:
            os.write(1, b"%d\\n" % Graph().execute('g.add_v("c").property("child_key", 7).values("child_key").next()'))
            os._exit(0)
        deadline = time.monotonic() + 10
        while True:
            done, status = os.waitpid(pid, os.WNOHANG)
            if done:
                report.append(os.waitstatus_to_exitcode(status))
                break
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                report.append("hung")
                break
            time.sleep(0.005)
    print(report)
threading.Thread(target=writes, daemon=True).start()
time.sleep(0.1)
forker = threading.Thread(target=forks)
forker.start()
forker.join()
stop = True
""")
    assert (rc, err) == (0, "")
    lines = out.splitlines()
    assert lines[-1] == repr([0] * FORKS)
    assert lines[:-1] == ["7"] * FORKS


# ---- Ctrl-C ----------------------------------------------------------------

# (script, atomic, vertices left after the interrupt): each prints "started"
# once its writes are made, then runs until cancelled.
INTERRUPTED = [
    ('g.add_v("x").iterate(); print("started"); loop {}', True, 0),
    ('g.add_v("x").iterate(); print("started"); while true { g.v().out().count().next(); }', True, 0),
    ('g.add_v("x").iterate(); print("started"); loop { g.v().count().next(); }', False, 1),
    # a count from one start id at each turn, as a script loop runs it
    ('let v = g.add_v("x").id().next(); print("started"); loop { g.v(v).out().count().next(); }', True, 0),
    # a long list made (and converted a part at a time meanwhile) before the loop: none of it is kept
    ('for i in 0..3000 { g.add_v("x").property("s", "t" + i).iterate(); } let l = g.v().values("s").to_list(); '
     'print("started"); loop { }', False, 3000),
    ('for i in 0..3000 { g.add_v("x").property("s", "t" + i).iterate(); } let l = g.v().element_map().to_list(); '
     'print("started"); loop { }', True, 0),
    # long lists made one after another: the caller, kept busy converting them, still sees Ctrl-C
    ('for i in 0..3000 { g.add_v("x").property("s", "t" + i).iterate(); } print("started"); '
     'loop { g.v().values("s").to_list(); }', False, 3000),
]


@pytest.mark.parametrize("script, atomic, left", INTERRUPTED)
def test_ctrl_c_cancels_a_running_script(script, atomic, left):
    proc = child(f"""
g = Graph()
g.set_limits(unlimited=True)
try:
    g.execute({script!r}, atomic={atomic})
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
print(g.execute('g.v().count().next()'))
g.execute('g.add_v("after").iterate()')
print(g.execute('g.v().has_label("after").count().next()'))
""")
    assert proc.stdout.readline() == "started\n"
    proc.send_signal(signal.SIGINT)
    rc, out, err = finish(proc)
    assert (rc, err) == (0, "")
    assert out.splitlines() == ["interrupted", str(left), "1"]


def test_a_signal_handler_exception_cancels_the_run_and_reaches_the_caller():
    proc = child("""
import signal
class Stop(Exception):
    pass
def handler(signum, frame):
    raise Stop("from the handler")
signal.signal(signal.SIGINT, handler)
g = Graph()
g.set_limits(unlimited=True)
try:
    g.dry_run('g.add_v("x").iterate(); print("started"); loop {}')
except Stop as e:
    print("stopped:", e)
print(g.execute('g.v().count().next()'))
""")
    assert proc.stdout.readline() == "started\n"
    proc.send_signal(signal.SIGINT)
    rc, out, err = finish(proc)
    assert (rc, out, err) == (0, "stopped: from the handler\n0\n", "")


# ---- memory ----------------------------------------------------------------

MEMORY_PRELUDE = """
import resource
def address_space():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024
def limit_to(extra):
    resource.setrlimit(resource.RLIMIT_AS, (address_space() + extra, resource.RLIM_INFINITY))
"""

MEMORY_BOMBS = [
    'let s = "x"; loop { s += s; }',
    'let a = []; loop { a.push("a string of some length, " + a.len()); }',
    'let m = #{}; let i = 0; loop { m["k" + i] = [i, "v" + i]; i += 1; }',
]


@pytest.mark.parametrize("script", MEMORY_BOMBS)
@pytest.mark.parametrize("atomic", [False, True])
def test_running_out_of_memory_raises_memory_error(script, atomic):
    rc, out, err = run_child(MEMORY_PRELUDE + f"""
g = Graph.tinkerpop_modern()
g.set_limits(unlimited=True)
assert g.execute("1 + 1") == 2
limit_to(96 * 1024 * 1024)
try:
    g.execute({script!r}, atomic={atomic})
    print("no error")
except MemoryError:
    print("MemoryError")
print(g.execute("g.v().count().next()"))
""")
    assert (rc, out, err) == (0, "MemoryError\n6\n", "")


def test_a_worker_thread_that_cannot_start_is_a_memory_error():
    # Too little room for a worker's stack: the first script of a thread fails
    # cleanly, and succeeds once the room is there again.
    rc, out, err = run_child(MEMORY_PRELUDE + """
g = Graph()
results = []
limited = threading.Event()
def first_script():
    limited.wait()
    try:
        g.execute("1 + 1")
        results.append("ran")
    except MemoryError:
        results.append("MemoryError")
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    results.append(g.execute("1 + 1"))
t = threading.Thread(target=first_script)
t.start()
limit_to(16 * 1024 * 1024)
limited.set()
t.join()
print(results)
""")
    assert (rc, out, err) == (0, "['MemoryError', 2]\n", "")


def test_a_dense_walk_over_its_memory_limit_stops_with_the_limit_error():
    # Each hop of both() makes 400000 traversers; the lazy barriers merge them back
    # to 10000. The budget counts the heap the module already holds, read first.
    g = Graph()
    g.set_limits(unlimited=True)
    g.execute("""
let n = 10000;
let i = 0;
while i < n { g.add_v("v").property("x", i).iterate(); i += 1; }
let vs = g.v().id().to_list();
let i = 0;
while i < n {
    let j = 1;
    while j <= 20 { g.v(vs[i]).add_e("e").to(vs[(i * 7 + j * 13) % n]).iterate(); j += 1; }
    i += 1;
}""")
    with pytest.raises(MarrowvineError) as held:
        g.execute('g.with("memory.limit", 1).v().count().next()')
    held_bytes = int(re.search(r"reached (\d+)\)", str(held.value)).group(1))
    walk = 'v().both().both().both().values("x").count().next()'
    for extra_mib in [4, 12]:
        limit = held_bytes + extra_mib * 1024 * 1024
        with pytest.raises(MarrowvineError, match=rf"Resource limit 'memory.limit' exceeded \(limit {limit}, reached"):
            g.execute(f'g.with("memory.limit", {limit}).{walk}')
    assert g.execute(f'g.with("memory.limit", {held_bytes + 400 * 1024 * 1024}).{walk}') == 10000 * 40 ** 3


def test_runs_that_fail_leave_the_counted_heap_where_it_was():
    # A failed run formats its error; every block of that text is counted when it is made and
    # when it is released, so thousands of failures leave the heap the budget reads unchanged
    # (within the 64 KiB another thread's count may lag), never lower than the memory held.
    g = Graph.tinkerpop_modern()

    def held():
        with pytest.raises(MarrowvineError) as e:
            g.execute('g.with("memory.limit", 1).v().out().count().next()')
        return int(re.search(r"reached (\d+)\)", str(e.value)).group(1))

    failing = 'g.v("1").values("age").math("_ / no_such_variable").next()'
    gc.collect()
    gc.disable()
    try:
        before = held()
        for _ in range(3000):
            with pytest.raises(MarrowvineError):
                g.execute(failing)
        after = held()
    finally:
        gc.enable()
    assert after > before - 256 * 1024, (before, after)


# ---- module paths ----------------------------------------------------------


def test_an_import_path_with_a_nul_byte_is_refused(tmp_path):
    (tmp_path / "m").write_text("fn answer() { 1 }")
    (tmp_path / "m.tdl").write_text('fn answer() { "the file before the NUL" }')
    for written in [f"{tmp_path}/m\\0", f"{tmp_path}/m.tdl\\0.tdl", "/etc/passwd\\0"]:
        with pytest.raises(MarrowvineError, match="Cannot open script file"):
            Graph().execute(f'import "{written}" as m; m::answer()')


@pytest.mark.parametrize("kind", ["fifo", "device", "directory"])
def test_importing_anything_but_a_regular_file_is_refused_without_blocking(tmp_path, kind):
    target = tmp_path / "special.tdl"
    if kind == "fifo":
        os.mkfifo(target)
    elif kind == "device":
        os.symlink("/dev/zero", target)
    else:
        target.mkdir()
    rc, out, err = run_child(f"""
try:
    Graph().execute('import "{tmp_path}/special" as m; 1')
    print("imported")
except MarrowvineError as e:
    print(str(e).splitlines()[0])
""")
    assert (rc, err) == (0, "")
    assert "Cannot open script file" in out and "not a regular file" in out
