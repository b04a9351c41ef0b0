/*
 * Turns the token enums into the names scripts and messages show. Each enum's value indexes a name
 * table through pick(), and token_literal() puts the namespace and a dot before the result, so
 * Direction::IN, value 1, gives IN and then Direction.IN. Barrier has no data to index by and
 * returns a fixed name.
 */
#include "base/tokens.hpp"

#include <array>

namespace marrowvine::base::tokens {

namespace {
// The tables must follow the enumerators' declaration order, since only the position links them. A
// value beyond the table, such as one cast from a bad integer, gives "?" instead of reading past
// the end. The array is a temporary, but the returned view stays valid because it points at a
// string literal. Callers spell out N because a braced list cannot deduce it; too small an N fails
// to compile, too large a one leaves empty names.
template <std::size_t N, class E>
std::string_view pick(const std::array<std::string_view, N>& names, E e) {
    auto i = static_cast<std::size_t>(e);
    return i < N ? names[i] : std::string_view("?");
}
std::string qualified(std::string_view ns, std::string_view member) {
    std::string out(ns);
    out.push_back('.');
    out += member;
    return out;
}
}  // namespace

namespace cardinality {
std::string_view display(Cardinality c) { return pick<3>({"single", "list", "set"}, c); }
std::string_view debug(Cardinality c) { return pick<3>({"Single", "List", "Set"}, c); }
std::string token_literal(Cardinality c) { return qualified("Cardinality", display(c)); }
}  // namespace cardinality

namespace direction {
std::string_view display(Direction d) { return pick<3>({"OUT", "IN", "BOTH"}, d); }
std::string_view debug(Direction d) { return pick<3>({"Out", "In", "Both"}, d); }
std::string token_literal(Direction d) { return qualified("Direction", display(d)); }
}  // namespace direction

namespace pop {
std::string_view display(Pop p) { return pick<4>({"first", "last", "all", "mixed"}, p); }
std::string token_literal(Pop p) { return qualified("Pop", display(p)); }
}  // namespace pop

namespace scope {
std::string_view display(Scope s) { return pick<2>({"global", "local"}, s); }
std::string token_literal(Scope s) { return qualified("Scope", display(s)); }
}  // namespace scope

namespace column {
std::string_view display(Column c) { return pick<2>({"keys", "values"}, c); }
std::string token_literal(Column c) { return qualified("Column", display(c)); }
}  // namespace column

namespace merge {
std::string_view display(Merge m) { return pick<4>({"onCreate", "onMatch", "outV", "inV"}, m); }
std::string token_literal(Merge m) { return qualified("Merge", display(m)); }
}  // namespace merge

namespace with_options {
std::string_view member_name(WithOptions w) {
    return pick<10>({"tokens", "none", "ids", "labels", "keys", "values", "all", "indexer", "list", "map"}, w);
}
std::string display(WithOptions w) { return qualified("WithOptions", member_name(w)); }
// display() already carries the namespace here, so qualifying again would give
// WithOptions.WithOptions.tokens.
std::string token_literal(WithOptions w) { return display(w); }
}  // namespace with_options

namespace barrier {
std::string_view display(Barrier) { return "normSack"; }
std::string token_literal(Barrier b) { return qualified("Barrier", display(b)); }
}  // namespace barrier

}  // namespace marrowvine::base::tokens
