// The argument of one by() modulator, and the sort direction Order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::traversal {

// Also a script value, known to scripts by the type name below.
enum class Order : std::uint8_t { Asc = 0, Desc = 1, Shuffle = 2 };
inline constexpr std::string_view kOrderTypeName = "marrowvine::traversal::Order";
std::string_view order_text(Order o);

class By {
 public:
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

    using Kind = std::variant<Property, Traversal, OrderBy, Label, Id, Value, Identity, Key, Count, JsonPath,
                              VertexLabels, ColumnBy>;

    template <class K>
        requires std::constructible_from<Kind, K&&>
    By(K&& k) : kind_(std::forward<K>(k)) {}  // NOLINT: every variant converts

    const Kind& kind() const { return kind_; }
    Kind& kind() { return kind_; }
    template <class K>
    const K* as() const {
        return std::get_if<K>(&kind_);
    }
    template <class K>
    K* as() {
        return std::get_if<K>(&kind_);
    }

    void fmt(std::string& out) const;
    std::string text() const {
        std::string s;
        fmt(s);
        return s;
    }

 private:
    Kind kind_;
};

}  // namespace marrowvine::traversal
