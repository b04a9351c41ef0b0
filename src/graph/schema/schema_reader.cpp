// The strict schema document reader: every key examined, the first problem
// refused with its JSON pointer, a reason and a hint.
#include <re2/re2.h>

#include <algorithm>

#include <fmt/format.h>

#include "graph/schema/parse.hpp"
#include "graph/schema/schema.hpp"
#include "value/json_reader.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema {

namespace {

using value::PhysicalValue;
using Kind = value::PhysicalValue::Kind;
using Entries = std::vector<value::PhysicalEntry>;
using parse::found;
using parse::invalid;
using parse::Pointer;
using Err = error::SchemaError;

// Used both for the exact comparison with the envelope's "$schema" and inside the hint, so the two
// cannot drift apart.
constexpr std::string_view kSchemaId = kSchemaIdentifier;
// Depth 128 itself is still accepted and 129 is refused. A label's root counts as 0, and each step
// into items, a property, an anyOf member or a $ref target adds one. The limit bounds the
// recursion of NodeParser::node.
constexpr std::size_t kMaxDepth = 128;
// Counted per NodeParser, so each label schema has its own budget. The 100000th node passes and
// the next one is refused.
constexpr std::uint64_t kMaxNodes = 100000;

// The first entry of that key, in document order.
const PhysicalValue* entry_of(const Entries& entries, std::string_view key) {
  // A linear scan. The returned pointer refers into entries, so it holds for as long as that
  // vector is alive and unchanged; an absent key gives null.
  for (const auto& e : entries)
    if (e.key.view() == key) return &e.value;
  return nullptr;
}

// Turns an array position into the text of a pointer step.
std::string index_text(std::size_t i) { return std::to_string(i); }

// Evaluates expr once, returns its error from the enclosing function, or else binds var as a
// reference to the value held in var_r. It expands to several statements and declares two names in
// the current scope, so it needs a braced block and a var name not yet used there. The enclosing
// function must return a std::expected whose error type accepts the moved error.
#define MV_TRY(var, expr)                                   \
  auto var##_r = (expr);                                    \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto& var = *var##_r

// The fallback for a type name that type_hint has no better advice for.
constexpr std::string_view kTypeHintDefault =
    "The types are null, boolean, integer (int64), number (float64), string (uuid with \"format\": \"uuid\"), array "
    "and object.";

// Called once json_type_from_name has refused a name. Names common in other type systems get the
// exact spelling to write instead, for example "double" leads to "number".
std::string type_hint(std::string_view name) {
  if (name == "int" || name == "long" || name == "int64") return "int64 is written \"integer\" in a schema.";
  if (name == "float" || name == "double" || name == "float64") return "float64 is written \"number\" in a schema.";
  if (name == "uuid") return "uuid is written {\"type\": \"string\", \"format\": \"uuid\"}.";
  if (name == "union")
    return "A union is written anyOf: [{..}, {..}] (or a type array for plain types: \"type\": [\"string\", \"null\"]).";
  return std::string(kTypeHintDefault);
}

// The inverse of the name lookup, used for messages. The enumerator's value is the index, so
// kNames must keep the order of JsonType and gain an entry whenever the enum does; otherwise
// messages name the wrong type or the read runs past the array.
std::string_view json_type_name(JsonType t) {
  static constexpr std::string_view kNames[] = {"null", "boolean", "integer", "number", "string", "array", "object"};
  return kNames[static_cast<std::size_t>(t)];
}

// Renders types as a user would write them: one type gives "string" in quotes, two give ["string",
// "null"].
std::string types_text(const std::vector<JsonType>& types) {
  if (types.size() == 1) return fmt::format("\"{}\"", json_type_name(types[0]));
  std::string out = "[";
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("\"{}\"", json_type_name(types[i]));
  }
  return out + "]";
}

