// The strict schema document reader: every key examined, the first problem
// refused with its JSON pointer, a reason and a hint.
#include <re2/re2.h>

#include <fmt/format.h>

#include "graph/schema/schema.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema {

namespace {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;
using Err = error::SchemaError;

constexpr std::string_view kSchemaId = kSchemaIdentifier;
// Levels count from 0 at a label schema's root, and following a $ref costs a level too. Level 64
// is still read, level 65 is refused.
constexpr int kMaxDepth = 64;
// Applies to one label schema, not to the whole document, because parse_label_schema starts a new
// NodeParser for each label.
constexpr std::size_t kMaxNodes = 10000;

// Path from the document root to a value. child() copies the path, so every recursion level keeps
// its own and nothing has to be popped on an early return.
struct Pointer {
  std::vector<std::string> segments;
  Pointer child(std::string_view s) const {
    Pointer p = *this;
    p.segments.emplace_back(s);
    return p;
  }
  std::string render() const {
    if (segments.empty()) return "/";
    std::string out;
    for (const auto& s : segments) {
      out += '/';
      for (char c : s) {
        // Without the escapes a label holding "/" would read as two segments; "a/b" under vertices
        // renders as "/vertices/a~1b".
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
      }
    }
    return out;
  }
};

Err invalid(const Pointer& at, std::string reason, std::string hint = {}) {
  return Err(Err::InvalidSchema{at.render(), std::move(reason), std::move(hint)});
}

// Stored values have more kinds than JSON, so the kinds are folded into JSON terms: the three
// text-like kinds read as a string, and whatever is not listed reads as an object.
std::string_view found(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return "null";
    case PropertyKind::Boolean: return "a boolean";
    case PropertyKind::Number: return "a number";
    case PropertyKind::String:
    case PropertyKind::Compressed:
    case PropertyKind::Uuid: return "a string";
    case PropertyKind::Array: return "an array";
    default: return "an object";
  }
}

std::expected<const PropertyMap*, Err> object(const ElementProperty& v, const Pointer& at, std::string_view what) {
  if (v.kind() != PropertyKind::PropertyMap) return std::unexpected(invalid(at, fmt::format("{} must be an object, found {}", what, found(v))));
  // The pointer borrows from the document, which has to stay alive while the map is walked.
  return &v.map();
}
std::expected<std::string, Err> string(const ElementProperty& v, const Pointer& at, std::string_view what) {
  // Returns an owned copy, since t and the view taken from it end with this statement.
  if (auto t = v.text()) return std::string(t->view());
  return std::unexpected(invalid(at, fmt::format("{} must be a string, found {}", what, found(v))));
}
std::expected<value::Number, Err> number(const ElementProperty& v, const Pointer& at, std::string_view what) {
  if (const value::Number* n = v.number_if()) {
    // Integers are passed through untouched; sending them through a double would lose digits above
    // 2^53.
    if (n->is_int()) return *n;
    double f = n->as_float();
    // Negative zero becomes plain zero, and NaN or an infinity falls through to the refusal.
    if (std::isfinite(f)) return value::Number::floating(f == 0.0 ? 0.0 : f);
  }
  return std::unexpected(invalid(at, fmt::format("{} must be a number, found {}", what, found(v))));
}
std::expected<std::uint64_t, Err> count(const ElementProperty& v, const Pointer& at, std::string_view what) {
  // A whole-valued float such as 3.0 is not an integer here and is refused, so limits like
  // minLength must be written without a fraction.
  if (const value::Number* n = v.number_if(); n && n->is_int()) {
    if (n->as_int() >= 0) return static_cast<std::uint64_t>(n->as_int());
    return std::unexpected(invalid(at, fmt::format("{} must be a non-negative integer, found {}", what, n->as_int())));
  }
  return std::unexpected(invalid(at, fmt::format("{} must be a non-negative integer, found {}", what, found(v))));
}
std::expected<bool, Err> boolean(const ElementProperty& v, const Pointer& at, std::string_view what) {
  if (v.is_bool()) return v.boolean_value();
  return std::unexpected(invalid(at, fmt::format("{} must be true or false, found {}", what, found(v))));
}

