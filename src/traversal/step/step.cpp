/*
 * Implements the step record and the default answers of the step families. A GraphStep pairs a
 * kind with an owned or shared object, and the kind decides which interface the object may be cast
 * to, so the two must agree. Queries about effects and accesses go from the record to that object,
 * and some continue into child traversals. Copying a record clones its object but shares its
 * planned runs. A per-thread spare list also lets top-level runs reuse storage.
 */
#include "traversal/step/step.hpp"

#include <fmt/format.h>

#include "base/internal_fault.hpp"
#include "base/thread_owned.hpp"
#include "base/utf8.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/literal_values.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal {

// Records and objects share one word; other kinds index the name table by their enum value, so the
// table must keep the order of TvKind.
std::string_view value_kind_word(const TraverserValue& v) {
    switch (v.kind()) {
        case value::TvKind::Record:
        case value::TvKind::Object: return "object";
        default: return error::kValueKindNames[static_cast<std::size_t>(v.kind())];
    }
}

// Analyses every child with an empty downstream need and joins the results. The step's own
// downstream need is ignored here, so a step whose children feed what follows has to override
// this.
PathRequirement StepBase::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    PathRequirement need = PathRequirement::none();
    for (AnonymousTraversal* child : child_traversals_mut()) {
        need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
    }
    return need;
}

bool ModulatedStep::push_modulator_args(LabelList, EndpointSide) { return true; }

// Copies the names into strings and passes them to push_modulator_args(), so a step that overrides
// only that method handles both forms of the offer.
bool ModulatedStep::push_modulator_names(std::span<const value::SmallString> names, EndpointSide side) {
    LabelList args;
    args.reserve(names.size());
    for (const auto& name : names) args.emplace_back(name.view());
    return push_modulator_args(std::move(args), side);
}
bool ModulatedStep::push_modulator_by(By, std::string_view) { return true; }
// Returning a text means refusal, so a map step accepts with() options only by overriding this.
std::optional<std::string> GraphStepMap::push_with_option(WithOption) {
    return std::string("this step does not take with(WithOptions..) options");
}
bool GraphStepSideEffectMut::push_modulator_traversal(AnonymousTraversal, EndpointSide) { return true; }
std::optional<By> GraphStepModulator::get_by() { return std::nullopt; }
std::optional<AnonymousTraversal> GraphStepModulator::get_traversal() { return std::nullopt; }
std::optional<std::vector<GraphStep>> GraphStepFilter::into_inner_steps() { return std::nullopt; }

std::string StepAccess::resource_display() const {
    switch (resource) {
        case error::ResourceKind::Data: {
            const char* element_text =
                element ? (*element == ElementKind::Vertex ? "vertex" : "edge") : nullptr;
            // The most specific form comes first: element and label, then either one alone, then
            // the bare word. A vertex access without a label gives "Data(vertex)".
            if (element_text && label) return fmt::format("Data({} {})", element_text, literal::script_string(*label));
            if (element_text) return fmt::format("Data({})", element_text);
            if (label) return fmt::format("Data({})", literal::script_string(*label));
            return "Data";
        }
        case error::ResourceKind::File: {
            if (!label) return "File";
            // The label goes through the lossy UTF-8 conversion first, as a file name need not be
            // valid UTF-8.
            return fmt::format("File({})", literal::script_string(base::utf8::lossy(*label)));
        }
        case error::ResourceKind::Definition:
            if (definition_kind && label)
                return fmt::format("Definition({} {})", *definition_kind, literal::script_string(*label));
            if (definition_kind) return fmt::format("Definition({})", *definition_kind);
            if (label) return fmt::format("Definition({})", literal::script_string(*label));
            return "Definition";
        case error::ResourceKind::Option:
            if (label) {
                return fmt::format("{}({})", error::display_name(resource), literal::script_string(*label));
            }
            return std::string(error::display_name(resource));
        default: return std::string(error::display_name(resource));
    }
}

error::AccessRequestBuf StepAccess::to_buf() const {
    return error::AccessRequestBuf{action, std::string(error::display_name(action)), resource, resource_display()};
}

GraphStep::GraphStep(StepKind kind, std::string_view name, std::unique_ptr<StepBase, StepDeleter> step)
    : kind_(kind), name_(name), step_(std::move(step)) {
    // The other methods dereference step_ without a test, so a null object is refused at
    // construction. A moved-from record has no object and may only be assigned to or destroyed.
    if (!step_) throw InternalFault("a step record without a step object");
}

// clone_box() gives the copy an object of its own, even when the source record only borrows a
// shared one. The walk fold and the fixed-length run are immutable, so both records can point to
// the same plan.
GraphStep::GraphStep(const GraphStep& other)
    : kind_(other.kind_), name_(other.name_), step_(other.step_->clone_box()), walk_fold_(other.walk_fold_),
      fixed_length_(other.fixed_length_) {
    set_loop_mark(other.loop_mark());
}

GraphStep& GraphStep::operator=(const GraphStep& other) {
    // Self-assignment is skipped, which spares a needless clone of the object.
    if (this != &other) {
        kind_ = other.kind_;
        set_loop_mark(other.loop_mark());
        name_ = other.name_;
        step_ = other.step_->clone_box();
        walk_fold_ = other.walk_fold_;
        fixed_length_ = other.fixed_length_;
    }
    return *this;
}

GraphStep::~GraphStep() = default;

namespace {
// The kind check is what makes the static_cast valid, since no runtime type test follows. Asking a
// Filter record for map() throws an InternalFault.
template <class I>
I& family(StepKind have, StepBase& step) {
    if (have != I::kFamily) throw InternalFault("step object asked through the interface of another family");
    return static_cast<I&>(step);
}
}  // namespace