// Maps a recognised but refused keyword to its explanation; nullopt means the keyword is not known
// here at all. The texts carry no final period because node appends one. The views point at string
// literals, so they outlive any document.
std::optional<std::string_view> rejected_keyword(std::string_view k) {
  if (k == "allOf" || k == "not" || k == "if" || k == "then" || k == "else")
    return "allOf, not and if/then/else are not supported; write the combined constraints on one node";
  if (k == "oneOf")
    return "oneOf (exactly one member) is not supported; use anyOf (at least one member), which is equivalent when "
           "the members cannot both match";
  if (k == "min" || k == "max") return "the bounds are minimum and maximum";
  if (k == "min_items" || k == "max_items") return "the item bounds are minItems and maxItems";
  if (k == "min_length" || k == "max_length") return "the length bounds are minLength and maxLength";
  if (k == "nullable")
    return "nullable is not JSON Schema; allow null with \"type\": [\"string\", \"null\"] (and make a key optional by "
           "leaving it out of required)";
  if (k == "variants") return "variants is gone; a union is anyOf: [{..}, {..}]";
  if (k == "comment" || k == "metadata" || k == "total_occurrences")
    return "use the annotations title, description, $comment or examples";
  if (k == "readOnly" || k == "writeOnly" || k == "contentEncoding" || k == "contentMediaType" || k == "contentSchema")
    return "this annotation is not supported; the accepted annotations are title, description, $comment, examples, "
           "deprecated and default";
  if (k == "contains" || k == "prefixItems" || k == "minContains" || k == "maxContains")
    return "tuples and contains are not supported; an array has one item schema (items)";
  if (k == "uniqueItems" || k == "multipleOf") return "uniqueItems and multipleOf are not supported yet (planned as an addition)";
  if (k == "$anchor" || k == "$dynamicRef" || k == "$dynamicAnchor" || k == "$recursiveRef" || k == "$vocabulary")
    return "only local references \"$ref\": \"#/$defs/Name\" are supported";
  if (k == "definitions") return "definitions is spelled $defs in JSON Schema 2020-12";
  if (k == "propertyNames" || k == "minProperties" || k == "maxProperties" || k == "patternProperties" ||
      k == "dependentRequired" || k == "dependentSchemas" || k == "unevaluatedProperties" || k == "unevaluatedItems")
    return "this object keyword is not supported; declare the keys with properties, required and additionalProperties";
  return std::nullopt;
}

// Message text that nothing parses. A keyword added to the chain in NodeParser::node has to be
// added here by hand, or the hint for unknown keywords leaves it out.
constexpr std::string_view kSupportedKeywords =
    "type, format, items, properties, required, additionalProperties, anyOf, enum, const, minimum, maximum, "
    "exclusiveMinimum, exclusiveMaximum, minLength, maxLength, pattern, minItems, maxItems, title, description, "
    "$comment, examples, deprecated, default, $ref (and $defs, $schema, $id at a label schema's root)";

// The keywords allowed beside a $ref. The set has to agree with the branches of node that fill
// Annotations and with the merge at the end of reference: a name added here alone would pass the
// check and then be refused by node or dropped in the merge.
bool is_annotation(std::string_view k) {
  return k == "title" || k == "description" || k == "$comment" || k == "examples" || k == "deprecated" || k == "default";
}

// Reads the property nodes of one label schema, expanding local "$ref"s into "$defs" by copying.
struct NodeParser {
  // Where "$defs" sits in the document, so that a problem inside a definition is reported at the
  // definition and not at the place that references it.
  Pointer defs_at;
  // Borrowed from the document, which must outlive the parser. Null when the label schema has no
  // "$defs" or a lone node is read; each $ref then fails as not defined.
  const Entries* defs = nullptr;
  // The names of the definitions being expanded right now, outermost first. Each push is paired
  // with a pop on success and failure alike, so a name found here means a cycle and not merely a
  // second use.
  std::vector<std::string> resolving;
  // Runs across the whole label schema, including the up-front pass over "$defs" and each copy
  // made for a reference.
  std::uint64_t nodes = 0;

