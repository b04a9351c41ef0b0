/*
 * Exposes a store's upkeep to Python: checking, pruning, compacting, advice on compacting, and
 * building a repaired copy. Each method converts its arguments, then gives store_frame_call a
 * lambda that runs one core operation and either fills a C++ report or hands back a PersistError.
 * When store_frame_call returns false the method returns null; otherwise it turns the report into
 * a dict. The lambdas handle C++ values only, and Python objects are made after the call. The
 * dicts depend on store_dict_set, which takes over references and passes a null on to the end.
 */
#include "python/store_maintenance.hpp"

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "persist/dir/store_location.hpp"
#include "python/args.hpp"
#include "python/exceptions.hpp"
#include "python/store_frame.hpp"

namespace marrowvine::python {

namespace ps = persist::store;
namespace pm = persist::maintenance;
namespace pc = persist::store::compaction;

namespace {

PyObject* sm_u64s(const std::vector<std::uint64_t>& v) {
  return list_of(v, [](std::uint64_t n) { return PyLong_FromUnsignedLongLong(n); });
}
PyObject* sm_strs(const std::vector<std::string>& v) {
  return list_of(v, [](const std::string& s) { return new_str(s); });
}
// Keeps "no value" apart from zero: an empty optional becomes None, while a stored 0 becomes the
// int 0. Either way the caller gets a new reference to hand on.
PyObject* sm_opt_u64(const std::optional<std::uint64_t>& v) {
  return v ? PyLong_FromUnsignedLongLong(*v) : Py_NewRef(Py_None);
}

// A required unsigned 64-bit argument.
bool sm_u64(const char* function, const char* name, PyObject* value, std::uint64_t& out) {
  // None is refused here because optional_u64 is made for arguments that may be left out and can
  // succeed without setting n. The error carries no note; the caller adds it through store_noted.
  if (value == Py_None) return argument_type_error(function, name, "int", value);
  std::optional<std::uint64_t> n;
  if (!optional_u64(function, name, value, n)) return false;
  out = n.value_or(0);
  return true;
}

}  // namespace

const char* const store_verify_doc =
    "verify($self)\n--\n\n"
    "``store.verify()``: scrubs every checksum; ``{\"ok\", \"problems\": [str], \"notes\": [str]}``.";
const char* const store_prune_doc =
    "prune($self, up_to)\n--\n\n"
    "``store.prune(up_to)``: removes snapshots and WAL only needed for targets before commit\n"
    "``up_to`` (the last two snapshots always stay). ``{\"kept_from\", \"snapshots_removed\",\n"
    "\"segments_removed\", \"marks_unreachable\"}`` (the marks whose history is gone now).";
const char* const store_compact_doc =
    "compact($self)\n--\n\n"
    "``store.compact()``: a prune up to the current commit, then (a single-file store) the\n"
    "file rewritten without its garbage. ``{\"snapshots_removed\", \"segments_removed\",\n"
    "\"marks_unreachable\", \"compacted\", \"bytes_before\", \"bytes_after\", \"bytes_freed\"}``.";
const char* const store_compaction_advice_doc =
    "compaction_advice($self, *, min_ratio=None, min_reclaimable=None, min_size=None)\n--\n\n"
    "``store.compaction_advice(*, min_ratio=None, min_reclaimable=None, min_size=None)``:\n"
    "whether ``compact()`` is worth it now (cheap: no data is read). ``{\"recommended\",\n"
    "\"reason\", \"decided_by\", \"compactable\", \"total_bytes\", \"live_bytes\", \"garbage_bytes\",\n"
    "\"garbage_ratio\", \"prune_bytes\", \"prune_first\", \"reclaimable_bytes\", \"space_needed\",\n"
    "\"free_space\", \"marks_unreachable\"}`` (the marks a prune to now would make unreachable:\n"
    "``compact()`` does not ask, check this first); the defaults: 50 % and 64 MiB to gain, a\n"
    "store of at least 64 MiB.";
const char* const store_repair_to_doc =
    "repair_to($self, path)\n--\n\n"
    "``store.repair_to(path)``: builds a repaired copy of this store in a NEW directory (a\n"
    "damaged store's files are never changed). Returns ``{\"commit_seq\", \"lossless\",\n"
    "\"marks_not_carried\", \"lineage_approximate_before\", \"report\"}`` (the report as text:\n"
    "repaired, lost, diverged, marks not carried; ``marks_not_carried`` is ``[{\"name\",\n"
    "\"commit_seq\"}]``, the repaired store starts without marks; ``lineage_approximate_before``\n"
    "is the commit before which the lineage is approximate when both GRAPH copies were\n"
    "damaged, else ``None``).";

// Two kinds of bad news are kept apart. A verification that could not be carried out raises, while
// one that ran and found problems returns normally with ok False, so Python callers have to look
// at ok and not wait for an exception.
PyObject* store_verify(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    pm::VerifyReport report;
    if (!store_frame_call(self, [&](ps::Store& s) -> std::optional<persist::PersistError> {
          auto r = s.core->verify();
          if (!r) return std::move(r.error());
          report = std::move(*r);
          return std::nullopt;
        }))
      return nullptr;
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "ok", PyBool_FromLong(report.ok() ? 1 : 0));
    // Each problem is flattened into one string: path "a" with reason "b" becomes "a: b".
    d = store_dict_set(d, "problems", list_of(report.problems, [](const ps::VerifyProblem& p) {
                 return new_str(fmt::format("{}: {}", p.path, p.reason));
               }));
    return store_dict_set(d, "notes", sm_strs(report.notes));
  });
}

