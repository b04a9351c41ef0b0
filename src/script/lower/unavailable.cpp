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

constexpr std::array<std::string_view, 6> kListFunctionNames = {"combine",   "difference", "disjunct",
                                                                  "intersect", "merge",      "product"};

std::string_view step_name_of(const RecordedStep& s) {
    if (const auto* f = s.as<step::ListFunction>()) return kListFunctionNames[static_cast<std::size_t>(f->function)];
    return kStepNames[static_cast<std::size_t>(s.kind())];
}

bool is_local(value::Scope scope) { return scope == value::Scope::local; }

// The family the real engine step has; the scope decides for the scoped forms.
Family family_of(const RecordedStep& s) {
    using K = RecordedKind;
    switch (s.kind()) {
        case K::ToUpperScoped: case K::ToLowerScoped: case K::TrimScoped: case K::LTrimScoped:
        case K::RTrimScoped: case K::LengthScoped: case K::ReplaceScoped: case K::Concat:
        case K::ConcatTraversals: case K::Format: case K::Split: case K::Reverse: case K::Index:
        case K::ListFunction: case K::Conjoin: case K::SubstringScoped:
        case K::Length: case K::LTrim: case K::RTrim:
        case K::Substring: case K::ToLower:
        case K::ToUpper: case K::Trim:
            return Family::Map;
        case K::Coalesce: case K::Union:
        case K::Optional: case K::Local: case K::FlatMap:
        case K::JsonPathStep: case K::GlobPath: case K::Values:
        case K::Choose: case K::ChooseSwitch: case K::Branch: case K::Option:
        case K::OptionT: case K::Both: case K::BothE: case K::InE: case K::InV:
        case K::In: case K::OutE: case K::OutV: case K::Out: case K::BothV: case K::OtherV:
            return Family::FlatMap;
        case K::InferSchema: case K::Cap: case K::Fold: case K::Group: case K::GroupCount: case K::Max:
        case K::Mean: case K::Median: case K::Min: case K::Sum: case K::FoldWith:
            return Family::Barrier;
        case K::SumScoped: return is_local(s.as<step::SumScoped>()->scope) ? Family::Map : Family::Barrier;
        case K::MinScoped: return is_local(s.as<step::MinScoped>()->scope) ? Family::Map : Family::Barrier;
        case K::MaxScoped: return is_local(s.as<step::MaxScoped>()->scope) ? Family::Map : Family::Barrier;
        case K::MeanScoped: return is_local(s.as<step::MeanScoped>()->scope) ? Family::Map : Family::Barrier;
        case K::CountScoped: return is_local(s.as<step::CountScoped>()->scope) ? Family::Map : Family::Count;
        case K::LimitScoped: return is_local(s.as<step::LimitScoped>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::SkipScoped: return is_local(s.as<step::SkipScoped>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::TailScoped: return is_local(s.as<step::TailScoped>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::RangeScoped: return is_local(s.as<step::RangeScoped>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::OrderScoped: return is_local(s.as<step::OrderScoped>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::DedupScoped: return is_local(s.as<step::DedupScoped>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::Sample: return is_local(s.as<step::Sample>()->scope) ? Family::Map : Family::FlatBarrier;
        case K::PathTree: return s.as<step::PathTree>()->key ? Family::FlatBarrier : Family::Barrier;
        case K::And: case K::Not: case K::Filter: case K::Or: case K::WhereP: case K::WhereLabelP:
        case K::WhereT: case K::Drop: case K::Coin: case K::HasId: case K::HasKey: case K::HasLabel:
        case K::HasAnyLabel: case K::HasIdP: case K::HasKeyP: case K::HasLabelP: case K::HasP: case K::HasValue:
        case K::HasValueAny: case K::HasValueP: case K::Has: case K::HasProperty: case K::HasNot: case K::Is:
        case K::All: case K::Any: case K::None: case K::SimplePath: case K::CyclicPath: case K::Source:
            return Family::Filter;
        case K::GroupSideEffect: case K::GroupCountSideEffect: case K::Fail: case K::SideEffect:
        case K::Subgraph: case K::Aggregate: case K::StoreSideEffect:
            return Family::SideEffect;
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
    const auto many = [&](const source::TraversalList& list) {
        for (const auto& t : list) one(t);
    };
    using K = RecordedKind;
    switch (s.kind()) {
        case K::ConcatTraversals: many(s.as<step::ConcatTraversals>()->traversals); break;
        case K::ListFunction:
            if (const auto* t = std::get_if<source::Traversal>(&s.as<step::ListFunction>()->argument)) one(*t);
            break;
        case K::And: many(s.as<step::And>()->children); break;
        case K::Or: many(s.as<step::Or>()->children); break;
        case K::Not: one(s.as<step::Not>()->child); break;
        case K::Filter: one(s.as<step::Filter>()->child); break;
        case K::Coalesce: many(s.as<step::Coalesce>()->branches); break;
        case K::Union: many(s.as<step::Union>()->branches); break;
        case K::Optional: one(s.as<step::Optional>()->branch); break;
        case K::Local: one(s.as<step::Local>()->branch); break;
        case K::FlatMap: one(s.as<step::FlatMap>()->branch); break;
        case K::SideEffect: one(s.as<step::SideEffect>()->branch); break;
        case K::GlobPath:
            if (const auto& prune = s.as<step::GlobPath>()->prune) one(*prune);
            break;
        case K::WhereT: one(s.as<step::WhereT>()->traversal); break;
        case K::Repeat: one(s.as<step::Repeat>()->body); break;
        case K::Until: one(s.as<step::Until>()->condition); break;
        case K::Emit:
            if (const auto& condition = s.as<step::Emit>()->condition) one(*condition);
            break;
        case K::Choose: {
            const auto* p = s.as<step::Choose>();
            one(p->condition);
            one(p->on_true);
            one(p->on_false);
            break;
        }
        case K::ChooseSwitch: one(s.as<step::ChooseSwitch>()->selector); break;
        case K::Branch: one(s.as<step::Branch>()->selector); break;
        case K::Option: one(s.as<step::Option>()->branch); break;
        case K::OptionT: {
            const auto* p = s.as<step::OptionT>();
            one(p->key);
            one(p->branch);
            break;
        }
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
        for (std::string_view n : kListFunctionNames) m.emplace(n, "the " + std::string(n) + "() step");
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
