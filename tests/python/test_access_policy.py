"""AccessPolicy: the value itself, the requests it allows a script, and the file
root it confines script file access to."""
import os
import pathlib
import threading

import pytest

import marrowvine
from marrowvine import AccessPolicy, Graph, MarrowvineError, PermissionDeniedError

ACTIONS = ["read", "create", "update", "delete", "execute", "custom"]
RESOURCES = ["data", "schema", "file", "option", "definition", "custom"]
READ_ONLY_REPR = ("AccessPolicy(('read', 'data'), ('read', 'schema'), ('read', 'definition'), "
                  "('execute', 'definition'))")


def refusal(action, resource):
    return f"the host's access policy does not allow {action} on {resource}"


# ---- the value ----------------------------------------------------------------

def test_the_module_exposes_the_class():
    assert marrowvine.AccessPolicy is AccessPolicy
    assert AccessPolicy.__module__ == "marrowvine"
    assert AccessPolicy.__name__ == "AccessPolicy"
    with pytest.raises(TypeError):
        type("Mine", (AccessPolicy,), {})


def test_presets():
    assert AccessPolicy() == AccessPolicy.deny_all()
    assert repr(AccessPolicy()) == "AccessPolicy()"
    assert AccessPolicy().rules == frozenset()
    assert AccessPolicy.allow_all().rules == frozenset((a, r) for a in ACTIONS for r in RESOURCES)
    assert repr(AccessPolicy.read_only()) == READ_ONLY_REPR
    four = AccessPolicy(("read", "data"), ("read", "schema"), ("read", "definition"), ("execute", "definition"))
    assert four == AccessPolicy.read_only()
    assert hash(four) == hash(AccessPolicy.read_only())
    for preset in (AccessPolicy.allow_all(), AccessPolicy.deny_all(), AccessPolicy.read_only()):
        assert preset.file_root is None


def test_a_star_names_every_action_or_resource():
    reads = AccessPolicy(("read", "*"))
    assert reads.rules == frozenset(("read", r) for r in RESOURCES)
    assert isinstance(reads.rules, frozenset)
    assert AccessPolicy(("*", "*")) == AccessPolicy.allow_all()
    read_only = AccessPolicy.read_only()
    assert read_only.allows("read", "data")
    assert read_only.allows(action="execute", resource="definition")
    assert not read_only.allows("*", "data")
    assert not read_only.allows("*", "*")
    assert AccessPolicy.allow_all().allows("*", "*")
    assert not AccessPolicy.allow_all().deny("update", "custom").allows("*", "*")


def test_allow_and_deny_return_new_values():
    base = AccessPolicy.allow_all().with_file_root("/srv/data")
    fewer = base.deny("*", "file")
    assert len(fewer.rules) == 30
    assert not any(resource == "file" for _, resource in fewer.rules)
    assert fewer.file_root == "/srv/data"
    assert len(base.rules) == 36
    more = AccessPolicy().allow("create", "data")
    assert more.rules == {("create", "data")}
    assert AccessPolicy().rules == frozenset()
    with pytest.raises(AttributeError):
        base.file_root = None
    with pytest.raises(AttributeError):
        base.extra = 1


def test_repr_and_file_root():
    policy = AccessPolicy(("read", "data"), file_root="/srv/data")
    assert repr(policy) == "AccessPolicy(('read', 'data'), file_root='/srv/data')"
    assert policy.with_file_root(None).file_root is None
    assert policy.with_file_root(pathlib.Path("/a/b")).file_root == "/a/b"
    assert AccessPolicy(file_root=pathlib.PurePosixPath("rel")).file_root == "rel"
    # Bytes a file name may hold that are not UTF-8 come back replaced.
    assert AccessPolicy(file_root=os.fsdecode(b"/srv/d\xffata")).file_root == "/srv/d\ufffdata"


