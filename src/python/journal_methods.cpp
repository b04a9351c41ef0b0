/*
 * Backs three Python-callable functions that set a journal mark, attach a journal file to a graph,
 * and rebuild a graph from a snapshot and journals. Each one first turns its Python arguments into
 * C++ values, then releases the interpreter lock for the graph and file work, and takes it back
 * before building a result. Errors met while the lock is released are kept as text in a local
 * failure string, because no Python exception can be set there. Once the lock is held again, a
 * non-empty failure is raised through one shared helper.
 */
#include "python/journal_methods.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "error/diagnostic.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/journal/standalone.hpp"
#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/graph.hpp"
#include "python/store.hpp"

namespace marrowvine::python {

namespace {

namespace pj = persist::journal;

// Sets a Python exception, so it must run with the interpreter lock held. Callers hand its result
// straight back as their own return value.
PyObject* journal_raise(const std::string& diagnostic) {
  const MessageAndHelp parts = split_message_and_help(diagnostic);
  return raise_exception(new_marrowvine_error(parts.message, parts.help));
}

// False means a Python error is set. The length comes from the str itself, so a zero byte inside
// the text is kept rather than ending it. A str with a lone surrogate has no UTF-8 form and fails
// in the conversion.
bool journal_text_arg(const char* function, const char* name, PyObject* value, std::string& out) {
  if (value == nullptr || !PyUnicode_Check(value)) return argument_type_error(function, name, "str", value);
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) return false;
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

// The text in double quotes, with quotes, backslashes and control characters escaped.
std::string journal_quoted(std::string_view text) {
  // Expects valid UTF-8, which the one caller gets from PyUnicode_AsUTF8AndSize. Bytes below 0x80
  // are handled singly, and longer sequences are decoded only to decide whether to show or escape
  // them.
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      // A whole UTF-8 sequence: C1 controls and other non-printable code points are escaped.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // Keeps the reads below inside the text if a sequence is cut short at the end.
      if (i + len > text.size()) len = text.size() - i;
      // The lead byte gives its low bits and each later byte adds six. For C3 A9, len is 2, cp
      // starts as 3 and becomes (3 << 6) | 0x29 = 0xE9, which is printable and copied unchanged.
      std::uint32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      const bool printable = !(cp >= 0x80 && cp < 0xA0) && cp != 0xAD && !(cp >= 0x2028 && cp <= 0x2029) &&
                             !(cp >= 0xE000 && cp <= 0xF8FF) && cp != 0xFEFF;
      if (printable) out.append(text.substr(i, len));
      else out += fmt::format("\\u{{{:x}}}", cp);
      i += len;
    }
  }
  out += '"';
  return out;
}

// The durability keyword; false with ValueError or TypeError set.
bool journal_durability(PyObject* value, pj::Durability& out) {
  // An omitted durability means the strictest choice, a sync for each commit.
  if (absent(value)) {
    out = pj::Durability::every_commit();
    return true;
  }
  // Strings are settled entirely in this branch, so a numeric string such as "5" is refused and
  // not read as seconds.
  if (PyUnicode_Check(value)) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) return false;
    const std::string_view s(text, static_cast<std::size_t>(size));
    if (s == "os") {
      out = pj::Durability::os();
      return true;
    }
    if (s == "every_commit") {
      out = pj::Durability::every_commit();
      return true;
    }
    const std::string message =
        fmt::format("durability must be \"every_commit\", \"os\" or seconds, got {}", journal_quoted(s));
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return false;
  }
  const double seconds = PyFloat_AsDouble(value);
  // -1.0 is both the error result and a possible input. A real -1 leaves no error pending, passes
  // this test and is refused as negative further down.
  if (seconds == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    PyErr_SetString(PyExc_TypeError, "durability must be a str or a number of seconds");
    return false;
  }
  // Durations are held in signed 64-bit nanoseconds (about 292 years); anything longer is refused too.
  const double nanos = std::nearbyint(seconds * 1e9);
  // The sign is tested on seconds because a tiny negative such as -1e-10 rounds to zero
  // nanoseconds. The limit 9.2e18 lies just under 2^63, so the cast to int64 cannot overflow. Zero
  // is accepted, and 0.5 becomes 500000000 ns.
  if (!std::isfinite(seconds) || seconds < 0 || nanos >= 9.2e18) {
    PyErr_SetString(PyExc_ValueError, "durability seconds must be a non-negative number");
    return false;
  }
  out = pj::Durability::every(std::chrono::nanoseconds(static_cast<std::int64_t>(nanos)));
  return true;
}

