// The string steps: the scoped and plain forms of the trims, case mappings,
// length and substring go through the level's builders; split, replace and
// reverse are appended as built here.
#include "script/lower/lower_rules.hpp"
#include "traversal/step/map_steps/step_concat.hpp"
#include "traversal/step/map_steps/step_conjoin.hpp"
#include "traversal/step/map_steps/step_format.hpp"
#include "traversal/step/map_steps/step_replace.hpp"
#include "traversal/step/map_steps/step_reverse.hpp"
#include "traversal/step/map_steps/step_split.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace map_steps = traversal::map_steps;
using value::Scope;

namespace {

// The view borrows the characters of the recorded step's text, so it must not outlive that text.
// Absent text stays nullopt and is not turned into an empty string.
std::optional<std::string_view> optional_view(const std::optional<value::SmallString>& text) {
    if (!text) return std::nullopt;
    return text->view();
}

}  // namespace

// As in the other rules that use a builder, the level is moved into the call and must be assigned
// back, or it would be left moved-from.
void trim_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).trim_scoped(s.as<step::TrimScoped>()->scope);
}
void l_trim_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).l_trim_scoped(s.as<step::LTrimScoped>()->scope);
}
void r_trim_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).r_trim_scoped(s.as<step::RTrimScoped>()->scope);
}
void to_lower_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).to_lower_scoped(s.as<step::ToLowerScoped>()->scope);
}
void to_upper_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).to_upper_scoped(s.as<step::ToUpperScoped>()->scope);
}
void length_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    level = std::move(level).length_scoped(s.as<step::LengthScoped>()->scope);
}
void substring_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // Start and end are passed on as recorded; no range is checked or adjusted here.
    const auto* p = s.as<step::SubstringScoped>();
    level = std::move(level).substring_scoped(p->scope, p->start, p->end);
}

// The plain forms call the same builder as the scoped ones with Scope::global, so trim() and a
// scoped trim with global scope take the same path. The recorded step goes unnamed because it has
// nothing to read.
void trim(const RecordedStep&, AnonymousTraversal& level, bool) { level = std::move(level).trim_scoped(Scope::global); }
void l_trim(const RecordedStep&, AnonymousTraversal& level, bool) {
    level = std::move(level).l_trim_scoped(Scope::global);
}
void r_trim(const RecordedStep&, AnonymousTraversal& level, bool) {
    level = std::move(level).r_trim_scoped(Scope::global);
}
void to_lower(const RecordedStep&, AnonymousTraversal& level, bool) {
    level = std::move(level).to_lower_scoped(Scope::global);
}
void to_upper(const RecordedStep&, AnonymousTraversal& level, bool) {
    level = std::move(level).to_upper_scoped(Scope::global);
}
void length(const RecordedStep&, AnonymousTraversal& level, bool) {
    level = std::move(level).length_scoped(Scope::global);
}
void substring(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // Unlike the other plain forms, this one still reads the recorded step, for its bounds.
    const auto* p = s.as<step::Substring>();
    level = std::move(level).substring_scoped(Scope::global, p->start, p->end);
}

void split(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::Split>();
    // The scope is reduced to a flag: local gives true, anything else false. A split without a
    // separator passes nullopt.
    append(level,
           GraphStep::make<map_steps::StepSplit>("split", optional_view(p->separator), p->scope == Scope::local));
}

void replace_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::ReplaceScoped>();
    // The flag comes first here, whereas StepSplit takes it last. Search and replacement are each
    // optional on their own.
    append(level, GraphStep::make<map_steps::StepReplace>("replace", p->scope == Scope::local, optional_view(p->search),
                                                          optional_view(p->replacement)));
}

void reverse(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepReverse>("reverse"));
}

// Turns each value into one part, in the order written, so ("a", null, 3) becomes a Text, a Null
// and a Value part.
void concat(const RecordedStep& s, AnonymousTraversal& level, bool) {
    std::vector<map_steps::ConcatPart> parts;
    for (const auto& v : s.as<step::Concat>()->values) {
        // Strings and nulls are sorted out first because the last branch takes whatever is left as
        // a Value. A null gets its own part and is not skipped, so the step can still see it.
        if (v.is_string()) {
            parts.push_back({map_steps::ConcatPart::Text{v.str()}});
        } else if (v.is_null()) {
            parts.push_back({map_steps::ConcatPart::Null{}});
        } else {
            parts.push_back({map_steps::ConcatPart::Value{v}});
        }
    }
    // With no values the step is still appended, with an empty list of parts.
    append(level, GraphStep::make<map_steps::StepConcat>("concat", std::move(parts)));
}

// Builds the same StepConcat as concat, but with lowered traversals as its parts.
void concat_traversals(const RecordedStep& s, AnonymousTraversal& level, bool) {
    std::vector<map_steps::ConcatPart> parts;
    for (const auto& t : s.as<step::ConcatTraversals>()->traversals) {
        // Each child is lowered into its own level here, so all of them are complete before the
        // step joins the parent level.
        parts.push_back({map_steps::ConcatPart::Traversal{lower_child(t)}});
    }
    append(level, GraphStep::make<map_steps::StepConcat>("concat", std::move(parts)));
}

void conjoin(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // The delimiter is handed over as a view into the recorded step's text.
    append(level, GraphStep::make<map_steps::StepConjoin>("conjoin", s.as<step::Conjoin>()->delimiter.view()));
}

// The pattern is passed on as recorded; nothing in it is parsed or checked at this point.
void format(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<map_steps::StepFormat>("format", s.as<step::Format>()->pattern));
}

}  // namespace marrowvine::script::lower::rules