def test_roots_compare_as_paths():
    def with_root(root):
        return AccessPolicy.read_only().with_file_root(root)

    same = [("/srv/data", "/srv/data/"), ("/srv/data", "/srv//data"), ("/srv/data", "/srv/./data"),
            ("srv", "srv/")]
    for a, b in same:
        assert with_root(a) == with_root(b)
        assert hash(with_root(a)) == hash(with_root(b))
    for a, b in [("/srv/data", "/srv/dat"), ("/srv/data", "srv/data"), ("/srv/data", "/srv/data/.."),
                 ("./srv", "srv")]:
        assert with_root(a) != with_root(b)
    assert with_root("/srv") != AccessPolicy.read_only()
    assert AccessPolicy.read_only() != AccessPolicy.allow_all()


def test_comparison_with_other_types():
    assert (AccessPolicy.allow_all() == "x") is False
    assert AccessPolicy.allow_all() != "x"
    with pytest.raises(TypeError):
        AccessPolicy.allow_all() < AccessPolicy.deny_all()
    assert len({AccessPolicy(), AccessPolicy.deny_all(), AccessPolicy.read_only()}) == 2


NAMES = "'read', 'create', 'update', 'delete', 'execute', 'custom'"
RESOURCE_NAMES = "'data', 'schema', 'file', 'option', 'definition', 'custom'"
RULE_MESSAGE = 'a rule is an (action, resource) tuple, for example ("read", "data")'


@pytest.mark.parametrize("make, message", [
    (lambda: AccessPolicy(["read", "data"]), RULE_MESSAGE),
    (lambda: AccessPolicy("read"), RULE_MESSAGE),
    (lambda: AccessPolicy(("read", "data", "x")), RULE_MESSAGE),
    (lambda: AccessPolicy(("READ", "data")), f"unknown action 'READ'; expected '*' or one of {NAMES}"),
    (lambda: AccessPolicy(("nope", "never")), f"unknown action 'nope'; expected '*' or one of {NAMES}"),
    (lambda: AccessPolicy(("read", " data")),
     f"unknown resource ' data'; expected '*' or one of {RESOURCE_NAMES}"),
    (lambda: AccessPolicy((1, "data")), f"an action is a str, '*' or one of {NAMES}"),
    (lambda: AccessPolicy.deny_all().allow("read", None), f"an resource is a str, '*' or one of {RESOURCE_NAMES}"),
    (lambda: AccessPolicy().deny("x", "data"), f"unknown action 'x'; expected '*' or one of {NAMES}"),
    (lambda: AccessPolicy().allows("read", "files"),
     f"unknown resource 'files'; expected '*' or one of {RESOURCE_NAMES}"),
])
def test_bad_rules_raise_value_error(make, message):
    with pytest.raises(ValueError) as raised:
        make()
    assert str(raised.value) == message


def test_a_tuple_subclass_is_a_rule():
    class Pair(tuple):
        pass

    assert AccessPolicy(Pair(("read", "data"))).rules == {("read", "data")}


@pytest.mark.parametrize("make, parameter", [
    (lambda: AccessPolicy(file_root=b"/srv"), "file_root"),
    (lambda: AccessPolicy(("read", "data"), file_root=1), "file_root"),
    (lambda: AccessPolicy().with_file_root(b"/srv"), "path"),
    (lambda: AccessPolicy().with_file_root(pathlib.Path("/srv").__bytes__()), "path"),
])
def test_a_root_of_the_wrong_type_names_its_parameter(make, parameter):
    with pytest.raises(TypeError) as raised:
        make()
    assert raised.value.__notes__ == [f"while processing '{parameter}'"]


def test_a_root_is_converted_before_any_rule():
    with pytest.raises(TypeError):
        AccessPolicy(("bogus", "x"), file_root=b"/srv")


def test_a_root_with_a_nul_byte_is_refused():
    # The operating system would see a shorter name, and so another directory.
    with pytest.raises(ValueError) as raised:
        AccessPolicy(file_root="/srv\0/data")
    assert raised.value.__notes__ == ["while processing 'file_root'"]


@pytest.mark.parametrize("make", [
    lambda: AccessPolicy(root="/srv"), lambda: AccessPolicy().allow("read"),
    lambda: AccessPolicy().with_file_root(), lambda: AccessPolicy().allows("read", "data", "x"),
    lambda: AccessPolicy.allow_all(1),
])
def test_argument_errors_are_type_errors(make):
    with pytest.raises(TypeError):
        make()