GraphStepInit& GraphStep::init() const { return family<GraphStepInit>(kind_, *step_); }
GraphStepAppend& GraphStep::append() const { return family<GraphStepAppend>(kind_, *step_); }
GraphStepMap& GraphStep::map() const { return family<GraphStepMap>(kind_, *step_); }
GraphStepFlatMap& GraphStep::flat_map() const { return family<GraphStepFlatMap>(kind_, *step_); }
GraphStepBarrier& GraphStep::barrier() const { return family<GraphStepBarrier>(kind_, *step_); }
GraphStepFlatBarrier& GraphStep::flat_barrier() const { return family<GraphStepFlatBarrier>(kind_, *step_); }
GraphStepFilter& GraphStep::filter() const { return family<GraphStepFilter>(kind_, *step_); }
GraphStepAs& GraphStep::as() const { return family<GraphStepAs>(kind_, *step_); }
GraphStepSideEffect& GraphStep::side_effect() const { return family<GraphStepSideEffect>(kind_, *step_); }
GraphStepSideEffectMut& GraphStep::side_effect_mut() const { return family<GraphStepSideEffectMut>(kind_, *step_); }
GraphStepModulator& GraphStep::modulator() const { return family<GraphStepModulator>(kind_, *step_); }

// The listed kinds are those whose interfaces derive from ModulatedStep. A new family must be
// added here only if it does too, because the cast is unchecked.
ModulatedStep* GraphStep::modulated() const {
    switch (kind_) {
        case StepKind::Init:
        case StepKind::Map:
        case StepKind::FlatMap:
        case StepKind::Barrier:
        case StepKind::FlatBarrier:
        case StepKind::Filter:
        case StepKind::SideEffect:
        case StepKind::SideEffectMut: return static_cast<ModulatedStep*>(step_.get());
        default: return nullptr;
    }
}

std::string GraphStep::get_name() const {
    // Modulator and Count objects do not derive from NamedStep, so the cast below would be invalid
    // for them and their rendered text is used instead.
    if (kind_ == StepKind::Modulator || kind_ == StepKind::Count) return step_->text();
    return static_cast<const NamedStep&>(*step_).get_name();
}

// Gives each child its position within its own parent step, at every depth. Numbering restarts at
// 0 for each step, so two steps with two children each both number them 0 and 1.
void GraphStep::number_children(std::vector<GraphStep>& steps) {
    for (auto& step : steps) {
        auto children = step.child_traversals_mut();
        for (std::size_t i = 0; i < children.size(); ++i) {
            children[i]->child_index = i;
            number_children(children[i]->steps);
        }
    }
}

bool GraphStep::for_each_access(const AccessVisitor& visit) const { return step_->for_each_access(visit); }

bool GraphStep::mutates() const {
    // Told without listing the accesses: every access of a mutating step
    // writes, drop() deletes, and every other step's accesses only read.
    switch (kind_) {
        case StepKind::SideEffectMut: return true;
        case StepKind::Filter: return filter().removes_elements();
        default: return false;
    }
}

// The first flag tells of graph changes, the second of a side effect written under a key. Children
// are left out, unlike in has_effects().
std::pair<bool, bool> GraphStep::own_effects() const {
    switch (kind_) {
        case StepKind::Filter: return {filter().removes_elements(), false};
        case StepKind::SideEffectMut: return {true, false};
        case StepKind::SideEffect: return {false, true};
        case StepKind::Barrier: return {false, barrier().declares_side_effect_key().has_value()};
        case StepKind::FlatBarrier: return {false, flat_barrier().declares_side_effect_key().has_value()};
        default: return {false, false};
    }
}

namespace {

// Limits the storage an idle thread holds on to: a list of capacity 64 is kept, one of 65 is
// freed.
constexpr std::size_t kKeptStepListCapacity = 64;
// A plain pointer with constant initialization, so reading it needs no dynamic thread-local setup.
// It stays null until this thread first gives back a list small enough to keep.
constinit thread_local std::vector<GraphStep>* t_spare_step_list = nullptr;

}  // namespace

std::vector<GraphStep> take_step_list() {
    std::vector<GraphStep>* spare = t_spare_step_list;
    // Moving the spare out leaves it without storage, so a nested run that asks meanwhile gets a
    // fresh empty list.
    return spare != nullptr ? std::move(*spare) : std::vector<GraphStep>();
}

void give_back_step_list(std::vector<GraphStep> used) {
    if (used.capacity() > kKeptStepListCapacity) return;
    std::vector<GraphStep>& spare = base::thread_owned(t_spare_step_list);
    // A spare that already has storage is kept, and the list given back is freed on return. This
    // happens when a nested run returned its own list first.
    if (spare.capacity() != 0) return;
    // The steps are destroyed here, so only raw storage is kept between runs and no step object
    // outlives its run through the spare.
    used.clear();
    spare = std::move(used);
}

// Answers for the step and everything nested in it. The step's own kind is tested first, so the
// child list is built only when that gives no answer.
bool GraphStep::has_effects() const {
    if (mutates()) return true;
    if (kind_ == StepKind::SideEffect) return true;
    if (kind_ == StepKind::Barrier && barrier().declares_side_effect_key()) return true;
    if (kind_ == StepKind::FlatBarrier && flat_barrier().declares_side_effect_key()) return true;
    for (AnonymousTraversal* child : step_->child_traversals_mut()) {
        for (const auto& s : child->steps) {
            // The recursion stops at the first nested step with an effect, however deep it lies.
            if (s.has_effects()) return true;
        }
    }
    return false;
}

}  // namespace marrowvine::traversal