// An absent value succeeds and leaves out as it was, so callers pass an empty optional. An int
// beyond 64 bits fails with the OverflowError set by PyLong_AsLongLong.
bool journal_optional_i64(const char* function, const char* name, PyObject* value, std::optional<std::int64_t>& out) {
  if (absent(value)) return true;
  if (!PyLong_Check(value)) return argument_type_error(function, name, "int", value);
  const long long v = PyLong_AsLongLong(value);
  // -1 is a valid value here, so only a pending error marks a failed conversion.
  if (v == -1 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Takes over the reference to value, and accepts null so that the call creating the value can be
// nested in the argument. The dict is only borrowed: the result is the same pointer with no added
// reference, and after a null the caller still has to release the dict.
PyObject* journal_set(PyObject* dict, const char* key, PyObject* value) {
  if (value == nullptr) return nullptr;
  const int rc = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return rc == 0 ? dict : nullptr;
}

// The order of the names fixes the argv slots that the functions below read. In graph_recover, for
// instance, argv[2] is commit_seq and argv[4] is mark.
constexpr const char* const mark_names[] = {"name"};
constexpr const char* const start_names[] = {"path", "durability"};
constexpr const char* const recover_names[] = {"snapshot", "journals", "commit_seq", "time", "mark"};

}  // namespace

// CPython takes the first line as the method's text signature when it starts with the method name
// and is followed by the "--" line and a blank line. Changing that layout would put the raw line
// into the visible help.
const char* const graph_mark_doc =
    "mark($self, name)\n"
    "--\n"
    "\n"
    "``graph.mark(name)``: sets a named mark in the graph's journal at the current position\n"
    "(after the last commit); ``Graph.recover(.., mark=name)`` stops there.\n"
    "\n"
    "The graph needs a journal (``start_journal``), and a name (1 to 255 bytes) is unique\n"
    "within its journal. Returns a dict with the keys name, commit_seq and time, the time in\n"
    "microseconds since the Unix epoch.";

const char* const graph_start_journal_doc =
    "start_journal($self, path, *, durability=None)\n"
    "--\n"
    "\n"
    "``graph.start_journal(path, *, durability=\"every_commit\")``: attaches a journal\n"
    "(write-ahead log) to this graph, writing to a NEW file at ``path`` (an existing file is\n"
    "replaced).\n"
    "\n"
    "Every later commit is written to the journal (and synced, as the durability says) before\n"
    "it becomes final; a failed write rolls the change back and raises, and the journal then\n"
    "refuses further commits. Durability: \"every_commit\" (the default) syncs each commit;\n"
    "a number of seconds syncs at most once per interval, and an idle journal's commits are\n"
    "synced once the interval has run out; \"os\" leaves syncing to the operating system.\n"
    "Save a snapshot (``graph.save``) at the same position first, so that ``Graph.recover``\n"
    "has a base. A call that is refused leaves an existing file at ``path`` untouched.";

const char* const graph_recover_doc =
    "recover(snapshot, journals, *, commit_seq=None, time=None, mark=None)\n"
    "--\n"
    "\n"
    "``Graph.recover(snapshot, journals, *, commit_seq=None, time=None, mark=None)``: loads\n"
    "the packed snapshot at ``snapshot`` (a path, or ``None`` to start from an empty graph)\n"
    "and replays the journal files ``journals`` (paths, in order) up to the end, or up to\n"
    "``commit_seq``, ``time`` (microseconds since the Unix epoch) or the mark ``mark`` (at most\n"
    "one target).\n"
    "\n"
    "An incomplete last record (an interrupted write) is ignored; damage raises\n"
    "``MarrowvineError`` naming the journal and byte. Returns ``(graph, report)``; the report\n"
    "holds snapshot_commit_seq, commit_seq, commits_replayed, marks, torn_tail and\n"
    "reached_end. The new graph has no journal: ``save`` it and ``start_journal`` to go on.";

// The mark is made under the graph's write access, and the returned dict is filled from the mark
// the graph hands back, not from the argument.
PyObject* graph_mark(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* argv[1];
    if (!parse_fastcall({"mark", mark_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string name;
    if (!journal_text_arg("mark", "name", argv[0], name)) return nullptr;
    auto shared = graph_of(self).shared();
    std::string failure;
    graph::Mark mark;
    // This macro opens a block that Py_END_ALLOW_THREADS closes, so failure and mark are declared
    // before it to outlive it. Nothing in between may touch a Python object.
    Py_BEGIN_ALLOW_THREADS
    auto write = shared->write();
    if (!write) {
      failure = error::format_diagnostic(write.error());
    } else {
      auto m = write->graph().mark(name);
      if (!m) failure = error::format_diagnostic(m.error());
      else mark = std::move(*m);
    }
    Py_END_ALLOW_THREADS
    if (!failure.empty()) return journal_raise(failure);
    PyObject* out = PyDict_New();
    if (out == nullptr) return nullptr;
    // The chain stops at the first failure, so no further value is created while an exception is
    // pending.
    if (!journal_set(out, "name", new_str(mark.name)) ||
        !journal_set(out, "commit_seq", PyLong_FromUnsignedLongLong(mark.commit_seq)) ||
        !journal_set(out, "time", PyLong_FromLongLong(mark.time))) {
      Py_DECREF(out);
      return nullptr;
    }
    return out;
  });
}

// Both arguments are checked before the graph or the file is touched, so a bad durability raises
// without any file being created.
PyObject* graph_start_journal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* argv[2];
    if (!parse_fastcall({"start_journal", start_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
    std::string path;
    if (!path_argument("start_journal", "path", argv[0], path)) return nullptr;
    pj::Durability durability;
    if (!journal_durability(argv[1], durability)) return nullptr;
    auto shared = graph_of(self).shared();
    std::string failure;
    Py_BEGIN_ALLOW_THREADS
    auto write = shared->write();
    if (!write) {
      failure = error::format_diagnostic(write.error());
    } else if (auto started = pj::start_file_journal(write->graph(), path, durability); !started) {
      // The failure kind is a variant with a separate formatter for each alternative. The last
      // branch uses std::get, which throws if the variant holds anything but a PersistError, so a
      // new alternative needs its own branch above.
      auto& kind = started.error().kind;
      if (auto* g = std::get_if<error::GraphError>(&kind)) failure = error::format_diagnostic(*g);
      else if (auto* c = std::get_if<pj::StartFailure::CannotCreate>(&kind))
        failure = fmt::format("Error: cannot create '{}': {}", path, c->error);
      else failure = store_diagnostic(std::get<persist::PersistError>(kind));
    }
    Py_END_ALLOW_THREADS
    if (!failure.empty()) return journal_raise(failure);
    Py_RETURN_NONE;
  });
}

// Takes no graph: the first parameter is unused, and the result is a new Graph paired with a
// report dict.
PyObject* graph_recover(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    PyObject* argv[5];
    if (!parse_fastcall({"recover", recover_names, 2, 2}, args, nargs, kwnames, argv)) return nullptr;
    std::optional<std::string> snapshot_path;
    // Both None and a missing snapshot leave snapshot_path empty, and recovery then starts without
    // a snapshot source.
    if (!absent(argv[0])) {
      std::string p;
      if (!path_argument("recover", "snapshot", argv[0], p)) return nullptr;
      snapshot_path = std::move(p);
    }
    // A str is itself a sequence, so without the first test "ab" would be read as two journals
    // named "a" and "b". The second test turns away iterables that are not sequences, such as sets
    // and generators.
    if (PyUnicode_Check(argv[1]) || !PySequence_Check(argv[1])) {
      argument_type_error("recover", "journals", "a sequence of str", argv[1]);
      return nullptr;
    }
    std::vector<std::string> journal_paths;
    {
      // The size only reserves room. The iteration below decides how many paths there are.
      const Py_ssize_t hint = PySequence_Size(argv[1]);
      if (hint < 0) return nullptr;
      journal_paths.reserve(static_cast<std::size_t>(hint));
      PyObject* iter = PyObject_GetIter(argv[1]);
      if (iter == nullptr) return nullptr;
      while (PyObject* item = PyIter_Next(iter)) {
        std::string p;
        const bool ok = path_argument("recover", "journals", item, p);
        Py_DECREF(item);
        if (!ok) {
          Py_DECREF(iter);
          return nullptr;
        }
        journal_paths.push_back(std::move(p));
      }
      Py_DECREF(iter);
      // PyIter_Next returns null both at the end and on an error, so a pending exception is what
      // tells a failed iteration from a finished one.
      if (PyErr_Occurred()) return nullptr;
    }
    std::optional<std::uint64_t> commit_seq;
    if (!optional_u64("recover", "commit_seq", argv[2], commit_seq)) return nullptr;
    std::optional<std::int64_t> time;
    if (!journal_optional_i64("recover", "time", argv[3], time)) return nullptr;
    std::optional<std::string> mark;
    if (!absent(argv[4])) {
      std::string m;
      if (!journal_text_arg("recover", "mark", argv[4], m)) return nullptr;
      mark = std::move(m);
    }
    // Presence is counted, not value, so commit_seq=0 is a real target and conflicts with time or
    // mark.
    if (static_cast<int>(commit_seq.has_value()) + static_cast<int>(time.has_value()) +
            static_cast<int>(mark.has_value()) >
        1) {
      PyErr_SetString(PyExc_ValueError, "give at most one of commit_seq, time and mark");
      return nullptr;
    }
    // The check above lets at most one of the three assignments below run, so their order does not
    // matter.
    pj::RecoveryTarget target = pj::RecoveryTarget::latest();
    if (commit_seq) target = pj::RecoveryTarget::commit(*commit_seq);
    if (time) target = pj::RecoveryTarget::time(*time);
    if (mark) target = pj::RecoveryTarget::mark(*mark);

    std::string failure;
    std::optional<pj::Recovered> recovered;
    // Opening the files and replaying them can take long, so other Python threads may run
    // meanwhile. All the arguments were copied into C++ values above for this reason.
    Py_BEGIN_ALLOW_THREADS
    pj::Recovery recovery;
    recovery.target = std::move(target);
    // Returns null after writing failure, so callers need only test the pointer. A Corrupt error
    // at this stage is worded with the system text for EISDIR, and other errors keep their own
    // reason.
    auto open = [&](const std::string& p) -> std::unique_ptr<persist::snapshot::FileSource> {
      auto src = persist::snapshot::FileSource::open(p);
      if (src) return std::move(*src);
      const std::string why =
          src.error().kind == persist::PersistError::Kind::Corrupt ? std::strerror(EISDIR) : src.error().reason;
      failure = fmt::format("Error: cannot open '{}': {}", p, why);
      return nullptr;
    };
    if (snapshot_path) {
      // The returned value is dropped and recovery is used again below, so this counts on
      // snapshot() and journal() changing the object in place.
      if (auto src = open(*snapshot_path)) (void)std::move(recovery).snapshot(std::move(src));
    }
    for (const auto& p : journal_paths) {
      // Stops at the first file that cannot be opened, so a later failure does not overwrite the
      // message. A failed snapshot also keeps every journal from being opened.
      if (!failure.empty()) break;
      if (auto src = open(p)) (void)std::move(recovery).journal(std::move(src));
    }
    if (failure.empty()) {
      auto run = std::move(recovery).run();
      if (!run) failure = store_diagnostic(run.error());
      else recovered.emplace(std::move(*run));
    }
    Py_END_ALLOW_THREADS
    if (!failure.empty()) return journal_raise(failure);

    // Refers into recovered, which lives until the function returns. Only the graph member is
    // moved out later, so the report stays readable.
    const pj::RecoveryReport& report = recovered->report;
    PyObject* dict = PyDict_New();
    if (dict == nullptr) return nullptr;
    PyObject* marks = PyList_New(0);
    bool ok = marks != nullptr;
    for (std::size_t i = 0; ok && i < report.marks.size(); ++i) {
      PyObject* n = new_str(report.marks[i].name);
      // PyList_Append takes its own reference, so the one from new_str is dropped whether or not
      // the append worked.
      ok = n != nullptr && PyList_Append(marks, n) == 0;
      Py_XDECREF(n);
    }
    // None says that no torn tail was reported; otherwise the dict carries its byte count.
    PyObject* torn = report.torn_tail ? PyLong_FromUnsignedLongLong(report.torn_tail->bytes) : Py_NewRef(Py_None);
    ok = ok && journal_set(dict, "snapshot_commit_seq", PyLong_FromUnsignedLongLong(report.snapshot_commit_seq)) &&
         journal_set(dict, "commit_seq", PyLong_FromUnsignedLongLong(report.commit_seq)) &&
         journal_set(dict, "commits_replayed", PyLong_FromUnsignedLongLong(report.commits_replayed)) &&
         journal_set(dict, "marks", marks) && journal_set(dict, "torn_tail", torn) &&
         journal_set(dict, "reached_end", PyBool_FromLong(report.reached_end ? 1 : 0));
    if (!ok) {
      Py_DECREF(dict);
      return nullptr;
    }
    PyObject* graph = into_pyobject(Graph::wrap(std::move(recovered->graph)));
    if (graph == nullptr) {
      Py_DECREF(dict);
      return nullptr;
    }
    // The tuple takes its own references to both objects, so the local ones are dropped even when
    // packing fails and pair is null.
    PyObject* pair = PyTuple_Pack(2, graph, dict);
    Py_DECREF(graph);
    Py_DECREF(dict);
    return pair;
  });
}

}  // namespace marrowvine::python