// up_to is handed to the core as it was given; no range is checked here, so a limit the core does
// not accept comes back as its PersistError.
PyObject* store_prune(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* const names[] = {"up_to"};
    PyObject* argv[1];
    if (!parse_fastcall({"prune", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::uint64_t up_to = 0;
    // A failed conversion gets the note "while processing 'up_to'" before null is returned.
    if (!store_noted(sm_u64("prune", "up_to", argv[0], up_to), "up_to")) return nullptr;
    pm::PruneReport report;
    if (!store_frame_call(self, [&](ps::Store& s) -> std::optional<persist::PersistError> {
          auto r = s.core->prune(up_to);
          if (!r) return std::move(r.error());
          report = std::move(*r);
          return std::nullopt;
        }))
      return nullptr;
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "kept_from", PyLong_FromUnsignedLongLong(report.kept_from));
    d = store_dict_set(d, "snapshots_removed", sm_u64s(report.snapshots_removed));
    d = store_dict_set(d, "segments_removed", sm_u64s(report.segments_removed));
    return store_dict_set(d, "marks_unreachable", sm_strs(report.marks_unreachable));
  });
}

// The result merges two parts: the lists come from the nested prune report, the byte counts from
// the rewrite of the file. The prune lists are filled in whether or not a rewrite took place, so
// compacted False does not mean that nothing was removed.
PyObject* store_compact(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    pc::CompactReport report;
    if (!store_frame_call(self, [&](ps::Store& s) -> std::optional<persist::PersistError> {
          auto r = s.core->compact();
          if (!r) return std::move(r.error());
          report = std::move(*r);
          return std::nullopt;
        }))
      return nullptr;
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "snapshots_removed", sm_u64s(report.prune.snapshots_removed));
    d = store_dict_set(d, "segments_removed", sm_u64s(report.prune.segments_removed));
    d = store_dict_set(d, "marks_unreachable", sm_strs(report.prune.marks_unreachable));
    d = store_dict_set(d, "compacted", PyBool_FromLong(report.compacted ? 1 : 0));
    // The sizes are reported only for a file that was really rewritten; otherwise both are None,
    // even if the report holds a number. bytes_freed is an int in both cases, so callers can add
    // it up without a None check.
    d = store_dict_set(d, "bytes_before", sm_opt_u64(report.compacted ? report.bytes_before : std::nullopt));
    d = store_dict_set(d, "bytes_after", sm_opt_u64(report.compacted ? report.bytes_after : std::nullopt));
    return store_dict_set(d, "bytes_freed", PyLong_FromUnsignedLongLong(report.bytes_freed()));
  });
}

