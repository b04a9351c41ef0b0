/*
 * Gives Python the calls that take, open, restore and inspect backups, and the one that copies a
 * closed store elsewhere. Python arguments become C++ values first, the store work then runs with
 * the interpreter lock released, and Python results are built once the lock is held again. The
 * calls on an open Store go through store_in_frame, which also holds its mutex; those that take
 * only paths release the lock themselves. Code in the released part must not touch Python objects,
 * so reports and failures leave it as plain C++ values.
 */
#include "python/store_backup.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>

#include "persist/dir/single_file_dir.hpp"
#include "persist/dir/store_location.hpp"
#include "persist/store/wal/live.hpp"
#include "persist/store/backup/backup.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/store_convert.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/core/store_error.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/store.hpp"
#include "python/store_frame.hpp"

namespace marrowvine::python {

namespace ps = persist::store;

namespace {

PyObject* sb_u64_list(const std::vector<std::uint64_t>& items) {
    return list_of(items, [](std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); });
}

// Hands d through store_dict_set, which takes over both references: the value is released in every
// case, and on failure the dict is dropped and null returned. A null d makes the later calls just
// release their value, so the chain needs no checks, but d must be reassigned at each step.
PyObject* sb_report_dict(const ps::BackupReport& r) {
    PyObject* warnings = list_of(r.warnings, [](const std::string& w) { return new_str(w); });
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "commit_seq", PyLong_FromUnsignedLongLong(r.commit_seq));
    d = store_dict_set(d, "bytes", PyLong_FromUnsignedLongLong(r.bytes));
    d = store_dict_set(d, "incremental", PyBool_FromLong(r.incremental ? 1 : 0));
    d = store_dict_set(d, "previous_commit_seq", PyLong_FromUnsignedLongLong(r.previous_commit_seq));
    d = store_dict_set(d, "snapshots_copied", sb_u64_list(r.snapshots_copied));
    d = store_dict_set(d, "segments_copied", sb_u64_list(r.segments_copied));
    d = store_dict_set(d, "tail_bytes", PyLong_FromUnsignedLongLong(r.tail_bytes));
    d = store_dict_set(d, "from_memory", PyBool_FromLong(r.from_memory ? 1 : 0));
    return store_dict_set(d, "warnings", warnings);
}

// The backup of the graph in memory, admitted only after damage was found in the store's files.
ps::Result<ps::BackupReport> sb_from_memory(ps::Store& s, const std::string& path, bool full) {
    auto& core = *s.core;
    const ps::DirPath& dir = core.shared()->dir;
    // A store that carries a marker is itself a backup, and is refused as such before its
    // maintenance mode or damage is looked at.
    if (const auto& marker = core.backup_marker()) return std::unexpected(ps::is_backup(dir.display(), marker->commit_seq));
    if (core.maintenance())
        return std::unexpected(ps::backup_refused(fmt::format(
            "the store {0} opened in maintenance mode: its graph in memory is the state salvaged from donors, not a "
            "verified one. Build a repaired copy instead: marrowvine store repair {0} --to <new_dir> "
            "(Store::repair_to)",
            dir.display())));
    // Damage must already be recorded in the core, as nothing here looks for it. The usual
    // sequence is a normal backup that raises on damage, then a second call with from_memory=True.
    if (core.damage_found().empty())
        return std::unexpected(ps::backup_refused(fmt::format(
            "a backup from memory is only for a store whose files are damaged, and no damage was found in {} while "
            "it is open: back up normally (Store::backup; it reads every checksum and, when it finds damage, says "
            "so; then a backup from memory is possible)",
            dir.display())));
    // The identity is copied out so that its mutex is free again before the graph is read and the
    // backup written. A lock that throws std::system_error becomes an ordinary refusal here;
    // uncaught, it would reach store_in_frame, which would mark the whole slot poisoned.
    ps::GraphFile identity;
    try {
        std::lock_guard guard(core.shared()->identity->mutex);
        identity = core.shared()->identity->file;
    } catch (const std::system_error&) {
        return std::unexpected(ps::store_refused("back up the store", persist::StoreFailure::LockPoisoned,
                                                 "a store lock is poisoned"));
    }
    const auto options = ps::checkpoint_write_options(*core.shared(), core.shared()->chunk_bytes, "from-memory");
    const auto target = ps::DirPath::root(persist::dir::store_dir_at(path));
    // view has to outlive the LiveRead made from its graph. As a local it is destroyed only after
    // the return expression, and with it the whole backup, has finished.
    auto view = s.graph->read();
    if (!view) return std::unexpected(persist::PersistError::graph(std::move(view.error())));
    return persist::store::wal::LiveRead(view->graph()).backup_from_memory(dir, identity, options, target, full);
}

}  // namespace