def test_signatures_and_docstrings():
    assert AccessPolicy.__text_signature__ == "(*rules, file_root=None)"
    assert AccessPolicy.__doc__.startswith(
        "Which actions a script may perform on which kinds of resource, plus an optional file root\n"
        "that confines file access to one directory.\n\n")
    assert AccessPolicy.__doc__.endswith("``PermissionDeniedError`` before the denied traversal runs.")
    signatures = {
        "allow_all": "()", "deny_all": "()", "read_only": "()", "allow": "($self, action, resource)",
        "deny": "($self, action, resource)", "with_file_root": "($self, path)",
        "allows": "($self, action, resource)",
    }
    for name, signature in signatures.items():
        assert getattr(AccessPolicy, name).__text_signature__ == signature, name
    assert AccessPolicy.allow_all.__doc__ == (
        "``AccessPolicy.allow_all()``: every request, no file root; what ``Graph.execute`` uses\n"
        "when no ``policy`` is given.")
    assert AccessPolicy.with_file_root.__doc__.endswith("The root must exist when a file is accessed.")
    assert AccessPolicy.rules.__doc__ == "The allowed ``(action, resource)`` pairs, as a ``frozenset``."
    assert AccessPolicy.file_root.__doc__ == "The file root as a ``str``, or ``None``."
    members = [name for name in vars(AccessPolicy) if not name.startswith("__")]
    assert members == ["allow_all", "deny_all", "read_only", "allow", "deny", "with_file_root", "allows",
                       "rules", "file_root"]


def test_values_are_shared_between_threads():
    policy = AccessPolicy.read_only()
    graph = Graph.tinkerpop_modern()
    results = []

    def run():
        results.append(graph.execute("g.v().count().next()", policy=policy))

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [6] * 4


# ---- requests -------------------------------------------------------------------

@pytest.fixture
def modern():
    return Graph.tinkerpop_modern()


READS = [
    "g.v().count().next()",
    'g.v().has_label("person").values("name").to_list()',
    'g.v("1").out("knows").values("name").to_list()',
    'g.e().has("weight", P.gt(0.5)).count().next()',
    'g.v("1").both_e().to_list().len()',
    "1 + 2",
]

# Every write step and every administrative request a script can make today,
# with the refusal the read-only policy answers.
WRITES = [
    ('g.add_v("person").iterate()', refusal("Create", "Data")),
    ('g.v("1").add_e("knows").to(__.v("2")).iterate()', refusal("Create", "Data")),
    ('g.v("1").property("age", 30).iterate()', refusal("Update", "Data")),
    ('g.e("7").property("weight", 1.0).iterate()', refusal("Update", "Data")),
    ('g.v("1").drop().iterate()', refusal("Delete", "Data")),
    ('g.e("7").drop().iterate()', refusal("Delete", "Data")),
    ('g.v("1").properties("age").drop().iterate()', refusal("Delete", "Data")),
    ('g.with("evaluationTimeout", 1000).v().count().next()', refusal("Update", "Option")),
    ('import "lib" as m; 1', refusal("Execute", "File")),
    ('GraphSource::file("modern.graphml").v().count().next()', refusal("Read", "File")),
]


@pytest.mark.parametrize("script", READS)
def test_read_only_lets_reads_pass(modern, script):
    assert modern.execute(script, policy=AccessPolicy.read_only()) == modern.execute(script)
    assert modern.query(script, policy=AccessPolicy.read_only()) == modern.execute(script)


def state(graph):
    return graph.execute('[g.v().count().next(), g.e().count().next(), g.v("1").values("age").to_list()]')


@pytest.mark.parametrize("script, reason", WRITES)
@pytest.mark.parametrize("atomic", [False, True])
def test_read_only_refuses_every_write_and_admin_request(modern, script, reason, atomic):
    before = state(modern)
    with pytest.raises(PermissionDeniedError) as raised:
        modern.execute(script, atomic=atomic, policy=AccessPolicy.read_only())
    assert reason in str(raised.value)
    assert state(modern) == before


