#include "python/convert.hpp"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>
#include <absl/hash/hash.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lang/map.hpp"
#include "python/args.hpp"
#include "python/collector_pause.hpp"
#include "python/exceptions.hpp"
#include "python/worker.hpp"
#include "script/registry.hpp"
#include "script/terminal/result_rows.hpp"
#include "script/terminal/row_parts.hpp"
#include "script/tokens/uuid.hpp"
#include "value/uuid.hpp"

namespace marrowvine::python {

using lang::ScriptValue;

namespace {

PyObject* uuid_class = nullptr;  // uuid.UUID, looked up once

PyObject* uuid_type() {
    if (uuid_class != nullptr) return uuid_class;
    PyObject* module = PyImport_ImportModule("uuid");
    if (module == nullptr) return nullptr;
    PyObject* cls = PyObject_GetAttrString(module, "UUID");
    Py_DECREF(module);
    if (cls == nullptr) return nullptr;
    if (uuid_class == nullptr) {
        uuid_class = cls;  // kept for the life of the process
    } else {
        Py_DECREF(cls);
    }
    return uuid_class;
}

PyObject* new_uuid(const value::Uuid& u) {
    PyObject* cls = uuid_type();
    if (cls == nullptr) return nullptr;
    PyObject* hi = PyLong_FromUnsignedLongLong(u.hi);
    PyObject* lo = PyLong_FromUnsignedLongLong(u.lo);
    PyObject* shift = PyLong_FromLong(64);
    PyObject* high = (hi && shift) ? PyNumber_Lshift(hi, shift) : nullptr;
    PyObject* n = (high && lo) ? PyNumber_Or(high, lo) : nullptr;
    Py_XDECREF(hi);
    Py_XDECREF(lo);
    Py_XDECREF(shift);
    Py_XDECREF(high);
    if (n == nullptr) return nullptr;
    PyObject* args = PyTuple_New(0);
    PyObject* kwargs = PyDict_New();
    PyObject* result = nullptr;
    if (args && kwargs && PyDict_SetItemString(kwargs, "int", n) == 0) result = PyObject_Call(cls, args, kwargs);
    Py_XDECREF(args);
    Py_XDECREF(kwargs);
    Py_DECREF(n);
    return result;
}

bool is_uuid(PyObject* value, bool& out) {
    PyObject* cls = uuid_type();
    if (cls == nullptr) return false;
    int rc = PyObject_IsInstance(value, cls);
    if (rc < 0) return false;
    out = rc == 1;
    return true;
}

bool uuid_value(PyObject* value, value::Uuid& out) {
    PyObject* n = PyObject_GetAttrString(value, "int");
    if (n == nullptr) return false;
    PyObject* shift = PyLong_FromLong(64);
    PyObject* high = shift ? PyNumber_Rshift(n, shift) : nullptr;
    Py_XDECREF(shift);
    bool ok = high != nullptr;
    if (ok) {
        out.lo = PyLong_AsUnsignedLongLongMask(n);
        out.hi = PyLong_AsUnsignedLongLongMask(high);
        ok = !PyErr_Occurred();
    }
    Py_XDECREF(high);
    Py_DECREF(n);
    return ok;
}

std::string type_name_of(PyObject* value) {
    PyObject* name = PyType_GetName(Py_TYPE(value));
    if (name == nullptr) {
        PyErr_Clear();
        return "<unknown>";
    }
    const char* text = PyUnicode_AsUTF8(name);
    std::string out = text ? text : "<unknown>";
    if (text == nullptr) PyErr_Clear();
    Py_DECREF(name);
    return out;
}

bool has_float_conversion(PyObject* value) {
    if (PyFloat_Check(value)) return true;
    PyNumberMethods* nb = Py_TYPE(value)->tp_as_number;
    return nb != nullptr && (nb->nb_float != nullptr || nb->nb_index != nullptr);
}

// The value of one parameter (a str as its script text), or the refusal text (empty when a Python error is set instead).
std::optional<script::eval::NamedParam> param_value(PyObject* v, std::string& refusal) {
    if (v == Py_None) return value::ElementProperty::null();
    if (PyBool_Check(v)) return value::ElementProperty::boolean(v == Py_True);
    if (PyLong_Check(v)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (n == -1 && PyErr_Occurred()) return std::nullopt;
        if (overflow != 0) {
            refusal = "int is outside the int64 range";
            return std::nullopt;
        }
        return value::ElementProperty::integer(n);
    }
    if (has_float_conversion(v)) {
        double d = PyFloat_AsDouble(v);
        if (!(d == -1.0 && PyErr_Occurred())) {
            if (d == 0.0) d = 0.0;  // negative zero becomes zero
            return value::ElementProperty::floating(d);
        }
        PyErr_Clear();
    }
    if (PyUnicode_Check(v)) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(v, &size);
        if (text == nullptr) return std::nullopt;
        // Made here, under the GIL, from the UTF-8 bytes CPython keeps: the text's one copy.
        return ScriptValue::string(std::string(text, static_cast<size_t>(size)));
    }
    bool uuid = false;
    if (!is_uuid(v, uuid)) return std::nullopt;
    if (uuid) {
        value::Uuid u;
        if (!uuid_value(v, u)) return std::nullopt;
        return value::ElementProperty::uuid(u);
    }
    refusal = fmt::format("unsupported parameter type '{}'; only int, float, str, bool, None and uuid.UUID are accepted",
                          type_name_of(v));
    return std::nullopt;
}

}  // namespace

