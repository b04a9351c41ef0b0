// Store.fork, Store.rollback, Store.attic and Store.attic_restore: each converts
// its arguments, runs one core operation with the interpreter lock released and
// the store's mutex held, and builds plain Python values afterwards.
#include "python/store_history.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "persist/dir/store_location.hpp"
#include "persist/store/core/store_core.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/store_frame.hpp"

namespace marrowvine::python {

namespace ps = persist::store;
namespace pj = persist::journal;

namespace {

// An absent value succeeds and leaves out empty, so callers can tell "not given" from 0.
// PyLong_AsLongLong returns -1 both for the number -1 and for a failure, hence the PyErr_Occurred
// test: -1 is accepted as a value, while 2^63 does not fit and fails with OverflowError.
bool sh_optional_i64(const char* function, const char* name, PyObject* value, std::optional<std::int64_t>& out) {
  if (absent(value)) return true;
  if (!PyLong_Check(value)) return argument_type_error(function, name, "int or None", value);
  const long long v = PyLong_AsLongLong(value);
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// commit_seq, time and mark as converted, in that order.
struct ShTargetArgs {
  // An empty field means the argument was not given; a commit_seq of 0 is a given value and counts
  // as a target.
  std::optional<std::uint64_t> commit_seq;
  std::optional<std::int64_t> time;
  std::optional<std::string> mark;
};

// Converts in the order of the parameters and stops at the first failure, with the Python error
// set. mark is not wrapped in store_noted because store_text already adds the note; wrapping it
// would add the note twice.
bool sh_target_args(const char* function, PyObject* commit_arg, PyObject* time_arg, PyObject* mark_arg,
                    ShTargetArgs& out) {
  if (!store_noted(optional_u64(function, "commit_seq", commit_arg, out.commit_seq), "commit_seq")) return false;
  if (!store_noted(sh_optional_i64(function, "time", time_arg, out.time), "time")) return false;
  if (!absent(mark_arg)) {
    std::string m;
    if (!store_text(function, "mark", mark_arg, m)) return false;
    out.mark = std::move(m);
  }
  return true;
}

// The recovery target; at most one of the three may be given.
bool sh_target(ShTargetArgs args, pj::RecoveryTarget& out) {
  // Each has_value() counts as 0 or 1: commit_seq=5 with mark="a" gives 2 and raises ValueError,
  // while a single argument gives 1 and passes. With a sum of 0 none of the assignments below runs
  // and the target stays at latest, so a caller that needs an explicit target must check for that
  // itself.
  if (static_cast<int>(args.commit_seq.has_value()) + static_cast<int>(args.time.has_value()) +
          static_cast<int>(args.mark.has_value()) >
      1) {
    PyErr_SetString(PyExc_ValueError, "give at most one of commit_seq, time and mark");
    return false;
  }
  out = pj::RecoveryTarget::latest();
  if (args.commit_seq) out = pj::RecoveryTarget::commit(*args.commit_seq);
  if (args.time) out = pj::RecoveryTarget::time(*args.time);
  if (args.mark) out = pj::RecoveryTarget::mark(std::move(*args.mark));
  return true;
}

// A dict that could not be built comes back as null from the lambda, upon which list_of drops the
// partial list and returns null too.
PyObject* sh_marks_list(const std::vector<graph::Mark>& marks) {
  return list_of(marks, [](const graph::Mark& m) {
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "name", new_str(m.name));
    return store_dict_set(d, "commit_seq", PyLong_FromUnsignedLongLong(m.commit_seq));
  });
}

// All arguments are converted before store_in_frame, since that needs the interpreter lock, and a
// bad argument so fails before the store is touched. The lambda moves target out, which is fine
// only because the frame runs it at most once.
PyObject* sh_fork(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"path", "commit_seq", "time", "mark"};
  PyObject* argv[4];
  if (!parse_fastcall({"fork", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
  std::string path;
  if (!store_path("fork", "path", argv[0], path)) return nullptr;
  ShTargetArgs given;
  if (!sh_target_args("fork", argv[1], argv[2], argv[3], given)) return nullptr;
  pj::RecoveryTarget target;
  if (!sh_target(std::move(given), target)) return nullptr;
  ps::ForkReport report;
  auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
    auto destination = ps::DirPath::root(persist::dir::store_dir_at(path));
    // fork_at is static and gets the open store's directory as its source, so the call works from
    // that directory to the destination while the slot's mutex is held.
    auto r = ps::StoreCore::fork_at(s.core->shared()->dir, std::move(target), destination);
    if (!r) return store_failure_of(r.error());
    report = std::move(*r);
    return std::nullopt;
  });
  if (failure) return raise_store_failure(*failure);
  // The result is the snapshot's own dict with one key added, so a key added to snapshot_dict
  // shows up in fork's result as well.
  PyObject* d = snapshot_dict(report.snapshot);
  return store_dict_set(d, "marks_not_carried", sh_marks_list(report.marks_not_carried));
}

PyObject* sh_rollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"commit_seq", "time", "mark", "delete"};
  PyObject* argv[4];
  if (!parse_fastcall({"rollback", names, 0, 0}, args, nargs, kwnames, argv)) return nullptr;
  ShTargetArgs given;
  if (!sh_target_args("rollback", argv[0], argv[1], argv[2], given)) return nullptr;
  bool delete_history = false;
  if (!store_noted(optional_bool("rollback", "delete", argv[3], delete_history), "delete")) return nullptr;
  pj::RecoveryTarget target;
  if (!sh_target(std::move(given), target)) return nullptr;
  // With no target given sh_target answers latest, which is fork's default but is refused here, so
  // a bare rollback() raises ValueError and leaves the store alone. The check follows sh_target,
  // so two targets at once still get the "at most one" message.
  if (std::holds_alternative<pj::RecoveryTarget::Latest>(target.kind)) {
    PyErr_SetString(PyExc_ValueError, "give one of commit_seq, time and mark");
    return nullptr;
  }
  ps::RollbackReport report;
  auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
    auto r = s.core->rollback_to(std::move(target), delete_history);
    if (!r) return store_failure_of(r.error());
    report = std::move(*r);
    return std::nullopt;
  });
  if (failure) return raise_store_failure(*failure);
  PyObject* d = PyDict_New();
  d = store_dict_set(d, "target", PyLong_FromUnsignedLongLong(report.target));
  d = store_dict_set(d, "previous_commit_seq", PyLong_FromUnsignedLongLong(report.previous_commit_seq));
  // Without an attic entry in the report the value is None. Py_NewRef is needed because
  // store_dict_set releases one reference to whatever it is given.
  return store_dict_set(d, "attic", report.attic ? new_str(*report.attic) : Py_NewRef(Py_None));
}

