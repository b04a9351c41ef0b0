/*
 * Binds the numeric and collection draws of a generator to script functions. A call finds its
 * generator through receiver_of, has its arguments checked, and then does its drawing inside one
 * rng callback, so the draws of one call stay together. Because the checks come first, a rejected
 * call returns an error without moving the generator on. The order and number of draws decide what
 * later calls with the same seed return, so changing either changes scripts' results. The helpers
 * argument_error and receiver_of also serve the text methods and the type's registration.
 */
#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "base/internal_fault.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/fake/methods.hpp"
#include "script/registry.hpp"
#include "script/tokens/uuid.hpp"
#include "value/number.hpp"

namespace marrowvine::script::fake {

using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptValue;

// Prefixes the bare method name, so "int" is reported as Fake.int. Callers wrap the result in
// std::unexpected to hand it to the script as an error value rather than throw it.
lang::ScriptEvalError argument_error(std::string_view name, std::string expected, std::string given) {
    return dynamic::argument_mismatch(fmt::format("Fake.{}", name), std::move(expected), std::move(given));
}

// Unwraps a shared cell first, then returns the handle by value, since the pointer found by
// try_cast looks into the local held and must not outlive it. make keeps the state behind a
// shared_ptr, so drawing through the returned handle moves the script's own generator on. A
// receiver of another type is an internal fault, not a script error.
ScriptFake receiver_of(const ScriptValue& v) {
    const ScriptValue held = v.flatten();
    const ScriptFake* f = held.try_cast<ScriptFake>();
    if (!f) throw InternalFault("a Fake method was called without a generator");
    return *f;
}

namespace {

// Plain decimal, shortest round trip, no exponent; 5.0 shows as 5.
std::string fake_float_text(double x) {
    std::string out;
    value::floattext::write_plain(out, x);
    return out;
}

// Steps 2 and 3 of a float draw between checked bounds.
double fake_float_between(Rng& rng, double lo, double hi) {
    // Exactly one unit draw is taken whatever the bounds are, even when lo equals hi, so the
    // bounds do not affect the position of later draws.
    const double u = rng.unit();
    // With lo = -1e308 and hi = 1e308 the difference is infinite; the weighted form then gives
    // -5e307 for u = 0.25.
    const double span = hi - lo;
    // Bounds further apart than the largest float overflow the span; weighting
    // the bounds instead keeps such draws spread over the range, not pinned at lo.
    const double x = std::isinf(span) ? hi * u + lo * (1.0 - u) : span * u + lo;
    // Rounding can lift a result onto hi, which is meant to stay excluded. With lo = 1.0 and hi
    // the next double above it, u = 0.75 rounds up to hi and lo is returned instead. Equal bounds
    // skip the test and give that one value.
    return (lo < hi && x >= hi) ? lo : x;
}

// Shared by the float and integer overloads, so both apply the same bound rules and draw alike.
NativeResult fake_float_bounded(const ScriptValue& self, double lo, double hi) {
    // Written so that a NaN bound fails the test too.
    if (!(std::isfinite(lo) && std::isfinite(hi) && lo <= hi)) {
        return std::unexpected(argument_error("float", "finite bounds with lo <= hi",
                                              fmt::format("float({}, {})", fake_float_text(lo), fake_float_text(hi))));
    }
    return ScriptValue::floating(receiver_of(self).rng([&](Rng& r) { return fake_float_between(r, lo, hi); }));
}

}  // namespace

// The registered lambdas take the receiver as args[0], so script arguments start at args[1].
void register_numbers(registry::Registry& reg) {
    const lang::ParamType self = registry::mut_param<ScriptFake>();
    const std::string uuid_type = registry::type_name<tokens::ScriptUuid>();

    reg.register_fn(
        "int", {self, lang::t_int(), lang::t_int()}, "Result<i64>",
        [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            // Both ends are included: int(1, 6) becomes below(6) + 1, which is 1 to 6. Reversed
            // bounds must be stopped here, because between subtracts them as unsigned numbers:
            // int(5, 3) would wrap to a span of nearly 2^64 and return values far outside the
            // bounds.
            const int64_t lo = args[1].as_int(), hi = args[2].as_int();
            if (lo > hi) return std::unexpected(argument_error("int", "lo <= hi", fmt::format("int({}, {})", lo, hi)));
            return ScriptValue::integer(receiver_of(args[0]).rng([&](Rng& r) { return r.between(lo, hi); }));
        });

    reg.register_fn("float", {self}, "f64", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::floating(receiver_of(args[0]).rng([](Rng& r) { return r.unit(); }));
    });
    reg.register_fn("float", {self, lang::t_float(), lang::t_float()}, "Result<f64>",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        return fake_float_bounded(args[0], args[1].as_float(), args[2].as_float());
                    });
    // Integer bounds get an overload of their own but still give a float. Converting them to
    // double rounds large magnitudes: 2^53 + 1 becomes 2^53.
    reg.register_fn("float", {self, lang::t_int(), lang::t_int()}, "Result<f64>",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        return fake_float_bounded(args[0], static_cast<double>(args[1].as_int()),
                                                  static_cast<double>(args[2].as_int()));
                    });

    reg.register_fn(
        "chance", {self, lang::t_float()}, "Result<bool>",
        [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            const double p = args[1].as_float();
            // The negated form also turns away NaN, for which both comparisons are false.
            if (!(p >= 0.0 && p <= 1.0))
                return std::unexpected(argument_error("chance", "a probability from 0.0 to 1.0", fake_float_text(p)));
            // The comparison is strict, so a draw of exactly 0.0 still gives false for p = 0.0. A
            // unit is drawn even for p = 0.0 or 1.0, which keeps later draws independent of p.
            return ScriptValue::boolean(receiver_of(args[0]).rng([&](Rng& r) { return p > r.unit(); }));
        });

    reg.register_fn("pick", {self, lang::t_array()}, "Result<Dynamic>",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        const std::vector<ScriptValue>& items = args[1].as_array();
                        // This has to precede the draw: below(0) would take a remainder by zero.
                        if (items.empty())
                            return std::unexpected(argument_error("pick", "a non-empty array", "an empty array"));
                        const uint64_t i = receiver_of(args[0]).rng([&](Rng& r) { return r.below(items.size()); });
                        return items[i];
                    });

    // Returns the reordered array as the result instead of changing the receiver or reporting
    // through an argument.
    reg.register_fn("shuffle", {self, lang::t_array()}, "array",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        // The array is moved out of its argument slot, so args[1] must not be read
                        // after this line.
                        ScriptValue copy = std::move(args[1]);
                        // Arrays of zero or one element come back before any draw, so shuffling
                        // them leaves the generator where it was.
                        if (copy.as_array().size() < 2) return copy;
                        std::vector<ScriptValue>& items = copy.as_array_mut();
                        receiver_of(args[0]).rng([&](Rng& r) {
                            // Fisher-Yates from the back: position i - 1 receives an element from
                            // the first i, itself included, and is then settled. For [a, b, c], j
                            // = 0 at i = 3 gives [c, b, a], and j = 1 at i = 2 leaves that as it
                            // is.
                            for (size_t i = items.size(); i >= 2; --i) {
                                const uint64_t j = r.below(i);
                                // Skips swapping an element with itself; the draw has been made
                                // either way.
                                if (j != i - 1) std::swap(items[i - 1], items[j]);
                            }
                        });
                        return copy;
                    });

    reg.register_fn(
        "sample", {self, lang::t_array(), lang::t_int()}, "Result<array>",
        [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            const int64_t k = args[2].as_int();
            // The length is read before the array is moved out below, and the draw loop still
            // needs it.
            const size_t n = args[1].as_array().size();
            if (k < 0 || static_cast<uint64_t>(k) > n)
                return std::unexpected(argument_error("sample", fmt::format("a count from 0 to the array length {}", n),
                                                      fmt::format("{}", k)));
            // A count of zero is valid even for an empty array and takes no draw.
            if (k == 0) return ScriptValue::array(std::vector<ScriptValue>{});
            ScriptValue copy = std::move(args[1]);
            std::vector<ScriptValue>& items = copy.as_array_mut();
            const auto count = static_cast<size_t>(k);
            receiver_of(args[0]).rng([&](Rng& r) {
                // Fisher-Yates from the front, stopped after count places. For [a, b, c, d] and k
                // = 2, j = 2 gives [c, b, a, d], then j = 2 gives [c, a, b, d], and the cut leaves
                // [c, a]. Positions are not reused, though equal elements in the array can both
                // appear. Since i < count <= n, below is not given zero.
                for (size_t i = 0; i < count; ++i) {
                    const size_t j = i + r.below(n - i);
                    if (j != i) std::swap(items[i], items[j]);
                }
            });
            // Only shrinks the array, dropping the elements that were not chosen.
            items.resize(count);
            return copy;
        });

    reg.register_fn("uuid", {self}, uuid_type, [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        // The first draw becomes the high word and the second the low word; swapping them would
        // change the identifier a seed gives. Six of the 128 bits are overwritten below, which
        // leaves 122 drawn ones.
        const auto [a, b] = receiver_of(args[0]).rng([](Rng& r) {
            const uint64_t first = r.next_u64();
            return std::pair{first, r.next_u64()};
        });
        // Version 4 in bits 12-15 of the high word, the RFC 4122 variant in the top bits of the low word.
        const uint64_t hi = (a & ~0xF000ULL) | 0x4000ULL;
        // Clearing two bits and setting the top one leaves binary 10 there, so the low word's
        // first hex digit is 8, 9, a or b.
        const uint64_t lo = (b & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;
        return ScriptValue::custom(tokens::ScriptUuid{value::Uuid{hi, lo}});
    });
}

}  // namespace marrowvine::script::fake
