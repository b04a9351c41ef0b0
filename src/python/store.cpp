#include "python/store.hpp"

#include <fmt/format.h>

#include <exception>
#include <functional>
#include <type_traits>
#include <string_view>
#include <vector>

#include "error/diagnostic.hpp"
#include "persist/dir/single_file_dir.hpp"
#include "persist/dir/store_location.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_error.hpp"
#include "value/uuid.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "python/store_frame.hpp"
#include "python/store_history.hpp"
#include "python/store_backup.hpp"
#include "python/store_maintenance.hpp"

namespace marrowvine::python {

namespace ps = persist::store;

namespace {

struct StoreObject {
    PyObject_HEAD
    std::shared_ptr<StoreSlot>* slot;
};

std::shared_ptr<StoreSlot> slot_of(PyObject* self) { return *reinterpret_cast<StoreObject*>(self)->slot; }

PyObject* mark_dict(const graph::Mark& m) {
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "name", new_str(m.name));
    d = store_dict_set(d, "commit_seq", PyLong_FromUnsignedLongLong(m.commit_seq));
    d = store_dict_set(d, "time", PyLong_FromLongLong(m.time));
    return d;
}

std::string store_id_text(value::Uuid id) {
    char text[36];
    value::uuid::format_canonical_into(id, text);
    return std::string(text, 36);
}

PyObject* new_store_object(ps::Store store) {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(store_type());
    if (type == nullptr) return nullptr;
    auto slot = std::make_shared<StoreSlot>();
    slot->store = std::move(store);
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        // Dropping the store closes it; that may wait on its files.
        Py_BEGIN_ALLOW_THREADS
        slot.reset();
        Py_END_ALLOW_THREADS
        return nullptr;
    }
    reinterpret_cast<StoreObject*>(self)->slot = new std::shared_ptr<StoreSlot>(std::move(slot));
    return self;
}

void store_dealloc(PyObject* self) {
    auto* obj = reinterpret_cast<StoreObject*>(self);
    if (obj->slot != nullptr) {
        std::shared_ptr<StoreSlot>* held = obj->slot;
        obj->slot = nullptr;
        // The last reference shuts an open store down, which syncs and writes.
        Py_BEGIN_ALLOW_THREADS
        delete held;
        Py_END_ALLOW_THREADS
    }
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

enum class DirRule { ByPath, SingleFile };

persist::dir::SharedStoreDir make_dir(const std::string& path, DirRule rule) {
    if (rule == DirRule::SingleFile) return std::make_shared<persist::single_file::SingleFileDir>(path);
    return persist::dir::store_dir_at(path);
}

PyObject* open_with(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* function, DirRule rule) {
    static constexpr const char* const names[] = {"path"};
    PyObject* argv[1];
    if (!parse_fastcall({function, names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string path;
    if (!store_path(function, "path", argv[0], path)) return nullptr;
    std::optional<ps::Store> opened;
    std::optional<StoreCallFailure> failure;
    Py_BEGIN_ALLOW_THREADS
    auto root = ps::DirPath::root(make_dir(path, rule));
    auto r = ps::Store::open_at(std::move(root), ps::StoreOptions{});
    if (r) opened = std::move(*r);
    else failure = store_failure_of(r.error());
    Py_END_ALLOW_THREADS
    if (failure) return raise_store_failure(*failure);
    return new_store_object(std::move(*opened));
}

PyObject* create_with(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, const char* function,
                      DirRule rule) {
    static constexpr const char* const names[] = {"path", "on_damage"};
    PyObject* argv[2];
    if (!parse_fastcall({function, names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string path;
    if (!store_path(function, "path", argv[0], path)) return nullptr;
    std::string on_damage = "maintenance";
    if (argv[1] != nullptr && !store_text(function, "on_damage", argv[1], on_damage)) return nullptr;
    auto policy = ps::DamagePolicy::parse(on_damage);
    if (!policy) {
        PyErr_SetString(PyExc_ValueError, policy.error().c_str());
        return nullptr;
    }
    ps::StoreOptions options;
    options.damage_policy = *policy;
    std::optional<ps::Store> opened;
    std::optional<StoreCallFailure> failure;
    Py_BEGIN_ALLOW_THREADS
    graph::TraversalGraph graph;
    const value::Uuid id = ps::narrow_id(graph.graph_id());
    auto root = ps::DirPath::root(make_dir(path, rule));
    std::vector<ps::LineageEntry> lineage{ps::LineageEntry{id, 0, ps::now()}};
    auto created = ps::StoreCore::create_lineage(root, graph, std::move(lineage), persist::snapshot::WriteOptions{},
                                                 options);
    if (!created) {
        failure = store_failure_of(created.error());
    } else {
        auto r = ps::Store::open_at(std::move(root), options);
        if (r) opened = std::move(*r);
        else failure = store_failure_of(r.error());
    }
    Py_END_ALLOW_THREADS
    if (failure) return raise_store_failure(*failure);
    return new_store_object(std::move(*opened));
}

PyObject* store_create(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return create_with(args, nargs, kwnames, "create", DirRule::ByPath); });
}
PyObject* store_open(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return open_with(args, nargs, kwnames, "open", DirRule::ByPath); });
}
PyObject* store_create_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return create_with(args, nargs, kwnames, "create_file", DirRule::SingleFile); });
}
PyObject* store_open_file(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return open_with(args, nargs, kwnames, "open_file", DirRule::SingleFile); });
}

