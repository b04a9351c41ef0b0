#include "traversal/step/map_steps/step_format.hpp"

#include <algorithm>

#include "traversal/context.hpp"
#include "traversal/step/map_steps/step_conjoin.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/map_steps/string_frame.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;
using value::ElementProperty;

namespace format_detail {

bool is_line_break(std::string_view s, std::size_t i) {
    const char c = s[i];
    if (c == '\n' || c == '\r') return true;
    // U+0085, U+2028 and U+2029 in UTF-8
    if (s.compare(i, 2, "\xC2\x85") == 0) return true;
    return s.compare(i, 3, "\xE2\x80\xA8") == 0 || s.compare(i, 3, "\xE2\x80\xA9") == 0;
}

// The stored property named `key` of the traverser's own live element, if any.
const ElementProperty* element_property(const value::GraphReader& g, const TraverserValue& v, std::string_view key) {
    const value::PropertyMap* props = nullptr;
    if (const auto* x = v.as<value::tv::Vertex>()) {
        if (auto slot = g.vertex(x->handle)) props = slot->properties;
    } else if (const auto* x = v.as<value::tv::Edge>()) {
        if (auto slot = g.edge(x->handle)) props = slot->properties;
    }
    return props ? props->get(key) : nullptr;
}


constexpr std::string_view kResolvedToNothing = "a placeholder of format() resolved to nothing";

}  // namespace format_detail

std::vector<Segment> step_format::parse_pattern(std::string_view pattern) {
    std::vector<Segment> out;
    std::size_t search = 0;
    std::size_t literal_start = 0;
    while (true) {
        const std::size_t p = pattern.find("%{", search);
        if (p == std::string_view::npos) {
            if (literal_start < pattern.size()) {
                out.push_back({Segment::Literal{std::string(pattern.substr(literal_start))}});
            }
            return out;
        }
        if (p > 0 && pattern[p - 1] == '%') {
            search = p + 1;
            continue;
        }
        std::size_t q = p + 2;
        while (q < pattern.size() && pattern[q] != '}' && !format_detail::is_line_break(pattern, q)) ++q;
        if (q >= pattern.size() || pattern[q] != '}') {
            search = p + 1;
            continue;
        }
        if (literal_start < p) out.push_back({Segment::Literal{std::string(pattern.substr(literal_start, p - literal_start))}});
        out.push_back({Segment::Placeholder{value::SmallString(pattern.substr(p + 2, q - p - 2))}});
        search = literal_start = q + 1;
    }
}

void StepFormat::fmt(std::string& out) const {
    out += "format(";
    out += value::literal::script_string(template_);
    out += ')';
    for (const auto& by : projections_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

bool StepFormat::push_modulator_by(By by, std::string_view) {
    by_check_.offer(projection_refusal(by));
    projections_.push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepFormat::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : projections_) {
        if (auto* level = step::support::by_traversal(by)) out.push_back(level);
    }
    return out;
}

PathRequirement StepFormat::path_requirement() const {
    std::vector<std::string> names;
    for (const auto& s : segments_) {
        if (const auto* p = std::get_if<Segment::Placeholder>(&s.part); p && p->name.view() != "_") {
            names.emplace_back(p->name.view());
        }
    }
    if (names.empty()) return PathRequirement::none();
    return PathRequirement::with_labels(SmallLabelSet::make(std::move(names)));
}

TResult<std::optional<Traverser>> StepFormat::process_filter(TraverserContext& ctx, Traverser t) const {
    if (auto s = by_check_.check("format"); !s) return std::unexpected(std::move(s.error()));
    const auto& g = ctx.reader();
    const std::uint64_t limit = ctx.options.max_string_bytes;
    std::string out;
    out.reserve(template_.size());
    std::size_t next_projection = 0;
    for (const Segment& segment : segments_) {
        if (const auto* lit = std::get_if<Segment::Literal>(&segment.part)) {
            out += lit->text;
            continue;
        }
        const std::string_view name = std::get<Segment::Placeholder>(segment.part).name.view();
        if (name != "_") {
            if (const ElementProperty* p = format_detail::element_property(g, t.value, name)) {
                const ElementProperty logical = p->to_logical();
                if (logical.is_null()) {
                    out += "null";
                } else {
                    auto text = step_conjoin::element_string(g, TraverserValue::computed(logical));
                    if (!text) return std::unexpected(std::move(text.error()));
                    out += *text;
                }
                if (out.size() > limit) return fail(context::string_bytes_error(limit, out.size()));
                continue;
            }
        }
        value::Fetched found;
        if (name == "_" && !projections_.empty()) {
            const By& by = projections_[next_projection++ % projections_.size()];
            found = step::support::fetch_by(ctx, t, by);
        } else if (name == "_") {
            found = std::optional<TraverserValue>(t.value.clone());
        } else {
            // A name is looked up as select() looks up a key with Pop.last.
            found = StepSelect::scope_value(ctx, t.path, t.value, name, Pop::last);
        }
        if (!found) return std::unexpected(std::move(found.error()));
        if (!*found || string_frame::is_null_like(g, **found)) return std::optional<Traverser>();
        auto text = step_conjoin::element_string(g, **found);
        if (!text) return std::unexpected(std::move(text.error()));
        out += *text;
        if (out.size() > limit) return fail(context::string_bytes_error(limit, out.size()));
    }
    return std::optional<Traverser>(t.with_value(TraverserValue::computed_string(out)));
}

TResult<TraverserValue> StepFormat::process(TraverserContext& ctx, const Traverser& t) const {
    auto r = process_filter(ctx, t);
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return fail(TraverserError::QueryExecution{text(), std::string(format_detail::kResolvedToNothing)});
    return std::move((*r)->value);
}

}  // namespace marrowvine::traversal::map_steps
