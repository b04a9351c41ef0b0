#include "python/call_args.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lang/byte_scan.hpp"
#include "lang/map.hpp"
#include "lang/split_text.hpp"
#include "value/physical.hpp"

namespace marrowvine::python {

namespace {

using lang::ScriptValue;

// parse_json refuses a container at this depth (the outer map being at 0).
constexpr int kMaxDepth = 128;

// Each step reads a value as the encoder writes it and parse_json reads it back: None, bools,
// str (and subclasses, by their text), int (and subclasses, by their number: ints past int64
// are read back as the nearest double), float (and subclasses; NaN and the infinities as such),
// exact lists and tuples as arrays, exact dicts as maps (keys as the encoder writes them, a later
// equal key replacing an earlier one). Anything else is left to the text route.
class ArgsReader {
public:
    explicit ArgsReader(const script::ScriptLimits& limits) : limits_(limits) {}

    std::optional<ScriptValue> value(PyObject* v, int depth) {
        if (v == Py_None) return ScriptValue();
        if (v == Py_True || v == Py_False) return ScriptValue::boolean(v == Py_True);
        if (PyUnicode_Check(v)) {
            auto text = utf8(v);
            if (!text) return std::nullopt;
            return ScriptValue::string(std::string(*text));
        }
        if (PyLong_Check(v)) return integer(v);
        if (PyFloat_Check(v)) return floating(PyFloat_AS_DOUBLE(v));
        if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
            if (depth >= kMaxDepth) return std::nullopt;
            return array(v, depth + 1);
        }
        if (PyDict_CheckExact(v)) {
            if (depth >= kMaxDepth) return std::nullopt;
            return map(v, depth + 1);
        }
        return std::nullopt;
    }

private:
    bool string_fits(std::size_t n) const { return limits_.max_string_size == 0 || n <= limits_.max_string_size; }

    // The UTF-8 text CPython keeps for a str, within the string limit.
    std::optional<std::string_view> utf8(PyObject* s) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(s, &size);
        if (text == nullptr) {
            // A lone surrogate: the text route reads its escape its own way.
            PyErr_Clear();
            return std::nullopt;
        }
        if (!string_fits(static_cast<std::size_t>(size))) return std::nullopt;
        return std::string_view(text, static_cast<std::size_t>(size));
    }

