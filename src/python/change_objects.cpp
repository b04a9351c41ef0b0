#include "python/change_objects.hpp"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/overloaded.hpp"
#include "python/collector_pause.hpp"
#include "python/exceptions.hpp"
#include "value/physical.hpp"
#include "value/uuid.hpp"

namespace marrowvine::python {
namespace {
namespace change_doc {

using value::ElementProperty;
using value::PhysicalValue;
using value::PropertyKind;
using value::PropertyMap;

// The document's keys and fixed texts, made once and shared: a str is immutable, so one shared
// object is the same data as the fresh one json.loads would make each time.
enum Name : std::uint8_t {
    kOp, kId, kLabels, kProperties, kBefore, kAfter, kLabel, kOutId, kInId, kElement, kKind, kKey, kName,
    kCommitSeq, kCommittedAt, kNodeSequence, kEdgeSequence, kMetadata, kPrincipal, kAttributes, kMutations,
    kVertex, kEdge, kAtType, kAtValue, kDoubleType, kUuidType, kObjectType, kNaN, kInfinity, kMinusInfinity,
    kNameCount
};
constexpr const char* kNameTexts[kNameCount] = {
    "op", "id", "labels", "properties", "before", "after", "label", "out_id", "in_id", "element", "kind", "key",
    "name", "commit_seq", "committed_at", "node_sequence", "edge_sequence", "metadata", "principal",
    "attributes", "mutations", "vertex", "edge", "@type", "@value", "g:Double", "g:UUID", "marrowvine:Object",
    "NaN", "Infinity", "-Infinity",
};

PyObject* g_names[kNameCount] = {};
PyObject* g_ops[std::variant_size_v<graph::Mutation::Kind>] = {};

bool make_names() {
    if (g_names[kNameCount - 1] != nullptr) return true;
    for (std::size_t i = 0; i < kNameCount; ++i) {
        if (g_names[i] != nullptr) continue;
        g_names[i] = PyUnicode_InternFromString(kNameTexts[i]);  // kept for the life of the process
        if (g_names[i] == nullptr) return false;
    }
    return true;
}

PyObject* name(Name n) { return Py_NewRef(g_names[n]); }

// Where the document's writer meets a float JSON has no number for: a schema refuses it, a value
// is written as a typed double.
enum class NonFinite : bool { Refused, Typed };

// Stores `value` (stolen) under `key` (borrowed); false when either failed.
bool put(PyObject* dict, Name key, PyObject* value) {
    if (value == nullptr) return false;
    const int r = PyDict_SetItem(dict, g_names[key], value);
    Py_DECREF(value);
    return r == 0;
}

// A dict filled by `fill(dict)`; null when it fails.
template <class Fill>
PyObject* dict_of(Fill fill) {
    PyObject* d = PyDict_New();
    if (d != nullptr && !fill(d)) Py_CLEAR(d);
    return d;
}

// A list of `n` items made by `make(i)`; null when one fails.
template <class Make>
PyObject* list_of(std::size_t n, Make make) {
    PyObject* out = PyList_New(static_cast<Py_ssize_t>(n));
    for (std::size_t i = 0; out != nullptr && i < n; ++i) {
        PyObject* item = make(i);
        if (item == nullptr) Py_CLEAR(out);
        else PyList_SET_ITEM(out, static_cast<Py_ssize_t>(i), item);
    }
    return out;
}

// The parser decodes every text of the document as UTF-8, strictly.
PyObject* text(std::string_view s) { return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), nullptr); }

PyObject* text_or_none(const std::optional<std::string>& s) { return s ? text(*s) : Py_NewRef(Py_None); }

PyObject* labels(const std::vector<std::string>& list) {
    return list_of(list.size(), [&](std::size_t i) { return text(list[i]); });
}

// Stores `item` (stolen) under the text `key`; false when either failed.
bool put_text(PyObject* dict, std::string_view key, PyObject* item) {
    PyObject* k = item == nullptr ? nullptr : text(key);
    const int r = k == nullptr ? -1 : PyDict_SetItem(dict, k, item);
    Py_XDECREF(k);
    Py_XDECREF(item);
    return r == 0;
}

// A float, or for one JSON cannot spell the typed double the writer puts in its place.
PyObject* floating(double f, NonFinite non_finite) {
    if (std::isfinite(f)) return PyFloat_FromDouble(f);
    if (non_finite == NonFinite::Refused) {
        if (PyObject* type = marrowvine_error_type()) {
            const std::string message =
                "cannot serialize the change set: " + value::physical::WriterError{}.message;
            PyErr_SetString(type, message.c_str());
        }
        return nullptr;
    }
    return dict_of([&](PyObject* d) {
        return put(d, kAtType, name(kDoubleType)) &&
               put(d, kAtValue, name(std::isnan(f) ? kNaN : f > 0 ? kInfinity : kMinusInfinity));
    });
}

// A nesting level of the document, held as the parser holds one: its own recursion check.
class Nested {
public:
    explicit Nested(bool object)
        : entered_(Py_EnterRecursiveCall(object ? " while decoding a JSON object from a unicode string"
                                                : " while decoding a JSON array from a unicode string") == 0) {}
    ~Nested() {
        if (entered_) Py_LeaveRecursiveCall();
    }
    Nested(const Nested&) = delete;
    Nested& operator=(const Nested&) = delete;
    explicit operator bool() const { return entered_; }

private:
    bool entered_;
};

// The plain JSON value as the general writer writes it.
PyObject* plain(const PhysicalValue& v, NonFinite non_finite) {
    switch (v.kind) {
        case PhysicalValue::Kind::Null: return Py_NewRef(Py_None);
        case PhysicalValue::Kind::Bool: return PyBool_FromLong(v.b ? 1 : 0);
        case PhysicalValue::Kind::Int: return PyLong_FromLongLong(v.i);
        case PhysicalValue::Kind::Float: return floating(v.f, non_finite);
        case PhysicalValue::Kind::Str: return text(v.str.view());
        case PhysicalValue::Kind::Array: {
            Nested level(false);
            if (!level) return nullptr;
            return list_of(v.array.size(), [&](std::size_t i) { return plain(v.array[i], non_finite); });
        }
        case PhysicalValue::Kind::Object: {
            Nested level(true);
            if (!level) return nullptr;
            return dict_of([&](PyObject* d) {
                for (const auto& e : v.object)
                    if (!put_text(d, e.key.view(), plain(e.value, non_finite))) return false;
                return true;
            });
        }
    }
    return Py_NewRef(Py_None);
}

PyObject* tagged(const ElementProperty& v);

// A property map as a dict of tagged values, in the map's order.
PyObject* tagged_entries(const PropertyMap& map) {
    Nested level(true);
    if (!level) return nullptr;
    return dict_of([&](PyObject* d) {
        for (const auto& e : map)
            if (!put_text(d, e.key.view(), tagged(e.value))) return false;
        return true;
    });
}

// A value in the tagged form of change sets (value::physical::serialize_tagged).
PyObject* tagged(const ElementProperty& v) {
    switch (v.kind()) {
        case PropertyKind::Null: return Py_NewRef(Py_None);
        case PropertyKind::String: return text(v.str().view());
        case PropertyKind::Boolean: return PyBool_FromLong(v.boolean_value() ? 1 : 0);
        case PropertyKind::Number:
            return v.number().is_int() ? PyLong_FromLongLong(v.number().as_int())
                                       : floating(v.number().as_float(), NonFinite::Typed);
        case PropertyKind::Uuid: {
            char buf[36];
            value::uuid::format_canonical_into(v.uuid_value(), buf);
            Nested level(true);
            if (!level) return nullptr;
            return dict_of([&](PyObject* d) {
                return put(d, kAtType, name(kUuidType)) && put(d, kAtValue, text(std::string_view(buf, 36)));
            });
        }
        case PropertyKind::PropertyMap:
            if (v.map().contains("@type")) {
                Nested level(true);
                if (!level) return nullptr;
                return dict_of([&](PyObject* d) {
                    return put(d, kAtType, name(kObjectType)) && put(d, kAtValue, tagged_entries(v.map()));
                });
            }
            return tagged_entries(v.map());
        case PropertyKind::Array: {
            Nested level(false);
            if (!level) return nullptr;
            const auto& items = v.items();
            return list_of(items.size(), [&](std::size_t i) { return tagged(items[i]); });
        }
        default: return plain(value::physical::lower(v), NonFinite::Typed);
    }
}

// The dicts most changes are made of, kept to be copied: a copy takes the table of its keys
// whole, in their order, where a fresh dict is grown key by key. Each holds its keys in the
// document's order, with the values every copy shares and None in place of the others.
enum Shape : std::uint8_t {
    kVertexElement, kEdgeElement, kSetWithBefore, kSetWithoutBefore, kRemoval, kAddedVertex, kAddedEdge, kShapeCount
};
PyObject* g_shapes[kShapeCount] = {};

// The shape `s`, made at first use from `first` (its shared values) and `rest` (its other keys); borrowed.
PyObject* shape(Shape s, std::initializer_list<std::pair<Name, PyObject*>> first, std::initializer_list<Name> rest) {
    if (g_shapes[s] != nullptr) return g_shapes[s];
    PyObject* made = dict_of([&](PyObject* d) {
        bool ok = true;
        for (const auto& [key, value] : first) ok = ok && put(d, key, Py_NewRef(value));
        for (const Name key : rest) ok = ok && put(d, key, Py_NewRef(Py_None));
        return ok;
    });
    g_shapes[s] = made;  // kept for the life of the process
    return made;
}

// A dict of the shape with the values filled in by `fill(dict)`; null when either failed.
template <class Fill>
PyObject* copy_of(PyObject* model, Fill fill) {
    PyObject* d = model == nullptr ? nullptr : PyDict_Copy(model);
    if (d != nullptr && !fill(d)) Py_CLEAR(d);
    return d;
}

PyObject* element(const graph::ElementRef& ref) {
    const bool vertex = ref.kind == graph::ElementRefKind::Vertex;
    PyObject* kind = g_names[vertex ? kVertex : kEdge];
    return copy_of(shape(vertex ? kVertexElement : kEdgeElement, {{kKind, kind}}, {kId}),
                   [&](PyObject* d) { return put(d, kId, text(ref.id)); });
}

PyObject* schema_document(const graph::schema::GraphSchema& schema) {
    const ElementProperty document = schema.to_value();
    return plain(value::physical::lower(document), NonFinite::Refused);
}

// The mutations of one change set: the key of a run of writes is made once for the run.
class Mutations {
public:
    PyObject* list(const std::vector<graph::Mutation>& mutations) {
        return list_of(mutations.size(), [&](std::size_t i) { return mutation(mutations[i]); });
    }
    ~Mutations() {
        Py_XDECREF(last_key_);
        Py_XDECREF(last_label_);
    }

private:
    PyObject* property_key(const std::string& key) {
        if (last_key_ == nullptr || key != last_key_text_) {
            PyObject* made = text(key);
            if (made == nullptr) return nullptr;
            Py_XSETREF(last_key_, made);
            last_key_text_ = key;
        }
        return Py_NewRef(last_key_);
    }

