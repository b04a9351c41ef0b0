// Array functions. Functions that change their receiver take it by reference
// and are registered non-pure.
#include <algorithm>

#include <fmt/format.h>

#include "lang/operators.hpp"
#include "lang/stdlib.hpp"

namespace marrowvine::lang::stdlib {

namespace {

// Registers the script language's array functions with a module, plus len for ranges. Each entry
// gives add a name, its parameter types, a result type name and a lambda that finds its arguments
// in a span, receiver first. Functions that change the array declare the receiver through
// mut_array and pass false as the last argument. Callbacks that look at one item at a time read
// the closure's arity once and then run through call_with_item, while sort and reduce call the
// closure themselves with two values. Failures come back as std::unexpected, and a failing
// callback ends the loop it was called from.
ParamType mut_array() { return t_array().by_reference(); }

// Anything that is not a function pointer counts as taking one parameter, so the cast to FnObj
// happens only after is_fn_ptr has held.
size_t fn_arity(const ScriptValue& f) {
    const ScriptValue& v = content(f);
    return v.is_fn_ptr() ? static_cast<const FnObj*>(v.heap())->def->params.size() : 1;
}

// Calls `f` with the element (and its index when the closure takes two parameters).
NativeResult call_with_item(ScriptCallContext& ctx, const ScriptValue& f, size_t arity, const ScriptValue& item,
                            size_t index) {
    // Both arguments are always built, but the span shows the closure only as many as it takes.
    // For item "b" at index 1, arity 2 gets ("b", 1); arity 1 or 0 gets just ("b").
    ScriptValue args[2] = {item, ScriptValue::integer(static_cast<int64_t>(index))};
    return ctx.call_ptr(f, std::span<ScriptValue>(args, arity >= 2 ? 2 : 1));
}

// An empty result means the value is a bool, so callers may use as_bool afterwards. Numbers and
// other kinds are refused, never read as true or false.
std::optional<ScriptEvalError> want_bool(ScriptCallContext& ctx, const ScriptValue& v) {
    if (v.is_bool()) return std::nullopt;
    return ScriptEvalError::data_type_mismatch(ctx.type_display_name(v), "bool");
}

// Turns a script index into a position from 0 to n, both included. A negative index counts from
// the end and stops at 0. With n = 5, -2 gives 3, -9 gives 0 and 8 gives 5.
int64_t clamp_start(int64_t start, size_t n) {
    int64_t len = static_cast<int64_t>(n);
    if (start < 0) start = std::max<int64_t>(0, len + start);
    return std::min(start, len);
}

// Total order for the plain sort: NaN after every other float.
bool less_value(const ScriptValue& a, const ScriptValue& b) {
    // Only a is tested, because sort has already checked that all items share one kind. The NaN
    // tests are needed since a bare x < y is false both ways for NaN, which would make NaN look
    // equal to every number and break the ordering std::stable_sort relies on.
    if (a.is_float()) {
        double x = a.as_float(), y = b.as_float();
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x < y;
    }
    // compare_values may give no order at all; such a pair counts as not less.
    auto c = compare_values(a, b);
    return c && *c < 0;
}

// How many items an array holds: a terminal's list still in its maker's form tells its size
// without its values being made.
size_t items_in(const ScriptValue& v) {
    {
        // The inner block ends the deferred read before as_array runs below. Only when there are
        // no deferred items is the array itself asked.
        const DeferredItemsRead deferred(v);
        if (deferred.items()) return deferred.items()->size();
    }
    return v.as_array().size();
}

}  // namespace

// Names may be registered more than once with different parameter types: sort and extract each
// have two forms, and len serves both arrays and ranges.
void register_arrays(ScriptModule& m) {
    add(m, "len", {t_array()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::integer(static_cast<int64_t>(items_in(a[0])));
    });
    add(m, "is_empty", {t_array()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(items_in(a[0]) == 0);
    });
    add(m, "push", {mut_array(), t_dynamic()}, "()", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        // The limit is tested against the size the array would have, before anything is written,
        // so a refused push leaves it unchanged.
        if (auto e = too_long_array(ctx, a[0].as_array().size() + 1)) return std::unexpected(std::move(*e));
        a[0].as_array_mut().push_back(content(a[1]));
        return ScriptValue();
    }, false);
    add(m, "pop", {mut_array()}, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // An empty array gives the plain ScriptValue() that "()" functions also return, not an
        // error. The test is needed because back() on an empty vector is undefined.
        if (a[0].as_array().empty()) return ScriptValue();
        auto& v = a[0].as_array_mut();
        ScriptValue last = std::move(v.back());
        v.pop_back();
        return last;
    }, false);
    add(m, "shift", {mut_array()}, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        if (a[0].as_array().empty()) return ScriptValue();
        auto& v = a[0].as_array_mut();
        ScriptValue first = std::move(v.front());
        // Erasing the front moves every later item down one place, so shift costs time in
        // proportion to the array's length, unlike pop.
        v.erase(v.begin());
        return first;
    }, false);
    add(m, "insert", {mut_array(), t_int(), t_dynamic()}, "()",
        [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            size_t n = a[0].as_array().size();
            if (auto e = too_long_array(ctx, n + 1)) return std::unexpected(std::move(*e));
            // Clamping keeps begin() + i valid for any index. An index at or past the end appends,
            // and one too far below zero inserts at the front.
            int64_t i = clamp_start(a[1].as_int(), n);
            auto& v = a[0].as_array_mut();
            v.insert(v.begin() + i, content(a[2]));
            return ScriptValue();
        }, false);
    add(m, "remove", {mut_array(), t_int()}, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        int64_t n = static_cast<int64_t>(a[0].as_array().size());
        int64_t i = a[1].as_int();
        // Unlike insert, the index is not clamped: with 3 items, -1 becomes 2 and removes the
        // last, while -4 becomes -1 and falls out of range. Out of range returns ScriptValue() and
        // leaves the array alone.
        if (i < 0) i += n;
        if (i < 0 || i >= n) return ScriptValue();
        auto& v = a[0].as_array_mut();
        ScriptValue out = std::move(v[static_cast<size_t>(i)]);
        v.erase(v.begin() + i);
        return out;
    }, false);
    add(m, "clear", {mut_array()}, "()", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        // The receiver is given a new empty array; the items of the old one are not touched
        // through as_array_mut.
        a[0] = ScriptValue::array(std::vector<ScriptValue>{});
        return ScriptValue();
    }, false);
    add(m, "truncate", {mut_array(), t_int()}, "()", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        int64_t n = std::max<int64_t>(0, a[1].as_int());
        // Only shrinks. Without the size test, resize would pad a shorter array with default
        // values. A negative length has become 0 above and empties the array.
        if (static_cast<size_t>(n) < a[0].as_array().size()) a[0].as_array_mut().resize(static_cast<size_t>(n));
        return ScriptValue();
    }, false);
    add(m, "contains", {t_array(), t_dynamic()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        for (const auto& x : a[0].as_array())
            if (values_equal(x, a[1])) return ScriptValue::boolean(true);
        return ScriptValue::boolean(false);
    });
    add(m, "index_of", {t_array(), t_dynamic()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        const auto& v = a[0].as_array();
        for (size_t i = 0; i < v.size(); ++i)
            if (values_equal(v[i], a[1])) return ScriptValue::integer(static_cast<int64_t>(i));
        // -1 stands for no match; otherwise the first equal item wins.
        return ScriptValue::integer(-1);
    });
    add(m, "reverse", {mut_array()}, "()", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        auto& v = a[0].as_array_mut();
        std::reverse(v.begin(), v.end());
        return ScriptValue();
    }, false);
    add(m, "sort", {mut_array()}, "()", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        const auto& items = a[0].as_array();
        if (items.empty()) return ScriptValue();
        // The first item sets the kind for the whole array.
        ValueKind k = items[0].kind();
        if (k != ValueKind::Int && k != ValueKind::Float && k != ValueKind::String && k != ValueKind::Char)
            return std::unexpected(ScriptEvalError::data_type_mismatch(ctx.type_display_name(items[0]), "i64, f64, string or char"));
        // Every item is checked before any is moved, so a mixed array is refused unchanged. Int
        // and Float do not mix either: [1, 2.5] is an error.
        for (const auto& x : items)
            if (x.kind() != k)
                return std::unexpected(ScriptEvalError::data_type_mismatch(ctx.type_display_name(x), ctx.type_display_name(items[0])));
        auto& v = a[0].as_array_mut();
        // Equal integers cannot be told apart, so they need no stable sort. The other kinds go
        // through less_value, which depends on the kind check above.
        if (k == ValueKind::Int) {
            std::sort(v.begin(), v.end(), [](const ScriptValue& x, const ScriptValue& y) { return x.as_int() < y.as_int(); });
        } else {
            std::stable_sort(v.begin(), v.end(), less_value);
        }
        return ScriptValue();
    }, false);
    add(m, "sort", {mut_array(), t_fn_ptr()}, "()", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        // A comparator can only answer with a bool, so the first error is kept here and returned
        // after the sort. Once it is set, the remaining comparisons answer false without calling
        // the script again.
        std::optional<ScriptEvalError> failure;
        ScriptValue f = a[1];
        // The sort works on a copy, and the receiver is assigned only after success. A failing
        // closure therefore leaves the array in its old order.
        std::vector<ScriptValue> v = a[0].as_array();
        std::stable_sort(v.begin(), v.end(), [&](const ScriptValue& x, const ScriptValue& y) {
            if (failure) return false;
            ScriptValue args[2] = {x, y};
            NativeResult r = ctx.call_ptr(f, args);
            if (!r) {
                failure = std::move(r.error());
                return false;
            }
            // A negative integer puts x first, as does a true bool. A closure returning a - b
            // gives -2 for (3, 5), so 3 comes before 5.
            if (r->is_int()) return r->as_int() < 0;
            if (r->is_bool()) return r->as_bool();
            failure = ScriptEvalError::data_type_mismatch(ctx.type_display_name(*r), "i64");
            return false;
        });
        if (failure) return std::unexpected(std::move(*failure));
        a[0] = ScriptValue::array(std::move(v));
        return ScriptValue();
    }, false);
    add(m, "map", {t_array(), t_fn_ptr()}, "array", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        const auto& v = a[0].as_array();
        size_t arity = fn_arity(a[1]);
        std::vector<ScriptValue> out;
        out.reserve(v.size());
        for (size_t i = 0; i < v.size(); ++i) {
            NativeResult r = call_with_item(ctx, a[1], arity, v[i], i);
            // The first failed call ends the map, and the results gathered so far are dropped with
            // out.
            if (!r) return r;
            out.push_back(std::move(*r));
        }
        return ScriptValue::array(std::move(out));
    });
    add(m, "filter", {t_array(), t_fn_ptr()}, "array", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        const auto& v = a[0].as_array();
        size_t arity = fn_arity(a[1]);
        std::vector<ScriptValue> out;
        for (size_t i = 0; i < v.size(); ++i) {
            NativeResult r = call_with_item(ctx, a[1], arity, v[i], i);
            if (!r) return r;
            if (auto e = want_bool(ctx, *r)) return std::unexpected(std::move(*e));
            // The original item is kept, not the closure's answer, and order is preserved.
            if (r->as_bool()) out.push_back(v[i]);
        }
        return ScriptValue::array(std::move(out));
    });
    add(m, "reduce", {t_array(), t_fn_ptr(), t_dynamic()}, "Dynamic",
        [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            // The start value is also the result for an empty array. Summing [1, 2, 3] from 10
            // goes through 11 and 13 to 16.
            ScriptValue acc = content(a[2]);
            for (const auto& x : a[0].as_array()) {
                // acc is moved out for the call and must be refilled from the result before the
                // next round. The closure gets the running value first, then the item, and no
                // index.
                ScriptValue args[2] = {std::move(acc), x};
                NativeResult r = ctx.call_ptr(a[1], args);
                if (!r) return r;
                acc = std::move(*r);
            }
            return acc;
        });
    // One loop body serves both names; want_all is the answer that lets the search go on.
    for (bool want_all : {false, true}) {
        add(m, want_all ? "all" : "some", {t_array(), t_fn_ptr()}, "bool",
            [want_all](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
                const auto& v = a[0].as_array();
                size_t arity = fn_arity(a[1]);
                for (size_t i = 0; i < v.size(); ++i) {
                    NativeResult r = call_with_item(ctx, a[1], arity, v[i], i);
                    if (!r) return r;
                    if (auto e = want_bool(ctx, *r)) return std::unexpected(std::move(*e));
                    // Stops at the first item that settles the question: for some, a true result
                    // returns true; for all, a false result returns false.
                    if (r->as_bool() != want_all) return ScriptValue::boolean(!want_all);
                }
                // Reached when no item settled it, so on an empty array all is true and some is
                // false.
                return ScriptValue::boolean(want_all);
            });
    }
    add(m, "for_each", {t_array(), t_fn_ptr()}, "()", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        const auto& v = a[0].as_array();
        size_t arity = fn_arity(a[1]);
        for (size_t i = 0; i < v.size(); ++i) {
            NativeResult r = call_with_item(ctx, a[1], arity, v[i], i);
            // The closure's results are ignored, but an error still stops the loop.
            if (!r) return r;
        }
        return ScriptValue();
    });
    // Shared by both forms of extract; an absent len means up to the end.
    auto extract = [](std::span<ScriptValue> a, std::optional<int64_t> len) -> NativeResult {
        const auto& v = a[0].as_array();
        int64_t start = clamp_start(a[1].as_int(), v.size());
        int64_t n = static_cast<int64_t>(v.size()) - start;
        // Limits the count to what lies after start, so the iterators stay within the array. With
        // 5 items, start -2 and length 10, start becomes 3 and the count min(10, 2) = 2. A
        // negative length gives an empty array.
        if (len) n = std::max<int64_t>(0, std::min(*len, n));
        return ScriptValue::array(std::vector<ScriptValue>(v.begin() + start, v.begin() + start + n));
    };
    add(m, "extract", {t_array(), t_int()}, "array", [extract](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return extract(a, std::nullopt);
    });
    add(m, "extract", {t_array(), t_int(), t_int()}, "array",
        [extract](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return extract(a, a[2].as_int()); });
    add(m, "join", {t_array(), t_string()}, "string", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        std::string out;
        bool first = true;
        for (const auto& x : a[0].as_array()) {
            if (!first) out += a[1].as_string();
            first = false;
            out += ctx.display(x);
            // Checked after each item, so an oversized result is refused early instead of being
            // built in full.
            if (auto e = too_long_string(ctx, out.size())) return std::unexpected(std::move(*e));
        }
        return ScriptValue::string(std::move(out));
    });
    add(m, "dedup", {mut_array()}, "()", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        auto& v = a[0].as_array_mut();
        // Only neighbours are compared, so [1, 1, 2, 1] becomes [1, 2, 1]. std::unique moves the
        // kept items to the front, and erase cuts off the leftover tail.
        v.erase(std::unique(v.begin(), v.end(), [](const ScriptValue& x, const ScriptValue& y) { return values_equal(x, y); }),
                v.end());
        return ScriptValue();
    }, false);
    add(m, "len", {t_range()}, "i64", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        // 128 bits are used because end minus start can exceed int64_t. From 0 to 5 the length is
        // 5, or 6 when the end is included.
        __int128 n = static_cast<__int128>(a[0].range_end()) - a[0].range_start() + (a[0].range_inclusive() ? 1 : 0);
        // A range whose end lies before its start is empty.
        if (n < 0) n = 0;
        // A length an integer cannot hold is refused like any other overflow, never clamped.
        if (n > INT64_MAX)
            return std::unexpected(ScriptEvalError::arithmetic(fmt::format("Integer overflow: len({})", ctx.display(a[0]))));
        return ScriptValue::integer(static_cast<int64_t>(n));
    });
}

}  // namespace marrowvine::lang::stdlib
