// merge_v/merge_e and their options, and the property and label steps that
// write without creating: property_json, remove_property, add/drop/set_label.
#include "script/lower/merge.hpp"

#include "traversal/step/mutation/merge_map.hpp"
#include "traversal/step/mutation/step_label.hpp"
#include "traversal/step/mutation/step_property_json.hpp"
#include "traversal/step/mutation/step_remove_property.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace mut = traversal::step::mutation;
namespace mm = traversal::merge_map;

namespace {

// The variant is probed for Entries, then for Traversal, and what remains is read as Value.
// std::get throws std::bad_variant_access if the form holds something else, so a new alternative
// in ScriptMergeArg needs its own branch before the last return. A nested traversal is lowered
// here, which means the merge step receives a finished child and not the recorded script.
mm::MergeInput input_of(const source::ScriptMergeArg& arg) {
    if (const auto* e = std::get_if<source::ScriptMergeArg::Entries>(&arg.form)) {
        return mm::MergeInput{mm::MergeInput::Entries{e->entries}};
    }
    if (const auto* t = std::get_if<source::ScriptMergeArg::Traversal>(&arg.form)) {
        return mm::MergeInput{mm::MergeInput::Traversal{lower_child(t->traversal)}};
    }
    return mm::MergeInput{mm::MergeInput::Map{std::get<source::ScriptMergeArg::Value>(arg.form).value}};
}

}  // namespace

// The step opens the top-level traversal only when nothing was lowered before it.
void merge_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    // Read level.steps before the next statement moves level. The flag needs both conditions: a
    // merge_v that comes first inside a child traversal has an empty level but top_level false, so
    // start is false there.
    const bool start = top_level && level.steps.empty();
    level = std::move(level).merge_v_lowered(input_of(s.as<step::MergeV>()->arg), start);
}

// Same flow as merge_v, with the edge builder. The recorded argument belongs to s, not to level,
// so reading it in the statement that moves level is fine.
void merge_e(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    const bool start = top_level && level.steps.empty();
    level = std::move(level).merge_e_lowered(input_of(s.as<step::MergeE>()->arg), start);
}

// Nothing is appended here. The option is handed to the steps already lowered at this level, so it
// depends on script order: the merge step has to be in level.steps by the time this rule runs.
void option_merge(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::OptionMerge>();
    mm::attach_merge_option(level.steps, p->option, input_of(p->arg), p->cardinality);
}

void property_json(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<mut::StepPropertyJson>("property_json", s.as<step::PropertyJson>()->json));
}

void remove_property(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& keys = s.as<step::RemoveProperty>()->keys;
    // An empty key list is turned into PropKeys::all(), not into a list of no keys. With keys {a,
    // b} the step gets many({a, b}); with {} it gets all().
    append(level, traversal::step_remove_property::remove_property_step(keys.empty() ? value::PropKeys::all()
                                                                                   : value::PropKeys::many(keys)));
}

void add_label(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<mut::StepAddLabel>("add_label", s.as<step::AddLabelStep>()->label.str()));
}

void drop_label(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<mut::StepDropLabel>("drop_label", s.as<step::DropLabel>()->label.str()));
}

void set_label(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<mut::StepSetLabel>("set_label", s.as<step::SetLabel>()->label.str()));
}

}  // namespace marrowvine::script::lower::rules