  // Recursive descent over one schema node. Keywords are read in document order into s, c and a,
  // and checks that depend on several keywords wait until the loop is done. The flag root is true
  // just for the top node of a label schema, where $defs, $schema and $id may appear.
  std::expected<PropertySchema, Err> node(const PhysicalValue& v, const Pointer& at, std::size_t depth, bool root) {
    if (depth > kMaxDepth)
      return std::unexpected(invalid(at, fmt::format("schemas nested deeper than {} levels", kMaxDepth)));
    // Depth alone does not bound the work, because references are copied. If each definition
    // refers twice to the next, 17 such steps already give 2^17 = 131072 nodes at a shallow depth.
    if (++nodes > kMaxNodes)
      return std::unexpected(invalid(at, fmt::format("more than {} schema nodes (after inlining $ref)", kMaxNodes),
                                     "A definition referenced many times is copied each time; simplify the schema."));
    // JSON Schema permits true and false as schemas, so this case gets its own hint before the
    // general demand for an object.
    if (v.kind == Kind::Bool)
      return std::unexpected(invalid(at, "a boolean schema (true/false) is not supported", "Write {} for \"anything\"."));
    MV_TRY(map, parse::object(v, at, "a schema node"));
    // Decided before any keyword is read: a node with $ref has its own rules about what may stand
    // beside it, and those live in reference.
    if (entry_of(*map, "$ref")) return reference(*map, at, depth, root);
    PropertySchema s;
    Constraints c;
    Annotations a;
    // Pairs of a keyword and the type it applies to, collected because "type" may come after the
    // keyword in the document. Checked against s.types once the loop is over.
    std::vector<std::pair<std::string_view, JsonType>> bound;
    for (const auto& entry : *map) {
      const std::string_view key = entry.key.view();
      const PhysicalValue& val = entry.value;
      // Problems with a keyword's value are reported at the keyword, while a conflict between
      // keywords is reported at the node.
      const Pointer kat = at.child(key);
      if (key == "type") {
        MV_TRY(types, parse_types(val, kat));
        s.types = std::move(types);
      } else if (key == "format") {
        MV_TRY(f, parse::string(val, kat, "format"));
        // Refused rather than ignored, since a format that is silently skipped now would begin to
        // reject stored values once it gained a meaning.
        if (f != "uuid")
          return std::unexpected(invalid(
              kat, fmt::format("unsupported format '{}'", f),
              "Only \"format\": \"uuid\" is supported. Dates and times (date-time, date, time) come with the date type "
              "in 0.2.0: until then remove the format (the value is a plain string), so a later version cannot change "
              "what this schema accepts."));
        s.format = SchemaFormat::Uuid;
        bound.emplace_back("format", JsonType::String);
      } else if (key == "items") {
        // Catches the older tuple form, an array of schemas, so the message can name it; node
        // would merely report that an object was expected.
        if (val.kind == Kind::Array)
          return std::unexpected(invalid(kat, "items must be one schema (tuples are not supported)",
                                         "Write \"items\": {\"type\": \"string\"}."));
        MV_TRY(item, node(val, kat, depth + 1, false));
        // Held through a pointer because a PropertySchema cannot contain another one by value.
        s.items = std::make_shared<const PropertySchema>(std::move(item));
        bound.emplace_back("items", JsonType::Array);
      } else if (key == "properties") {
        MV_TRY(props, parse::object(val, kat, "properties"));
        for (const auto& p : *props) {
          MV_TRY(child, node(p.value, kat.child(p.key.view()), depth + 1, false));
          // A vector of pairs keeps the properties in the order in which the document declares
          // them.
          s.properties.emplace_back(std::string(p.key.view()), std::move(child));
        }
        bound.emplace_back("properties", JsonType::Object);
      } else if (key == "required") {
        if (val.kind != Kind::Array)
          return std::unexpected(invalid(kat, fmt::format("required must be an array of keys, found {}", found(val)),
                                         "Write \"required\": [\"name\", \"age\"] on the object node."));
        for (std::size_t i = 0; i < val.array.size(); ++i) {
          MV_TRY(k, parse::string(val.array[i], kat.child(index_text(i)), "a required key"));
          // Asks the list built so far, so ["name", "age", "name"] fails at its third entry. The
          // pointer names the whole array, the message the key.
          if (s.requires_key(k)) return std::unexpected(invalid(kat, fmt::format("'{}' is listed twice", k)));
          s.required.push_back(std::move(k));
        }
        bound.emplace_back("required", JsonType::Object);
      } else if (key == "additionalProperties") {
        // Tested before the boolean check so that a map-of-T schema, which is valid JSON Schema,
        // gets a way to rewrite it instead of a bare type error.
        if (val.kind == Kind::Object)
          return std::unexpected(invalid(
              kat, "additionalProperties with a schema (a map of T) is not supported",
              "Use \"additionalProperties\": true (any undeclared key, any value) or false. A Pydantic dict[str, T] "
              "field becomes {\"type\": \"object\", \"additionalProperties\": true}."));
        if (val.kind != Kind::Bool)
          return std::unexpected(
              invalid(kat, fmt::format("additionalProperties must be true or false, found {}", found(val))));
        s.additional_properties = val.b;
        bound.emplace_back("additionalProperties", JsonType::Object);
      } else if (key == "anyOf") {
        if (val.kind != Kind::Array)
          return std::unexpected(invalid(kat, fmt::format("anyOf must be an array of schemas, found {}", found(val))));
        // An empty anyOf could match no value at all. Nothing is added to bound for anyOf, because
        // it is not tied to one type.
        if (val.array.empty()) return std::unexpected(invalid(kat, "anyOf must not be empty"));
        std::vector<PropertySchema> members;
        for (std::size_t i = 0; i < val.array.size(); ++i) {
          MV_TRY(m, node(val.array[i], kat.child(index_text(i)), depth + 1, false));
          members.push_back(std::move(m));
        }
        // Assigned after the last member has parsed, so a failure in any member returns before
        // s.any_of is touched.
        s.any_of = std::move(members);
      } else if (key == "enum") {
        if (val.kind != Kind::Array)
          return std::unexpected(invalid(kat, fmt::format("enum must be an array of values, found {}", found(val))));
        if (val.array.empty()) return std::unexpected(invalid(kat, "enum must not be empty"));
        // Like const, enum adds nothing to bound: its values may be of any type.
        c.enum_values = lifted(val.array);
      } else if (key == "const") {
        c.const_value = parse::json_value(val);
      } else if (key == "minimum" || key == "maximum" || key == "exclusiveMinimum" || key == "exclusiveMaximum") {
        // The nested conditional below yields an lvalue, so the one assignment writes to whichever
        // of the four bounds the key names.
        MV_TRY(n, parse::number(val, kat, key));
        (key == "minimum" ? c.minimum : key == "maximum" ? c.maximum : key == "exclusiveMinimum" ? c.exclusive_minimum
                                                                                                : c.exclusive_maximum) = n;
        // Number stands for both numeric types here; the check after the loop also accepts a node
        // whose type is integer.
        bound.emplace_back(parse::key_static(key), JsonType::Number);
      } else if (key == "minLength" || key == "maxLength") {
        // Unlike the numeric bounds, lengths and item counts go through parse::count.
        MV_TRY(n, parse::count(val, kat, key));
        (key == "minLength" ? c.min_length : c.max_length) = n;
        bound.emplace_back(parse::key_static(key), JsonType::String);
      } else if (key == "minItems" || key == "maxItems") {
        MV_TRY(n, parse::count(val, kat, key));
        (key == "minItems" ? c.min_items : c.max_items) = n;
        bound.emplace_back(parse::key_static(key), JsonType::Array);
      } else if (key == "pattern") {
        MV_TRY(text, parse::string(val, kat, "pattern"));
        // Compiled while the schema is loaded, so a bad expression is refused here and not when
        // the first value is checked. The failure is wrapped in an InvalidPattern error just to
        // borrow its message and help text, then reported again at the keyword's pointer.
        auto p = SchemaPattern::make(text);
        if (!p) {
          const Err e(Err::InvalidPattern{text, p.error()});
          return std::unexpected(invalid(kat, e.message(), e.help().value_or("")));
        }
        c.pattern = std::move(*p);
        bound.emplace_back(parse::key_static(key), JsonType::String);
      } else if (key == "title" || key == "description" || key == "$comment") {
        MV_TRY(t, parse::string(val, kat, key));
        (key == "title" ? a.title : key == "description" ? a.description : a.comment) = std::move(t);
      } else if (key == "examples") {
        if (val.kind != Kind::Array)
          return std::unexpected(invalid(kat, fmt::format("examples must be an array, found {}", found(val))));
        a.examples = lifted(val.array);
      } else if (key == "deprecated") {
        MV_TRY(b, parse::boolean(val, kat, "deprecated"));
        a.deprecated = b;
      } else if (key == "default") {
        a.default_value = parse::json_value(val);
      } else if (key == "$defs" || key == "$schema" || key == "$id") {
        // A definition or property is read with root false, so nested "$defs" are refused here.
        // That leaves one set of definitions for each label schema, which is what the lookup in
        // reference relies on.
        if (!root) return std::unexpected(root_only(key, kat));
        // "$defs" has already been read by parse_label_schema before the root node is parsed. For
        // $schema and $id any string is accepted and then dropped.
        if (key != "$defs") {
          MV_TRY(ignored, parse::string(val, kat, key));
          (void)ignored;
        }
      } else if (auto why = rejected_keyword(key)) {
        return std::unexpected(invalid(kat, fmt::format("unsupported keyword '{}'", key), fmt::format("{}.", *why)));
      } else {
        return std::unexpected(invalid(kat, fmt::format("unknown keyword '{}'", key),
                                       fmt::format("The supported keywords are: {}.", kSupportedKeywords)));
      }
    }
    // Without "type" the collected keywords are accepted as they stand, as in JSON Schema, where
    // they constrain just the values they apply to. The exception is format, which demands a type.
    if (s.types) {
      for (const auto& [name, t] : bound) {
        // An integer type satisfies a numeric bound. For {"type": "string", "minimum": 3} bound
        // holds (minimum, Number), the list holds neither number nor integer, and the node is
        // refused. With ["string", "null"] and minLength the string entry is enough.
        const bool ok = std::find(s.types->begin(), s.types->end(), t) != s.types->end() ||
                        (t == JsonType::Number &&
                         std::find(s.types->begin(), s.types->end(), JsonType::Integer) != s.types->end());
        if (!ok) {
          const std::string_view applies = t == JsonType::Number ? "integer/number" : json_type_name(t);
          return std::unexpected(invalid(
              at, fmt::format("{} applies to {} values, but the type is {}", name, applies, types_text(*s.types)),
              "Remove the keyword or add the type it applies to."));
        }
      }
    } else if (s.format) {
      return std::unexpected(invalid(at.child("format"), "format needs \"type\": \"string\" on the same node",
                                     "Write {\"type\": \"string\", \"format\": \"uuid\"}."));
    }
    // Left unset when nothing was given, so the presence of constraints means at least one was
    // written; parse_label_schema tests exactly that.
    if (!c.is_empty()) s.constraints = std::move(c);
    if (!a.is_empty()) s.annotations = std::move(a);
    return s;
  }