namespace {

// Whether converting `v` can run no Python code: None, or exactly a bool, an int, a float or a str.
bool plain_param(PyObject* v) {
    return v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyFloat_CheckExact(v) || PyUnicode_CheckExact(v);
}

// One entry into `out`; false, with the Python error set, when it is refused.
bool param_entry(PyObject* key, PyObject* item, script::eval::NamedParams& out) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "params keys must be strings");
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &size);
    if (text == nullptr) return false;
    std::string name(text, static_cast<size_t>(size));
    std::string refusal;
    auto converted = param_value(item, refusal);
    if (!converted) {
        if (refusal.empty()) return false;
        if (PyObject* type = marrowvine_error_type()) {
            std::string message = fmt::format("params['{}']: {}", name, refusal);
            PyErr_SetString(type, message.c_str());
        }
        return false;
    }
    out.insert_or_assign(std::move(name), std::move(*converted));
    return true;
}

}  // namespace

bool params_from_dict(PyObject* params, script::eval::NamedParams& out) {
    out.clear();
    if (absent(params)) return true;
    // Entries whose conversion runs no Python code are read from the dict itself, which then
    // cannot change under the loop: the same entries in the same order as a snapshot's. At the
    // first other entry what was read is dropped and the snapshot below reads them all again.
    if (PyDict_CheckExact(params)) {
        out.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(params)));
        Py_ssize_t at = 0;
        PyObject *key = nullptr, *item = nullptr;
        bool plain = true;
        while (plain && PyDict_Next(params, &at, &key, &item)) {
            plain = PyUnicode_CheckExact(key) && plain_param(item);
            if (plain && !param_entry(key, item, out)) return false;
        }
        if (plain) return true;
        out.clear();
    }
    // Else a snapshot of the entries: a conversion may run Python code that changes the dict.
    PyObject* entries = PyDict_Items(params);
    if (entries == nullptr) return false;
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < PyList_GET_SIZE(entries); ++i) {
        PyObject* pair = PyList_GET_ITEM(entries, i);
        ok = param_entry(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1), out);
    }
    Py_DECREF(entries);
    return ok;
}

namespace {

std::string unsupported_result_text(std::string_view type) {
    return fmt::format(
        "unsupported script result value of type '{}': the binding's matcher from script values to Python does "
        "not recognize this value",
        type);
}

}  // namespace

std::expected<void, lang::ScriptEvalError> check_convertible(const ScriptValue& value) {
    // The same cases as produce() below, walked with a stack of their own. The
    // stack points into the value; only what a shared cell holds is copied out
    // (into `read`, whose items never move: a deque keeps them in place). Neither allocates for
    // a result with no shared cell and few nested containers, the common case of every call.
    absl::InlinedVector<const ScriptValue*, 16> pending{&value};
    std::optional<std::deque<ScriptValue>> read;
    const auto scalar = [](const ScriptValue& v) {
        if (v.is_shared()) return false;
        switch (v.kind()) {
            case lang::ValueKind::Unit:
            case lang::ValueKind::Bool:
            case lang::ValueKind::Int:
            case lang::ValueKind::Float:
            case lang::ValueKind::String: return true;
            default: return false;
        }
    };
    // A scalar, or a short list of scalars (a value list of a value map), checked where it lies.
    const auto plain_scalar = [&](const ScriptValue& v) {
        if (scalar(v)) return true;
        // A terminal's list is vouched for as it stands (its items may not be made yet).
        if (v.kind() != lang::ValueKind::Array || v.plain_depth() != 0) return false;
        const std::vector<ScriptValue>& items = v.as_array();
        if (items.size() > 4) return false;
        for (const ScriptValue& item : items) {
            if (!scalar(item)) return false;
        }
        return true;
    };
    while (!pending.empty()) {
        const ScriptValue* at = pending.back();
        pending.pop_back();
        if (at->is_shared()) {
            std::optional<ScriptValue> inside = at->try_read();
            if (!inside) break;  // reported by the conversion itself
            if (!read) read.emplace();
            at = &read->emplace_back(std::move(*inside));
        }
        const ScriptValue& v = *at;
        switch (v.kind()) {
            case lang::ValueKind::Unit:
            case lang::ValueKind::Bool:
            case lang::ValueKind::Int:
            case lang::ValueKind::Float:
            case lang::ValueKind::String: continue;
            case lang::ValueKind::Array:
                if (v.plain_depth() != 0) continue;  // a terminal's list of plain values
                for (const auto& item : v.as_array()) {
                    if (!plain_scalar(item)) pending.push_back(&item);
                }
                continue;
            case lang::ValueKind::Map:
                for (const auto& [key, item] : v.as_map()) {
                    if (!plain_scalar(item)) pending.push_back(&item);
                }
                continue;
            case lang::ValueKind::Custom:
                if (terminal_result_map(v) || v.try_cast<script::tokens::ScriptUuid>()) continue;
                break;
            default: break;
        }
        std::string type = script::registry::display_type_name(v.type_name());
        return std::unexpected(lang::ScriptEvalError::runtime(ScriptValue::string(unsupported_result_text(type))));
    }
    return {};
}