    // An added edge's label: the text made for the last one when it is the same (a run of
    // add_e() mostly adds edges of one label).
    PyObject* edge_label(const std::optional<std::string>& label) {
        if (!label) return Py_NewRef(Py_None);
        if (last_label_ == nullptr || *label != last_label_text_) {
            PyObject* made = text(*label);
            if (made == nullptr) return nullptr;
            Py_XSETREF(last_label_, made);
            last_label_text_ = *label;
        }
        return Py_NewRef(last_label_);
    }

    // The op's text, kept for the life of the process; borrowed.
    static PyObject* op_text(const graph::Mutation& m) {
        PyObject*& held = g_ops[m.kind().index()];
        if (held == nullptr) held = PyUnicode_InternFromString(std::string(m.op()).c_str());
        return held;
    }

    PyObject* op(const graph::Mutation& m) {
        PyObject* held = op_text(m);
        return held == nullptr ? nullptr : Py_NewRef(held);
    }

    PyObject* mutation(const graph::Mutation& m) {
        // Property writes and removals, the changes there are most of, start from their shapes.
        const auto* set = std::get_if<graph::mutation::SetProperty>(&m.kind());
        if (set != nullptr || std::holds_alternative<graph::mutation::RemoveProperty>(m.kind())) {
            PyObject* o = op_text(m);
            if (o == nullptr) return nullptr;
            PyObject* s = set == nullptr  ? shape(kRemoval, {{kOp, o}}, {kElement, kKey, kBefore})
                          : set->before ? shape(kSetWithBefore, {{kOp, o}}, {kElement, kKey, kBefore, kAfter})
                                        : shape(kSetWithoutBefore, {{kOp, o}}, {kElement, kKey, kAfter});
            return copy_of(s, [&](PyObject* d) { return body(d, m); });
        }
        // So do additions, which a run of add_v() or add_e() makes one after another.
        if (std::holds_alternative<graph::mutation::AddVertex>(m.kind()) ||
            std::holds_alternative<graph::mutation::AddEdge>(m.kind())) {
            PyObject* o = op_text(m);
            if (o == nullptr) return nullptr;
            PyObject* s = std::holds_alternative<graph::mutation::AddEdge>(m.kind())
                              ? shape(kAddedEdge, {{kOp, o}}, {kId, kLabel, kOutId, kInId, kProperties})
                              : shape(kAddedVertex, {{kOp, o}}, {kId, kLabels, kProperties});
            return copy_of(s, [&](PyObject* d) { return body(d, m); });
        }
        return dict_of([&](PyObject* d) { return put(d, kOp, op(m)) && body(d, m); });
    }

