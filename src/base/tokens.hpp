#pragma once
// The closed vocabularies that scripts write as namespace members
// (Cardinality.single, Direction.OUT, Pop.first, ...). They belong to values,
// but errors carry some of them too, so they sit below both; the value area
// names them under value:: (value/tokens/tokens.hpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace marrowvine::base::tokens {

namespace cardinality {
enum class Cardinality : std::uint8_t { single, list, set };
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::cardinality::Cardinality";
std::string_view display(Cardinality c);  // "single", "list", "set"
std::string_view debug(Cardinality c);    // "Single", "List", "Set"
std::string token_literal(Cardinality c); // "Cardinality.single"
}  // namespace cardinality

namespace direction {
enum class Direction : std::uint8_t { OUT, IN, BOTH };
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::direction::Direction";
std::string_view display(Direction d);  // "OUT", "IN", "BOTH"
std::string_view debug(Direction d);    // "Out", "In", "Both"
std::string token_literal(Direction d); // "Direction.OUT"
}  // namespace direction

namespace pop {
enum class Pop : std::uint8_t { first, last, all, mixed };
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::pop::Pop";
std::string_view display(Pop p);
std::string token_literal(Pop p);
}  // namespace pop

namespace scope {
enum class Scope : std::uint8_t { global, local };
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::scope::Scope";
std::string_view display(Scope s);
std::string token_literal(Scope s);
}  // namespace scope

namespace column {
enum class Column : std::uint8_t { keys, values };
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::column::Column";
std::string_view display(Column c);
std::string token_literal(Column c);
}  // namespace column

namespace merge {
enum class Merge : std::uint8_t { onCreate, onMatch, outV, inV };
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::merge::Merge";
std::string_view display(Merge m);
std::string token_literal(Merge m);
}  // namespace merge

namespace with_options {
enum class WithOptions : std::uint8_t { tokens, none, ids, labels, keys, values, all, indexer, list, map };
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::with_options::WithOptions";
std::string_view member_name(WithOptions w);  // "tokens", ...
std::string display(WithOptions w);           // "WithOptions.tokens": the namespace is part of it
std::string token_literal(WithOptions w);     // the same as display
}  // namespace with_options

namespace barrier {
// The single member normSack; the type holds no data.
struct Barrier {
    bool operator==(const Barrier&) const = default;
};
inline constexpr Barrier normSack{};
inline constexpr std::string_view TYPE_NAME = "marrowvine::value::barrier::Barrier";
std::string_view display(Barrier b);  // "normSack"
std::string token_literal(Barrier b); // "Barrier.normSack"
}  // namespace barrier

}  // namespace marrowvine::base::tokens
