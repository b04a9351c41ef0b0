/*
 * Implements the immutable Python class AccessPolicy as a 36-bit permission mask plus an optional
 * file root. The bit for a pair is action index * 6 + resource index, and parsing, listing and
 * printing rules all depend on that layout. Constructor and method arguments are turned into
 * masks, combined with bitwise operations, and passed to make_policy, which builds a new object
 * each time. Equality and hashing compare roots by path components, so both go through the same
 * splitting function. The type object is created on first request and then kept in a static
 * pointer.
 */
#include "python/policy.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#include "python/args.hpp"
#include "python/exceptions.hpp"

namespace marrowvine::python {
namespace {

// A name's position here is its index in the bit layout, as it is for resource_names. Reordering
// either array would change what read_only_bits grants.
constexpr std::array<const char*, 6> action_names = {"read", "create", "update", "delete", "execute", "custom"};
constexpr std::array<const char*, 6> resource_names = {"data", "schema", "file", "option", "definition", "custom"};
// Six actions times six resources give bits 0 to 35.
constexpr std::uint64_t all_bits = (std::uint64_t{1} << 36) - 1;
// Action read is index 0, so data, schema and definition are bits 0, 1 and 4, which make 0x13.
// Execute on definition is 4 * 6 + 4 = bit 28, which is 0x10000000.
constexpr std::uint64_t read_only_bits = 0x10000013;  // read on data, schema, definition; execute on definition

constexpr const char* class_doc =
    "AccessPolicy(*rules, file_root=None)\n"
    "--\n"
    "\n"
    "Which actions a script may perform on which kinds of resource, plus an optional file root\n"
    "that confines file access to one directory.\n"
    "\n"
    "Actions: ``\"read\"``, ``\"create\"``, ``\"update\"``, ``\"delete\"``, ``\"execute\"``, ``\"custom\"``.\n"
    "Resources: ``\"data\"`` (the graph's elements), ``\"schema\"``, ``\"file\"``, ``\"option\"`` (the\n"
    "administrative ``g.with()`` options such as ``evaluationTimeout``), ``\"definition\"`` (the\n"
    "catalog of definitions: saved queries), ``\"custom\"``. ``\"*\"`` stands for every action or\n"
    "every resource.\n"
    "\n"
    "An ``AccessPolicy`` is immutable: ``allow``, ``deny`` and ``with_file_root`` return a new\n"
    "value. ``AccessPolicy((\"read\", \"data\"), (\"read\", \"schema\"))`` allows exactly the given pairs;\n"
    "``AccessPolicy.allow_all()``, ``AccessPolicy.read_only()`` and ``AccessPolicy.deny_all()``\n"
    "are the common presets. A script whose request is not allowed raises\n"
    "``PermissionDeniedError`` before the denied traversal runs.";

constexpr const char* allow_all_doc =
    "allow_all()\n--\n\n"
    "``AccessPolicy.allow_all()``: every request, no file root; what ``Graph.execute`` uses\n"
    "when no ``policy`` is given.";
constexpr const char* deny_all_doc =
    "deny_all()\n--\n\n"
    "``AccessPolicy.deny_all()``: nothing; a script can only compute with its own values.";
constexpr const char* read_only_doc =
    "read_only()\n--\n\n"
    "``AccessPolicy.read_only()``: ``read`` on ``data``, ``schema`` and ``definition``, and\n"
    "``execute`` on ``definition`` (calling a saved query, which is read-only itself).";
constexpr const char* allow_doc =
    "allow($self, action, resource)\n--\n\n"
    "``p.allow(action, resource)``: a copy that also allows ``action`` on ``resource``\n"
    "(``\"*\"`` for all).";
constexpr const char* deny_doc =
    "deny($self, action, resource)\n--\n\n"
    "``p.deny(action, resource)``: a copy that no longer allows ``action`` on ``resource``\n"
    "(``\"*\"`` for all).";
constexpr const char* with_file_root_doc =
    "with_file_root($self, path)\n--\n\n"
    "``p.with_file_root(path)``: a copy whose file access is confined to the directory\n"
    "``path`` (``None`` removes the root). A relative path a script passes is resolved under\n"
    "the root; a path that leaves it (``..``, an absolute path elsewhere, a symbolic link\n"
    "pointing out) is denied. The root must exist when a file is accessed.";
constexpr const char* allows_doc =
    "allows($self, action, resource)\n--\n\n"
    "``p.allows(action, resource)``: whether ``action`` on ``resource`` is allowed (with\n"
    "``\"*\"``: for every one it stands for).";
constexpr const char* rules_doc = "The allowed ``(action, resource)`` pairs, as a ``frozenset``.";
constexpr const char* file_root_doc = "The file root as a ``str``, or ``None``.";

// An unchecked cast: self must already be known to be an AccessPolicy.
AccessPolicyObject& policy_of(PyObject* self) { return *reinterpret_cast<AccessPolicyObject*>(self); }

std::string quoted_names(const std::array<const char*, 6>& names) {
    std::string out;
    for (const char* name : names) {
        if (!out.empty()) out += ", ";
        out += fmt::format("'{}'", name);
    }
    return out;
}

// The indices an action or resource argument names, as a bit mask over 0..5;
// null with ValueError set.
std::optional<unsigned> indices(const char* kind, const std::array<const char*, 6>& names, PyObject* given) {
    // A value of the wrong type raises ValueError, as an unknown name does, so callers have one
    // exception type to handle for a bad rule.
    if (!PyUnicode_Check(given)) {
        PyErr_SetString(PyExc_ValueError,
                        fmt::format("an {} is a str, '*' or one of {}", kind, quoted_names(names)).c_str());
        return std::nullopt;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(given, &size);
    if (text == nullptr) {
        // A lone surrogate names nothing; report it like any unknown name.
        PyErr_Clear();
    } else {
        const std::string_view word(text, static_cast<std::size_t>(size));
        // Six set bits, one for each index, so "*" becomes every row or column of the layout.
        if (word == "*") return 0x3Fu;
        for (std::size_t i = 0; i < names.size(); ++i)
            if (word == names[i]) return 1u << i;
    }
    // %U formats the str object itself, so the message does not need the UTF-8 text, which is null
    // for a lone surrogate.
    PyErr_Format(PyExc_ValueError, "unknown %s '%U'; expected '*' or one of %s", kind, given,
                 quoted_names(names).c_str());
    return std::nullopt;
}

// The permission bits of one (action, resource) rule; the action is resolved first.
std::optional<std::uint64_t> bits_of_rule(PyObject* action, PyObject* resource) {
    const auto actions = indices("action", action_names, action);
    if (!actions) return std::nullopt;
    const auto resources = indices("resource", resource_names, resource);
    if (!resources) return std::nullopt;
    // Sets a bit for each combination of the two index sets. ("update", "schema") is 2 * 6 + 1,
    // bit 13, while ("*", "data") sets bits 0, 6, 12, 18, 24 and 30.
    std::uint64_t mask = 0;
    for (unsigned a = 0; a < 6; ++a) {
        if (!(*actions & (1u << a))) continue;
        for (unsigned r = 0; r < 6; ++r)
            if (*resources & (1u << r)) mask |= std::uint64_t{1} << (a * 6 + r);
    }
    return mask;
}

// Adds the note "while processing '{name}'" to the exception being raised.
void add_note(const char* name) {
    // The pending exception is taken out first because Python code must not be called while one is
    // set. Normalising makes sure that value is an instance on which a method can be called.
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        PyObject* done = PyObject_CallMethod(value, "add_note", "s", fmt::format("while processing '{}'", name).c_str());
        // The note is optional: if it cannot be added, that second error is dropped and the first
        // one is still raised.
        if (done == nullptr) PyErr_Clear();
        Py_XDECREF(done);
    }
    // Gives the three references back to the interpreter, so they are not released here.
    PyErr_Restore(type, value, traceback);
}

// A root argument: a str, or an object whose os.fspath is a str, encoded with the
// file-system encoding. False with the error (and its note) set.
bool root_from(const char* name, PyObject* given, std::optional<std::string>& out) {
    // Clearing first means that an absent argument succeeds with no root, whatever out held
    // before.
    out.reset();
    if (absent(given)) return true;
    PyObject* path = PyOS_FSPath(given);
    if (path == nullptr) {
        add_note(name);
        return false;
    }
    // PyOS_FSPath also lets bytes through, and they are refused here.
    if (!PyUnicode_Check(path)) {
        PyErr_Format(PyExc_TypeError, "expected str or os.PathLike object returning str, not %.200s",
                     Py_TYPE(path)->tp_name);
        Py_DECREF(path);
        add_note(name);
        return false;
    }
    PyObject* encoded = PyUnicode_EncodeFSDefault(path);
    Py_DECREF(path);
    if (encoded == nullptr) {
        add_note(name);
        return false;
    }
    // Copied by size, not as a C string, so that a zero byte inside is still there for the test
    // below.
    std::string bytes(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    // The operating system would see a shorter name, and so a different directory.
    if (bytes.find('\0') != std::string::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        add_note(name);
        return false;
    }
    out = std::move(bytes);
    return true;
}

// Every policy object is made here. The root string is copied, so each object owns its own and
// policy_dealloc can delete it without affecting the policy it was derived from.
PyObject* make_policy(PyTypeObject* type, std::uint64_t bits, const std::string* root) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    auto& policy = policy_of(self);
    // Keeps bits 36 and up at zero, since equality and hashing use the whole 64-bit value.
    policy.bits = bits & all_bits;
    policy.file_root = nullptr;
    if (root != nullptr) policy.file_root = new std::string(*root);
    return self;
}

// For callers that have no type at hand. It fetches the shared class, and returns null with the
// error set if that class could not be created.
PyObject* make_policy(std::uint64_t bits, const std::string* root) {
    PyObject* type = access_policy_type();
    if (type == nullptr) return nullptr;
    return make_policy(reinterpret_cast<PyTypeObject*>(type), bits, root);
}

// Rules are OR-ed together, so duplicates and overlaps do no harm, and a call without rules yields
// a policy that allows nothing. The root is checked first, so a bad root is reported before a bad
// rule.
PyObject* policy_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        PyObject* file_root = nullptr;
        if (kwargs != nullptr) {
            PyObject *key = nullptr, *value = nullptr;
            Py_ssize_t pos = 0;
            // The key and value are borrowed from kwargs, which the caller keeps alive, so
            // file_root needs no reference of its own.
            while (PyDict_Next(kwargs, &pos, &key, &value)) {
                if (!PyUnicode_Check(key) || PyUnicode_CompareWithASCIIString(key, "file_root") != 0) {
                    PyErr_Format(PyExc_TypeError, "AccessPolicy() got an unexpected keyword argument '%S'", key);
                    return nullptr;
                }
                file_root = value;
            }
        }
        std::optional<std::string> root;
        if (!root_from("file_root", file_root, root)) return nullptr;
        std::uint64_t bits = 0;
        const Py_ssize_t count = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject* rule = PyTuple_GET_ITEM(args, i);
            // Only a real tuple of two is accepted. A list such as ["read", "data"] is refused.
            if (!PyTuple_Check(rule) || PyTuple_GET_SIZE(rule) != 2) {
                PyErr_SetString(PyExc_ValueError,
                                "a rule is an (action, resource) tuple, for example (\"read\", \"data\")");
                return nullptr;
            }
            const auto mask = bits_of_rule(PyTuple_GET_ITEM(rule, 0), PyTuple_GET_ITEM(rule, 1));
            if (!mask) return nullptr;
            bits |= *mask;
        }
        return make_policy(type, bits, root ? &*root : nullptr);
    });
}