    bool body(PyObject* d, const graph::Mutation& m) {
        namespace mu = graph::mutation;
        return std::visit(
            error::Overloaded{
                [&](const mu::AddVertex& a) {
                    return put(d, kId, text(a.id)) && put(d, kLabels, labels(a.labels)) &&
                           put(d, kProperties, tagged_entries(a.properties));
                },
                [&](const mu::DropVertex& a) {
                    return put(d, kId, text(a.id)) && put(d, kBefore, dict_of([&](PyObject* b) {
                               return put(b, kLabels, labels(a.labels)) &&
                                      put(b, kProperties, tagged_entries(a.properties));
                           }));
                },
                [&](const mu::AddEdge& a) {
                    return put(d, kId, text(a.id)) && put(d, kLabel, edge_label(a.label)) &&
                           put(d, kOutId, text(a.out_id)) && put(d, kInId, text(a.in_id)) &&
                           put(d, kProperties, tagged_entries(a.properties));
                },
                [&](const mu::DropEdge& a) {
                    return put(d, kId, text(a.id)) && put(d, kBefore, dict_of([&](PyObject* b) {
                               return put(b, kLabel, text_or_none(a.before.label)) &&
                                      put(b, kOutId, text(a.before.out_id)) && put(b, kInId, text(a.before.in_id)) &&
                                      put(b, kProperties, tagged_entries(a.before.properties));
                           }));
                },
                [&](const mu::SetProperty& a) {
                    return put(d, kElement, element(a.element)) && put(d, kKey, property_key(a.key)) &&
                           (!a.before || put(d, kBefore, tagged(*a.before))) && put(d, kAfter, tagged(a.after));
                },
                [&](const mu::RemoveProperty& a) {
                    return put(d, kElement, element(a.element)) && put(d, kKey, property_key(a.key)) &&
                           put(d, kBefore, tagged(a.before));
                },
                [&](const mu::AddLabel& a) { return put(d, kId, text(a.id)) && put(d, kLabel, text(a.label)); },
                [&](const mu::RemoveLabel& a) { return put(d, kId, text(a.id)) && put(d, kLabel, text(a.label)); },
                [&](const mu::SetEdgeLabel& a) {
                    return put(d, kId, text(a.id)) && (!a.before || put(d, kBefore, text(*a.before))) &&
                           put(d, kAfter, text(a.after));
                },
                [&](const mu::SetSchema& a) {
                    return put(d, kBefore, schema_document(a.before)) && put(d, kAfter, schema_document(a.after));
                },
                [&](const mu::SetDefinition& a) {
                    return put(d, kKind, PyLong_FromUnsignedLong(static_cast<unsigned>(a.kind))) &&
                           put(d, kName, text(a.name)) && (!a.before || put(d, kBefore, tagged(a.before->to_value()))) &&
                           (!a.after || put(d, kAfter, tagged(a.after->to_value())));
                },
            },
            m.kind());
    }