PyObject* type_name_error(const ScriptValue& value) {
    PyObject* type = marrowvine_error_type();
    if (type == nullptr) return nullptr;
    std::string message = unsupported_result_text(value.type_name());
    PyErr_SetString(type, message.c_str());
    return nullptr;
}

// Equal values of one result made into one object: a result's texts and numbers often repeat (a
// property of few distinct values read from many elements), and each repeat would otherwise be an
// object made, filled and later freed. Only immutable objects are shared (str, int, float); every
// list and dict stays a new object. The tables are direct-mapped: a value takes its place from
// whatever held it, so they stay small whatever the result holds. Each kind of entry (one key's
// values, or the rows that are values of their own) keeps a tally of how often its values were
// found; one whose values seldom repeat (ids) stops asking.
class SharedValues : base::Pinned {
public:
    struct Tally {
        std::uint32_t tries = 0;
        std::uint32_t found = 0;
        bool off = false;
    };

    ~SharedValues() {
        if (texts_) {
            for (std::size_t i = 0; i < kTexts; ++i) Py_XDECREF(texts_[i].object);
        }
        if (numbers_) {
            for (std::size_t i = 0; i < 2 * kNumbers; ++i) Py_XDECREF(numbers_[i].object);
        }
    }

    // Texts this long or shorter are looked for; longer ones seldom repeat and cost more to compare.
    static constexpr std::size_t kLongestText = 64;
    // Whether `text` (ASCII, and no longer than kLongestText) is looked for under `tally`: an empty
    // or one-character text is the interpreter's shared str already.
    static bool wanted(const Tally& tally, std::string_view text) {
        return !tally.off && text.size() >= 2 && text.size() <= kLongestText;
    }

    // A new reference to the str of `text` (ASCII), made by `make` where no equal one is held.
    template <class Make>
    PyObject* text(std::string_view text, Tally& tally, Make make) {
        if (!texts_) {
            if (++unshared_ <= kFirstUnshared) return make(text);
            texts_ = std::make_unique<Slot[]>(kTexts);
        }
        const std::uint64_t h = text_hash(text);
        Slot& slot = texts_[h & (kTexts - 1)];
        PyObject* held = slot.object;
        if (held != nullptr && slot.bits == h && PyUnicode_GET_LENGTH(held) == static_cast<Py_ssize_t>(text.size()) &&
            same_bytes(reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(held)), text.data(), text.size())) {
            count(tally, true);
            return Py_NewRef(held);
        }
        count(tally, false);
        PyObject* made = make(text);
        if (made != nullptr) {
            Py_XSETREF(slot.object, Py_NewRef(made));
            slot.bits = h;
        }
        return made;
    }
    // A new reference to the int of `n`; CPython shares the small ones itself.
    PyObject* integer(std::int64_t n, Tally& tally) {
        if (tally.off || (n >= -5 && n <= 256)) return PyLong_FromLongLong(n);
        return number(static_cast<std::uint64_t>(n), 0, tally, [n] { return PyLong_FromLongLong(n); });
    }
    // A new reference to the float of `f`, told by its bits (0.0 and -0.0, and each NaN, apart).
    PyObject* floating(double f, Tally& tally) {
        if (tally.off) return PyFloat_FromDouble(f);
        return number(std::bit_cast<std::uint64_t>(f), kNumbers, tally, [f] { return PyFloat_FromDouble(f); });
    }

private:
    struct Slot {
        std::uint64_t bits = 0;  // a text's hash, or a number's bits
        PyObject* object = nullptr;
    };
    // The first values of a result are made as they come: a short result does not pay for the tables.
    static constexpr std::uint32_t kFirstUnshared = 64;
    static constexpr std::size_t kTexts = 1024;
    static constexpr std::size_t kNumbers = 512;
    // How often a tally is weighed, and the share of values found there below which it stops asking.
    static constexpr std::uint32_t kWeighEvery = 256;
    static constexpr std::uint32_t kFoundShare = 4;  // one in four

    static void count(Tally& tally, bool found) {
        tally.found += found ? 1 : 0;
        if (++tally.tries % kWeighEvery == 0 && tally.found * kFoundShare < tally.tries) tally.off = true;
    }
    static std::uint64_t mix(std::uint64_t h) {
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        return h;
    }
    // Whether the `n` bytes at `a` and `b` are the same: a short text (most are) in two loads a side
    // that together cover it.
    static bool same_bytes(const char* a, const char* b, std::size_t n) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        if (n >= 8) return same_ends<std::uint64_t>(a, b, n);
        if (n >= 4) return same_ends<std::uint32_t>(a, b, n);
        // One to three bytes: the first, the middle and the last are all of them.
        return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
    }
    // The first and the last word of `n` bytes (n at least a word, at most two) at `a` and `b` alike.
    template <class Word>
    static bool same_ends(const char* a, const char* b, std::size_t n) {
        Word a0, a1, b0, b1;
        std::memcpy(&a0, a, sizeof(Word));
        std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
        std::memcpy(&b0, b, sizeof(Word));
        std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    // A short text's hash from a few loads (the equal test compares every byte).
    static std::uint64_t text_hash(std::string_view t) {
        const char* p = t.data();
        const std::size_t n = t.size();
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        if (n > 16) return mix(absl::HashOf(t));
        if (n >= 8) {
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + n - 8, 8);
        } else if (n >= 4) {
            std::uint32_t x;
            std::uint32_t y;
            std::memcpy(&x, p, 4);
            std::memcpy(&y, p + n - 4, 4);
            a = x;
            b = y;
        } else if (n > 0) {
            a = static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
                (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
        }
        return mix(a * 0x9E3779B97F4A7C15ULL ^ (b + n) * 0xC2B2AE3D27D4EB4FULL);
    }
    template <class Make>
    PyObject* number(std::uint64_t bits, std::size_t table, Tally& tally, Make make) {
        if (!numbers_) {
            if (++unshared_ <= kFirstUnshared) return make();
            numbers_ = std::make_unique<Slot[]>(2 * kNumbers);
        }
        Slot& slot = numbers_[table + (mix(bits) & (kNumbers - 1))];
        if (slot.object != nullptr && slot.bits == bits) {
            count(tally, true);
            return Py_NewRef(slot.object);
        }
        count(tally, false);
        PyObject* made = make();
        if (made != nullptr) {
            Py_XSETREF(slot.object, Py_NewRef(made));
            slot.bits = bits;
        }
        return made;
    }

    std::uint32_t unshared_ = 0;       // values made before the tables
    std::unique_ptr<Slot[]> texts_;    // made once kFirstUnshared values were made without
    std::unique_ptr<Slot[]> numbers_;  // the ints', then the floats'
};