  // Converts document values to property values, keeping their order; used for enum and examples.
  static std::vector<value::ElementProperty> lifted(const std::vector<PhysicalValue>& values) {
    std::vector<value::ElementProperty> out;
    out.reserve(values.size());
    for (const auto& v : values) out.push_back(parse::json_value(v));
    return out;
  }

  static Err root_only(std::string_view key, const Pointer& at) {
    return invalid(at, fmt::format("{} is only allowed at the root of a label's schema", key),
                   "Move the definitions to the label schema's root and reference them with \"$ref\": \"#/$defs/Name\".");
  }

  // Accepts one name or an array of names and gives a list with no duplicates in the order
  // written. An empty array falls through to the final error, so on success the list has at least
  // one type.
  std::expected<std::vector<JsonType>, Err> parse_types(const PhysicalValue& val, const Pointer& at) {
    std::vector<JsonType> types;
    // Shared by both forms, so the unknown-name and duplicate checks are the same for each. It
    // appends to types by reference and reports at the "type" keyword, not at the array index.
    auto add = [&](std::string_view name) -> std::expected<void, Err> {
      auto jt = json_type_from_name(name);
      if (!jt) return std::unexpected(invalid(at, fmt::format("unknown type '{}'", name), type_hint(name)));
      if (std::find(types.begin(), types.end(), *jt) != types.end())
        return std::unexpected(invalid(at, fmt::format("type '{}' is listed twice", json_type_name(*jt))));
      types.push_back(*jt);
      return {};
    };
    if (val.kind == Kind::Str) {
      if (auto ok = add(val.str.view()); !ok) return std::unexpected(std::move(ok.error()));
      return types;
    }
    if (val.kind == Kind::Array && !val.array.empty()) {
      for (std::size_t i = 0; i < val.array.size(); ++i) {
        MV_TRY(name, parse::string(val.array[i], at.child(index_text(i)), "a type name"));
        if (auto ok = add(name); !ok) return std::unexpected(std::move(ok.error()));
      }
      return types;
    }
    return std::unexpected(
        invalid(at, fmt::format("type must be a type name or a non-empty array of them, found {}", found(val))));
  }