@pytest.mark.parametrize("script, reason", WRITES)
def test_a_dry_run_is_refused_alike(modern, script, reason):
    with pytest.raises(PermissionDeniedError) as raised:
        modern.dry_run(script, policy=AccessPolicy.read_only())
    assert reason in str(raised.value)


# (policy, script, the refusal or None when it runs)
ACTION_LISTS = [
    (AccessPolicy(("read", "data")), "g.v().count().next()", None),
    (AccessPolicy(("read", "data")), 'g.add_v("x").iterate()', refusal("Create", "Data")),
    (AccessPolicy(("read", "data"), ("create", "data")), 'g.add_v("x").iterate()', None),
    (AccessPolicy(("create", "data")), 'g.add_v("x").iterate()', None),
    (AccessPolicy(("create", "*")), 'g.v().count().next()', refusal("Read", "Data")),
    (AccessPolicy.deny_all(), "g.v().count().next()", refusal("Read", "Data")),
    (AccessPolicy.deny_all(), "[1, 2].len()", None),
    (AccessPolicy.allow_all().deny("create", "data"), 'g.add_v("x").iterate()', refusal("Create", "Data")),
    (AccessPolicy.allow_all().deny("create", "data"), 'g.v("1").drop().iterate()', None),
    (AccessPolicy.allow_all().deny("delete", "*"), 'g.v("1").drop().iterate()', refusal("Delete", "Data")),
    (AccessPolicy.allow_all().deny("*", "data"), 'g.v().count().next()', refusal("Read", "Data")),
    (AccessPolicy.allow_all().deny("update", "option"), 'g.with("evaluationTimeout", 1000).v().count().next()',
     refusal("Update", "Option")),
    (AccessPolicy(("read", "data"), ("update", "option")), 'g.with("evaluationTimeout", 1000).v().count().next()',
     None),
    (AccessPolicy.allow_all(), 'g.add_v("x").iterate()', None),
    # A vertex made without read rights must not walk the graph for its caller.
    (AccessPolicy(("create", "data"), ("update", "data")),
     'g.merge_v(#{"T.id": "1"}).glob_path("*").by("name").to_list()', refusal("Read", "Data")),
]


@pytest.mark.parametrize("policy, script, reason", ACTION_LISTS)
def test_allow_and_deny_lists_for_actions(modern, policy, script, reason):
    if reason is None:
        modern.execute(script, policy=policy)
        return
    before = state(modern)
    with pytest.raises(PermissionDeniedError) as raised:
        modern.execute(script, policy=policy)
    assert reason in str(raised.value)
    assert state(modern) == before


@pytest.mark.parametrize("atomic", [False, True])
def test_a_refused_traversal_changes_nothing_though_part_of_it_is_allowed(modern, atomic):
    # Creating is allowed, setting a property is not: the traversal does not run at all.
    policy = AccessPolicy(("read", "data"), ("create", "data"))
    before = state(modern)
    with pytest.raises(PermissionDeniedError):
        modern.execute('g.add_v("x").property("k", 1).iterate()', atomic=atomic, policy=policy)
    assert state(modern) == before


def test_an_atomic_script_refused_late_keeps_nothing(modern):
    policy = AccessPolicy(("read", "data"), ("create", "data"))
    before = state(modern)
    with pytest.raises(PermissionDeniedError):
        modern.execute('g.add_v("x").iterate(); g.v("1").drop().iterate()', atomic=True, policy=policy)
    assert state(modern) == before


def test_a_non_atomic_script_keeps_the_traversals_before_the_refused_one(modern):
    policy = AccessPolicy(("read", "data"), ("create", "data"))
    with pytest.raises(PermissionDeniedError):
        modern.execute('g.add_v("x").iterate(); g.v("1").drop().iterate()', policy=policy)
    assert modern.execute('g.v().has_label("x").count().next()') == 1
    assert modern.execute('g.v("1").count().next()') == 1


def test_the_policy_argument_is_checked(modern):
    for bad in ("read", object(), AccessPolicy):
        with pytest.raises(TypeError):
            modern.execute("1", policy=bad)
        with pytest.raises(TypeError):
            modern.dry_run("1", policy=bad)
    assert modern.execute("1", policy=None) == 1


# ---- the file root --------------------------------------------------------------

