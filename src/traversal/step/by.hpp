// The argument of one by() modulator, and the sort direction Order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/kind_holder.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::traversal {

// Also a script value, known to scripts by the type name below.
enum class Order : std::uint8_t { Asc = 0, Desc = 1, Shuffle = 2 };
inline constexpr std::string_view kOrderTypeName = "marrowvine::traversal::Order";
std::string_view order_text(Order o);

namespace by {
struct Property { std::string key; };
struct Traversal { AnonymousTraversal level; };
struct OrderBy { Order order; };
struct Label {};
struct Id {};
struct Value {};
struct Identity {};
struct Key {};
struct Count {};
// The path's own text; the parsed path belongs to the steps that read it.
struct JsonPath { std::string path_text; };
struct VertexLabels { std::vector<std::string> labels; };
struct ColumnBy { value::Column column; };
}  // namespace by

class By : public error::KindHolder<by::Property, by::Traversal, by::OrderBy, by::Label, by::Id, by::Value,
                                    by::Identity, by::Key, by::Count, by::JsonPath, by::VertexLabels, by::ColumnBy> {
 public:
    using Property = by::Property;
    using Traversal = by::Traversal;
    using OrderBy = by::OrderBy;
    using Label = by::Label;
    using Id = by::Id;
    using Value = by::Value;
    using Identity = by::Identity;
    using Key = by::Key;
    using Count = by::Count;
    using JsonPath = by::JsonPath;
    using VertexLabels = by::VertexLabels;
    using ColumnBy = by::ColumnBy;

    using KindHolder::KindHolder;
    // Special members out of line: inline, each would instantiate the variant's in every includer.
    By(const By&);
    By& operator=(const By&);
    By(By&&) noexcept;
    By& operator=(By&&) noexcept;
    ~By();

    void fmt(std::string& out) const;
    std::string text() const {
        std::string s;
        fmt(s);
        return s;
    }
};

// The refusals of the by() kinds that project no value, shared by the steps that apply each by()
// to one: a vertex-label list, a Column, and an order or Count (`order_or_count`, the step's own
// reason where it says what it wanted instead); null when the by() is a projection.
inline constexpr const char* kLabelsRefusal = "a vertex-label list is not a projection this step can use";
inline constexpr const char* kColumnRefusal = "a Column (keys/values) is a sort key only order() takes";
inline constexpr const char* kOrderOrCountRefusal =
    "an order or Count is not a projection; this step applies each by() to a value";
const char* projection_refusal(const By& by, const char* order_or_count = kOrderOrCountRefusal);

}  // namespace marrowvine::traversal