// Exact, case-sensitive lookup. An unknown name gives nullopt instead of an error, because the
// pointer needed for the message is known to the caller.
std::optional<JsonType> type_from_name(std::string_view n) {
  static constexpr std::pair<std::string_view, JsonType> kNames[] = {
      {"null", JsonType::Null},     {"boolean", JsonType::Boolean}, {"integer", JsonType::Integer},
      {"number", JsonType::Number}, {"string", JsonType::String},   {"array", JsonType::Array},
      {"object", JsonType::Object}};
  for (auto [name, t] : kNames)
    if (name == n) return t;
  return std::nullopt;
}

// Evaluates the expression once, returns its error from the enclosing function, or binds var as a
// reference to the value. It expands to several statements and declares both var and var_r, so it
// needs a braced block, and a name can be used once per scope. The value lives in var_r and ends
// with that scope.
#define MV_TRY(var, expr)                                   \
  auto var##_r = (expr);                                    \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto& var = *var##_r

// Reads the property nodes of one label schema, expanding local "$ref"s into "$defs".
struct NodeParser {
  // Problems inside a definition are reported at the definition's own place, not at the $ref that
  // led there.
  Pointer defs_at;
  // Borrowed from the document; null when the label schema has no "$defs", and then every $ref is
  // an unknown definition.
  const PropertyMap* defs = nullptr;
  // Names of the definitions now being expanded, outermost first. It works as a stack: meeting a
  // name that is already on it means a cycle.
  std::vector<std::string> resolving;
  // Runs over the whole label schema, including the checking pass over "$defs" and every expansion
  // of a $ref.
  std::size_t nodes = 0;