PyObject* marker_dict(std::uint64_t commit_seq, std::int64_t taken_at) {
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "commit_seq", PyLong_FromUnsignedLongLong(commit_seq));
    return store_dict_set(d, "taken_at", PyLong_FromLongLong(taken_at));
}

PyObject* store_backup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* const names[] = {"path", "full", "from_memory"};
        // argv follows the order of names: argv[1] is full, argv[2] is from_memory. A new
        // parameter has to be added to names, to the array size and to the signature in
        // store_backup_doc together.
        PyObject* argv[3];
        if (!parse_fastcall({"backup", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!store_path("backup", "path", argv[0], path)) return nullptr;
        // These initial values are the defaults the signature promises. The options are wrapped in
        // store_noted to name the parameter in an error; store_path above adds that note itself.
        bool full = false, from_memory = false;
        if (!store_noted(optional_bool("backup", "full", argv[1], full), "full")) return nullptr;
        if (!store_noted(optional_bool("backup", "from_memory", argv[2], from_memory), "from_memory")) return nullptr;
        ps::BackupReport report;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            ps::Result<ps::BackupReport> r;
            if (from_memory) {
                r = sb_from_memory(s, path, full);
            } else {
                const auto durable = s.core->backup_durable_position();
                const auto target = ps::DirPath::root(persist::dir::store_dir_at(path));
                // backup_into runs first, as the argument of after_backup, so the core is given
                // the outcome of the copy, failure included, and has the last word on what the
                // caller sees. The from_memory branch does not pass through this step.
                r = s.core->after_backup(ps::backup::backup_into(s.core->shared()->dir, durable, target, full));
            }
            if (!r) return store_failure_of(r.error());
            report = std::move(*r);
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        return sb_report_dict(report);
    });
}

// There is no slot yet, so store_in_frame cannot be used. No mutex is needed either: the new Store
// is local to this call until new_store_object_for wraps it.
PyObject* store_open_backup(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* const names[] = {"path"};
        PyObject* argv[1];
        if (!parse_fastcall({"open_backup", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!store_path("open_backup", "path", argv[0], path)) return nullptr;
        // Both are declared ahead of Py_BEGIN_ALLOW_THREADS because that macro opens a brace which
        // Py_END_ALLOW_THREADS closes, ending the life of names declared in between. Exactly one
        // of the two is set when the block ends.
        std::optional<ps::Store> opened;
        std::optional<StoreCallFailure> failure;
        Py_BEGIN_ALLOW_THREADS
        const auto root = ps::DirPath::root(persist::dir::store_dir_at(path));
        // An interrupted increment may have left files past the marker; reading them would show a
        // state the backup does not hold. Opening writes nothing, so it cannot undo it here.
        auto pending = ps::Intent::read(root);
        // An intent that cannot be read passes its error on, one that is present refuses the open,
        // and only its absence lets open_backup_at run. The order matters: *pending may be
        // evaluated only once the read is known to have worked.
        auto core = !pending ? ps::Result<std::unique_ptr<ps::StoreCore>>(std::unexpected(pending.error()))
                    : *pending
                        ? ps::Result<std::unique_ptr<ps::StoreCore>>(std::unexpected(ps::store_refused(
                              "open the backup", persist::StoreFailure::ChangedConcurrently,
                              fmt::format("the backup in {} holds an interrupted {} (its INTENT file): the next "
                                          "backup into it, or its restore, finishes or undoes it first",
                                          root.display(), (*pending)->op))))
                        : ps::StoreCore::open_backup_at(root, ps::StoreOptions{}, persist::store::wal::TraversalGraphs{});
        // A failed core carries its error over into adopted, so the one test below covers every
        // step from reading the intent to adopting the core.
        auto adopted = core ? ps::Store::adopt(std::move(*core)) : ps::Result<ps::Store>(std::unexpected(core.error()));
        if (adopted) opened = std::move(*adopted);
        else failure = store_failure_of(adopted.error());
        Py_END_ALLOW_THREADS
        if (failure) return raise_store_failure(*failure);
        return new_store_object_for(std::move(*opened));
    });
}