// Map keys repeat across the items of a result (every vertex map has "id" and
// "label"): one str object per distinct key also spares the dicts rehashing it.
// It also holds the values the result shares (SharedValues), with a tally for each key.
class KeyCache : base::Pinned {
public:
    ~KeyCache() {
        for (auto& [text, key] : few_) Py_DECREF(key.key);
        for (auto& [text, key] : keys_) Py_DECREF(key.key);
    }

    // A new reference to the key's str. `position` is the entry's place in its map: maps of one
    // shape have the same key at the same place, which is then found by comparing the text alone.
    PyObject* get(const std::string& text, std::size_t position) {
        Recent* recent = position < kRecent ? &recent_[position] : nullptr;
        if (recent != nullptr && recent->key != nullptr && recent->text == text) return Py_NewRef(recent->key);
        PyObject* key = nullptr;
        Kept* kept = find(text);
        if (kept != nullptr) {
            key = Py_NewRef(kept->key);
        } else {
            key = new_str(text);
            if (key == nullptr) return nullptr;
            // Keys of very varied maps are not worth keeping.
            if (few_.size() + keys_.size() >= kMaxKeys) return key;
            kept = add(text, key);
        }
        // The cache holds the key's reference for as long as it lives.
        if (recent != nullptr) {
            recent->text = text;
            recent->key = kept->key;
        }
        return key;
    }
    // The tally of the values of key `text` (kept or not). It adds no key, and stays in place until a
    // key is added: a key added to the cache can move every tally in it.
    SharedValues::Tally* tally(const std::string& text) {
        Kept* kept = find(text);
        return kept != nullptr ? &kept->tally : &unkept_;
    }
    // The tally of the rows that are values of their own.
    SharedValues::Tally& items() { return items_; }
    SharedValues& values() { return values_; }

private:
    struct Recent {
        std::string text;
        PyObject* key = nullptr;
    };
    struct Kept {
        PyObject* key;
        SharedValues::Tally tally;
    };
    static constexpr std::size_t kMaxKeys = 4096;
    static constexpr std::size_t kRecent = 16;
    // The first few keys are kept in a short list, looked through in turn: a result of a map or a
    // few (one execute() call's) then makes no table. Past that they all go to the table.
    static constexpr std::size_t kFewKeys = 8;

    Kept* find(const std::string& text) {
        if (keys_.empty()) {
            for (auto& [t, kept] : few_)
                if (t == text) return &kept;
            return nullptr;
        }
        const auto it = keys_.find(text);
        return it != keys_.end() ? &it->second : nullptr;
    }
    // Keeps `key` (a new reference of its own) under `text`, which is not kept yet.
    Kept* add(const std::string& text, PyObject* key) {
        if (keys_.empty() && few_.size() < kFewKeys) return &few_.emplace_back(text, Kept{Py_NewRef(key), {}}).second;
        if (!few_.empty()) {
            keys_.reserve(few_.size() + 1);
            for (auto& [t, kept] : few_) keys_.emplace(std::move(t), kept);
            few_.clear();
        }
        return &keys_.emplace(text, Kept{Py_NewRef(key), {}}).first->second;
    }

    absl::InlinedVector<std::pair<std::string, Kept>, kFewKeys> few_;
    absl::flat_hash_map<std::string, Kept> keys_;
    Recent recent_[kRecent];
    SharedValues::Tally items_;
    SharedValues::Tally unkept_;  // the values of keys past kMaxKeys
    SharedValues values_;
};

namespace {

// One list or dict under construction and the script value it is made from.
// The value is read in place: its parent (or the root, or the cell contents
// kept aside) holds it alive, so no item's count is touched. Counts live in
// objects the script's worker wrote last; raising each one would cost a cache
// line brought over from that core per item.
struct Frame {
    PyObject* container = nullptr;  // owned until handed to the parent
    const ScriptValue* source = nullptr;
    bool is_list = false;
    std::size_t index = 0;
    lang::MapEntries::const_iterator it;
    lang::MapEntries::const_iterator end;

