#include "traversal/step/filter/path_filters.hpp"

namespace marrowvine::traversal::step::filter {

void StepPathSimplicity::fmt(std::string& out) const {
    out += name();
    out += "()";
    out += filter_.render_modulators();
}

TResult<bool> StepPathSimplicity::process(TraverserContext& ctx, const Traverser& t) const {
    auto simple = filter_.is_simple(name(), ctx, t.path);
    if (!simple) return std::unexpected(std::move(simple.error()));
    // A projection without a value drops the traverser under both steps.
    if (!*simple) return false;
    return **simple == keep_simple_;
}

}  // namespace marrowvine::traversal::step::filter
