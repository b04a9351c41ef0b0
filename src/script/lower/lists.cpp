// index(), the list functions, json_path and glob_path.
#include "script/lower/lower_rules.hpp"
#include "traversal/step/flatmap_steps/step_glob_path.hpp"
#include "traversal/step/flatmap_steps/step_json_path.hpp"
#include "traversal/step/map_steps/list_function.hpp"
#include "traversal/step/map_steps/step_index.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
namespace ms = traversal::map_steps;

// Nothing is read from the recorded step, so both it and the flag stay unnamed; they remain in the
// signature because the dispatch calls every rule alike.
void index(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, GraphStep::make<ms::StepIndex>("index"));
}

void list_function(const RecordedStep& s, AnonymousTraversal& level, bool) {
    // The pointer is used unchecked: lower_step picks this rule by kind, and the kind fixes the
    // payload type.
    const auto* p = s.as<step::ListFunction>();
    const ms::ListFunctionKind kind = p->function;
    // A nested traversal is lowered into a level of its own before anything is appended to this
    // one. Otherwise the argument is a plain value, and std::get would throw
    // std::bad_variant_access on any third alternative.
    ms::ListArgument argument = std::holds_alternative<source::Traversal>(p->argument)
                                    ? ms::ListArgument::traversal(lower_child(std::get<source::Traversal>(p->argument)))
                                    : ms::ListArgument::constant(std::get<value::ElementProperty>(p->argument));
    append(level, GraphStep::make<ms::StepListFunction>(ms::list_function_name(kind), std::move(argument), kind));
}

void json_path(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level,
           GraphStep::make<traversal::flatmap_steps::StepJsonPath>("json_path", s.as<step::JsonPathStep>()->path));
}

void glob_path(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::GlobPath>();
    std::optional<AnonymousTraversal> prune;
    // With no prune traversal recorded, the optional stays empty and is passed on that way, which
    // differs from a prune level holding no steps.
    if (p->prune) prune = lower_child(*p->prune);
    // A pattern that does not compile is kept in the step, which reports it when a traverser arrives.
    append(level, GraphStep::make<traversal::flatmap_steps::StepGlobPath>("glob_path", p->pattern, p->max_depth,
                                                                          std::move(prune)));
}

}  // namespace marrowvine::script::lower::rules