  // Reads one node and, by recursion, all nodes below it. The first problem ends the walk, and the
  // error passes unchanged through every level.
  std::expected<PropertySchema, Err> node(const ElementProperty& v, const Pointer& at, int depth) {
    // References are expanded into copies, so a short document can grow fast: ten definitions that
    // each use the previous one twice make 1024 copies of the first. Counting expanded nodes
    // bounds that growth; the 10001st node is refused.
    if (++nodes > kMaxNodes)
      return std::unexpected(invalid(at, fmt::format("the label schema has more than {} nodes", kMaxNodes),
                                     "Split the schema or share repeated parts through $defs."));
    // Bounds the recursion, and with it the stack used by deeply nested documents.
    if (depth > kMaxDepth)
      return std::unexpected(invalid(at, fmt::format("the schema nests deeper than {} levels", kMaxDepth),
                                     "Flatten the nesting of the property schema."));
    MV_TRY(map, object(v, at, "a property schema"));
    // Must come before the key loop, which has no branch for "$ref" and would refuse it as
    // unknown.
    if (const ElementProperty* ref = map->get("$ref")) return resolve(*map, *ref, at, depth);
    // Constraints and annotations are gathered apart and attached after the loop, because their
    // keys may come in any order and mixed with others.
    PropertySchema s;
    Constraints c;
    Annotations a;
    for (const auto& entry : *map) {
      const std::string_view key = entry.key.view();
      const ElementProperty& val = entry.value;
      const Pointer kat = at.child(key);
      if (key == "type") {
        std::vector<JsonType> types;
        // Serves both spellings of "type". The pointer is passed in so that a bad name is reported
        // at ".../type" for a single string and at ".../type/1" for the second item of a list.
        auto add = [&](const ElementProperty& t, const Pointer& tat) -> std::expected<void, Err> {
          MV_TRY(name, string(t, tat, "type"));
          auto jt = type_from_name(name);
          if (!jt)
            return std::unexpected(invalid(tat, fmt::format("unknown type '{}'", name),
                                           "The types are null, boolean, integer, number, string, array and object."));
          // Refusing repeats also caps the list at the seven known types, so this linear search
          // stays short.
          for (JsonType e : types)
            if (e == *jt) return std::unexpected(invalid(tat, fmt::format("type '{}' is listed twice", name)));
          types.push_back(*jt);
          return {};
        };
        if (val.is_array()) {
          if (val.items().empty()) return std::unexpected(invalid(kat, "type must not be an empty list"));
          for (std::size_t i = 0; i < val.items().size(); ++i)
            if (auto ok = add(val.items()[i], kat.child(std::to_string(i))); !ok) return std::unexpected(std::move(ok.error()));
        } else if (auto ok = add(val, kat); !ok) {
          return std::unexpected(std::move(ok.error()));
        }
        // A single name is stored as a list of one, so "string" and ["string"] give the same
        // result. Without a "type" key the field stays unset, which parse_label_schema tells
        // apart.
        s.types = std::move(types);
      } else if (key == "format") {
        MV_TRY(f, string(val, kat, "format"));
        if (f != "uuid")
          return std::unexpected(invalid(kat, fmt::format("unsupported format '{}'", f),
                                         "The only format is \"uuid\", with \"type\": \"string\"."));
        s.format = SchemaFormat::Uuid;
      } else if (key == "items") {
        MV_TRY(item, node(val, kat, depth + 1));
        // Held through a shared pointer to const, so copies of a schema share the item node
        // instead of duplicating it.
        s.items = std::make_shared<const PropertySchema>(std::move(item));
      } else if (key == "properties") {
        MV_TRY(props, object(val, kat, "properties"));
        for (const auto& p : *props) {
          // Only this call's pointer grows by the property name: a problem in property "age" is
          // reported below ".../properties/age". Properties are kept in document order.
          MV_TRY(child, node(p.value, kat.child(p.key.view()), depth + 1));
          s.properties.emplace_back(std::string(p.key.view()), std::move(child));
        }
      } else if (key == "required") {
        if (!val.is_array())
          return std::unexpected(invalid(kat, fmt::format("required must be an array, found {}", found(val))));
        for (std::size_t i = 0; i < val.items().size(); ++i) {
          MV_TRY(k, string(val.items()[i], kat.child(std::to_string(i)), "a required key"));
          // Looks only at the keys gathered so far, so the second occurrence is the one reported.
          // The key need not be declared under "properties", which may also come later in the
          // document.
          if (s.requires_key(k))
            return std::unexpected(invalid(kat.child(std::to_string(i)), fmt::format("required key '{}' is listed twice", k)));
          s.required.push_back(std::move(k));
        }
      } else if (key == "additionalProperties") {
        // Only true or false is taken; the JSON Schema form that puts a schema here is refused by
        // boolean().
        MV_TRY(b, boolean(val, kat, "additionalProperties"));
        s.additional_properties = b;
      } else if (key == "anyOf") {
        if (!val.is_array() || val.items().empty())
          return std::unexpected(invalid(kat, fmt::format("anyOf must be a non-empty array, found {}", found(val))));
        std::vector<PropertySchema> members;
        for (std::size_t i = 0; i < val.items().size(); ++i) {
          // Each alternative is a full node: it adds to the node count and sits one level deeper,
          // the same as a property.
          MV_TRY(m, node(val.items()[i], kat.child(std::to_string(i)), depth + 1));
          members.push_back(std::move(m));
        }
        s.any_of = std::move(members);
      } else if (key == "minimum" || key == "maximum" || key == "exclusiveMinimum" || key == "exclusiveMaximum") {
        // The conditional below picks the field by name. Its last arm stands for
        // "exclusiveMaximum" without testing for it, so a key added to the condition above needs
        // an arm of its own.
        MV_TRY(n, number(val, kat, key));
        (key == "minimum" ? c.minimum : key == "maximum" ? c.maximum : key == "exclusiveMinimum" ? c.exclusive_minimum
                                                                                                : c.exclusive_maximum) = n;
      } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems") {
        // Same pattern as for the numeric bounds: the last arm takes whatever is left, which the
        // condition above limits to "maxItems".
        MV_TRY(n, count(val, kat, key));
        (key == "minLength" ? c.min_length : key == "maxLength" ? c.max_length : key == "minItems" ? c.min_items
                                                                                                 : c.max_items) = n;
      } else if (key == "pattern") {
        MV_TRY(text, string(val, kat, "pattern"));
        // Compiled while the schema is read, so a bad pattern is refused with its pointer and
        // RE2's own message instead of surfacing when data is checked.
        auto p = SchemaPattern::make(text);
        if (!p)
          return std::unexpected(invalid(kat, fmt::format("invalid pattern: {}", p.error()),
                                         "Patterns use RE2 syntax; look-around and back-references are not supported."));
        c.pattern = std::move(*p);
      } else if (key == "enum") {
        if (!val.is_array() || val.items().empty())
          return std::unexpected(invalid(kat, fmt::format("enum must be a non-empty array, found {}", found(val))));
        // Values are kept as written, of whatever kind; a list may mix strings, numbers and null.
        c.enum_values = val.items();
      } else if (key == "const") {
        c.const_value = val;
      } else if (key == "title" || key == "description" || key == "$comment") {
        MV_TRY(t, string(val, kat, key));
        (key == "title" ? a.title : key == "description" ? a.description : a.comment) = std::move(t);
      } else if (key == "examples") {
        if (!val.is_array()) return std::unexpected(invalid(kat, fmt::format("examples must be an array, found {}", found(val))));
        a.examples = val.items();
      } else if (key == "deprecated") {
        MV_TRY(b, boolean(val, kat, "deprecated"));
        a.deprecated = b;
      } else if (key == "default") {
        a.default_value = val;
      } else if (key == "$defs" && depth == 0) {
        // Read by the label schema reader.
      } else {
        // A "$defs" below the root also ends up here, because the branch above accepts it only at
        // depth 0.
        return std::unexpected(invalid(kat, fmt::format("unknown key '{}'", key),
                                       "A property schema uses the JSON Schema keywords type, format, items, "
                                       "properties, required, additionalProperties, anyOf, the value constraints "
                                       "and the annotations (a typo is never ignored)."));
      }
    }
    // Left unset when no such key was given, so that a test like !root.constraints in
    // parse_label_schema means that none was written.
    if (!c.is_empty()) s.constraints = std::move(c);
    if (!a.is_empty()) s.annotations = std::move(a);
    return s;
  }

  // Replaces a $ref node by the parsed content of its definition, so the finished schema holds no
  // references. It calls back into node(), with the resolving stack guarding against endless
  // expansion.
  std::expected<PropertySchema, Err> resolve(const PropertyMap& map, const ElementProperty& ref, const Pointer& at,
                                             int depth) {
    const Pointer rat = at.child("$ref");
    // "$defs" is let through because the root of a label schema may be a $ref itself and still
    // carry the definitions it points into.
    for (const auto& e : map)
      if (e.key.view() != "$ref" && e.key.view() != "$defs")
        return std::unexpected(invalid(at.child(e.key.view()), fmt::format("unknown key '{}' beside $ref", e.key.view()),
                                       "A node holding $ref holds nothing else; put the keywords in the definition."));
    MV_TRY(target, string(ref, rat, "$ref"));
    constexpr std::string_view kPrefix = "#/$defs/";
    if (!target.starts_with(kPrefix))
      return std::unexpected(invalid(rat, fmt::format("unsupported reference '{}'", target),
                                     "Only local references \"#/$defs/Name\" into the label schema's $defs resolve."));
    // What follows the prefix is the name, taken whole: "#/$defs/Address" looks up "Address".
    const std::string name = target.substr(kPrefix.size());
    const ElementProperty* def = defs ? defs->get(name) : nullptr;
    if (!def) return std::unexpected(invalid(rat, fmt::format("unknown definition '{}'", name)));
    // If A refers to B and B back to A, the stack holds A and B when A comes up again, and the
    // reference inside B is refused.
    for (const auto& r : resolving)
      if (r == name)
        return std::unexpected(invalid(rat, fmt::format("definition '{}' refers to itself", name),
                                       "Recursive schemas are not supported; nest the properties instead."));
    resolving.push_back(name);
    // The definition is parsed afresh for each use. The result is kept in a local so that the name
    // is popped on failure as well as on success; siblings may then use the same definition
    // without being taken for a cycle.
    auto out = node(*def, defs_at.child(name), depth + 1);
    resolving.pop_back();
    return out;
  }
};