  // Inlines the named definition as a fresh copy, then lays the annotations written beside the
  // $ref over it. The order is prefix check, name decoding, lookup, cycle check, expansion and
  // last the neighbouring keys, so a broken target is reported before a misplaced neighbour.
  std::expected<PropertySchema, Err> reference(const Entries& map, const Pointer& at, std::size_t depth, bool root) {
    const Pointer rat = at.child("$ref");
    MV_TRY(target, parse::string(*entry_of(map, "$ref"), rat, "$ref"));
    constexpr std::string_view kPrefix = "#/$defs/";
    if (!target.starts_with(kPrefix))
      return std::unexpected(invalid(rat, fmt::format("unsupported reference '{}'", target),
                                     "Only local references to the label schema's own definitions are supported: "
                                     "\"$ref\": \"#/$defs/Name\"."));
    // "~1" becomes "/" first, then "~0" becomes "~".
    std::string name;
    {
      // JSON Pointer escapes. "a~1b~0c" becomes "a/b~0c" in the first pass and "a/b~c" in the
      // second. The order matters for "~01", which means a literal "~1": the first pass leaves it
      // alone and the second gives "~1", while the reverse order would end with "/".
      std::string raw = target.substr(kPrefix.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') {
          name += '/';
          ++i;
        } else {
          name += raw[i];
        }
      }
      std::string out;
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '~' && i + 1 < name.size() && name[i + 1] == '0') {
          out += '~';
          ++i;
        } else {
          out += name[i];
        }
      }
      name = std::move(out);
    }
    // The whole remainder is one definition name. "#/$defs/A/properties/x" looks for a definition
    // called "A/properties/x" and does not walk into A.
    const PhysicalValue* def = defs ? entry_of(*defs, name) : nullptr;
    if (!def)
      return std::unexpected(invalid(rat, fmt::format("'{}' is not defined", target),
                                     "Define it under \"$defs\" at the root of the same label schema."));
    // If A refers to B and B back to A, the list holds A, B when A is met again, and the message
    // shows "A -> B". Without this test the expansion would go on until the depth limit and report
    // the wrong cause.
    if (std::find(resolving.begin(), resolving.end(), name) != resolving.end())
      return std::unexpected(invalid(rat,
                                     fmt::format("'{}' refers to itself (a cycle through {})", target,
                                                 fmt::join(resolving, " -> ")),
                                     "Recursive schemas are not supported: references are inlined when the schema is "
                                     "loaded."));
    // Popped before the result is examined, so the list is balanced on failure too, and a second
    // property may reference the same definition.
    resolving.push_back(name);
    // Parsed anew for each reference, at the definition's own pointer. Passing root as false stops
    // a definition from bringing its own "$defs".
    auto resolved = node(*def, defs_at.child(name), depth + 1, false);
    resolving.pop_back();
    if (!resolved) return resolved;
    Entries notes;
    for (const auto& e : map) {
      const std::string_view k = e.key.view();
      if (k == "$ref") continue;
      // A label's root may itself be a $ref, in which case its "$defs" has to stand beside it;
      // these keys are skipped instead of being taken for misplaced keywords.
      if (root && (k == "$defs" || k == "$schema" || k == "$id")) continue;
      if (!is_annotation(k))
        return std::unexpected(invalid(at.child(k), fmt::format("'{}' next to $ref is not supported", k),
                                       "Only annotations (title, description, $comment, examples, deprecated, default) "
                                       "may sit next to $ref; put other keywords into the definition."));
      // The key borrows its text from map, which outlives notes; the value is cloned because the
      // new object must own its entries.
      notes.push_back(value::PhysicalEntry{value::PhysText::borrowed(k), e.value.clone()});
    }
    if (notes.empty()) return resolved;
    // Runs the annotations through node again to get the same type checks as anywhere else. The
    // object holds no $ref, so this cannot come back here. It stays at the same depth but does
    // count as one more node.
    MV_TRY(extra, node(PhysicalValue::make_object(std::move(notes)), at, depth, false));
    if (extra.annotations) {
      // The reference wins field by field. A definition titled "Id" with description "key",
      // referenced with the title "Owner", gives title "Owner" and description "key".
      Annotations merged = resolved->annotations ? *resolved->annotations : Annotations{};
      const Annotations& x = *extra.annotations;
      if (x.title) merged.title = x.title;
      if (x.description) merged.description = x.description;
      if (x.comment) merged.comment = x.comment;
      if (x.examples) merged.examples = x.examples;
      if (x.deprecated) merged.deprecated = x.deprecated;
      if (x.default_value) merged.default_value = x.default_value;
      resolved->annotations = std::move(merged);
    }
    return resolved;
  }
};

