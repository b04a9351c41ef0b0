#include "traversal/step/map_steps/step_case.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <climits>
#include <string>

namespace marrowvine::traversal::map_steps {

namespace case_detail {

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// The root locale: no language-specific rules, so the result never depends on
// the environment. Lower-casing still applies the final-sigma rule.
const UCaseMap* root_case_map() {
    static const UCaseMap* map = [] {
        UErrorCode status = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &status);
        return U_SUCCESS(status) ? m : nullptr;
    }();
    return map;
}

value::ElementProperty map_case(std::string_view text, Mapper mapper) {
    const UCaseMap* map = root_case_map();
    if (text.empty() || !map || text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        return value::ElementProperty::string(text);
    }
    const auto src_len = static_cast<int32_t>(text.size());
    std::string out(text.size() + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapper(map, out.data(), static_cast<int32_t>(out.size()), text.data(), src_len, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(n), '\0');
        status = U_ZERO_ERROR;
        n = mapper(map, out.data(), n, text.data(), src_len, &status);
    }
    // Text that ICU refuses (not UTF-8) stays as it is: the transform never fails.
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return value::ElementProperty::string(text);
    out.resize(static_cast<std::size_t>(n));
    return value::ElementProperty::string(out);
}

}  // namespace case_detail

value::ElementProperty step_to_lower::transform(std::string_view text) {
    return case_detail::map_case(text, &ucasemap_utf8ToLower);
}

value::ElementProperty step_to_upper::transform(std::string_view text) {
    return case_detail::map_case(text, &ucasemap_utf8ToUpper);
}

namespace {
TResult<value::ElementProperty> case_lower_op(std::string_view text) { return step_to_lower::transform(text); }
TResult<value::ElementProperty> case_upper_op(std::string_view text) { return step_to_upper::transform(text); }
}  // namespace

TResult<TraverserValue> StepToLower::process(TraverserContext& ctx, const Traverser& t) const {
    return string_frame::process(ctx, t, local_, "toLower", &case_lower_op);
}

TResult<TraverserValue> StepToUpper::process(TraverserContext& ctx, const Traverser& t) const {
    return string_frame::process(ctx, t, local_, "toUpper", &case_upper_op);
}

}  // namespace marrowvine::traversal::map_steps
