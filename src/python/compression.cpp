// The compression methods of Graph: each runs one fixed script and hands its Python arguments
// over as named script parameters, never as script text.
#include "python/compression.hpp"

#include "python/access_policy_bridge.hpp"
#include "python/args.hpp"
#include "python/exceptions.hpp"
#include "python/script_request.hpp"

namespace marrowvine::python {

// The first line up to the "--" marker is the text signature CPython splits off for
// inspect.signature, and the rest becomes the visible docstring. Names, order and defaults here
// must be kept in step by hand with the names table and defaults in graph_define_compression.
const char* const define_compression_doc =
    "define_compression($self, name, label, path, element=\"vertex\", min_bytes=256, dictionary=True, *, policy=None)\n"
    "--\n\n"
    "``graph.define_compression(name, label, path, element=\"vertex\", min_bytes=256,\n"
    "dictionary=True, *, policy=None)``: stores (or replaces) a compression rule, like the\n"
    "script's ``g.define_compression``. Strings of the elements of kind ``element`` labelled\n"
    "``label`` at ``path`` (a jpath of names such as ``\"details.career.cv\"``) stay compressed\n"
    "in memory and are read plain. The label's values are re-encoded at once.";
const char* const compressions_doc =
    "compressions($self, *, policy=None)\n--\n\n"
    "``graph.compressions(*, policy=None)``: the compression rules as a list of dicts with\n"
    "``name``, ``element``, ``label``, ``path``, ``codec``, ``min_bytes``, ``dictionary`` and the\n"
    "current ``compressed_values``, ``plain_bytes``, ``stored_bytes`` and ``dictionary_bytes``.";
const char* const drop_compression_doc =
    "drop_compression($self, name, *, policy=None)\n--\n\n"
    "``graph.drop_compression(name, *, policy=None)``: removes the compression rule and\n"
    "decompresses its values, giving ``False`` when there is none.";
const char* const recompress_doc =
    "recompress($self, name, *, policy=None)\n--\n\n"
    "``graph.recompress(name, *, policy=None)``: rebuilds the rule's dictionary from the\n"
    "current values and re-encodes them. It changes no data.";

namespace {



// Arguments of a fastcall are borrowed from the caller, so one that goes into a script parameter
// list needs a reference of its own.
PyObject* cz_new_ref(PyObject* o) {
  Py_INCREF(o);
  return o;
}

// Takes over the reference to `result`. Null passes through with its error still set, so a failed
// script is not turned into None.
PyObject* cz_none_result(PyObject* result) {
  if (!result) return nullptr;
  Py_DECREF(result);
  Py_RETURN_NONE;
}

// Shared by the methods that take just a rule name and a policy. The script must refer to its
// argument as rule_name, the parameter name bound here. `none_result` decides whether the caller
// sees the script's value or None.
PyObject* cz_by_name(const char* function, const char* script, bool none_result, PyObject* self,
                     PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* r = run_by_name(function, script, "rule_name", self, args, nargs, kwnames);
  return none_result ? cz_none_result(r) : r;
}

}  // namespace

PyObject* graph_define_compression(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    constexpr const char* fn = "define_compression";
    static constexpr const char* names[] = {"name", "label", "path", "element", "min_bytes", "dictionary", "policy"};
    PyObject* argv[7];
    // Six arguments may be positional and the first three are required; policy, the seventh, is
    // keyword-only. Optional ones left out are null in argv, hence the null tests below.
    if (!parse_fastcall({fn, names, 6, 3}, args, nargs, kwnames, argv)) return nullptr;
    // These three are required, so they are checked without a null test.
    for (int i = 0; i < 3; ++i)
      if (!PyUnicode_Check(argv[i])) return argument_type_error(fn, names[i], "str", argv[i]), nullptr;
    if (argv[3] != nullptr && !PyUnicode_Check(argv[3])) return argument_type_error(fn, "element", "str", argv[3]), nullptr;
    long long min_bytes = 256;
    if (argv[4] != nullptr) {
      // bool is a subclass of int in Python, so True would pass PyLong_Check and become a size of
      // 1.
      if (!PyLong_Check(argv[4]) || PyBool_Check(argv[4]))
        return argument_type_error(fn, "min_bytes", "int", argv[4]), nullptr;
      min_bytes = PyLong_AsLongLong(argv[4]);
      // -1 is both a valid result and the error mark, so only a pending exception tells them
      // apart: 2**63 stops here with OverflowError, while a plain -1 goes on to the script.
      if (min_bytes == -1 && PyErr_Occurred()) return nullptr;
    }
    bool dictionary = true;
    if (argv[5] != nullptr) {
      if (!PyBool_Check(argv[5])) return argument_type_error(fn, "dictionary", "bool", argv[5]), nullptr;
      dictionary = argv[5] == Py_True;
    }
    // The last check comes before any new reference is made, so the early returns above have
    // nothing to release.
    if (!policy_arg_ok(fn, argv[6])) return nullptr;
    PyObject* element = argv[3] != nullptr ? cz_new_ref(argv[3]) : PyUnicode_FromString("vertex");
    // The parameter names must match the identifiers in the script text. Each value is a new
    // reference handed over with the list; nothing here releases it afterwards.
    PyObject* r = run_fixed_script(self,
                         "g.define_compression(#{name: rule_name, label: rule_label, path: rule_path, element: "
                         "rule_element, min_bytes: rule_min_bytes, dictionary: rule_dictionary})",
                         {{"rule_name", cz_new_ref(argv[0])},
                          {"rule_label", cz_new_ref(argv[1])},
                          {"rule_path", cz_new_ref(argv[2])},
                          {"rule_element", element},
                          {"rule_min_bytes", PyLong_FromLongLong(min_bytes)},
                          {"rule_dictionary", PyBool_FromLong(dictionary ? 1 : 0)}},
                         true, argv[6]);
    return cz_none_result(r);
  });
}