// Reads one label's "schema" value: first the definitions, then the root node, and finally the
// demand that the result be a plain object node.
std::expected<PropertySchema, Err> parse_label_schema(const PhysicalValue& v, const Pointer& at) {
  MV_TRY(map, parse::object(v, at, "a label schema"));
  NodeParser p;
  p.defs_at = at.child("$defs");
  // Has to happen before the root node is parsed, since references look names up through p.defs.
  if (const PhysicalValue* d = entry_of(*map, "$defs")) {
    MV_TRY(defs, parse::object(*d, p.defs_at, "$defs"));
    p.defs = defs;
    // Checks each definition even if nothing refers to it; the parsed result is thrown away
    // because reference parses its own copy. The name goes on the resolving list first, so a
    // definition that refers to itself is caught on its first recurrence.
    for (const auto& e : *defs) {
      p.resolving.emplace_back(e.key.view());
      auto ok = p.node(e.value, p.defs_at.child(e.key.view()), 1, false);
      p.resolving.pop_back();
      if (!ok) return std::unexpected(std::move(ok.error()));
    }
  }
  MV_TRY(root, p.node(v, at, 0, true));
  // Tested on the parsed node, so a root written as a $ref to an object definition passes. A list
  // such as ["object", "null"] fails on its size, and an object with enum or const fails on
  // root.constraints.
  const bool plain = root.types && root.types->size() == 1 && (*root.types)[0] == JsonType::Object && !root.format &&
                     !root.any_of && !root.items && !root.constraints;
  if (!plain)
    return std::unexpected(invalid(
        at, "a label's schema must be an object node",
        "Write {\"type\": \"object\", \"properties\": {..}, \"required\": [..]}: a label's schema describes its "
        "property map. type must be exactly \"object\"; anyOf, enum, const and the value constraints belong to the "
        "properties inside it."));
  // Here root is a reference into the macro's holder, so a plain return would copy the schema.
  return std::move(root);
}