PyObject* store_graph(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        std::shared_ptr<graph::shared::Graph> graph;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            graph = s.graph;
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return into_pyobject(std::make_unique<Graph>(std::move(graph)));
    });
}

PyObject* store_open_report(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        ps::OpenReport report;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            report = s.core->report();
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        PyObject* d = PyDict_New();
        d = store_dict_set(d, "clean_close", PyBool_FromLong(report.clean_close ? 1 : 0));
        d = store_dict_set(d, "commit_seq", PyLong_FromUnsignedLongLong(report.commit_seq));
        d = store_dict_set(d, "commits_replayed", PyLong_FromUnsignedLongLong(report.commits_replayed));
        d = store_dict_set(d, "torn_tail_bytes", report.torn_tail ? PyLong_FromUnsignedLongLong(report.torn_tail->removed)
                                                            : Py_NewRef(Py_None));
        return d;
    });
}

PyObject* store_checkpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* const names[] = {"name"};
        PyObject* argv[1];
        if (!parse_fastcall({"checkpoint", names, 1, 0}, args, nargs, kwnames, argv)) return nullptr;
        std::optional<std::string> name;
        if (!absent(argv[0])) {
            std::string n;
            if (!store_text("checkpoint", "name", argv[0], n)) return nullptr;
            name = std::move(n);
        }
        persist::snapshot::SnapshotInfo info;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            auto r = s.core->checkpoint(std::move(name));
            if (!r) return store_failure_of(r.error());
            info = std::move(*r);
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return snapshot_dict(info);
    });
}

PyObject* store_mark(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* const names[] = {"name"};
        PyObject* argv[1];
        if (!parse_fastcall({"mark", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string name;
        if (!store_text("mark", "name", argv[0], name)) return nullptr;
        graph::Mark mark;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            auto r = s.core->mark(name);
            if (!r) return store_failure_of(r.error());
            mark = std::move(*r);
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return mark_dict(mark);
    });
}

// A listing member: the core call's list, each item converted by `make`.
template <class Call, class Make>
PyObject* listing(PyObject* self, Call call, Make make) {
    return guarded([&]() -> PyObject* {
        std::remove_cvref_t<decltype(*call(std::declval<ps::Store&>()))> items;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            auto r = call(s);
            if (!r) return store_failure_of(r.error());
            items = std::move(*r);
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return list_of(items, make);
    });
}

PyObject* store_snapshots(PyObject* self, PyObject*) {
    return listing(self, [](ps::Store& s) { return s.core->snapshots(); }, snapshot_dict);
}

PyObject* store_marks(PyObject* self, PyObject*) {
    return listing(self, [](ps::Store& s) { return s.core->marks(); }, mark_dict);
}

PyObject* store_damage_policy(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        ps::DamagePolicy policy;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            policy = s.core->damage_policy();
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return new_str(policy.display());
    });
}

PyObject* store_store_id(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        value::Uuid id{};
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            id = s.core->store_id();
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return new_str(store_id_text(id));
    });
}

PyObject* store_damage_found(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        std::vector<ps::FoundDamage> found;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            found = s.core->damage_found();
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return list_of(found, [](const ps::FoundDamage& f) -> PyObject* {
            PyObject* problems = list_of(f.problems, [](const ps::VerifyProblem& p) {
                return new_str(fmt::format("{}: {}", p.path, p.reason));
            });
            PyObject* d = PyDict_New();
            d = store_dict_set(d, "found_by", new_str(f.found_by));
            d = store_dict_set(d, "at", PyLong_FromLongLong(f.at));
            return store_dict_set(d, "problems", problems);
        });
    });
}

PyObject* store_frozen_by_damage(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        bool frozen = false;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            frozen = s.core->is_frozen_by_damage();
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return PyBool_FromLong(frozen ? 1 : 0);
    });
}

PyObject* store_maintenance(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        std::optional<std::string> text;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            if (const auto& m = s.core->maintenance()) text = m->text();
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        if (!text) Py_RETURN_NONE;
        return new_str(*text);
    });
}