// Runs the listing script, then rebuilds each row in place, since a dict keeps insertion order.
PyObject* graph_compressions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    static constexpr const char* names[] = {"policy"};
    PyObject* argv[1];
    if (!parse_fastcall({"compressions", names, 0, 0}, args, nargs, kwnames, argv)) return nullptr;
    if (!policy_arg_ok("compressions", argv[0])) return nullptr;
    PyObject* rows = run_fixed_script(self, "g.compressions()", {}, false, argv[0]);
    // A null result or one that is not a list goes back untouched.
    if (!rows || !PyList_Check(rows)) return rows;
    // Each row in the documented key order (script maps come sorted).
    static constexpr const char* order[] = {"name",       "element",           "label",       "path",
                                            "codec",      "min_bytes",         "dictionary",  "compressed_values",
                                            "plain_bytes", "stored_bytes",     "dictionary_bytes"};
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rows); ++i) {
      PyObject* row = PyList_GET_ITEM(rows, i);
      if (!PyDict_Check(row)) continue;
      PyObject* ordered = PyDict_New();
      if (!ordered) return Py_DECREF(rows), nullptr;
      for (const char* k : order) {
        // Borrowed from `row`. A key the row lacks is left out, and a row key missing from `order`
        // is dropped, so a new field must be added there to reach Python.
        PyObject* v = PyDict_GetItemString(row, k);
        if (v && PyDict_SetItemString(ordered, k, v) != 0) return Py_DECREF(ordered), Py_DECREF(rows), nullptr;
      }
      // `row` was borrowed from this slot and must not be used after this.
      PyList_SetItem(rows, i, ordered);  // steals `ordered`, releases the old row
    }
    return rows;
  });
}

// The script's own value is returned, which is how False for an unknown rule reaches the caller.
PyObject* graph_drop_compression(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return cz_by_name("drop_compression", "g.drop_compression(rule_name)", false, self, args, nargs, kwnames);
}

PyObject* graph_recompress(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return cz_by_name("recompress", "g.recompress(rule_name)", true, self, args, nargs, kwnames);
}

}  // namespace marrowvine::python