    PyObject* last_key_ = nullptr;
    std::string last_key_text_;
    PyObject* last_label_ = nullptr;
    std::string last_label_text_;
};

PyObject* metadata(const graph::CommitMetadata& m) {
    return dict_of([&](PyObject* d) {
        return (!m.principal || put(d, kPrincipal, text(*m.principal))) &&
               (m.attributes.empty() || put(d, kAttributes, tagged_entries(m.attributes)));
    });
}

}  // namespace change_doc
}  // namespace

PyObject* change_set_object(const graph::ChangeSet& changes) {
    using namespace change_doc;
    if (!make_names()) return nullptr;
    const CollectorPause collector;
    return dict_of([&](PyObject* d) {
        if (!put(d, kCommitSeq, PyLong_FromUnsignedLongLong(changes.commit_seq)) ||
            !put(d, kCommittedAt, PyLong_FromLongLong(changes.committed_at)) ||
            !put(d, kNodeSequence, PyLong_FromUnsignedLongLong(changes.node_sequence)) ||
            !put(d, kEdgeSequence, PyLong_FromUnsignedLongLong(changes.edge_sequence))) {
            return false;
        }
        if (!changes.metadata.empty() && !put(d, kMetadata, metadata(changes.metadata))) return false;
        return put(d, kMutations, Mutations().list(changes.mutations));
    });
}

}  // namespace marrowvine::python