PyObject* close_result(PyObject* self, PyObject* on_success) {
    CloseOutcome outcome;
    std::shared_ptr<StoreSlot> slot = slot_of(self);
    Py_BEGIN_ALLOW_THREADS
    outcome = close_slot(slot);
    slot.reset();
    Py_END_ALLOW_THREADS
    if (outcome.failure) return raise_with_cause(*outcome.failure, outcome.cause);
    return Py_NewRef(on_success);
}

PyObject* store_close(PyObject* self, PyObject*) {
    return guarded([&] { return close_result(self, Py_None); });
}

PyObject* store_enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyObject* store_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        (void)args;
        if (kwargs != nullptr && PyDict_GET_SIZE(kwargs) != 0) {
            PyErr_SetString(PyExc_TypeError, "__exit__() takes no keyword arguments");
            return nullptr;
        }
        return close_result(self, Py_False);
    });
}

constexpr const char* store_class_doc = "A Store directory, open read-write (its lock held) until ``close()``.";

constexpr const char* store_create_doc =
    "create(path, *, on_damage=\"maintenance\")\n--\n\n"
    "``Store.create(path, *, on_damage=\"maintenance\")``: creates a store for an empty graph\n"
    "in ``path`` (missing or empty) and opens it. ``on_damage`` is the store's damage policy,\n"
    "fixed for its life: ``\"maintenance\"`` (damage found on disk while it is open makes it\n"
    "read-only) or ``\"continue\"`` (it keeps committing and reports the damage).";
constexpr const char* store_open_doc =
    "open(path)\n--\n\n"
    "``Store.open(path)``: opens the store in ``path`` read-write and runs its recovery\n"
    "(interrupted operations completed, the WAL replayed, an interrupted last write cut).\n"
    "One writer per directory: a second open raises.";
constexpr const char* store_create_file_doc =
    "create_file(path, *, on_damage=\"maintenance\")\n--\n\n"
    "``Store.create_file(path)``: creates a SINGLE-FILE store (the whole store in the one\n"
    "file ``path``, whatever its extension) for an empty graph and opens it. ``Store.create``\n"
    "of a path ending in ``.mstore`` makes one too.";
constexpr const char* store_open_file_doc =
    "open_file(path)\n--\n\n"
    "``Store.open_file(path)``: opens the single-file store ``path`` read-write\n"
    "(``Store.open`` of an existing file does the same).";
constexpr const char* store_graph_doc = "``store.graph``: the store's graph; every commit of it is durable before it returns.";
constexpr const char* store_open_report_doc =
    "open_report($self)\n--\n\n"
    "``store.open_report()``: what the open did: ``{\"clean_close\", \"commit_seq\",\n"
    "\"commits_replayed\", \"torn_tail_bytes\"}``.";
constexpr const char* store_checkpoint_doc =
    "checkpoint($self, name=None)\n--\n\n"
    "``store.checkpoint(name=None)``: writes a snapshot of the current state; returns its\n"
    "listing ``{\"commit_seq\", \"name\", ...}``.";
constexpr const char* store_mark_doc =
    "mark($self, name)\n--\n\n"
    "``store.mark(name)``: names the current position (unique in the store's history).";
constexpr const char* store_snapshots_doc =
    "snapshots($self)\n--\n\n"
    "``store.snapshots()``: the snapshots, oldest first (dicts as ``checkpoint`` returns).";
constexpr const char* store_marks_doc =
    "marks($self)\n--\n\n"
    "``store.marks()``: ``[{\"name\", \"commit_seq\", \"time\"}]`` in order.";
constexpr const char* store_damage_policy_doc =
    "``store.damage_policy``: ``\"maintenance\"`` or ``\"continue\"``, fixed when the store was\n"
    "created (``Store.create(path, on_damage=...)``); nothing changes it.";
constexpr const char* store_store_id_doc =
    "``store.store_id``: the store's identity as a canonical UUID string, fixed when the\n"
    "store was created; a fork, repair or conversion is another store with a new one, a\n"
    "restored backup keeps it. An incremental backup requires the same id.";
constexpr const char* store_damage_found_doc =
    "``store.damage_found``: the damage found on disk while the store is open (by a backup,\n"
    "a checkpoint, ``verify``), in order: ``[{\"found_by\", \"at\", \"problems\": [str]}]``; empty\n"
    "while none was.";
constexpr const char* store_frozen_by_damage_doc =
    "``store.frozen_by_damage``: whether the store turned read-only because damage was found\n"
    "on disk while it is open (its damage policy ``\"maintenance\"``).";
constexpr const char* store_maintenance_doc =
    "``store.maintenance``: ``None`` for a healthy store; the damage report (text) when it\n"
    "opened read-only in maintenance mode because damage was found.";
constexpr const char* store_close_doc =
    "close($self)\n--\n\n"
    "``store.close()``: a clean close (WAL synced, lock released); the graph refuses commits\n"
    "afterwards. Closing twice is fine.";