    bool has_next() const { return is_list ? index < source->as_array().size() : it != end; }
    const ScriptValue& peek() const { return is_list ? source->as_array()[index] : it->second; }
};

// A plain number, boolean or unit made without copying the script value
// (most items of a long result list are one); false for any other value.
[[gnu::always_inline]] inline bool produce_plain(const ScriptValue& v, PyObject*& leaf) {
    if (v.is_shared()) return false;
    switch (v.kind()) {
        case lang::ValueKind::Unit: leaf = Py_NewRef(Py_None); return true;
        case lang::ValueKind::Bool: leaf = PyBool_FromLong(v.as_bool() ? 1 : 0); return true;
        case lang::ValueKind::Int: leaf = PyLong_FromLongLong(v.as_int()); return true;
        case lang::ValueKind::Float: leaf = PyFloat_FromDouble(v.as_float()); return true;
        default: return false;
    }
}
// The same for an item of a list, whose equal numbers share one object (SharedValues).
[[gnu::always_inline]] inline bool produce_item(const ScriptValue& v, PyObject*& leaf, SharedValues& shared,
                                                SharedValues::Tally& tally) {
    if (v.is_shared()) return false;
    switch (v.kind()) {
        case lang::ValueKind::Int: leaf = shared.integer(v.as_int(), tally); return true;
        case lang::ValueKind::Float: leaf = shared.floating(v.as_float(), tally); return true;
        default: return produce_plain(v, leaf);
    }
}

// Whether every byte is below 0x80, eight at a time.
bool all_ascii(std::string_view bytes) {
    std::uint64_t high = 0;
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, 8);
        high |= word;
    }
    for (; i < bytes.size(); ++i) high |= static_cast<unsigned char>(bytes[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

// The str of a text known to be ASCII: the object new_str makes of it, without decoding it
// (an empty or one-character text is the interpreter's shared str, as new_str gives it).
PyObject* ascii_str(std::string_view text) {
    if (text.size() < 2) return new_str(text);
    PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (s != nullptr) script::terminal::ResultRows::copy_text(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(s)), text);
    return s;
}

// The str of one of a result's texts; `ascii` when all of the result's texts are ASCII.
PyObject* result_str(std::string_view text, bool ascii) { return ascii ? ascii_str(text) : new_str(text); }

// The Python form of one plain cell of a result's rows (), a boolean, a number or a text; the
// equal values under `tally` share one object where `shared` holds one.
PyObject* row_scalar(const script::terminal::ResultRows& rows, const script::terminal::ResultRows::Cell& c,
                     bool ascii, SharedValues& shared, SharedValues::Tally& tally) {
    using Kind = script::terminal::ResultRows::CellKind;
    switch (c.kind) {
        case Kind::Text: {
            const std::string_view text = rows.text_of(c);
            if (!SharedValues::wanted(tally, text) || !(ascii || all_ascii(text))) return result_str(text, ascii);
            return shared.text(text, tally, ascii_str);
        }
        case Kind::Unit: return Py_NewRef(Py_None);
        case Kind::Bool: return PyBool_FromLong(c.i != 0 ? 1 : 0);
        case Kind::Int: return shared.integer(c.i, tally);
        case Kind::Float: return shared.floating(c.f, tally);
        default: break;
    }
    PyErr_SetString(PyExc_SystemError, "a result row holds a value other than a plain scalar");
    return nullptr;
}

PyObject* list_of_items(const script::terminal::ResultRows& rows, std::span<const script::terminal::ResultRows::Cell> items,
                        bool ascii, SharedValues& shared, SharedValues::Tally& item_tally,
                        std::span<PyObject* const> keys, std::span<SharedValues::Tally* const> tallies);

// The list of the cells `items` where they are one plain item (each value of a value_map() is
// one): made at once, without walking its cells. Null where they are not (the caller walks
// them), or with an error set on failure.
[[gnu::always_inline]] inline PyObject* list_of_one(const script::terminal::ResultRows& rows,
                                                    std::span<const script::terminal::ResultRows::Cell> items,
                                                    bool ascii, SharedValues& shared, SharedValues::Tally& tally,
                                                    bool& taken) {
    taken = items.size() == 1 && script::terminal::ResultRows::owned(items[0]) == 0 &&
            items[0].kind != script::terminal::ResultRows::CellKind::List &&
            items[0].kind != script::terminal::ResultRows::CellKind::Map;
    if (!taken) return nullptr;
    PyObject* item = row_scalar(rows, items[0], ascii, shared, tally);
    if (item == nullptr) return nullptr;
    PyObject* list = PyList_New(1);
    if (list == nullptr) {
        Py_DECREF(item);
        return nullptr;
    }
    PyList_SET_ITEM(list, 0, item);
    return list;
}

// The dict of the entry cells `cells` (lists and maps among them, with their own cells), its keys
// those of `keys`; null with an error set on failure.
PyObject* dict_of_cells(const script::terminal::ResultRows& rows, std::span<const script::terminal::ResultRows::Cell> cells,
                        bool ascii, SharedValues& shared, std::span<PyObject* const> keys,
                        std::span<SharedValues::Tally* const> tallies) {
    using Kind = script::terminal::ResultRows::CellKind;
    using script::terminal::ResultRows;
    const std::size_t entries = ResultRows::items_in(cells);
    // A new dict holds five entries before it first grows; a larger one is sized once.
    PyObject* dict = entries > 5 ? _PyDict_NewPresized(static_cast<Py_ssize_t>(entries)) : PyDict_New();
    for (std::size_t i = 0; dict != nullptr && i < cells.size(); ++i) {
        const ResultRows::Cell& c = cells[i];
        SharedValues::Tally& tally = *tallies[c.key];
        PyObject* value = nullptr;
        if (c.kind == Kind::List) {
            const auto items = cells.subspan(i + 1, c.size);
            bool one = false;
            value = list_of_one(rows, items, ascii, shared, tally, one);
            if (!one) value = list_of_items(rows, items, ascii, shared, tally, keys, tallies);
        } else if (c.kind == Kind::Map) {
            value = dict_of_cells(rows, cells.subspan(i + 1, c.size), ascii, shared, keys, tallies);
        } else {
            value = row_scalar(rows, c, ascii, shared, tally);
        }
        i += ResultRows::owned(c);
        if (value == nullptr || PyDict_SetItem(dict, keys[c.key], value) != 0) Py_CLEAR(dict);
        Py_XDECREF(value);
    }
    return dict;
}

// The list of the item cells `items`: plain cells, and lists and maps with their own cells; its
// plain items share values under `item_tally`. Null with an error set on failure.
PyObject* list_of_items(const script::terminal::ResultRows& rows, std::span<const script::terminal::ResultRows::Cell> items,
                        bool ascii, SharedValues& shared, SharedValues::Tally& item_tally,
                        std::span<PyObject* const> keys, std::span<SharedValues::Tally* const> tallies) {
    using Kind = script::terminal::ResultRows::CellKind;
    using script::terminal::ResultRows;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(ResultRows::items_in(items)));
    for (std::size_t i = 0, j = 0; list != nullptr && i < items.size(); ++i, ++j) {
        const ResultRows::Cell& c = items[i];
        PyObject* item = nullptr;
        if (c.kind == Kind::Map) {
            item = dict_of_cells(rows, items.subspan(i + 1, c.size), ascii, shared, keys, tallies);
        } else if (c.kind == Kind::List) {
            const auto inner = items.subspan(i + 1, c.size);
            bool one = false;
            item = list_of_one(rows, inner, ascii, shared, item_tally, one);
            if (!one) item = list_of_items(rows, inner, ascii, shared, item_tally, keys, tallies);
        } else {
            item = row_scalar(rows, c, ascii, shared, item_tally);
        }
        i += ResultRows::owned(c);
        if (item == nullptr) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(j), item);
    }
    return list;
}