// Builds a policy from the defaults and the limits given, then asks the core for its advice under
// that policy. The policy is a local, so limits passed here apply to this one call and are not
// kept for a later compact().
PyObject* store_compaction_advice(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* const names[] = {"min_ratio", "min_reclaimable", "min_size"};
    PyObject* argv[3];
    if (!parse_fastcall({"compaction_advice", names, 0, 0}, args, nargs, kwnames, argv)) return nullptr;
    std::optional<double> ratio;
    if (!absent(argv[0])) {
      // Any number Python turns into a float, as float() would; anything else is its TypeError.
      const double v = PyFloat_AsDouble(argv[0]);
      // PyFloat_AsDouble returns -1.0 for a failure and for a real -1.0, so the pending error
      // decides. min_ratio=-1 therefore passes this test and is turned down by the range check
      // further on, with ValueError.
      if (!store_noted(!(v == -1.0 && PyErr_Occurred()), "min_ratio")) return nullptr;
      ratio = v;
    }
    std::optional<std::uint64_t> min_reclaimable, min_size;
    if (!store_noted(optional_u64("compaction_advice", "min_reclaimable", argv[1], min_reclaimable), "min_reclaimable"))
      return nullptr;
    if (!store_noted(optional_u64("compaction_advice", "min_size", argv[2], min_size), "min_size")) return nullptr;
    // Starts with the default limits, and only those given are replaced. The tests below ask
    // whether a value is present, not whether it is nonzero, so min_size=0 does replace the
    // default.
    ps::CompactionPolicy policy;
    if (ratio) {
      // Written as a negated "inside" test so that NaN is refused too: each comparison with NaN is
      // false, whereas a test for below 0 or above 1 would let it through. Both ends are allowed,
      // so 0.0 and 1.0 pass and 1.5 raises ValueError.
      if (!(*ratio >= 0.0 && *ratio <= 1.0)) {
        PyErr_SetString(PyExc_ValueError, "min_ratio must be within 0.0..=1.0");
        return nullptr;
      }
      policy = pc::with_min_garbage_ratio(policy, *ratio);
    }
    if (min_reclaimable) policy.min_reclaimable = *min_reclaimable;
    if (min_size) policy.min_store_bytes = *min_size;
    pc::CompactionAdvice a;
    if (!store_frame_call(self, [&](ps::Store& s) -> std::optional<persist::PersistError> {
          auto r = s.core->compaction_advice_with(policy);
          if (!r) return std::move(r.error());
          a = std::move(*r);
          return std::nullopt;
        }))
      return nullptr;
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "recommended", PyBool_FromLong(a.recommended ? 1 : 0));
    d = store_dict_set(d, "reason", new_str(a.reason));
    d = store_dict_set(d, "decided_by", new_str(pc::decided_by_text(a.decided_by)));
    d = store_dict_set(d, "compactable", PyBool_FromLong(a.compactable ? 1 : 0));
    d = store_dict_set(d, "total_bytes", PyLong_FromUnsignedLongLong(a.total_bytes));
    d = store_dict_set(d, "live_bytes", PyLong_FromUnsignedLongLong(a.live_bytes));
    d = store_dict_set(d, "garbage_bytes", PyLong_FromUnsignedLongLong(a.garbage_bytes));
    d = store_dict_set(d, "garbage_ratio", PyFloat_FromDouble(a.garbage_ratio));
    d = store_dict_set(d, "prune_bytes", PyLong_FromUnsignedLongLong(a.prune_bytes));
    d = store_dict_set(d, "prune_first", PyBool_FromLong(a.prune_first ? 1 : 0));
    d = store_dict_set(d, "reclaimable_bytes", PyLong_FromUnsignedLongLong(a.reclaimable_bytes));
    d = store_dict_set(d, "space_needed", PyLong_FromUnsignedLongLong(a.space_needed));
    // None when the advice carries no figure for the free space, which is different from 0, a full
    // disk.
    d = store_dict_set(d, "free_space", sm_opt_u64(a.free_space));
    // These marks come from the prune estimate inside the advice; the report of an actual prune is
    // not involved, as nothing has been removed at this point.
    return store_dict_set(d, "marks_unreachable", sm_strs(a.estimate.marks_unreachable));
  });
}

// The source is the directory of the store that is open in self, the destination a path, and
// repair_at is static and gets just these two. The Store object stays bound to its own directory;
// to use the repaired copy, Python has to open the new path.
PyObject* store_repair_to(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* const names[] = {"path"};
    PyObject* argv[1];
    if (!parse_fastcall({"repair_to", names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string path;
    if (!store_noted(path_argument("repair_to", "path", argv[0], path), "path")) return nullptr;
    persist::store::damage::RepairReport report;
    if (!store_frame_call(self, [&](ps::Store& s) -> std::optional<persist::PersistError> {
          auto destination = ps::DirPath::root(persist::dir::store_dir_at(path));
          auto r = ps::StoreCore::repair_at(s.core->shared()->dir, destination);
          if (!r) return std::move(r.error());
          report = std::move(*r);
          return std::nullopt;
        }))
      return nullptr;
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "commit_seq", PyLong_FromUnsignedLongLong(report.commit_seq));
    d = store_dict_set(d, "lossless", PyBool_FromLong(report.lossless() ? 1 : 0));
    // md is a separate dict for each mark and follows the same ownership chain as d. If one fails,
    // list_of returns null, and store_dict_set then drops the outer dict with the error still set.
    d = store_dict_set(d, "marks_not_carried", list_of(report.marks_not_carried, [](const graph::Mark& m) {
                 PyObject* md = PyDict_New();
                 md = store_dict_set(md, "name", new_str(m.name));
                 return store_dict_set(md, "commit_seq", PyLong_FromUnsignedLongLong(m.commit_seq));
               }));
    d = store_dict_set(d, "lineage_approximate_before", sm_opt_u64(report.damage.lineage_approximate_before));
    // The full account is given as text for people to read; the other keys repeat the parts a
    // program is likely to test, so nobody has to parse this string.
    return store_dict_set(d, "report", new_str(persist::store::damage::display(report)));
  });
}

}  // namespace marrowvine::python