@pytest.fixture
def tree(tmp_path):
    """root/ with a module, a subdirectory and links; outside/ with a module of its own."""
    root = tmp_path / "root"
    outside = tmp_path / "outside"
    for d in (root / "sub", root / "real", outside):
        d.mkdir(parents=True)
    (root / "m.tdl").write_text('fn answer() { "inside" }')
    (root / "real" / "m.tdl").write_text('fn answer() { "inside" }')
    (outside / "m.tdl").write_text('fn answer() { "outside" }')
    os.symlink(outside, root / "leak")
    os.symlink("real", root / "inner")
    os.symlink(tmp_path / "nowhere.tdl", root / "dangling.tdl")
    return tmp_path


def confined(tree):
    return AccessPolicy.allow_all().with_file_root(tree / "root")


def import_script(path):
    return f'import "{path}" as m; m::answer()'


def outside_text(passed, root):
    return f"'{passed}' is outside the file root '{root}'"


@pytest.mark.parametrize("path", ["m", "sub/../m", "./m", "inner/m", "real/../real/m"])
def test_paths_inside_the_root_open(tree, path):
    assert Graph().execute(import_script(path), policy=confined(tree)) == "inside"


def test_an_absolute_path_inside_the_root_opens(tree):
    root = os.path.realpath(tree / "root")
    assert Graph().execute(import_script(f"{root}/m"), policy=confined(tree)) == "inside"


# (the path as the script writes it in a string literal, the path the refusal names)
ESCAPES = [
    ("../outside/m", "../outside/m.tdl"),
    ("sub/../../outside/m", "sub/../../outside/m.tdl"),
    ("{outside}/m", "{outside}/m.tdl"),
    ("/etc/passwd", "/etc/passwd.tdl"),
    ("leak/m", "leak/m.tdl"),
    ("dangling", "dangling.tdl"),
    ("m\\0/../../outside/m", "m\0/../../outside/m.tdl"),
    ("m\\0", "m\0.tdl"),
]


@pytest.mark.parametrize("written, named", ESCAPES)
@pytest.mark.parametrize("atomic", [False, True])
def test_path_escapes_are_refused(tree, written, named, atomic):
    outside = os.path.realpath(tree / "outside")
    root = os.path.realpath(tree / "root")
    graph = Graph()
    graph.execute('g.add_v("before").iterate()')
    script = f'g.add_v("during").iterate(); {import_script(written.format(outside=outside))}'
    with pytest.raises(PermissionDeniedError) as raised:
        graph.execute(script, atomic=atomic, policy=confined(tree))
    passed = named.format(outside=outside)
    message = str(raised.value)
    assert outside_text(passed, root) in message
    assert message.startswith("Error: Permission denied for 'import' (Execute File")
    # Non-atomic: the traversal before the import stays; atomic: nothing stays.
    assert graph.execute("g.v().count().next()") == (1 if atomic else 2)


def test_a_root_whose_name_is_not_utf8(tmp_path):
    raw = os.fsencode(tmp_path) + b"/r\xffoot"
    os.mkdir(raw)
    with open(raw + b"/m.tdl", "w") as f:
        f.write('fn answer() { "inside" }')
    policy = AccessPolicy.allow_all().with_file_root(os.fsdecode(raw))
    assert policy.file_root.endswith("/r\ufffdoot")
    assert Graph().execute(import_script("m"), policy=policy) == "inside"
    with pytest.raises(PermissionDeniedError) as raised:
        Graph().execute(import_script("../m"), policy=policy)
    shown = os.path.realpath(os.fsdecode(raw)).encode("utf-8", "surrogateescape").decode("utf-8", "replace")
    assert outside_text("../m.tdl", shown) in str(raised.value)


def test_a_path_a_script_makes_of_non_utf8_bytes(tree):
    # A lone surrogate is the one way a script string holds bytes that are not UTF-8.
    with pytest.raises(MarrowvineError):
        Graph().execute(import_script("../\\u{DCFF}"), policy=confined(tree))


