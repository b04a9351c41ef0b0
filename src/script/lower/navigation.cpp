// The one-hop navigation steps.
#include "script/lower/lower_rules.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace nav = traversal::step::navigation;

namespace {

// Shared by the six steps that take labels. The caller gives the step type and its name separately
// and nothing ties them together, so a new rule must keep both in agreement. The recorded labels
// are turned into strings before the step is made.
template <class T>
void walk(AnonymousTraversal& level, std::string_view name, const source::Texts& labels) {
    append(level, GraphStep::make<T>(name, convert::strings(labels)));
}

// Counterpart of walk for the steps that go from an edge to a vertex and have no labels to
// convert.
template <class T>
void end(AnonymousTraversal& level, std::string_view name) {
    append(level, GraphStep::make<T>(name));
}

}  // namespace

// The pointer from s.as is dereferenced without a check, so this rule must be called with a step
// recorded as step::Out; the same holds for the five label rules below with their own types.
void out(const RecordedStep& s, AnonymousTraversal& level, bool) {
    walk<nav::StepOut>(level, "out", s.as<step::Out>()->labels);
}
void in(const RecordedStep& s, AnonymousTraversal& level, bool) {
    walk<nav::StepIn>(level, "in", s.as<step::In>()->labels);
}
void both(const RecordedStep& s, AnonymousTraversal& level, bool) {
    walk<nav::StepBoth>(level, "both", s.as<step::Both>()->labels);
}
void out_e(const RecordedStep& s, AnonymousTraversal& level, bool) {
    walk<nav::StepOutE>(level, "out_e", s.as<step::OutE>()->labels);
}
void in_e(const RecordedStep& s, AnonymousTraversal& level, bool) {
    walk<nav::StepInE>(level, "in_e", s.as<step::InE>()->labels);
}
void both_e(const RecordedStep& s, AnonymousTraversal& level, bool) {
    walk<nav::StepBothE>(level, "both_e", s.as<step::BothE>()->labels);
}
// The recorded step is left unnamed because its kind already says everything: the rule reads no
// field from it.
void out_v(const RecordedStep&, AnonymousTraversal& level, bool) { end<nav::StepOutV>(level, "out_v"); }
void in_v(const RecordedStep&, AnonymousTraversal& level, bool) { end<nav::StepInV>(level, "in_v"); }
void both_v(const RecordedStep&, AnonymousTraversal& level, bool) { end<nav::StepBothV>(level, "both_v"); }
void other_v(const RecordedStep&, AnonymousTraversal& level, bool) { end<nav::StepOtherV>(level, "other_v"); }

}  // namespace marrowvine::script::lower::rules