// Each instance of a heap type holds a reference to its type. The type is read before the memory
// is freed and released last, since tp_free is still needed from it.
void policy_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete policy_of(self).file_root;
    policy_of(self).file_root = nullptr;
    type->tp_free(self);
    Py_DECREF(type);
}

// Registered as a static method without arguments, so neither parameter is used. The same holds
// for the two presets below.
PyObject* policy_allow_all(PyObject*, PyObject*) {
    return guarded([&] { return make_policy(all_bits, nullptr); });
}

PyObject* policy_deny_all(PyObject*, PyObject*) {
    return guarded([&] { return make_policy(0, nullptr); });
}

PyObject* policy_read_only(PyObject*, PyObject*) {
    return guarded([&] { return make_policy(read_only_bits, nullptr); });
}

constexpr const char* const rule_names[] = {"action", "resource"};

// The mask of a method's (action, resource) arguments; null with an error set.
std::optional<std::uint64_t> rule_argument(const char* function, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
    PyObject* argv[2];
    if (!parse_fastcall({function, rule_names, 2, 2}, args, nargs, kwnames, argv)) return std::nullopt;
    return bits_of_rule(argv[0], argv[1]);
}

// Leaves self unchanged and carries its file root over to the copy. Allowing ("read", "*") on the
// read-only preset gives 0x10000013 | 0x3F = 0x1000003F.
PyObject* policy_allow(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const auto mask = rule_argument("allow", args, nargs, kwnames);
        if (!mask) return nullptr;
        return make_policy(policy_of(self).bits | *mask, policy_of(self).file_root);
    });
}