// Checks the definitions first, then reads the root, then insists that the root describes an
// object. Problems in "$defs" are therefore reported before problems in the root, wherever the key
// stands.
std::expected<PropertySchema, Err> parse_label_schema(const ElementProperty& v, const Pointer& at) {
  MV_TRY(map, object(v, at, "a label schema"));
  NodeParser p;
  p.defs_at = at.child("$defs");
  if (const ElementProperty* d = map->get("$defs")) {
    MV_TRY(defs, object(*d, p.defs_at, "$defs"));
    // Set before the loop, so that a definition can refer to another one that comes later.
    p.defs = defs;
    // Parses every definition even if nothing refers to it, and keeps only the verdict. These
    // nodes count as well: a definition of 10 nodes used twice costs 10 here and 11 per use, the
    // $ref node included, so 32 in all.
    for (const auto& e : *defs) {
      // With its own name on the stack, a definition that refers to itself is caught at its first
      // reference.
      p.resolving.emplace_back(e.key.view());
      // Starts at level 1, not 0, so that "$defs" inside a definition is refused as an unknown
      // key.
      auto ok = p.node(e.value, p.defs_at.child(e.key.view()), 1);
      p.resolving.pop_back();
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
  }
  MV_TRY(root, p.node(v, at, 0));
  // Judged on the resolved root, so a $ref to an object definition passes. ["object"] passes like
  // "object", while ["object", "null"] does not. Annotations such as a title are allowed and
  // therefore not tested.
  const bool plain = root.types && root.types->size() == 1 && (*root.types)[0] == JsonType::Object && !root.format &&
                     !root.any_of && !root.items && !root.constraints;
  if (!plain)
    return std::unexpected(invalid(
        at, "a label's schema must be an object node",
        "Write {\"type\": \"object\", \"properties\": {..}, \"required\": [..]}: a label's schema describes its "
        "property map. type must be exactly \"object\"; anyOf, enum, const and the value constraints belong to the "
        "properties inside it."));
  // root is a reference into root_r, so without the explicit move the whole tree would be copied.
  return std::move(root);
}

// Builds the refusal for a stray key in a label entry. Keys that belong one level deeper, such as
// "properties" written directly under the label, get a hint showing the right place; others get
// the list passed in allowed.
Err label_key_error(std::string_view key, const Pointer& at, std::string_view allowed) {
  std::string hint;
  if (key == "title" || key == "description" || key == "comment")
    hint = "Describe a label inside its schema: {\"schema\": {\"type\": \"object\", \"description\": \"..\"}}.";
  else if (key == "properties")
    hint = "A label's properties are a JSON Schema under \"schema\": {\"schema\": {\"type\": \"object\", "
           "\"properties\": {..}, \"required\": [..]}}.";
  else
    hint = fmt::format("A label entry has the keys: {}.", allowed);
  return invalid(at, fmt::format("unknown key '{}'", key), std::move(hint));
}

}  // namespace