PyObject* store_restore_backup(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* const names[] = {"path"};
        PyObject* argv[1];
        if (!parse_fastcall({"restore_backup", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::string path;
        if (!store_path("restore_backup", "path", argv[0], path)) return nullptr;
        ps::BackupMarker marker;
        std::optional<StoreCallFailure> failure;
        Py_BEGIN_ALLOW_THREADS
        auto r = ps::backup::restore(ps::DirPath::root(persist::dir::store_dir_at(path)));
        if (r) marker = *r;
        else failure = store_failure_of(r.error());
        Py_END_ALLOW_THREADS
        if (failure) return raise_store_failure(*failure);
        return marker_dict(marker.commit_seq, marker.taken_at);
    });
}

// Goes through store_in_frame although it only reads, so a closed or poisoned store raises instead
// of answering None. None therefore means an open store that is not a backup.
PyObject* store_backup_marker(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        std::optional<ps::BackupMarker> marker;
        auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
            marker = s.core->backup_marker();
            return std::nullopt;
        });
        if (failure) return raise_store_failure(*failure);
        if (!marker) Py_RETURN_NONE;
        return marker_dict(marker->commit_seq, marker->taken_at);
    });
}

PyObject* store_convert(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        static constexpr const char* const names[] = {"source", "target", "single_file"};
        PyObject* argv[3];
        if (!parse_fastcall({"convert", names, 2, 2}, args, nargs, kwnames, argv)) return nullptr;
        std::string source, target;
        if (!store_path("convert", "source", argv[0], source)) return nullptr;
        if (!store_path("convert", "target", argv[1], target)) return nullptr;
        bool single_file = false;
        if (!store_noted(optional_bool("convert", "single_file", argv[2], single_file), "single_file")) return nullptr;
        ps::CopyTotals totals;
        std::optional<StoreCallFailure> failure;
        // single_file=True forces the one-file layout whatever the target is called: with target
        // "out" the copy goes into a SingleFileDir on "out". Without it the choice is left to
        // store_dir_at, which also resolves the source.
        Py_BEGIN_ALLOW_THREADS
        persist::dir::SharedStoreDir target_dir =
            single_file ? std::make_shared<persist::single_file::SingleFileDir>(target)
                        : persist::dir::store_dir_at(target);
        auto r = ps::convert_store(ps::DirPath::root(persist::dir::store_dir_at(source)),
                                   ps::DirPath::root(std::move(target_dir)));
        if (r) totals = *r;
        else failure = store_failure_of(r.error());
        Py_END_ALLOW_THREADS
        if (failure) return raise_store_failure(*failure);
        PyObject* d = PyDict_New();
        d = store_dict_set(d, "files", PyLong_FromUnsignedLongLong(totals.files));
        return store_dict_set(d, "bytes", PyLong_FromUnsignedLongLong(totals.bytes));
    });
}

// CPython takes the first line, up to the "--" line, as the method's text signature and shows the
// rest as its help. The separator must stay exactly as it is, or the signature turns into plain
// help text.
const char store_backup_doc[] =
    "backup($self, path, *, full=False, from_memory=False)\n--\n\n"
    "``store.backup(path, *, full=False, from_memory=False)``: a backup taken without\n"
    "blocking writers: full into an empty or new directory, INCREMENTAL into an existing\n"
    "backup of this store (only what is new is copied); ``full=True`` requires an empty or\n"
    "new directory. Every checksum is read in the store and again in the copy; damage raises\n"
    "(nothing of the backup is kept) and is damage found while the store is open (its damage\n"
    "policy applies). ``from_memory=True``: only after damage was found, the graph in memory\n"
    "is written into the backup, nothing is written to the store. The backup keeps the\n"
    "lineage and opens read-only until ``Store.restore_backup``. Returns ``{\"commit_seq\",\n"
    "\"bytes\", \"incremental\", \"from_memory\", \"previous_commit_seq\", \"snapshots_copied\",\n"
    "\"segments_copied\", \"tail_bytes\", \"warnings\"}``.";

const char store_open_backup_doc[] =
    "open_backup(path)\n--\n\n"
    "``Store.open_backup(path)``: opens the BACKUP in ``path`` read-only (no lock, nothing\n"
    "written): listing, verify, fork and backups of it work; every write raises.";

const char store_restore_backup_doc[] =
    "restore_backup(path)\n--\n\n"
    "``Store.restore_backup(path)``: makes the backup in ``path`` the LIVE store, in place\n"
    "(the same graph id; then ``Store.open(path)``). Returns the cleared marker\n"
    "``{\"commit_seq\", \"taken_at\"}``.";

const char store_backup_marker_doc[] =
    "``store.backup_marker``: ``None`` for a store; ``{\"commit_seq\", \"taken_at\"}`` for a\n"
    "backup opened with ``Store.open_backup``.";

const char store_convert_doc[] =
    "convert(source, target, *, single_file=False)\n--\n\n"
    "``Store.convert(source, target, *, single_file=False)``: copies the closed store in\n"
    "``source`` into ``target`` (a new directory, or a single file: a ``.mstore`` path or\n"
    "``single_file=True``), byte for byte, verified. Returns ``{\"files\", \"bytes\"}``.";

}  // namespace marrowvine::python