// The items of one part of a terminal's rows (dicts, lists, or values of their own), made straight from
// them into `list` from place `at` on: the same objects the script values made of them would give
// (keys in the maps' order, one str per distinct key as KeyCache shares them), without those maps.
// False with an error set on failure (the items put in so far are the list's).
bool fill_rows(const script::terminal::ResultRows& rows, PyObject* list, Py_ssize_t at, KeyCache& key_cache) {
    const bool ascii = all_ascii(rows.chars());
    SharedValues& shared = key_cache.values();
    if (rows.bare()) {
        SharedValues::Tally& tally = key_cache.items();
        for (std::size_t r = 0; r < rows.own_rows(); ++r) {
            const std::string_view text = rows.bare_text(r);
            PyObject* item = SharedValues::wanted(tally, text) && (ascii || all_ascii(text))
                                 ? shared.text(text, tally, ascii_str)
                                 : result_str(text, ascii);
            if (item == nullptr) return false;
            PyList_SET_ITEM(list, at + static_cast<Py_ssize_t>(r), item);
        }
        return true;
    }
    std::vector<PyObject*> keys(rows.keys().size(), nullptr);
    std::vector<SharedValues::Tally*> tallies(rows.keys().size(), nullptr);
    bool ok = true;
    for (std::size_t k = 0; ok && k < keys.size(); ++k) {
        keys[k] = key_cache.get(rows.keys()[k], k);
        ok = keys[k] != nullptr;
    }
    // Taken once every key is in (adding one can move the others' tallies); the cache adds no key
    // while this part is made, so they stay where they are.
    for (std::size_t k = 0; ok && k < keys.size(); ++k) tallies[k] = key_cache.tally(rows.keys()[k]);
    for (std::size_t r = 0; ok && r < rows.own_rows(); ++r) {
        const std::span<const script::terminal::ResultRows::Cell> cells = rows.row(r);
        if (script::terminal::ResultRows::is_list(cells)) {
            PyObject* items = list_of_items(rows, cells.subspan(1), ascii, shared, key_cache.items(), keys, tallies);
            if (items == nullptr) {
                ok = false;
                break;
            }
            PyList_SET_ITEM(list, at + static_cast<Py_ssize_t>(r), items);
            continue;
        }
        if (script::terminal::ResultRows::is_item(cells)) {
            PyObject* item = row_scalar(rows, cells[0], ascii, shared, key_cache.items());
            if (item == nullptr) {
                ok = false;
                break;
            }
            PyList_SET_ITEM(list, at + static_cast<Py_ssize_t>(r), item);
            continue;
        }
        PyObject* dict = dict_of_cells(rows, cells, ascii, shared, keys, tallies);
        if (dict == nullptr) {
            ok = false;
            break;
        }
        PyList_SET_ITEM(list, at + static_cast<Py_ssize_t>(r), dict);
    }
    for (PyObject* key : keys) Py_XDECREF(key);
    return ok;
}

}  // namespace