// Clears the named bits whether or not they were set. Denying ("*", "definition") on the read-only
// preset removes bits 4 and 28 and leaves 0x3, which is read on data and schema.
PyObject* policy_deny(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const auto mask = rule_argument("deny", args, nargs, kwnames);
        if (!mask) return nullptr;
        return make_policy(policy_of(self).bits & ~*mask, policy_of(self).file_root);
    });
}

PyObject* policy_allows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        const auto mask = rule_argument("allows", args, nargs, kwnames);
        if (!mask) return nullptr;
        // Every bit of the mask has to be present, not just one. For the read-only preset,
        // ("read", "*") gives 0x13 out of 0x3F and so returns False.
        return PyBool_FromLong((policy_of(self).bits & *mask) == *mask);
    });
}

constexpr const char* const path_names[] = {"path"};

PyObject* policy_with_file_root(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        PyObject* argv[1];
        if (!parse_fastcall({"with_file_root", path_names, 1, 1}, args, nargs, kwnames, argv)) return nullptr;
        std::optional<std::string> root;
        if (!root_from("path", argv[0], root)) return nullptr;
        // The permissions are carried over, and the old root is replaced, not combined with the
        // new one. None leaves root empty, so the copy has no root.
        return make_policy(policy_of(self).bits, root ? &*root : nullptr);
    });
}