    static std::optional<ScriptValue> integer(PyObject* v) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        if (n == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        if (overflow == 0) return ScriptValue::integer(n);
        // Its digits are read as a double, rounded to the nearest as PyLong_AsDouble rounds.
        const double d = PyLong_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            return std::nullopt;
        }
        return ScriptValue::floating(d);
    }

    static ScriptValue floating(double d) {
        // The encoder writes every NaN as "NaN", read back as the one quiet NaN.
        if (std::isnan(d)) return ScriptValue::floating(NAN);
        return ScriptValue::floating(d);
    }

    bool array_fits(std::size_t n) const { return limits_.max_array_size == 0 || n <= limits_.max_array_size; }

    std::optional<ScriptValue> array(PyObject* seq, int depth) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
        PyObject** items = PySequence_Fast_ITEMS(seq);
        if (!array_fits(static_cast<std::size_t>(n))) return std::nullopt;
        if (auto strings = plain_strings(items, n)) return strings;
        std::vector<ScriptValue> out;
        out.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto item = value(items[i], depth);
            if (!item) return std::nullopt;
            out.push_back(std::move(*item));
        }
        return ScriptValue::array(std::move(out));
    }

    // A list of strings only (ids, names) made as one block of pieces, as parse_json makes it.
    // A long one is kept as one text joined at a byte none of its strings holds, split when first
    // read: a start step then reads the ids straight from the text, and no piece is made.
    std::optional<ScriptValue> plain_strings(PyObject** items, Py_ssize_t n) {
        if (n == 0) return std::nullopt;
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!PyUnicode_Check(items[i])) return std::nullopt;
        std::string chars;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        ranges.reserve(static_cast<std::size_t>(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            auto text = utf8(items[i]);
            if (!text) return std::nullopt;
            if (i != 0) chars.push_back(kJoinedAt[0]);
            ranges.emplace_back(chars.size(), text->size());
            chars.append(*text);
        }
        if (chars.size() > ScriptValue::kSplitBytes) {
            for (const char sep : kJoinedAt) {
                // Joined at `sep` wherever the strings meet: the pieces are the strings when no
                // other byte is `sep`.
                for (std::size_t i = 1; i < ranges.size(); ++i) chars[ranges[i].first - 1] = sep;
                if (lang::count_byte(chars, sep) + 1 == ranges.size()) {
                    return lang::deferred_split(ScriptValue::string(std::move(chars)), sep, ranges.size());
                }
            }
        }
        return ScriptValue::string_pieces(chars, ranges);
    }
    // The bytes a long list may be joined at, tried in turn.
    static constexpr char kJoinedAt[] = {',', '\n', '\t', '\0', '\x1f', '|'};

    // A key as the encoder writes it: a str as it is, a float by its repr (NaN and the
    // infinities by their JSON words), true, false and null, an int by its digits.
    std::optional<std::string> key(PyObject* k) {
        if (PyUnicode_Check(k)) {
            auto text = utf8(k);
            if (!text) return std::nullopt;
            return std::string(*text);
        }
        if (PyFloat_Check(k)) {
            const double d = PyFloat_AS_DOUBLE(k);
            if (std::isnan(d)) return "NaN";
            if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
            return repr_text(PyFloat_Type.tp_repr(k));
        }
        if (k == Py_True) return "true";
        if (k == Py_False) return "false";
        if (k == Py_None) return "null";
        if (PyLong_Check(k)) {
            int overflow = 0;
            const long long n = PyLong_AsLongLongAndOverflow(k, &overflow);
            if (n == -1 && PyErr_Occurred()) {
                PyErr_Clear();
                return std::nullopt;
            }
            // A longer number's digits are left to the encoder (it bounds their count).
            if (overflow != 0) return std::nullopt;
            return fmt::format("{}", n);
        }
        return std::nullopt;
    }

    std::optional<std::string> repr_text(PyObject* repr) {
        if (repr == nullptr) {
            PyErr_Clear();
            return std::nullopt;
        }
        auto text = utf8(repr);
        std::optional<std::string> out;
        if (text) out = std::string(*text);
        Py_DECREF(repr);
        return out;
    }

    std::optional<ScriptValue> map(PyObject* dict, int depth) {
        lang::MapEntries entries;
        Py_ssize_t pos = 0;
        PyObject* k = nullptr;
        PyObject* v = nullptr;
        // No Python code runs while the entries are read, so the dict cannot change under them.
        while (PyDict_Next(dict, &pos, &k, &v)) {
            auto name = key(k);
            if (!name) return std::nullopt;
            auto item = value(v, depth);
            if (!item) return std::nullopt;
            entries.insert_or_assign(std::move(*name), std::move(*item));
        }
        if (limits_.max_map_size != 0 && entries.size() > limits_.max_map_size) return std::nullopt;
        return ScriptValue::from_heap(new lang::MapObj(std::move(entries)));
    }

    const script::ScriptLimits& limits_;
};

void write_args_json(const ScriptValue& v, std::string& out) {
    switch (v.kind()) {
        case lang::ValueKind::Unit: out.append("null"); return;
        case lang::ValueKind::Bool: out.append(v.as_bool() ? "true" : "false"); return;
        case lang::ValueKind::Int: fmt::format_to(std::back_inserter(out), "{}", v.as_int()); return;
        case lang::ValueKind::Float: {
            const double d = v.as_float();
            if (std::isnan(d)) out.append("NaN");
            else if (std::isinf(d)) out.append(d > 0 ? "Infinity" : "-Infinity");
            else {
                const std::size_t start = out.size();
                // The shortest text that reads back as the same double, kept a float.
                fmt::format_to(std::back_inserter(out), "{}", d);
                if (out.find_first_of(".e", start) == std::string::npos) out.append(".0");
            }
            return;
        }
        case lang::ValueKind::String: (void)value::physical::write_json_string(out, v.as_string()); return;
        case lang::ValueKind::Array: {
            out.push_back('[');
            bool first = true;
            for (const ScriptValue& item : v.as_array()) {
                if (!first) out.push_back(',');
                first = false;
                write_args_json(item, out);
            }
            out.push_back(']');
            return;
        }
        case lang::ValueKind::Map: {
            out.push_back('{');
            bool first = true;
            for (const auto& [name, item] : v.as_map()) {
                if (!first) out.push_back(',');
                first = false;
                (void)value::physical::write_json_string(out, name);
                out.push_back(':');
                write_args_json(item, out);
            }
            out.push_back('}');
            return;
        }
        default: return;  // direct_call_args makes no other kind
    }
}

}  // namespace

std::optional<ScriptValue> direct_call_args(PyObject* params, const script::ScriptLimits& limits) {
    if (!PyDict_CheckExact(params)) return std::nullopt;
    return ArgsReader(limits).value(params, 0);
}

std::string call_args_json(const ScriptValue& args) {
    std::string out;
    write_args_json(args, out);
    return out;
}

}  // namespace marrowvine::python