// Walks the envelope of the document and fills a local GraphSchema, writing its members directly.
// On any problem the local is dropped, so a caller gets a complete schema or an error, not a
// half-read one.
struct SchemaReader {
  static std::expected<GraphSchema, Err> read(const ElementProperty& document) {
    const Pointer root;
    if (document.kind() != PropertyKind::PropertyMap)
      return std::unexpected(invalid(root, fmt::format("a schema must be an object, found {}", found(document))));
    GraphSchema g;
    // Keys are handled in document order, which decides which of several problems is reported.
    // Keys that are absent leave the defaults of GraphSchema in place, so an empty object is
    // accepted.
    for (const auto& entry : document.map()) {
      const std::string_view key = entry.key.view();
      const Pointer at = root.child(key);
      const ElementProperty& val = entry.value;
      if (key == "$schema") {
        MV_TRY(s, string(val, at, "$schema"));
        // The identifier has to match exactly; leaving the key out is accepted as well.
        if (s != kSchemaId)
          return std::unexpected(invalid(
              at, fmt::format("unsupported schema format '{}'", s),
              fmt::format("This engine reads the format \"{}\"; omit $schema or write that URL. A label's JSON Schema "
                          "dialect ($schema inside a label's \"schema\") is a different key.",
                          kSchemaId)));
      } else if (key == "meta") {
        // Called only for its check that the value is an object. The content is not examined, and
        // the value is stored whole below.
        MV_TRY(m, object(val, at, "meta"));
        (void)m;
        g.meta_ = val;
      } else if (key == "mode") {
        MV_TRY(s, string(val, at, "mode"));
        // parse_mode reports its errors at "/mode", which is the place of this key.
        MV_TRY(m, parse_mode(s));
        g.mode_ = m;
      } else if (key == "vertices") {
        MV_TRY(labels, object(val, at, "vertices"));
        for (const auto& l : *labels) {
          const Pointer lat = at.child(l.key.view());
          if (l.key.view().empty()) return std::unexpected(invalid(lat, "a label must not be empty"));
          // An entry of {} skips the loop below and still declares the label, with the schema
          // field left at its default.
          VertexSchema vs;
          MV_TRY(e, object(l.value, lat, "a vertex label entry"));
          for (const auto& k : *e) {
            if (k.key.view() != "schema") return std::unexpected(label_key_error(k.key.view(), lat.child(k.key.view()), "schema"));
            MV_TRY(s, parse_label_schema(k.value, lat.child("schema")));
            vs.schema = std::move(s);
          }
          g.vertices_.emplace_back(std::string(l.key.view()), std::move(vs));
        }
      } else if (key == "edges") {
        MV_TRY(labels, object(val, at, "edges"));
        for (const auto& l : *labels) {
          const Pointer lat = at.child(l.key.view());
          if (l.key.view().empty()) return std::unexpected(invalid(lat, "a label must not be empty"));
          EdgeSchema es;
          MV_TRY(e, object(l.value, lat, "an edge label entry"));
          for (const auto& k : *e) {
            if (k.key.view() == "schema") {
              MV_TRY(s, parse_label_schema(k.value, lat.child("schema")));
              es.schema = std::move(s);
            } else if (k.key.view() == "connections") {
              const Pointer cat = lat.child("connections");
              // The kind is checked before items() is used, and a lone connection object outside a
              // list is refused with an example of the right form.
              if (!k.value.is_array())
                return std::unexpected(invalid(cat, fmt::format("connections must be an array, found {}", found(k.value)),
                                               "Write \"connections\": [{\"from\": \"person\", \"to\": \"software\"}]."));
              for (std::size_t i = 0; i < k.value.items().size(); ++i) {
                // The index becomes a segment, so a problem reads like
                // "/edges/knows/connections/0/from".
                const Pointer iat = cat.child(std::to_string(i));
                MV_TRY(c, object(k.value.items()[i], iat, "a connection"));
                EdgeConnection conn;
                for (const auto& ck : *c) {
                  const Pointer kat = iat.child(ck.key.view());
                  if (ck.key.view() == "from" || ck.key.view() == "to") {
                    // Stored as text, "*" included. The label is not looked up among the vertices,
                    // which may come later in the document.
                    MV_TRY(t, string(ck.value, kat, ck.key.view()));
                    (ck.key.view() == "from" ? conn.from : conn.to) = std::move(t);
                  } else {
                    return std::unexpected(invalid(kat, fmt::format("unknown key '{}' in a connection", ck.key.view()),
                                                   "A connection has exactly the keys \"from\" and \"to\" (vertex "
                                                   "labels, or \"*\" for any label)."));
                  }
                }
                // Tested after the loop, since the two keys may come in either order; a key
                // written as "" is refused here too.
                if (conn.from.empty() || conn.to.empty())
                  return std::unexpected(invalid(iat, "a connection needs a non-empty \"from\" and \"to\"",
                                                 "Use \"*\" to allow any vertex label at one end."));
                es.connections.push_back(std::move(conn));
              }
            } else {
              return std::unexpected(label_key_error(k.key.view(), lat.child(k.key.view()), "connections, schema"));
            }
          }
          g.edges_.emplace_back(std::string(l.key.view()), std::move(es));
        }
      } else {
        // Only the hint depends on the key; the refusal is the same. Likely mistakes, such as a
        // version or a title at the top level, are pointed to "meta".
        std::string hint;
        if (key == "title" || key == "description" || key == "comment")
          hint = "Put free text in \"meta\", or in a label schema's \"description\".";
        else if (key == "version")
          hint = "There is no schema version field: keep your own version in \"meta\" (e.g. \"meta\": {\"version\": \"2.3\"}).";
        else
          hint = "The envelope keys are $schema, meta, mode, vertices and edges (a typo is never ignored).";
        return std::unexpected(invalid(at, fmt::format("unknown key '{}'", key), std::move(hint)));
      }
    }
    return g;
  }
};