void ConvertedParts::Queue::take(std::shared_ptr<const script::terminal::ResultRows> part,
                                 std::uint64_t list) noexcept {
    try {
        std::lock_guard lock(mutex_);
        parts_.push_back(Part{std::move(part), list});
    } catch (...) {
        return;  // no room to note it: the part is converted with the rest of the result
    }
    worker_detail::tell_caller();
}

std::vector<ConvertedParts::Queue::Part> ConvertedParts::Queue::take_all() {
    std::vector<Part> out;
    std::lock_guard lock(mutex_);
    out.swap(parts_);
    return out;
}

struct ConvertedParts::Made {
    std::shared_ptr<const script::terminal::ResultRows> rows;
    PyObject* list;  // the part's items, in order
};

ConvertedParts::ConvertedParts() = default;

ConvertedParts::~ConvertedParts() { drop(); }

void ConvertedParts::finish() {
    drop();
    (void)queue_.take_all();
}

script::terminal::RowPartSink* ConvertedParts::sink() { return &queue_; }

void ConvertedParts::drop() {
    for (Made& m : made_) Py_XDECREF(m.list);
    made_.clear();
    next_ = 0;
}

bool ConvertedParts::convert_new() noexcept {
    if (stopped_) return true;
    try {
        std::vector<Queue::Part> parts = queue_.take_all();
        CollectorPause collector;
        for (Queue::Part& part : parts) {
            // Parts of a later list: the result is that one's if any.
            if (part.list != list_) {
                drop();
                list_ = part.list;
            }
            if (!part.rows->simple()) continue;  // converted the general way, with the rest
            made_.reserve(made_.size() + 1);
            PyObject* list = PyList_New(static_cast<Py_ssize_t>(part.rows->own_rows()));
            if (list == nullptr || !fill_rows(*part.rows, list, 0, keys())) {
                Py_XDECREF(list);
                PyErr_Clear();  // the conversion of the whole result meets it again and reports it
                stopped_ = true;
                drop();
                return true;
            }
            made_.push_back(Made{std::move(part.rows), list});
        }
    } catch (...) {
        stopped_ = true;
        drop();
    }
    return stopped_;
}

KeyCache& ConvertedParts::keys() {
    if (!keys_) keys_ = std::make_unique<KeyCache>();
    return *keys_;
}

PyObject* ConvertedParts::claim(const script::terminal::ResultRows* part) {
    // Parts are mostly claimed in the order they were made (the lists of one map may be met in
    // another order): the search starts after the last one claimed.
    for (std::size_t k = 0; k < made_.size(); ++k) {
        const std::size_t i = (next_ + k) % made_.size();
        if (made_[i].rows.get() != part) continue;
        next_ = i + 1;
        made_[i].rows.reset();  // the result holds it
        return std::exchange(made_[i].list, nullptr);
    }
    return nullptr;
}

namespace {

// The list of a terminal's rows, each part taken from `parts` where it was made there already, else
// made by fill_rows(). Null with an error set on failure.
PyObject* rows_to_list(const script::terminal::ResultRows& rows, KeyCache& key_cache, ConvertedParts* parts) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(rows.rows()));
    if (list == nullptr) return nullptr;
    Py_ssize_t at = 0;
    for (const std::shared_ptr<const script::terminal::ResultRows>& part : rows.parts()) {
        const auto n = static_cast<Py_ssize_t>(part->own_rows());
        if (PyObject* made = parts ? parts->claim(part.get()) : nullptr) {
            for (Py_ssize_t i = 0; i < n; ++i) {
                PyList_SET_ITEM(list, at + i, PyList_GET_ITEM(made, i));
                PyList_SET_ITEM(made, i, nullptr);  // moved, not shared
            }
            Py_DECREF(made);
        } else if (!fill_rows(*part, list, at, key_cache)) {
            Py_DECREF(list);
            return nullptr;
        }
        at += n;
    }
    if (!fill_rows(rows, list, at, key_cache)) Py_CLEAR(list);
    return list;
}

enum class Outcome { Leaf, Pushed, Error };

// What a shared cell or a terminal's result object gives, at stable addresses, for as long as the
// conversion runs. Most results hold neither, and an empty deque already takes two blocks: it is
// made at the first value kept.
class KeptValues {
public:
    ScriptValue& keep(ScriptValue v) {
        if (!values_) values_.emplace();
        return values_->emplace_back(std::move(v));
    }

private:
    std::optional<std::deque<ScriptValue>> values_;
};

// The lists and maps being filled, outermost first; a result a few levels deep needs no block.
using Frames = absl::InlinedVector<Frame, 8>;

