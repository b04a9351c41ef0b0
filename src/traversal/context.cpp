/*
 * Turns the string-keyed options of one run, together with the execution policy's defaults and
 * locks, into a checked ExecutionOptions. ExecutionOptions::parse fetches each value through
 * resolve_option, passes it to the parser for its type and stores the result; where neither the
 * options nor the policy give a value, the field keeps its own default. The first error ends the
 * parse, so the order of the lookups decides which of several bad options is reported. The clash
 * between enabled and disabled rules is tested last, when both sets are complete.
 */
#include "traversal/context.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "traversal/option_words.hpp"
#include "traversal/step/literal_values.hpp"

namespace marrowvine::traversal {
namespace context {
namespace {

using value::ElementProperty;

std::unexpected<BoxedError> invalid(std::string_view key, std::string reason) {
    return fail(TraverserError::InvalidOption{std::string(key), std::move(reason)});
}

// The finite test is needed because an infinity equals its own truncation and would pass as whole.
bool is_whole(double f) { return std::isfinite(f) && f == std::trunc(f); }

std::string number_text(const value::Number& n) { return n.to_string(); }

// Read by is_admin_option alone in this file: resolve_option goes by policy.is_locked and does not
// consult this list.
constexpr std::string_view kAdminOptions[] = {
    "evaluationTimeout",     "repeat.max_loops",         "optimizer.disabled",
    "optimizer.enabled",     "path.analysis",            "bulk.merge",
    "bulk.max_expansion",    "traversal.max_traversers", "traversal.max_value_depth",
    "traversal.max_materialized_bytes", "traversal.max_string_bytes", "memory.limit",
    "memory.headroom"};

// A parse asks for every key while a run sets one or two: comparing the few set keys is cheaper than
// hashing each asked one.
const ElementProperty* set_option(const OptionMap& options, std::string_view key) {
    // Either way the result points into the map, so it holds only while the map is unchanged;
    // resolve_option copies the value before it returns.
    if (options.size() <= 4) {
        for (const auto& [name, v] : options) {
            if (name == key) return &v;
        }
        return nullptr;
    }
    const auto it = options.find(key);
    return it == options.end() ? nullptr : &it->second;
}

}  // namespace

// Both map kinds read as "object". Numbers have no case of their own and fall to "value", which is
// why the number parsers format a bad number themselves and use this word for other kinds.
std::string_view kind_word(const ElementProperty& v) {
    using value::PropertyKind;
    switch (v.kind()) {
        case PropertyKind::Null: return "null";
        case PropertyKind::String: return "string";
        case PropertyKind::Boolean: return "boolean";
        case PropertyKind::PropertyMap:
        case PropertyKind::ValueMap: return "object";
        case PropertyKind::Array: return "array";
        default: return "value";
    }
}

std::string kind_and_literal(const ElementProperty& v) {
    std::string out(kind_word(v));
    out += ' ';
    literal::write_literal(out, v);
    return out;
}

// An empty result means that nobody set the key, and the caller then keeps its default. A value of
// null counts as set: evaluationTimeout given as null is an error, not a request for the default.
TResult<std::optional<ElementProperty>> resolve_option(std::string_view key, const OptionMap& options,
                                                       const graph::ExecutionPolicy& policy) {
    if (policy.is_locked(key)) {
        // For a locked key its mere presence in the options fails, even when the value equals the
        // policy's default.
        if (options.contains(key)) return fail(TraverserError::LockedOption{std::string(key)});
        return policy.default_for(key);
    }
    if (const auto* set = set_option(options, key)) return std::optional<ElementProperty>(*set);
    return policy.default_for(key);
}

// Takes integers and whole floats, so 5 and 5.0 both give 5, while 0, -3, 2.5 and "5" are errors.
// The result never exceeds INT64_MAX. The unit serves only the message.
TResult<std::uint64_t> parse_positive_count(std::string_view key, const ElementProperty& v, std::string_view unit) {
    if (const auto* n = v.number_if()) {
        if (n->is_int()) {
            if (n->as_int() > 0) return std::uint64_t(n->as_int());
            return invalid(key, fmt::format("expected a positive integer number of {}, got {}", unit, n->as_int()));
        }
        const double f = n->as_float();
        if (is_whole(f) && std::fabs(f) <= 9223372036854775808.0) {
            // A double cannot hold INT64_MAX: that literal rounds up to 2^63, the one value the
            // range test above admits that does not fit. It is clamped here because casting it
            // would be undefined; -2^63 fits exactly and is then refused as not positive.
            const std::int64_t i = f >= 9223372036854775807.0 ? INT64_MAX : std::int64_t(f);
            if (i > 0) return std::uint64_t(i);
            return invalid(key, fmt::format("expected a positive integer number of {}, got {}", unit, i));
        }
        return invalid(key, fmt::format("expected a positive integer number of {}, got {}", unit, number_text(*n)));
    }
    return invalid(key, fmt::format("expected a positive integer number of {}, got {}", unit, kind_and_literal(v)));
}

bool is_admin_option(std::string_view key) {
    return std::find(std::begin(kAdminOptions), std::end(kAdminOptions), key) != std::end(kAdminOptions);
}

// Cannot fail: a missing, non-string or unknown spelling gives Snake, where parse_spelling would
// report an error. It reads the options alone, so a policy's default or lock for this key has no
// effect here.
Spelling requested_spelling(const OptionMap& options) {
    if (auto it = options.find(std::string_view("render.spelling")); it != options.end()) {
        if (auto s = it->second.as_str()) {
            if (auto parsed = spelling::parse(*s)) return *parsed;
        }
    }
    return Spelling::Snake;
}

// Names must match exactly, case included. Duplicates collapse in the set, and an empty array
// gives an empty set.
TResult<RuleNameSet> parse_rule_names(std::string_view key, const ElementProperty& v) {
    const auto* items = v.array_if();
    if (!items) return invalid(key, fmt::format("expected an array of optimizer rule names, got {}", kind_and_literal(v)));
    RuleNameSet set;
    set.reserve(items->size());
    for (const auto& item : *items) {
        auto name = item.as_str();
        if (!name) {
            return invalid(key, fmt::format("expected an array of optimizer rule names (strings), got {} in the list",
                                            kind_and_literal(item)));
        }
        // The word "all" is replaced by the individual names and never stored, so the clash test
        // in parse can compare plain rule names. The loop goes on afterwards, so an unknown name
        // following "all" is still an error.
        if (*name == "all") {
            for (auto rule : kOptimizerRuleNames) set.insert(std::string(rule));
            continue;
        }
        const auto known = std::find(std::begin(kOptimizerRuleNames), std::end(kOptimizerRuleNames), *name);
        if (known == std::end(kOptimizerRuleNames)) {
            return invalid(key, fmt::format("unknown optimizer rule \"{}\"; valid names are: {}, all", *name,
                                            fmt::join(kOptimizerRuleNames, ", ")));
        }
        set.insert(std::string(*name));
    }
    return set;
}

TResult<std::uint64_t> parse_random_seed(const ElementProperty& v) {
    if (const auto* n = v.number_if()) {
        // Negative seeds are accepted and wrap modulo 2^64, so -1 becomes 18446744073709551615.
        // Unlike the counts, a whole float such as 5.0 is refused.
        if (n->is_int()) return std::uint64_t(n->as_int());
        return invalid("random.seed", fmt::format("expected an integer seed, got {}", number_text(*n)));
    }
    return invalid("random.seed", fmt::format("expected an integer seed, got {}", kind_and_literal(v)));
}

TResult<Spelling> parse_spelling(const ElementProperty& v) {
    if (auto s = v.as_str()) {
        if (auto parsed = spelling::parse(*s)) return *parsed;
    }
    return invalid("render.spelling", fmt::format("expected \"snake\" or \"camel\", got {}", kind_and_literal(v)));
}

// Milliseconds in, nanoseconds out. Zero gives an empty optional, meaning no timeout, and parse
// stores that too, so an explicit 0 switches off a timeout that an unlocked policy default would
// have set.
TResult<std::optional<std::chrono::nanoseconds>> parse_timeout(const ElementProperty& v) {
    constexpr std::string_view key = "evaluationTimeout";
    std::uint64_t ms = 0;
    if (const auto* n = v.number_if()) {
        if (n->is_int()) {
            if (n->as_int() < 0) {
                return invalid(key, fmt::format("expected a non-negative number of milliseconds, got {}", n->as_int()));
            }
            ms = std::uint64_t(n->as_int());
        } else {
            const double f = n->as_float();
            if (is_whole(f) && f >= 0.0 && f <= 18446744073709551616.0) {
                // The literal rounds to 2^64, which does not fit the integer type, so that value
                // saturates instead of being cast.
                ms = f >= 18446744073709551615.0 ? UINT64_MAX : std::uint64_t(f);
            } else if (!std::isnan(f) && f < 0.0) {
                // Negative fractions and minus infinity arrive here; NaN, positive fractions, plus
                // infinity and values above 2^64 get the integer message below.
                return invalid(key, fmt::format("expected a non-negative number of milliseconds, got {}", number_text(*n)));
            } else {
                return invalid(key, fmt::format("expected an integer number of milliseconds, got {}", number_text(*n)));
            }
        }
    } else {
        return invalid(key, fmt::format("expected an integer number of milliseconds, got {}", kind_and_literal(v)));
    }
    if (ms == 0) return std::optional<std::chrono::nanoseconds>();
    std::int64_t ns;
    // The first comparison keeps the cast to a signed type in range, and the multiplication
    // catches the rest. 9223372036854 ms still converts exactly; one more millisecond overflows
    // and becomes the longest duration, which Deadline::start finds too far off to set a deadline
    // for.
    if (ms > std::uint64_t(INT64_MAX) || __builtin_mul_overflow(std::int64_t(ms), std::int64_t(1000000), &ns)) {
        return std::optional<std::chrono::nanoseconds>(std::chrono::nanoseconds::max());
    }
    return std::optional<std::chrono::nanoseconds>(std::chrono::nanoseconds(ns));
}

TResult<std::uint32_t> parse_max_loops(const ElementProperty& v) {
    constexpr std::string_view key = "repeat.max_loops";
    const auto* n = v.number_if();
    if (!n) return invalid(key, fmt::format("expected a positive integer number of iterations, got {}", kind_and_literal(v)));
    std::int64_t i;
    if (n->is_int()) {
        i = n->as_int();
    } else {
        const double f = n->as_float();
        if (!is_whole(f) || std::fabs(f) > 9223372036854775808.0) {
            return invalid(key, fmt::format("expected a positive integer number of iterations, got {}", number_text(*n)));
        }
        i = f >= 9223372036854775807.0 ? INT64_MAX : std::int64_t(f);
    }
    // The range is tested on the 64-bit value, before narrowing: 4294967296 would otherwise wrap
    // to 0 loops.
    if (i < 1 || i > 4294967295ll) {
        return invalid(key, fmt::format("expected a positive integer number of iterations up to {}, got {}",
                                        4294967295ull, i));
    }
    return std::uint32_t(i);
}

BoxedError string_bytes_error(std::uint64_t limit, std::uint64_t observed) {
    return boxed(TraverserError::ResourceLimitExceeded{"traversal.max_string_bytes", limit, observed});
}

// The headroom is resolved and checked first, even when it ends up unused, so a bad
// memory.headroom fails the parse whatever memory.limit says. It affects only an "auto" limit; a
// limit given in bytes is taken as it stands.
TResult<std::optional<std::uint64_t>> resolve_memory_limit(const OptionMap& options,
                                                           const graph::ExecutionPolicy& policy) {
    auto headroom_value = resolve_option("memory.headroom", options, policy);
    if (!headroom_value) return std::unexpected(std::move(headroom_value.error()));
    std::optional<std::uint64_t> headroom;
    if (*headroom_value) {
        const auto& h = **headroom_value;
        // Integer zero is let through by hand because parse_positive_count refuses it, and keeping
        // nothing back is a valid choice.
        if (const auto* n = h.number_if(); n && n->is_int() && n->as_int() == 0) {
            headroom = 0;
        } else {
            auto parsed = parse_positive_count("memory.headroom", h, "bytes");
            if (!parsed) return std::unexpected(std::move(parsed.error()));
            headroom = *parsed;
        }
    }
    auto limit_value = resolve_option("memory.limit", options, policy);
    if (!limit_value) return std::unexpected(std::move(limit_value.error()));
    if (!*limit_value) return std::optional<std::uint64_t>();
    const auto& l = **limit_value;
    if (auto s = l.as_str()) {
        if (!ascii_ieq(*s, "auto")) {
            return invalid("memory.limit",
                           fmt::format("expected a positive integer number of bytes or \"auto\", got \"{}\"", *s));
        }
        const auto m = memory_budget::cgroup_limit();
        // With no control-group limit to derive from, "auto" means no memory limit rather than an
        // error.
        if (!m) return std::optional<std::uint64_t>();
        // Without a given headroom, a tenth of the group's limit is kept back, but at least
        // 67108864 bytes and at most half. A limit of 1,000,000,000 keeps 100,000,000 and leaves
        // 900,000,000; a limit of 100,000,000 would keep 67108864, is capped at half, and leaves
        // 50,000,000.
        const std::uint64_t keep =
            headroom ? *headroom : std::min<std::uint64_t>(*m / 2, std::max<std::uint64_t>(*m / 10, 67108864ull));
        // The comparison guards the unsigned subtraction, which would wrap to a huge limit when
        // the headroom exceeds the group's limit. The resulting 0 is raised to 1, so the budget
        // stays in force and positive.
        const std::uint64_t limit = *m > keep ? *m - keep : 0;
        return std::optional<std::uint64_t>(limit == 0 ? 1 : limit);
    }
    auto parsed = parse_positive_count("memory.limit", l, "bytes");
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return std::optional<std::uint64_t>(*parsed);
}

}  // namespace context

// An empty set is held as a null pointer and costs no allocation; copies of a non-empty one share
// the same immutable set.
RuleNames::RuleNames(RuleNameSet names)
    : names_(names.empty() ? nullptr : std::make_shared<const RuleNameSet>(std::move(names))) {}

const RuleNameSet& RuleNames::set() const {
    static const RuleNameSet* const none = new RuleNameSet();  // never freed: read at thread exits
    return names_ ? *names_ : *none;
}

TResult<ExecutionOptions> ExecutionOptions::parse(const OptionMap& options, const graph::ExecutionPolicy& policy) {
    ExecutionOptions o;
    const auto lookup = [&](std::string_view key) { return context::resolve_option(key, options, policy); };
// Expands to a declaration and a return from the enclosing function, so it must stand in a block
// of its own and not as the body of an unbraced if. Afterwards var holds an optional that is empty
// when the key is unset.
#define MV_LOOKUP(var, key)                                                  \
    auto var = lookup(key);                                                  \
    if (!var) return std::unexpected(std::move(var.error()));

    MV_LOOKUP(timeout, "evaluationTimeout")
    if (*timeout) {
        auto t = context::parse_timeout(**timeout);
        if (!t) return std::unexpected(std::move(t.error()));
        o.evaluation_timeout = *t;
    }
    MV_LOOKUP(order, "repeat.order")
    if (*order) {
        const auto& v = **order;
        if (auto s = v.as_str()) {
            if (ascii_ieq(*s, "bfs")) {
                o.repeat_order = RepeatOrder::Bfs;
            } else if (ascii_ieq(*s, "dfs")) {
                o.repeat_order = RepeatOrder::Dfs;
            } else {
                return context::invalid("repeat.order", fmt::format("expected \"bfs\" or \"dfs\", got \"{}\"", *s));
            }
        } else {
            return context::invalid("repeat.order",
                                    fmt::format("expected \"bfs\" or \"dfs\", got {}", context::kind_and_literal(v)));
        }
    }
    MV_LOOKUP(loops, "repeat.max_loops")
    if (*loops) {
        auto n = context::parse_max_loops(**loops);
        if (!n) return std::unexpected(std::move(n.error()));
        o.max_loops = *n;
    }
    MV_LOOKUP(disabled, "optimizer.disabled")
    if (*disabled) {
        auto set = context::parse_rule_names("optimizer.disabled", **disabled);
        if (!set) return std::unexpected(std::move(set.error()));
        o.optimizer_disabled = RuleNames(std::move(*set));
    }
    MV_LOOKUP(enabled, "optimizer.enabled")
    if (*enabled) {
        auto set = context::parse_rule_names("optimizer.enabled", **enabled);
        if (!set) return std::unexpected(std::move(set.error()));
        o.optimizer_enabled = RuleNames(std::move(*set));
    }
    MV_LOOKUP(path, "path.analysis")
    if (*path && (*path)->is_bool()) o.path_analysis = (*path)->boolean_value();
    // Both flags share one strict path: any value other than a boolean is an error. The pairs hold
    // pointers to the fields, so the two fields must have the same type for the list to compile.
    for (auto [key, field] : {std::pair{"bulk.merge", &o.bulk_merge}, std::pair{"bulk.one", &o.bulk_one}}) {
        MV_LOOKUP(flag, key)
        if (*flag) {
            if (!(*flag)->is_bool()) {
                return context::invalid(key, fmt::format("expected true or false, got {}", context::kind_and_literal(**flag)));
            }
            *field = (*flag)->boolean_value();
        }
    }
    // Writes the field only after a successful parse; an unset key leaves its default. A lambda
    // cannot return from parse itself, so each caller has to pass the error on.
    const auto count = [&](std::string_view key, std::string_view unit, std::uint64_t& field) -> Status {
        auto v = lookup(key);
        if (!v) return std::unexpected(std::move(v.error()));
        if (!*v) return {};
        auto n = context::parse_positive_count(key, **v, unit);
        if (!n) return std::unexpected(std::move(n.error()));
        field = *n;
        return {};
    };
    if (auto s = count("bulk.max_expansion", "values", o.max_expansion); !s) return std::unexpected(std::move(s.error()));
    if (auto s = count("traversal.max_traversers", "traversers", o.max_traversers); !s) {
        return std::unexpected(std::move(s.error()));
    }
    MV_LOOKUP(seed, "random.seed")
    if (*seed) {
        auto s = context::parse_random_seed(**seed);
        if (!s) return std::unexpected(std::move(s.error()));
        o.random_seed = *s;
    }
    MV_LOOKUP(spell, "render.spelling")
    if (*spell) {
        auto s = context::parse_spelling(**spell);
        if (!s) return std::unexpected(std::move(s.error()));
        o.spelling = *s;
    }
    if (auto s = count("traversal.max_value_depth", "levels", o.max_value_depth); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (auto s = count("traversal.max_materialized_bytes", "bytes", o.max_materialized_bytes); !s) {
        return std::unexpected(std::move(s.error()));
    }
    if (auto s = count("traversal.max_string_bytes", "bytes", o.max_string_bytes); !s) {
        return std::unexpected(std::move(s.error()));
    }
#undef MV_LOOKUP
    auto memory = context::resolve_memory_limit(options, policy);
    if (!memory) return std::unexpected(std::move(memory.error()));
    if (*memory) {
        // A budget exists only when a limit was resolved; otherwise o.memory keeps its default.
        // Nothing but the limit is filled in here.
        BudgetBaseline b;
        b.limit = **memory;
        o.memory = b;
    }
    // Walking the smaller set keeps the test cheap: with one rule enabled and "all" disabled, a
    // single lookup finds the clash.
    const RuleNames& smaller = o.optimizer_enabled.size() <= o.optimizer_disabled.size() ? o.optimizer_enabled
                                                                                          : o.optimizer_disabled;
    // Comparing addresses tells which set was picked above. The error is filed under
    // optimizer.enabled in both cases, and names just the first shared rule met.
    const RuleNames& larger = &smaller == &o.optimizer_enabled ? o.optimizer_disabled : o.optimizer_enabled;
    for (const auto& name : smaller.set()) {
        if (larger.contains(name)) {
            return context::invalid(
                "optimizer.enabled",
                fmt::format("\"{}\" is in both '{}' and '{}'; a rule cannot be both enabled and disabled for the same "
                            "execution",
                            name, "optimizer.enabled", "optimizer.disabled"));
        }
    }
    return o;
}

}  // namespace marrowvine::traversal