PyObject* root_as_str(const AccessPolicyObject& policy) {
    if (policy.file_root == nullptr) Py_RETURN_NONE;
    return new_str(*policy.file_root);
}

// Undoes the layout: bit 28 gives 28 / 6 = 4 and 28 % 6 = 4, the pair ('execute', 'definition').
PyObject* rule_tuple(unsigned bit) {
    return Py_BuildValue("(ss)", action_names[bit / 6], resource_names[bit % 6]);
}

PyObject* policy_rules(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        PyObject* set = PyFrozenSet_New(nullptr);
        if (set == nullptr) return nullptr;
        for (unsigned bit = 0; bit < 36; ++bit) {
            if (!(policy_of(self).bits & (std::uint64_t{1} << bit))) continue;
            PyObject* item = rule_tuple(bit);
            // PySet_Add may fill a frozenset only while it is new and no other code has seen it.
            // It takes its own reference, so item is released on both paths.
            if (item == nullptr || PySet_Add(set, item) < 0) {
                Py_XDECREF(item);
                Py_DECREF(set);
                return nullptr;
            }
            Py_DECREF(item);
        }
        return set;
    });
}

PyObject* policy_file_root(PyObject* self, void*) {
    return guarded([&] { return root_as_str(policy_of(self)); });
}

// Pairs appear in bit order and are written out in full, never as "*", so policies with equal bits
// list their rules identically. With no rules and no root the result is AccessPolicy().
PyObject* policy_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        const auto& policy = policy_of(self);
        std::string items;
        for (unsigned bit = 0; bit < 36; ++bit) {
            if (!(policy.bits & (std::uint64_t{1} << bit))) continue;
            if (!items.empty()) items += ", ";
            items += fmt::format("('{}', '{}')", action_names[bit / 6], resource_names[bit % 6]);
        }
        if (policy.file_root != nullptr) {
            PyObject* root = root_as_str(policy);
            if (root == nullptr) return nullptr;
            // Python's own repr supplies the quotes and escapes for the root.
            PyObject* shown = PyObject_Repr(root);
            Py_DECREF(root);
            if (shown == nullptr) return nullptr;
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(shown, &size);
            if (text == nullptr) {
                Py_DECREF(shown);
                return nullptr;
            }
            if (!items.empty()) items += ", ";
            items += "file_root=";
            // text points into shown, so it has to be copied before shown is released.
            items.append(text, static_cast<std::size_t>(size));
            Py_DECREF(shown);
        }
        return new_str(fmt::format("AccessPolicy({})", items));
    });
}

// A root as path components: whether it is absolute, then its names. Repeated and
// trailing separators make no component, and a "." only counts at the start.
std::pair<bool, std::vector<std::string_view>> path_components(std::string_view path) {
    // "/a//b/" gives true with a and b; "./a" gives false with "." and a. A ".." is kept as a
    // name, so "a/../b" and "b" differ. The views point into the argument, which must outlive the
    // result.
    std::pair<bool, std::vector<std::string_view>> out{!path.empty() && path.front() == '/', {}};
    std::size_t i = 0;
    while (i < path.size()) {
        while (i < path.size() && path[i] == '/') ++i;
        const std::size_t start = i;
        while (i < path.size() && path[i] != '/') ++i;
        const std::string_view name = path.substr(start, i - start);
        // Reached with an empty name when only separators were left at the end of the path.
        if (name.empty()) continue;
        if (name == "." && (out.first || start != 0)) continue;
        out.second.push_back(name);
    }
    return out;
}