// A scalar becomes `leaf`; a non-empty array or map pushes a frame.
Outcome produce(const ScriptValue& in, Frames& stack, KeptValues& kept, PyObject*& leaf,
                CollectorPause& collector, KeyCache& keys, ConvertedParts* parts) {
    leaf = nullptr;
    const ScriptValue* at = &in;
    if (at->is_shared()) {
        std::optional<ScriptValue> inside = at->try_read();
        if (!inside) return type_name_error(*at), Outcome::Error;
        at = &kept.keep(std::move(*inside));
    }
    const ScriptValue& v = *at;
    switch (v.kind()) {
        case lang::ValueKind::Unit: leaf = Py_NewRef(Py_None); break;
        case lang::ValueKind::Bool: leaf = PyBool_FromLong(v.as_bool() ? 1 : 0); break;
        case lang::ValueKind::Int: leaf = PyLong_FromLongLong(v.as_int()); break;
        case lang::ValueKind::Float: leaf = PyFloat_FromDouble(v.as_float()); break;
        case lang::ValueKind::String: leaf = new_str(v.as_string()); break;
        case lang::ValueKind::Array: {
            if (v.has_deferred_items()) {
                const lang::DeferredItemsRead read(v);
                const auto* rows = dynamic_cast<const script::terminal::ResultRows*>(read.items());
                if (rows != nullptr && rows->simple()) {
                    leaf = rows_to_list(*rows, keys, parts);
                    break;
                }
            }
            std::size_t n = v.as_array().size();
            leaf = PyList_New(static_cast<Py_ssize_t>(n));
            if (leaf == nullptr || n == 0) break;
            Frame& f = stack.emplace_back();
            f.container = leaf;
            f.source = &v;
            f.is_list = true;
            leaf = nullptr;
            return Outcome::Pushed;
        }
        case lang::ValueKind::Map: {
            const lang::MapEntries& entries = v.as_map();
            // A new dict holds five entries before it first grows; a larger one is sized once.
            leaf = entries.size() > 5 ? _PyDict_NewPresized(static_cast<Py_ssize_t>(entries.size())) : PyDict_New();
            if (leaf == nullptr || entries.empty()) break;
            Frame& f = stack.emplace_back();
            f.container = leaf;
            f.source = &v;
            f.it = entries.begin();
            f.end = entries.end();
            leaf = nullptr;
            return Outcome::Pushed;
        }
        case lang::ValueKind::Custom: {
            if (auto map = terminal_result_map(v))
                return produce(kept.keep(std::move(*map)), stack, kept, leaf, collector, keys, parts);
            if (const auto* u = v.try_cast<script::tokens::ScriptUuid>()) {
                leaf = collector.around_python_code([&] { return new_uuid(u->value); });
                break;
            }
            return type_name_error(v), Outcome::Error;
        }
        default: return type_name_error(v), Outcome::Error;
    }
    return leaf == nullptr ? Outcome::Error : Outcome::Leaf;
}

}  // namespace

PyObject* dynamic_to_pyobject(ScriptValue value) { return pyobject_of(value); }

PyObject* pyobject_of(const ScriptValue& value, ConvertedParts* parts) {
    // A lone scalar (a count, a sum) is made as produce() makes it, with none of the room a tree of
    // lists and maps needs: that room is most of the making of a small call's answer.
    switch (value.kind()) {
        case lang::ValueKind::Unit: return Py_NewRef(Py_None);
        case lang::ValueKind::Bool: return PyBool_FromLong(value.as_bool() ? 1 : 0);
        case lang::ValueKind::Int: return PyLong_FromLongLong(value.as_int());
        case lang::ValueKind::Float: return PyFloat_FromDouble(value.as_float());
        case lang::ValueKind::String: return new_str(value.as_string());
        default: break;
    }
    Frames stack;
    KeptValues kept;
    // The parts' keys and the rest's are one set of strs (when no part was made, the rest's alone).
    std::optional<KeyCache> own_keys;
    KeyCache& keys = parts && parts->made_keys() ? parts->keys() : own_keys.emplace();
    CollectorPause collector;
    auto fail = [&]() -> PyObject* {
        for (Frame& f : stack) Py_XDECREF(f.container);
        return nullptr;
    };
    PyObject* leaf = nullptr;
    Outcome outcome = produce(value, stack, kept, leaf, collector, keys, parts);
    for (;;) {
        if (outcome == Outcome::Error) return fail();
        if (outcome == Outcome::Leaf) {
            if (stack.empty()) return leaf;
            Frame& f = stack.back();
            if (f.is_list) {
                PyList_SET_ITEM(f.container, static_cast<Py_ssize_t>(f.index), leaf);
                ++f.index;
            } else {
                PyObject* key = keys.get(f.it->first, f.index);
                int rc = key == nullptr ? -1 : PyDict_SetItem(f.container, key, leaf);
                Py_XDECREF(key);
                Py_DECREF(leaf);
                if (rc < 0) return fail();
                ++f.it;
                ++f.index;
            }
        }
        Frame& top = stack.back();
        if (top.is_list) {
            // The plain items of a list go in one after another (a long result list is mostly made of them).
            const std::vector<ScriptValue>& items = top.source->as_array();
            while (top.index < items.size() && produce_item(items[top.index], leaf, keys.values(), keys.items())) {
                if (leaf == nullptr) return fail();
                PyList_SET_ITEM(top.container, static_cast<Py_ssize_t>(top.index), leaf);
                ++top.index;
            }
        }
        if (top.has_next()) {
            if (produce_plain(top.peek(), leaf)) {
                outcome = leaf == nullptr ? Outcome::Error : Outcome::Leaf;
                continue;
            }
            outcome = produce(top.peek(), stack, kept, leaf, collector, keys, parts);
        } else {
            leaf = top.container;
            top.container = nullptr;
            stack.pop_back();
            outcome = Outcome::Leaf;
        }
    }
}

}  // namespace marrowvine::python