def test_a_root_that_does_not_exist_refuses_until_it_exists(tree):
    policy = AccessPolicy.allow_all().with_file_root(tree / "later")
    with pytest.raises(PermissionDeniedError) as raised:
        Graph().execute(import_script("m"), policy=policy)
    assert f"the file root '{tree / 'later'}' cannot be resolved: " in str(raised.value)
    (tree / "later").mkdir()
    (tree / "later" / "m.tdl").write_text('fn answer() { "later" }')
    assert Graph().execute(import_script("m"), policy=policy) == "later"


def test_a_missing_file_inside_the_root_is_not_a_refusal(tree):
    with pytest.raises(MarrowvineError) as raised:
        Graph().execute(import_script("absent"), policy=confined(tree))
    assert not isinstance(raised.value, PermissionDeniedError)
    assert "Cannot open script file: absent.tdl" in str(raised.value)


def test_a_graph_file_outside_the_root_is_refused(tree):
    with pytest.raises(PermissionDeniedError) as raised:
        Graph().execute('GraphSource::file("../outside/g.graphml")', policy=confined(tree))
    root = os.path.realpath(tree / "root")
    assert outside_text("../outside/g.graphml", root) in str(raised.value)


def swap_link(link, target):
    """Points `link` at `target` in one rename, as an attacker would."""
    temporary = link.with_name(link.name + ".new")
    os.symlink(target, temporary)
    os.replace(temporary, link)


def test_a_link_swapped_in_after_a_check_is_refused(tree):
    policy = confined(tree)
    root = os.path.realpath(tree / "root")
    swap_link(tree / "root" / "d", "real")
    assert Graph().execute(import_script("d/m"), policy=policy) == "inside"
    swap_link(tree / "root" / "d", tree / "outside")
    with pytest.raises(PermissionDeniedError) as raised:
        Graph().execute(import_script("d/m"), policy=policy)
    assert outside_text("d/m.tdl", root) in str(raised.value)


def test_a_link_swapped_back_and_forth_never_leads_out(tree):
    policy = confined(tree)
    root = os.path.realpath(tree / "root")
    link = tree / "root" / "d"
    swap_link(link, "real")
    stop = threading.Event()

    def flip():
        while not stop.is_set():
            swap_link(link, tree / "outside")
            swap_link(link, "real")

    flipper = threading.Thread(target=flip)
    flipper.start()
    seen = set()
    try:
        graph = Graph()
        for _ in range(300):
            try:
                seen.add(graph.execute(import_script("d/m"), policy=policy))
            except PermissionDeniedError as refused:
                assert outside_text("d/m.tdl", root) in str(refused)
                seen.add("refused")
    finally:
        stop.set()
        flipper.join()
    assert "outside" not in seen
    assert seen <= {"inside", "refused"}


def test_without_a_root_paths_are_used_as_passed(tree, monkeypatch):
    monkeypatch.chdir(tree / "root")
    assert Graph().execute(import_script("../outside/m")) == "outside"
    assert Graph().execute(import_script("../outside/m"), policy=AccessPolicy.allow_all()) == "outside"
    with pytest.raises(MarrowvineError) as raised:
        Graph().execute(import_script("m\\0x"))
    assert not isinstance(raised.value, PermissionDeniedError)


@pytest.mark.parametrize("script, refused", [
    ('g.with("memory.limit", 1000000000).v().count().next()',
     "Error: Permission denied for 'with(memory.limit)' (Update Option(\"memory.limit\")): "),
    ('import "/no/such/dir/m.tdl" as m; 1',
     "Error: Permission denied for 'import' (Execute File(\"/no/such/dir/m.tdl\")): "),
    ('g.add_v("person").iterate()',
     "Error: Step #0 'add_v(\"person\")' execution failed"),
    ('g.define_query(#{name: "q", body: "fn q() { 1 }"})',
     "Error: Permission denied for 'define_query' (Create Definition(query \"q\")): "),
    ('g.drop_compression("bio")',
     "Error: Permission denied for 'drop_compression' (Delete Definition(compression \"bio\")): "),
])
def test_a_refusal_names_the_request_with_its_resource(script, refused):
    with pytest.raises(PermissionDeniedError) as raised:
        Graph.tinkerpop_modern().execute(script, policy=AccessPolicy.read_only())
    assert str(raised.value).startswith(refused)
    if "add_v" in script:
        assert "Permission denied for 'add_v' (Create Data(vertex \"person\")): " in str(raised.value)