std::expected<GraphSchema, error::SchemaError> GraphSchema::from_property(const value::ElementProperty& document) {
  return SchemaReader::read(document);
}

// Matches the whole text with case: "Open" is refused, and so is a DSL token such as
// "SchemaMode.open" if it is passed as text. Errors carry the fixed pointer "/mode", also when the
// text did not come from a document.
std::expected<SchemaMode, error::SchemaError> parse_mode(std::string_view text) {
  if (text == "none") return SchemaMode::None;
  if (text == "open") return SchemaMode::Open;
  if (text == "closed") return SchemaMode::Closed;
  return std::unexpected(invalid(Pointer{}.child("mode"), fmt::format("unknown mode '{}'", text),
                                 "The mode is one of \"none\", \"open\", \"closed\" (lowercase); in the DSL also the "
                                 "tokens SchemaMode.none, SchemaMode.open, SchemaMode.closed."));
}

std::expected<SchemaPattern, std::string> SchemaPattern::make(std::string_view source) {
  RE2::Options opts;
  // Failures are returned through error(), so RE2 need not write them to the log too.
  opts.set_log_errors(false);
  // Gives each pattern a budget of 1,048,576 bytes. RE2 reports an expression that does not fit as
  // an error, which the ok() test turns into a refusal.
  opts.set_max_mem(1 << 20);
  // RE2 objects cannot be copied; sharing one through a pointer to const makes copies of the
  // pattern cheap.
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(source.data(), source.size()), opts);
  if (!re->ok()) return std::unexpected(re->error());
  SchemaPattern p;
  p.source_ = std::make_shared<const std::string>(source);
  p.compiled_ = std::move(re);
  return p;
}

bool SchemaPattern::matches(std::string_view text) const {
  // Finds the pattern anywhere in the text: "ab" matches "cab", and a schema that means the whole
  // text has to write "^ab$". Needs a pattern built by make(), as compiled_ is dereferenced
  // unchecked.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

}  // namespace marrowvine::graph::schema
