#include "graph/definition/payload.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace marrowvine::graph::definition {

namespace {

// The reserved words of the script language; none may name a definition.
constexpr std::string_view kReserved[] = {
    "as",     "break",   "catch",     "const",   "continue", "do",        "else",       "export",   "false",
    "fn",     "for",     "global",    "if",      "import",   "in",        "let",        "loop",     "private",
    "return", "switch",  "this",      "throw",   "true",     "try",       "until",      "while",    "Fn",
    "call",   "curry",   "debug",     "eval",    "is_def_fn", "is_def_var", "is_shared", "print",   "type_of",
    "async",  "await",   "case",      "default", "exit",     "go",        "goto",       "is",       "match",
    "module", "new",     "nil",       "null",    "package",  "protected", "public",     "shared",   "spawn",
    "static", "super",   "sync",      "thread",  "use",      "var",       "void",       "with",     "yield"};
static_assert(std::size(kReserved) == 63);

}  // namespace

std::string length_reason(std::size_t length, std::size_t limit) {
  return fmt::format("it is {} bytes long, at most {} are allowed", length, limit);
}

std::optional<std::string> identifier_problem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name.size() > error::catalog_limits::kMaxNameBytes)
    return length_reason(name.size(), error::catalog_limits::kMaxNameBytes);
  constexpr std::string_view kNotIdentifier =
      "it is not an identifier: ASCII letters, digits and '_' only, with a letter before the first digit";
  bool letter_seen = false;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!(letter || digit || c == '_') || (digit && !letter_seen)) return std::string(kNotIdentifier);
    letter_seen = letter_seen || letter;
  }
  if (!letter_seen) return std::string(kNotIdentifier);
  if (std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved))
    return "it is a reserved word of the Tendril language";
  return std::nullopt;
}

bool storable(const value::ElementProperty& v) {
  using value::PropertyKind;
  switch (v.kind()) {
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef:
    case PropertyKind::ValueMap: return false;
    case PropertyKind::PropertyMap:
      for (const auto& e : v.map())
        if (!storable(e.value)) return false;
      return true;
    case PropertyKind::Array:
      for (const auto& e : v.items())
        if (!storable(e)) return false;
      return true;
    default: return true;
  }
}

error::DefinitionError malformed(std::string_view field, std::string_view reason) {
  return error::DefinitionError(error::DefinitionError::Malformed{
      field.empty() ? std::string(reason) : fmt::format("{}: {}", field, reason)});
}

}  // namespace marrowvine::graph::definition
