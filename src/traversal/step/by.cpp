/*
 * Renders by() arguments and sort orders as script text, and tells steps which kinds of argument
 * cannot be used as a projection. The copy and move members of the argument type are also defined
 * here.
 */
#include "traversal/step/by.hpp"

#include <fmt/format.h>

#include "traversal/step/literal_values.hpp"

namespace marrowvine::traversal {

std::string_view order_text(Order o) {
    switch (o) {
        case Order::Asc: return "Order.asc";
        case Order::Desc: return "Order.desc";
        case Order::Shuffle: return "Order.shuffle";
    }
    // Reached only by a value outside the enumerators, which reads as ascending.
    return "Order.asc";
}

void By::fmt(std::string& out) const {
    std::visit(
        [&out](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            // The branch is picked at compile time for each kind. There is no final else, so a
            // kind added without a branch would compile and print nothing.
            if constexpr (std::is_same_v<K, Property>) {
                out += literal::script_string(k.key);
            } else if constexpr (std::is_same_v<K, Traversal>) {
                k.level.fmt(out);
            } else if constexpr (std::is_same_v<K, OrderBy>) {
                out += order_text(k.order);
            } else if constexpr (std::is_same_v<K, Label>) {
                out += "T.label";
            } else if constexpr (std::is_same_v<K, Id>) {
                out += "T.id";
            } else if constexpr (std::is_same_v<K, Value>) {
                out += "T.value";
            } else if constexpr (std::is_same_v<K, Identity>) {
                out += "__.identity()";
            } else if constexpr (std::is_same_v<K, Key>) {
                out += "T.key";
            } else if constexpr (std::is_same_v<K, Count>) {
                out += "By.Count";
            } else if constexpr (std::is_same_v<K, JsonPath>) {
                out += fmt::format("jpath({})", literal::script_string(k.path_text));
            } else if constexpr (std::is_same_v<K, VertexLabels>) {
                out += "[";
                out += literal::join_cut(k.labels);
                out += "]";
            } else if constexpr (std::is_same_v<K, ColumnBy>) {
                out += fmt::format("Column.{}", k.column == value::Column::keys ? "keys" : "values");
            }
        },
        kind_);
}

// Returns a reason instead of failing, so a caller can record it and report it later. Passing null
// as order_or_count makes orders and Count come back as accepted, while label lists and columns
// are still refused.
const char* projection_refusal(const By& by, const char* order_or_count) {
    if (by.as<By::VertexLabels>()) return kLabelsRefusal;
    if (by.as<By::ColumnBy>()) return kColumnRefusal;
    if (by.as<By::OrderBy>() || by.as<By::Count>()) return order_or_count;
    return nullptr;
}

// The moves below are declared noexcept, so a kind whose move could throw would end the program
// instead of passing the exception on. It also lets a vector of modulators move its elements when
// it grows, rather than copy them.
static_assert(std::is_nothrow_move_constructible_v<By::Kind> &&
              std::is_nothrow_move_assignable_v<By::Kind>);
By::By(const By&) = default;
By& By::operator=(const By&) = default;
By::By(By&&) noexcept = default;
By& By::operator=(By&&) noexcept = default;
By::~By() = default;

}  // namespace marrowvine::traversal
