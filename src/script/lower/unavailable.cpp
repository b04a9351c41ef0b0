#include "script/lower/unavailable.hpp"

#include <array>
#include <string>
#include <unordered_map>
#include <variant>

#include "error/traverser_error.hpp"
#include "script/lower/lower.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::script::lower {

namespace step = source::step;
using traversal::AnonymousTraversal;
using Family = traversal::StepKind;

namespace {

// The static step name of each recorded kind, in kind order.
constexpr std::array<std::string_view, source::kRecordedKindCount> kStepNames = {
#define MV_RECORDED_KIND(name, script_name) script_name,
#include "script/builder/recorded_kinds.inc"
#undef MV_RECORDED_KIND
};

std::string_view step_name_of(const RecordedStep& s) { return kStepNames[static_cast<std::size_t>(s.kind())]; }

bool is_local(value::Scope scope) { return scope == value::Scope::local; }

// The family the real engine step has; the scope decides for the scoped forms.
Family family_of(const RecordedStep& s) {
    using K = RecordedKind;
    switch (s.kind()) {
        case K::GlobPath: case K::Values:
        case K::Both: case K::BothE: case K::InE: case K::InV:
        case K::In: case K::OutE: case K::OutV: case K::Out: case K::BothV: case K::OtherV:
            return Family::FlatMap;
        case K::Cap:
            return Family::Barrier;
        case K::Sample: return is_local(s.as<step::Sample>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::Drop: case K::Coin: case K::HasId: case K::HasKey: case K::HasLabel:
        case K::HasAnyLabel: case K::HasIdP: case K::HasKeyP: case K::HasLabelP: case K::HasP: case K::HasValue:
        case K::HasValueAny: case K::HasValueP: case K::Has: case K::HasProperty: case K::HasNot: case K::Is:
        case K::All: case K::Any: case K::None: case K::SimplePath: case K::CyclicPath: case K::Source:
            return Family::Filter;
        default:
            // Barriers, slices, repeat and its modulators, and the kinds with
            // a step of their own: run with the whole batch, so they always fail.
            return Family::FlatBarrier;
    }
}

// The child traversals a recorded step holds, lowered in the order the step lists them.
std::vector<AnonymousTraversal> children_of(const RecordedStep& s) {
    std::vector<AnonymousTraversal> out;
    const auto one = [&out](const source::ScriptGraphTraversalSource& t) { out.push_back(lower_child(t)); };
    using K = RecordedKind;
    switch (s.kind()) {
        case K::GlobPath:
            if (const auto& prune = s.as<step::GlobPath>()->prune) one(*prune);
            break;
        default: break;  // no child traversals
    }
    return out;
}

}  // namespace

std::string_view script_step_name(RecordedKind kind) { return kStepNames[static_cast<std::size_t>(kind)]; }

std::string_view pending_feature(std::string_view name) {
    // Built once, before any lowering thread reads it.
    static const std::unordered_map<std::string_view, std::string> kFeatures = [] {
        std::unordered_map<std::string_view, std::string> m;
        for (std::string_view n : kStepNames) m.emplace(n, "the " + std::string(n) + "() step");
        return m;
    }();
    const auto it = kFeatures.find(name);
    return it == kFeatures.end() ? std::string_view("this step") : std::string_view(it->second);
}

void PendingStep::fmt(std::string& out) const {
    out += name;
    out += '(';
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i) out += ", ";
        children[i].fmt(out);
    }
    out += ')';
}

traversal::BoxedError PendingStep::error() const {
    return traversal::boxed(traversal::TraverserError::NotImplemented{feature});
}

std::vector<AnonymousTraversal*> PendingStep::child_pointers() {
    std::vector<AnonymousTraversal*> out;
    out.reserve(children.size());
    for (auto& c : children) out.push_back(&c);
    return out;
}

void lower_unavailable(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const std::string_view name = step_name_of(s);
    PendingStep state{name, pending_feature(name), children_of(s)};
    const Family family = family_of(s);
    switch (family) {
        case Family::Map: append(level, GraphStep::make<PendingMap>(family, name, std::move(state))); return;
        case Family::FlatMap: append(level, GraphStep::make<PendingFlatMap>(family, name, std::move(state))); return;
        // count() fuses with the step before it; its stand-in is a barrier
        // with the same name, which fails even on an empty stream.
        case Family::Count:
        case Family::Barrier:
            append(level, GraphStep::make<PendingBarrier>(Family::Barrier, name, std::move(state)));
            return;
        case Family::Filter: append(level, GraphStep::make<PendingFilter>(family, name, std::move(state))); return;
        case Family::SideEffect:
            append(level, GraphStep::make<PendingSideEffect>(family, name, std::move(state)));
            return;
        case Family::SideEffectMut:
            append(level, GraphStep::make<PendingSideEffectMut>(family, name, std::move(state)));
            return;
        default:
            append(level, GraphStep::make<PendingFlatBarrier>(Family::FlatBarrier, name, std::move(state)));
            return;
    }
}

}  // namespace marrowvine::script::lower