// Shared by vertex and edge entries; allowed lists the keys valid for the caller's kind. Keys that
// belong one level deeper, inside "schema", get a hint showing where to put them.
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

struct SchemaReader {
  // Walks the envelope in document order and fills g directly. No key is mandatory: an empty
  // object yields a GraphSchema with its defaults, and a key left out keeps its default.
  static std::expected<GraphSchema, Err> read(const PhysicalValue& document) {
    const Pointer root;
    MV_TRY(envelope, parse::object(document, root, "a schema"));
    GraphSchema g;
    for (const auto& entry : *envelope) {
      const std::string_view key = entry.key.view();
      const Pointer at = root.child(key);
      const PhysicalValue& val = entry.value;
      if (key == "$schema") {
        MV_TRY(s, parse::string(val, at, "$schema"));
        // Compared byte for byte, with no tolerance for a trailing slash or fragment.
        if (s != kSchemaId)
          return std::unexpected(invalid(
              at, fmt::format("unsupported schema format '{}'", s),
              fmt::format("This engine reads the format \"{}\"; omit $schema or write that URL. A label's JSON Schema "
                          "dialect ($schema inside a label's \"schema\") is a different key.",
                          kSchemaId)));
      } else if (key == "meta") {
        // Confirms that meta is an object; its contents are kept without being examined.
        MV_TRY(m, parse::object(val, at, "meta"));
        (void)m;
        g.meta_ = parse::json_value(val);
      } else if (key == "mode") {
        MV_TRY(s, parse::string(val, at, "mode"));
        // The error from parse_mode already points at "/mode", so it can be passed on unchanged.
        MV_TRY(m, parse_mode(s));
        g.mode_ = m;
      } else if (key == "vertices") {
        MV_TRY(labels, parse::object(val, at, "vertices"));
        for (const auto& l : *labels) {
          const Pointer lat = at.child(l.key.view());
          if (l.key.view().empty()) return std::unexpected(invalid(lat, "a label must not be empty"));
          VertexSchema vs;
          MV_TRY(e, parse::object(l.value, lat, "a vertex label entry"));
          // An entry without keys, {}, is accepted and declares the label with a default
          // VertexSchema.
          for (const auto& k : *e) {
            if (k.key.view() != "schema") return std::unexpected(label_key_error(k.key.view(), lat.child(k.key.view()), "schema"));
            MV_TRY(s, parse_label_schema(k.value, lat.child("schema")));
            vs.schema = std::move(s);
          }
          g.vertices_.emplace_back(std::string(l.key.view()), std::move(vs));
        }
      } else if (key == "edges") {
        MV_TRY(labels, parse::object(val, at, "edges"));
        for (const auto& l : *labels) {
          // Edge labels follow the same rules as vertex labels, with "connections" as an extra
          // key.
          const Pointer lat = at.child(l.key.view());
          if (l.key.view().empty()) return std::unexpected(invalid(lat, "a label must not be empty"));
          EdgeSchema es;
          MV_TRY(e, parse::object(l.value, lat, "an edge label entry"));
          for (const auto& k : *e) {
            if (k.key.view() == "schema") {
              MV_TRY(s, parse_label_schema(k.value, lat.child("schema")));
              es.schema = std::move(s);
            } else if (k.key.view() == "connections") {
              const Pointer cat = lat.child("connections");
              if (k.value.kind != Kind::Array)
                return std::unexpected(invalid(cat, fmt::format("connections must be an array, found {}", found(k.value)),
                                               "Write \"connections\": [{\"from\": \"person\", \"to\": \"software\"}]."));
              // An empty array passes and adds no connections. Names are stored as written, "*"
              // included; they are not matched against "vertices" here, which may come later in
              // the document.
              for (std::size_t i = 0; i < k.value.array.size(); ++i) {
                const Pointer iat = cat.child(index_text(i));
                MV_TRY(c, parse::object(k.value.array[i], iat, "a connection"));
                EdgeConnection conn;
                for (const auto& ck : *c) {
                  const Pointer kat = iat.child(ck.key.view());
                  if (ck.key.view() == "from" || ck.key.view() == "to") {
                    MV_TRY(t, parse::string(ck.value, kat, ck.key.view()));
                    (ck.key.view() == "from" ? conn.from : conn.to) = std::move(t);
                  } else {
                    return std::unexpected(invalid(kat, fmt::format("unknown key '{}' in a connection", ck.key.view()),
                                                   "A connection has exactly the keys \"from\" and \"to\" (vertex "
                                                   "labels, or \"*\" for any label)."));
                  }
                }
                // Tested after the loop so that "from" and "to" may come in either order. One test
                // covers both a key left out and an empty string.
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
        // Keys that people plausibly expect in the envelope get a hint about where that
        // information belongs; any other key gets the list of valid ones.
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

  // One property node read outside any label schema: no definitions, not a root.
  static std::expected<PropertySchema, Err> node(const PhysicalValue& v) {
    // A fresh parser with no definitions: a $ref in v is refused as not defined, and pointers in
    // errors start at v itself.
    NodeParser p;
    return p.node(v, Pointer{}, 0, false);
  }
};

std::expected<GraphSchema, error::SchemaError> GraphSchema::from_property(const value::ElementProperty& document) {
  // The lowered tree is a temporary that lives until read returns, so nothing in the result may
  // view into it.
  return SchemaReader::read(value::physical::lower(document));
}

std::expected<PropertySchema, error::SchemaError> PropertySchema::from_value(const value::ElementProperty& v) {
  // The same lifetime rule as in GraphSchema::from_property applies to this temporary.
  return SchemaReader::node(value::physical::lower(v));
}

std::expected<SchemaMode, error::SchemaError> parse_mode(std::string_view text) {

  // Exact and case-sensitive: "Open" is refused, and the hint says the names are lowercase.
  if (text == "none") return SchemaMode::None;
  if (text == "open") return SchemaMode::Open;
  if (text == "closed") return SchemaMode::Closed;
  return std::unexpected(invalid(Pointer{}.child("mode"), fmt::format("unknown mode '{}'", text),
                                 "The mode is one of \"none\", \"open\", \"closed\" (lowercase); in the DSL also the "
                                 "tokens SchemaMode.none, SchemaMode.open, SchemaMode.closed."));
}

// The one place here that fills source_ and compiled_. It returns the failure as plain text,
// leaving the caller to add the pointer.
std::expected<SchemaPattern, std::string> SchemaPattern::make(std::string_view source) {
  constexpr int kCompiledLimit = 1 << 20;
  RE2::Options opts;
  // RE2 would otherwise write a bad pattern to the log as well; here the returned error is the
  // sole report.
  opts.set_log_errors(false);
  // 1 << 20 is 1048576 bytes, the number that the size error prints. RE2 reports a pattern that
  // does not fit as ErrorPatternTooLarge, handled separately below to give the limit.
  opts.set_max_mem(kCompiledLimit);
  // RE2 objects cannot be copied, so the compiled form is shared: copies of a SchemaPattern point
  // to the same expression. The piece carries its length, so source need not end in a null
  // character.
  auto re = std::make_shared<const re2::RE2>(re2::StringPiece(source.data(), source.size()), opts);
  if (!re->ok()) {
    if (re->error_code() == RE2::ErrorPatternTooLarge)
      return std::unexpected(fmt::format("the compiled expression exceeds the size limit of {} bytes", kCompiledLimit));
    return std::unexpected(value::predicate::pattern_error_reason(re->error()));
  }
  SchemaPattern p;
  p.source_ = std::make_shared<const std::string>(source);
  p.compiled_ = std::move(re);
  return p;
}

namespace {

// The four whitespace characters of the JSON grammar. std::isspace would also let through vertical
// tab and form feed and depends on the locale.
bool json_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<GraphSchema, error::SchemaError> GraphSchema::from_physical(const value::PhysicalValue& document) {
  return SchemaReader::read(document);
}

std::expected<GraphSchema, error::SchemaError> GraphSchema::from_json(std::string_view text) {
  // Syntax errors are reported at the root pointer, since there is no document tree to point into
  // yet; the reader's own description goes into the message.
  auto refuse = [](const value::JsonReadError& e) {
    return std::unexpected(invalid(Pointer{}, fmt::format("not valid JSON: {}", e.to_string())));
  };
  value::JsonReader reader(text, 128);
  reader.skip_ws();
  auto doc = reader.value(0);
  if (!doc) return refuse(doc.error());
  // The reader stops after one value, so the rest has to be checked here. For "{} x" the position
  // is 2, the loop moves to 3, and the x is refused at offset 3. For "{}" and a newline the loop
  // reaches the end and the text is accepted.
  std::size_t at = reader.position();
  while (at < text.size() && json_ws(text[at])) ++at;
  if (at < text.size()) return refuse(value::JsonReadError{"unexpected text after the JSON value", at});
  // The tree in doc belongs to this call and is gone once it returns, so the schema must not keep
  // views into it.
  return from_physical(*doc);
}

bool SchemaPattern::matches(std::string_view text) const {
  // Unanchored, as JSON Schema defines pattern: "ab" matches "cabd", and "^ab$" is needed to match
  // the whole string. Dereferences compiled_, so the object must have come from make.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

}  // namespace marrowvine::graph::schema
