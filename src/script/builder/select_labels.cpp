/*
 * Records constants, path steps, selections and step labels. A selection takes one of three
 * routes: a leading Pop goes to select_with_pop, a single traversal becomes a traversal key, and
 * anything else is converted to text keys. from_single and to_single make a similar choice between
 * a traversal and a label through endpoint_step. Checks and conversions that can fail run before
 * the step is added.
 */
#include "script/builder/select_labels.hpp"

#include <fmt/format.h>

#include <utility>

#include "script/builder/detail.hpp"
#include "script/builder/navigation.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::source {

namespace {

lang::ScriptEvalError pop_refusal(std::string found) { return dynamic::select_pop_mismatch(std::move(found)); }

std::string typed_text(const lang::ScriptValue& v) {
    return fmt::format("{} (`{}`)", registry::found_type_text(v), dynamic::dynamic_text(v));
}

// Handles what followed the Pop: either exactly one traversal, or strings and arrays of strings
// gathered into one key list. For example, the rest "a", ["b", "c"] gives three keys in that
// order.
StepResult select_with_pop(const Source& self, value::Pop pop, std::vector<lang::ScriptValue> rest) {
    const std::string_view word = value::pop::display(pop);
    if (rest.empty()) return std::unexpected(pop_refusal(fmt::format("{} without a label", word)));
    // The whole list is searched first, so a traversal in any position among several keys gets the
    // refusal that names the count, not the one about a wrong type.
    bool has_traversal = false;
    for (const auto& v : rest) has_traversal = has_traversal || detail::is_traversal(v);
    if (has_traversal) {
        if (rest.size() != 1) {
            return std::unexpected(pop_refusal(fmt::format(
                "{} with {} keys, one of them a traversal (a traversal key is the only key)", word, rest.size())));
        }
        auto key = dynamic::try_dynamic_to_gts(std::move(rest.front()));
        if (!key) return std::unexpected(std::move(key.error()));
        return add_step(self, step::SelectTraversal{std::move(*key), pop});
    }
    Texts keys;
    // Stricter than a select without a Pop, which converts its values to text: here a value must
    // already be a string. Arrays are opened one level, so an array within an array is refused.
    for (const auto& v : rest) {
        if (auto text = detail::string_of(v)) {
            keys.emplace_back(*text);
        } else if (const auto* items = detail::array_items(v)) {
            for (const auto& item : *items) {
                auto item_text = detail::string_of(item);
                if (!item_text) {
                    return std::unexpected(pop_refusal(fmt::format("a list holding a value of type {}", typed_text(item))));
                }
                keys.emplace_back(*item_text);
            }
        } else {
            return std::unexpected(pop_refusal(fmt::format("a value of type {} after {}", typed_text(v), word)));
        }
    }
    return add_step(self, step::SelectPop{std::move(keys), pop});
}

// A traversal is recorded as Endpoint; any other value becomes the single label of a Labels
// record.
template <class Labels, class Endpoint>
StepResult endpoint_step(const Source& self, lang::ScriptValue x) {
    if (detail::is_traversal(x)) {
        auto endpoint = dynamic::try_dynamic_to_gts(std::move(x));
        if (!endpoint) return std::unexpected(std::move(endpoint.error()));
        return add_step_result(self, Endpoint{std::move(*endpoint)});
    }
    // The callable holds x by reference and may move from it, so it must run before this function
    // returns and at most once.
    return add_step_result_made<Labels>(self, [&] {
        if (auto text = detail::string_of(x)) return Labels{InlineTexts(Text(*text))};
        return Labels{InlineTexts(dynamic::dynamic_to_compact_string(std::move(x)))};
    });
}

}  // namespace

// The value is converted under the bound taken from the call context, and an error there ends the
// call.
StepResult constant(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue value) {
    auto converted = detail::bounded(std::move(value), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step(self, step::Constant{std::move(*converted)});
}
Source path(const Source& self) { return add_step(self, step::Path{}); }
Source simple_path(const Source& self) { return add_step(self, step::SimplePath{}); }
Source cyclic_path(const Source& self) { return add_step(self, step::CyclicPath{}); }

StepResult select(const Source& self, std::vector<lang::ScriptValue> args) {
    if (!args.empty()) {
        if (const auto* pop = readable_as<value::Pop>(args.front())) {
            // Copied before the erase, which shifts the remaining arguments and would leave the
            // pointer invalid.
            const value::Pop chosen = *pop;
            args.erase(args.begin());
            return select_with_pop(self, chosen, std::move(args));
        }
    }
    // Reached only when the first argument is no Pop. A later one is refused rather than turned
    // into a text key: select("a", Pop.last) reports position 2, counted from one.
    for (size_t i = 0; i < args.size(); ++i) {
        if (readable_as<value::Pop>(args[i]) != nullptr) {
            return std::unexpected(pop_refusal(fmt::format("a {} in position {} (Pop must be the first argument)",
                                                           dynamic::dynamic_text(args[i]), i + 1)));
        }
    }
    return add_step(self, step::Select{dynamic::vec_dynamic_to_compact_string(std::move(args))});
}

StepResult select_single(const Source& self, lang::ScriptValue x) {
    if (detail::is_traversal(x)) {
        auto key = dynamic::try_dynamic_to_gts(std::move(x));
        if (!key) return std::unexpected(std::move(key.error()));
        // With no Pop given, a traversal key is recorded with Pop::last.
        return add_step(self, step::SelectTraversal{std::move(*key), value::Pop::last});
    }
    // Going through select keeps its Pop checks, so a Pop alone in the list is refused for lacking
    // a label.
    return select(self, detail::list_of(std::move(x)));
}

Source select_column(const Source& self, value::Column column) { return add_step(self, step::SelectColumn{column}); }
Source as_single(const Source& self, lang::ScriptValue label) { return as_(self, detail::list_of(std::move(label))); }
Source as_(const Source& self, std::vector<lang::ScriptValue> labels) {
    return add_step(self, step::As{dynamic::vec_dynamic_to_compact_string(std::move(labels))});
}
StepResult from_single(const Source& self, lang::ScriptValue x) {
    return endpoint_step<step::From, step::FromTraversal>(self, std::move(x));
}
StepResult to_single(const Source& self, lang::ScriptValue x) {
    return endpoint_step<step::To, step::ToTraversal>(self, std::move(x));
}

}  // namespace marrowvine::script::source