constexpr const char* store_enter_doc = "__enter__($self)\n--\n\n";
constexpr const char* store_exit_doc = "__exit__($self, *_args)\n--\n\n";

PyMethodDef store_methods[] = {
    {"create", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_create)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, store_create_doc},
    {"open", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_open)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, store_open_doc},
    {"create_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_create_file)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, store_create_file_doc},
    {"open_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_open_file)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, store_open_file_doc},
    {"open_report", store_open_report, METH_NOARGS, store_open_report_doc},
    {"checkpoint", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_checkpoint)),
     METH_FASTCALL | METH_KEYWORDS, store_checkpoint_doc},
    {"mark", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_mark)), METH_FASTCALL | METH_KEYWORDS,
     store_mark_doc},
    {"snapshots", store_snapshots, METH_NOARGS, store_snapshots_doc},
    {"marks", store_marks, METH_NOARGS, store_marks_doc},
    MARROWVINE_STORE_HISTORY_METHODS
    {"backup", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_backup)),
     METH_FASTCALL | METH_KEYWORDS, store_backup_doc},
    {"open_backup", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_open_backup)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, store_open_backup_doc},
    {"restore_backup", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_restore_backup)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, store_restore_backup_doc},
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_convert)),
     METH_FASTCALL | METH_KEYWORDS | METH_STATIC, store_convert_doc},
    MV_STORE_MAINTENANCE_METHODS
    {"close", store_close, METH_NOARGS, store_close_doc},
    {"__enter__", store_enter, METH_NOARGS, store_enter_doc},
    {"__exit__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(store_exit)),
     METH_VARARGS | METH_KEYWORDS, store_exit_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef store_getset[] = {
    {"graph", store_graph, nullptr, store_graph_doc, nullptr},
    {"damage_policy", store_damage_policy, nullptr, store_damage_policy_doc, nullptr},
    {"store_id", store_store_id, nullptr, store_store_id_doc, nullptr},
    {"damage_found", store_damage_found, nullptr, store_damage_found_doc, nullptr},
    {"frozen_by_damage", store_frozen_by_damage, nullptr, store_frozen_by_damage_doc, nullptr},
    {"maintenance", store_maintenance, nullptr, store_maintenance_doc, nullptr},
    {"backup_marker", store_backup_marker, nullptr, store_backup_marker_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot store_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(store_dealloc)},
    {Py_tp_methods, store_methods},
    {Py_tp_getset, store_getset},
    {Py_tp_doc, const_cast<char*>(store_class_doc)},
    {0, nullptr},
};

PyType_Spec store_spec = {
    "marrowvine.Store",
    sizeof(StoreObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    store_slots,
};

PyObject* store_class = nullptr;

}  // namespace

bool store_frame_call(PyObject* self,
                      const std::function<std::optional<persist::PersistError>(persist::store::Store&)>& core) {
    auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
        if (auto e = core(s)) return store_failure_of(*e);
        return std::nullopt;
    });
    if (!failure) return true;
    raise_store_failure(*failure);
    return false;
}

std::optional<std::string> store_cause(const persist::PersistError& error) {
    const auto cause = persist::store::store_failure(error);
    if (!cause) return std::nullopt;
    // The cause's variant name in snake case: "LockPoisoned" is "lock_poisoned".
    std::string out;
    for (const char c : persist::debug_name(*cause)) {
        if (c >= 'A' && c <= 'Z') {
            if (!out.empty()) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

std::string store_diagnostic(const persist::PersistError& error) { return ps::diagnostic_text(error); }

std::shared_ptr<StoreSlot> store_slot_of(PyObject* self) { return slot_of(self); }
PyObject* new_store_object_for(ps::Store store) { return new_store_object(std::move(store)); }

StoreSlot::~StoreSlot() {
    if (poisoned && store) store->core->abandon();
}

CloseOutcome close_slot(const std::shared_ptr<StoreSlot>& slot) {
    std::unique_lock lock(slot->mutex);
    std::optional<ps::Store> taken = std::exchange(slot->store, std::nullopt);
    const bool poisoned = slot->poisoned;
    lock.unlock();
    if (!taken) return {};
    if (poisoned) {
        // A call unwound while it held the store: what it left in memory is not trusted to be
        // recorded as a clean close. The lock is released; the next open recovers from the files.
        taken->core->abandon();
        taken.reset();
        return CloseOutcome{kPoisonedText, "lock_poisoned"};
    }
    auto r = taken->core->shutdown();
    taken.reset();
    if (!r) return CloseOutcome{store_diagnostic(r.error()), store_cause(r.error())};
    return {};
}

PyObject* store_type() {
    if (store_class != nullptr) return store_class;
    PyObject* type = PyType_FromSpec(&store_spec);
    if (type == nullptr) return nullptr;
    store_class = type;
    return store_class;
}

}  // namespace marrowvine::python
