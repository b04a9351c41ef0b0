/*
 * Renders start steps as script text and turns the values of an inject() into traversers. The text
 * for a source is built from the plain parts of the step, so the optimizer's folded filters and
 * counts appear as the calls they stand for. Injected references are looked up in the graph at run
 * time, whereas other values become traversers directly.
 */
#include "traversal/step/start_steps.hpp"

#include <fmt/format.h>

#include "traversal/step/literal_values.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {

namespace start_steps {
// Exactly one form is chosen for the arguments: both lists with their names, ids alone, labels
// alone, or nothing. With no lists and count_only set, the name "v" gives "v().count()".
std::string render_source(std::string_view name, const std::optional<IdList>& ids,
                          const std::optional<LabelList>& labels, const std::vector<PropertyFilter>& filters,
                          bool count_only, bool group_count_by_label) {
    std::string out(name);
    out += '(';
    if (ids && labels) {
        out += fmt::format("ids: [{}], labels: [{}]", literal::join_cut(ids->views()), literal::join_cut(*labels));
    } else if (ids) {
        // An empty id list prints as [] to stay distinct from a step that has no list, which
        // prints empty parentheses.
        out += ids->empty() ? std::string("[]") : literal::join_cut(ids->views());
    } else if (labels) {
        out += fmt::format("labels: {}", "[" + literal::join_cut(*labels) + "]");
    }
    out += ')';
    for (const auto& f : filters) {
        out += ".has(";
        out += literal::script_string(f.key);
        out += ", ";
        literal::write_literal(out, f.value);
        out += ')';
    }
    // If both flags are set, count() is the one printed.
    if (count_only) {
        out += ".count()";
    } else if (group_count_by_label) {
        out += ".group_count().by(T.label)";
    }
    return out;
}
}  // namespace start_steps

void StartStep::render(std::string& out, std::string_view name) const {
    out += start_steps::render_source(name, ids(), labels_, filters_, count_only_, group_count_by_label_);
}

void StepInject::fmt(std::string& out) const {
    out += "inject(";
    out += literal::script_literals(values_);
    out += ')';
}

// Output follows the order of the values, and a value given twice gives two traversers. The result
// can be shorter than the input, because a reference that finds no element is dropped without an
// error.
TResult<std::vector<Traverser>> StepInject::process(TraverserContext& ctx) const {
    std::vector<Traverser> out;
    out.reserve(values_.size());
    for (const auto& v : values_) {
        if (v.kind() == value::PropertyKind::VertexRef || v.kind() == value::PropertyKind::EdgeRef) {
            const auto* id = v.map().get("id");
            // A reference is resolved by the "id" entry of its map. One whose id is absent or is
            // not a string is skipped.
            const auto text = id ? id->as_str() : std::nullopt;
            if (!text) continue;
            if (v.kind() == value::PropertyKind::VertexRef) {
                if (auto h = ctx.graph.vertex_by_id(*text)) {
                    out.push_back(Traverser::fresh(TraverserValue::vertex(*h), ctx.initial_sack));
                }
            } else if (auto h = ctx.graph.edge_by_id(*text)) {
                out.push_back(Traverser::fresh(TraverserValue::edge(*h), ctx.initial_sack));
            }
            continue;
        }
        // Each traverser begins with the context's initial sack, whether it carries an element or
        // a plain value.
        out.push_back(Traverser::fresh(TraverserValue::from(v), ctx.initial_sack));
    }
    return out;
}

}  // namespace marrowvine::traversal