PyObject* sh_attic(PyObject* self) {
  std::vector<ps::AtticEntry> entries;
  auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
    auto r = s.core->attic_list();
    if (!r) return store_failure_of(r.error());
    entries = std::move(*r);
    return std::nullopt;
  });
  if (failure) return raise_store_failure(*failure);
  // The null test sits inside the loop, yet a failed PyList_New is covered without entries too,
  // because the null list is then returned as it is.
  PyObject* list = PyList_New(0);
  for (const auto& e : entries) {
    if (list == nullptr) return nullptr;
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "id", new_str(e.id));
    d = store_dict_set(d, "target", PyLong_FromUnsignedLongLong(e.target));
    d = store_dict_set(d, "last_commit_seq", PyLong_FromUnsignedLongLong(e.last_commit));
    d = store_dict_set(d, "time", PyLong_FromLongLong(e.time));
    // PyList_Append takes its own reference, so d is released after a success as well as on
    // failure. One bad entry discards the whole list; a shortened list is never returned.
    if (d == nullptr || PyList_Append(list, d) < 0) {
      Py_XDECREF(d);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(d);
  }
  return list;
}

// id is copied into a std::string first, so the lambda reads no Python memory while the
// interpreter lock is released. The commit number leaves the lambda the same way, as a plain
// integer converted afterwards.
PyObject* sh_attic_restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* const names[] = {"id"};
  PyObject* argv[1];
  if (!parse_fastcall({"attic_restore", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
  std::string id;
  if (!store_text("attic_restore", "id", argv[0], id)) return nullptr;
  std::uint64_t commit = 0;
  auto failure = store_in_frame(self, [&](ps::Store& s) -> std::optional<StoreCallFailure> {
    auto r = s.core->attic_restore(id);
    if (!r) return store_failure_of(r.error());
    commit = *r;
    return std::nullopt;
  });
  if (failure) return raise_store_failure(*failure);
  return PyLong_FromUnsignedLongLong(commit);
}

}  // namespace

// The sh_ functions are local to this source file; these wrappers carry the names the method table
// refers to and run each whole call, argument parsing included, inside guarded.
PyObject* store_fork(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return sh_fork(self, args, nargs, kwnames); });
}
PyObject* store_rollback(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return sh_rollback(self, args, nargs, kwnames); });
}
PyObject* store_attic(PyObject* self, PyObject*) {
  return guarded([&] { return sh_attic(self); });
}
PyObject* store_attic_restore(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&] { return sh_attic_restore(self, args, nargs, kwnames); });
}

// A const pointer at namespace scope has internal linkage by default. The extern declarations in
// store_history.hpp make these four visible to the method table, so that header must stay included
// here.
const char* const store_fork_doc =
    "fork($self, path, *, commit_seq=None, time=None, mark=None)\n--\n\n"
    "``store.fork(path, *, commit_seq=None, time=None, mark=None)``: a NEW store in ``path``\n"
    "from the state at the target (default: the latest), with a new lineage id. Returns its\n"
    "snapshot's dict plus ``\"marks_not_carried\"``: ``[{\"name\", \"commit_seq\"}]``, the marks of\n"
    "the forked history (a fork starts without marks; they stay targets of this store).";
const char* const store_rollback_doc =
    "rollback($self, *, commit_seq=None, time=None, mark=None, delete=False)\n--\n\n"
    "``store.rollback(*, commit_seq=None, time=None, mark=None, delete=False)``: rolls the\n"
    "store back IN PLACE to the target; the history after it moves to the attic (``delete``:\n"
    "deleted). Returns ``{\"target\", \"previous_commit_seq\", \"attic\"}``.";
const char* const store_attic_doc =
    "attic($self)\n--\n\n"
    "``store.attic()``: the attic entries (history moved aside by rollbacks):\n"
    "``[{\"id\", \"target\", \"last_commit_seq\", \"time\"}]``.";
const char* const store_attic_restore_doc =
    "attic_restore($self, id)\n--\n\n"
    "``store.attic_restore(id)``: undoes the rollback of attic entry ``id`` (only while\n"
    "nothing was committed since); returns the commit the store is at afterwards.";

}  // namespace marrowvine::python