# A call site run again from other ids takes the plan of an earlier run: each run is still
# checked against the policy, and answers as the site run without one.
@pytest.mark.parametrize("chain, allowed", [
    ('g.v(id).out().values("name").to_list()', AccessPolicy.read_only()),
    ('g.with("evaluationTimeout", 100000).v(id).both().count().next()',
     AccessPolicy(("read", "data"), ("update", "option"))),
])
def test_a_call_site_run_again_answers_and_is_checked_each_run(modern, chain, allowed):
    script = 'let r = []; for id in ["1", "4", "99", "", "1", "6"] { r.push(' + chain + '); } r'
    assert modern.execute(script, policy=allowed) == modern.execute(script)
    refused = AccessPolicy.allow_all().deny("read", "data")
    with pytest.raises(PermissionDeniedError) as raised:
        modern.execute(script, policy=refused)
    assert refusal("Read", "Data") in str(raised.value)


# The same site in a saved query's body, called again and again from a loop: the query's
# source is made anew at each call, of the caller's context; each call is checked against the
# policy and answers as without one.
@pytest.mark.parametrize("allowed", [AccessPolicy.read_only(), AccessPolicy(("read", "data"), ("execute", "definition"))])
def test_a_saved_query_called_again_answers_and_is_checked_each_call(modern, allowed):
    modern.define_query({"name": "names_of", "body": 'fn names_of(id) { g.v(id).out().values("name").to_list() }',
                         "params": {"id": "string"}})
    script = 'let r = []; for id in ["1", "4", "99", "", "1", "6"] { r.push(g.query("names_of", #{id: id})); } r'
    expected = modern.execute(script)
    assert expected[0] == expected[4] and expected[0]
    assert modern.execute(script, policy=allowed) == expected
    refused = AccessPolicy.allow_all().deny("read", "data")
    with pytest.raises(PermissionDeniedError) as raised:
        modern.execute(script, policy=refused)
    assert refusal("Read", "Data") in str(raised.value)


# A request allowed once in a run is asked again at each later call: of another policy in
# another run, and with the scratch graph's waiver only where the call is on the scratch graph.
def test_repeated_graph_requests_are_decided_by_each_runs_policy_and_graph(modern):
    modern.define_query({"name": "one", "body": "fn one() { 1 }"})
    calls = 'let t = 0; for i in 0..3 { t += g.query("one"); } t'
    no_execute = AccessPolicy.read_only().deny("execute", "definition")
    assert modern.execute(calls, policy=AccessPolicy.read_only()) == 3
    with pytest.raises(PermissionDeniedError) as raised:
        modern.execute(calls, policy=no_execute)
    assert refusal("Execute", "Definition") in str(raised.value)
    assert modern.execute(calls, policy=AccessPolicy.read_only()) == 3
    # The scratch graph waives a definition's creation; the same request on the graph is refused.
    waived = ('for i in 0..2 { _g.define_query(#{name: "q", body: "fn q() { 1 }"}); } '
              '_g.query("q") + g.query("one")')
    assert modern.execute(waived, policy=AccessPolicy.read_only()) == 2
    define = 'define_query(#{name: "q", body: "fn q() { 1 }"})'
    for script in [f'_g.{define}; g.{define}', f'for s in [_g, g] {{ s.{define}; }}']:
        with pytest.raises(PermissionDeniedError) as raised:
            modern.execute(script, policy=AccessPolicy.read_only())
        assert refusal("Create", "Definition") in str(raised.value)
    assert "q" not in [q["name"] for q in modern.execute("g.queries()")]
    # Inside a saved query the nested calls are allowed again and again, a write still refused.
    modern.define_query({"name": "defines", "body": 'fn defines() { g.query("one") + g.query("one"); '
                         'g.define_query(#{name: "z", body: "fn z() { 1 }"}) }'})
    with pytest.raises(PermissionDeniedError) as raised:
        modern.execute('g.query("one") + g.query("defines")')
    assert "a saved query is read-only" in str(raised.value)