bool same_root(const std::string* a, const std::string* b) {
    // With at least one pointer null, comparing the pointers is true only when both are null, so
    // no root equals no root and nothing else.
    if (a == nullptr || b == nullptr) return a == b;
    return path_components(*a) == path_components(*b);
}

PyObject* policy_richcompare(PyObject* self, PyObject* other, int op) {
    PyObject* type = access_policy_type();
    if (type == nullptr) return nullptr;
    // Ordering operators and foreign types are left to Python's fallback. This test also has to
    // come before other is cast to a policy below.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != reinterpret_cast<PyTypeObject*>(type)) {
        Py_RETURN_NOTIMPLEMENTED;
    }
    const auto& a = policy_of(self);
    const auto& b = policy_of(other);
    const bool equal = a.bits == b.bits && same_root(a.file_root, b.file_root);
    // For != the right side is false, so the result is the opposite of equal.
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// Equal policies must hash alike, so the root goes in as components, not as raw text: "/a/b" and
// "/a//b/" compare equal and get the same hash.
Py_hash_t policy_hash(PyObject* self) {
    const auto& policy = policy_of(self);
    // FNV-1a over the bits, the root's presence and its components.
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](std::string_view bytes) {
        for (unsigned char c : bytes) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    mix(std::string_view(reinterpret_cast<const char*>(&policy.bits), sizeof policy.bits));
    if (policy.file_root != nullptr) {
        const auto [absolute, names] = path_components(*policy.file_root);
        mix(absolute ? "R/" : "R.");
        for (std::string_view name : names) {
            mix(name);
            // The zero byte ends each name, so that the components "ab", "c" and "a", "bc" do not
            // feed in the same bytes. No name contains one, because root_from refuses it.
            mix(std::string_view("\0", 1));
        }
    }
    auto result = static_cast<Py_hash_t>(h);
    // CPython reserves -1 from a hash function for an error, so that value is moved to -2.
    return result == -1 ? -2 : result;
}

// Goes through a plain function pointer because the fastcall signature differs from PyCFunction.
// The METH_FASTCALL and METH_KEYWORDS flags tell CPython the real signature, so each entry using
// this macro needs both.
#define MV_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

PyMethodDef policy_methods[] = {
    {"allow_all", policy_allow_all, METH_NOARGS | METH_STATIC, allow_all_doc},
    {"deny_all", policy_deny_all, METH_NOARGS | METH_STATIC, deny_all_doc},
    {"read_only", policy_read_only, METH_NOARGS | METH_STATIC, read_only_doc},
    {"allow", MV_FASTCALL(policy_allow), METH_FASTCALL | METH_KEYWORDS, allow_doc},
    {"deny", MV_FASTCALL(policy_deny), METH_FASTCALL | METH_KEYWORDS, deny_doc},
    {"with_file_root", MV_FASTCALL(policy_with_file_root), METH_FASTCALL | METH_KEYWORDS, with_file_root_doc},
    {"allows", MV_FASTCALL(policy_allows), METH_FASTCALL | METH_KEYWORDS, allows_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef MV_FASTCALL

// The null setters make both attributes read-only, which the hash relies on.
PyGetSetDef policy_getset[] = {
    {"rules", policy_rules, nullptr, rules_doc, nullptr},
    {"file_root", policy_file_root, nullptr, file_root_doc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The comparison and hash slots belong together: a type that defines only the comparison becomes
// unhashable.
PyType_Slot policy_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(policy_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(policy_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(policy_repr)},
    {Py_tp_richcompare, reinterpret_cast<void*>(policy_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(policy_hash)},
    {Py_tp_methods, policy_methods},
    {Py_tp_getset, policy_getset},
    {Py_tp_doc, const_cast<char*>(class_doc)},
    {0, nullptr},
};

// Without the base-type flag the class cannot be subclassed, so the exact type test in
// policy_richcompare covers every policy. The immutable flag also blocks changes to the class's
// own attributes.
PyType_Spec policy_spec = {
    "marrowvine.AccessPolicy",
    sizeof(AccessPolicyObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    policy_slots,
};

// Holds the process's own reference to the class and is not released in this code.
PyObject* policy_class = nullptr;

}  // namespace

// Returns a borrowed reference, so callers must not release it. If creation fails the pointer
// stays null, and the next call tries again.
PyObject* access_policy_type() {
    if (policy_class != nullptr) return policy_class;
    PyObject* type = PyType_FromSpec(&policy_spec);
    if (type == nullptr) return nullptr;
    // Made with the interpreter lock held throughout, so no other thread made one meanwhile.
    policy_class = type;
    return policy_class;
}

}  // namespace marrowvine::python
