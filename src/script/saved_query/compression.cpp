// The script functions that administer compression rules: define_compression, compressions,
// recompress and drop_compression.
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <span>

#include <absl/container/btree_map.h>

#include "base/internal_fault.hpp"
#include "lang/map.hpp"
#include "error/graph_error.hpp"
#include "error/schema_error.hpp"
#include "error/script_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/compression/definition.hpp"
#include "graph/definition/catalog.hpp"
#include "graph/shared/graph.hpp"
#include "script/dynamic/text.hpp"
#include "script/saved_query/saved_queries.hpp"
#include "script/tokens/script_map.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::saved_query {

namespace {

using error::ActionKind;
using error::ResourceKind;
using error::ScriptError;
using graph::definition::DefinitionKind;
using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptEvalError;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;
using value::json_path::JsonPath;

// The operation name is fixed, so this helper fits define_compression alone.
std::unexpected<ScriptEvalError> cz_mismatch(std::string expected, std::string found) {
  return std::unexpected(tokens::map::script_error_from_script(
      ScriptError(ScriptError::ArgumentMismatch{"define_compression", std::move(expected), std::move(found)})));
}

ScriptGraphTraversalSource& cz_receiver(ScriptValue& v) { return admin_receiver(v, "compression"); }

// The request names the definition and its kind.
traversal::StepAccess cz_request(ActionKind action, std::optional<std::string> name) {
  // compressions passes no name because it reads the whole list; the other operations pass the
  // rule they act on.
  return traversal::StepAccess{action, ResourceKind::Definition, std::nullopt, std::move(name), "compression"};
}

// A text key: none for absent, unit or empty; else the text, or the key-as-a-string mismatch.
std::expected<std::optional<std::string>, ScriptEvalError> text_key(ScriptCallContext& ctx, const lang::ScriptObjectMap& m,
                                                                   std::string_view key) {
  // Two layers come back: the outer one fails on a wrong type, the inner one is empty when there
  // is no text. Callers therefore test the result first and then what it holds.
  const ScriptValue* v = m.find(key);
  if (v == nullptr) return std::optional<std::string>();
  return optional_text(ctx, "define_compression", key, *v);
}

// Creates the rule or replaces the one with the same name. The whole map is checked and turned
// into a definition before the graph is asked for, so a malformed rule changes nothing.
NativeResult define_compression(ScriptCallContext& ctx, const ScriptGraphTraversalSource& t, const ScriptValue& rule) {
  constexpr std::string_view op = "define_compression";
  // The type check, the error text and the key lookups work on the flattened value, not on the
  // argument as passed.
  const ScriptValue flat = rule.flatten();
  if (!flat.is_map())
    return cz_mismatch("a map #{name, label, path, element?, codec?, min_bytes?, dictionary?}",
                       ctx.type_display_name(flat));
  const lang::ScriptObjectMap m = flat.to_map_handle();
  static constexpr std::string_view kKeys[] = {"name", "label", "path", "element", "codec", "min_bytes", "dictionary"};
  // Unknown keys are refused instead of ignored. A misspelt "min_byte" fails with "the key
  // 'min_byte'"; otherwise the rule would be stored with the default and the script would not
  // notice.
  for (const auto& [k, _] : m)
    if (std::find(std::begin(kKeys), std::end(kKeys), k) == std::end(kKeys))
      return cz_mismatch("only the keys name, label, path, element, codec, min_bytes, dictionary",
                         fmt::format("the key '{}'", k));
  auto name = text_key(ctx, m, "name");
  if (!name) return std::unexpected(name.error());
  // Absent, unit and empty names all arrive here as an empty optional and get the same answer.
  if (!*name) return cz_mismatch("the key name (the rule's name)", "no name");
  auto label = text_key(ctx, m, "label");
  if (!label) return std::unexpected(label.error());
  if (!*label) return cz_mismatch("the key label (the vertex or edge label)", "no label");

  graph::compression::CompressionDefinition def;
  // The label can be moved because nothing reads it again, while the name is still needed for the
  // definition, the lookup and the access request.
  def.label = std::move(**label);
  constexpr std::string_view kPathExpected = "the key path as a string (\"details.career.cv\") or a jpath(..)";
  const ScriptValue* path_value = m.find("path");
  // A missing key is turned into unit, so leaving path out and setting it to () end in the same
  // "no path" mismatch.
  const ScriptValue path_flat = path_value ? path_value->flatten() : ScriptValue::unit();
  if (path_flat.is_unit()) return cz_mismatch(std::string(kPathExpected), "no path");
  // A ready JsonPath is copied as it is, and a string such as "details.career.cv" is parsed. A
  // string that does not parse reports the parser's own error rather than an argument mismatch;
  // values of other types report their type name.
  if (const JsonPath* p = path_flat.try_cast<JsonPath>()) {
    def.path = *p;
  } else if (path_flat.is_string()) {
    auto parsed = JsonPath::from_str(path_flat.as_string());
    if (!parsed) return std::unexpected(dynamic::script_error(error::TraverserError(std::move(parsed.error()))));
    def.path = std::move(*parsed);
  } else {
    return cz_mismatch(std::string(kPathExpected), ctx.type_display_name(path_flat));
  }

  auto element = text_key(ctx, m, "element");
  if (!element) return std::unexpected(element.error());
  // Without this key def.element keeps its default. The comparison is exact, so "Vertex" is
  // refused.
  if (*element) {
    if (**element == "vertex") def.element = graph::schema::ElementKind::Vertex;
    else if (**element == "edge") def.element = graph::schema::ElementKind::Edge;
    else return cz_mismatch("element \"vertex\" or \"edge\"", fmt::format("\"{}\"", **element));
  }
  auto codec = text_key(ctx, m, "codec");
  if (!codec) return std::unexpected(codec.error());
  // The codec is checked but not stored in def, as there is one choice; compressions lists the
  // same constant. A second codec would need a field in the definition and a change in both
  // places.
  if (*codec && **codec != "lz4")
    return cz_mismatch("codec \"lz4\" (the only codec of this version)", fmt::format("\"{}\"", **codec));
  if (const ScriptValue* v = m.find("min_bytes")) {
    const ScriptValue f = v->flatten();
    if (!f.is_unit()) {
      // The type test must come first, since as_int is meant for integers. The bounds protect the
      // cast to 32 bits: -1 and 4294967296 stop here, while 0 and 4294967295 are passed on and
      // reach d.validate() below.
      if (!f.is_int() || f.as_int() < 0 || f.as_int() > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return cz_mismatch("min_bytes as an integer from 1 to 16777216", dynamic::dynamic_text(f));
      def.min_bytes = static_cast<std::uint32_t>(f.as_int());
    }
  }
  if (const ScriptValue* v = m.find("dictionary")) {
    const ScriptValue f = v->flatten();
    if (!f.is_unit()) {
      // Numbers are not converted, so 1 is refused; unit leaves the default in place.
      if (!f.is_bool()) return cz_mismatch("dictionary as a boolean", ctx.type_display_name(f));
      def.dictionary = f.as_bool();
    }
  }

  graph::definition::Definition d = graph::definition::Definition::compression(**name, def);
  // A returned value is the fault that was found; an empty result means the definition may go on.
  if (auto bad = d.validate()) return admin_graph_fail(error::GraphError(std::move(*bad)));
  auto graph = admin_graph(t, op);
  if (!graph) return std::unexpected(graph.error());
  // The lookup has to precede the access check, because the right to ask for depends on it: Update
  // if a rule of this name exists, Create if not.
  auto existing = (*graph)->definition(DefinitionKind::Compression, **name);
  if (!existing) return admin_graph_fail(std::move(existing.error()));
  const ActionKind action = *existing ? ActionKind::Update : ActionKind::Create;
  if (auto ok = t.require(op, cz_request(action, **name)); !ok) return std::unexpected(ok.error());
  std::vector<graph::definition::Definition> one;
  // Pushing moves the definition into the list, where a braced initializer would copy it.
  one.push_back(std::move(d));
  if (auto done = (*graph)->set_definitions(std::move(one), {}); !done) return admin_graph_fail(std::move(done.error()));
  return ScriptValue::unit();
}

// Returns one map per rule, joining the stored definition with the graph's figures for it. If the
// figures of one rule cannot be read, the whole call fails and no partial list is returned.
NativeResult compressions(const ScriptGraphTraversalSource& t) {
  constexpr std::string_view op = "compressions";
  if (auto ok = t.require(op, cz_request(ActionKind::Read, std::nullopt)); !ok) return std::unexpected(ok.error());
  auto graph = admin_graph(t, op);
  if (!graph) return std::unexpected(graph.error());
  auto defs = (*graph)->definitions(DefinitionKind::Compression);
  if (!defs) return admin_graph_fail(std::move(defs.error()));
  lang::ScriptArray out;
  for (const auto& d : *defs) {
    auto body = d.compression_body();
    // A definition that yields no compression body is left out of the list.
    if (!body) continue;
    auto stats = (*graph)->compression_stats(d.name);
    if (!stats) return admin_graph_fail(std::move(stats.error()));
    // A rule without figures yet is still listed, with a default CompressionStats in their place.
    const graph::compression::CompressionStats s = stats->value_or(graph::compression::CompressionStats{});
    lang::ScriptObjectMap e = ScriptValue::map(lang::ScriptObjectMap()).to_map_handle();
    e.insert_or_assign("name", ScriptValue::string(d.name));
    e.insert_or_assign("element", ScriptValue::string(std::string(graph::compression::element_text(body->element))));
    e.insert_or_assign("label", ScriptValue::string(body->label));
    e.insert_or_assign("path", ScriptValue::string(body->path_text()));
    e.insert_or_assign("codec", ScriptValue::string("lz4"));
    e.insert_or_assign("min_bytes", ScriptValue::integer(body->min_bytes));
    e.insert_or_assign("dictionary", ScriptValue::boolean(body->dictionary));
    e.insert_or_assign("compressed_values", saturated(s.compressed_values));
    e.insert_or_assign("plain_bytes", saturated(s.plain_bytes));
    e.insert_or_assign("stored_bytes", saturated(s.stored_bytes));
    e.insert_or_assign("dictionary_bytes", saturated(s.dictionary_bytes));
    out.push_back(std::move(e).into_value());
  }
  return ScriptValue::array(std::move(out));
}

NativeResult recompress(const ScriptGraphTraversalSource& t, std::string name) {
  constexpr std::string_view op = "recompress";
  // Access is checked before the graph is fetched, so a refused caller gets the refusal whatever
  // the state of the graph. The name is copied into the request because the call below still needs
  // it.
  if (auto ok = t.require(op, cz_request(ActionKind::Update, name)); !ok) return std::unexpected(ok.error());
  auto graph = admin_graph(t, op);
  if (!graph) return std::unexpected(graph.error());
  if (auto done = (*graph)->recompress(name); !done) return std::unexpected(dynamic::script_error(done.error()));
  return ScriptValue::unit();
}

NativeResult drop_compression(const ScriptGraphTraversalSource& t, std::string name) {
  constexpr std::string_view op = "drop_compression";
  if (auto ok = t.require(op, cz_request(ActionKind::Delete, name)); !ok) return std::unexpected(ok.error());
  auto graph = admin_graph(t, op);
  if (!graph) return std::unexpected(graph.error());
  auto removed = (*graph)->remove_definition(DefinitionKind::Compression, name);
  if (!removed) return admin_graph_fail(std::move(removed.error()));
  // The script gets the flag from remove_definition, whereas defining and recompressing return
  // unit.
  return ScriptValue::boolean(*removed);
}

// The copy is needed because flatten() returns a temporary, and the text has to outlive it.
std::string cz_arg(const ScriptValue& v) { return std::string(v.flatten().as_string()); }

}  // namespace

void register_compression(registry::Registry& reg) {
  const lang::ParamType self = registry::mut_param<ScriptGraphTraversalSource>();
  const lang::ParamType str = lang::t_string();
  // The rule is declared as dynamic so that an argument that is not a map still reaches
  // define_compression and gets its detailed mismatch, instead of failing to match a signature.
  const lang::ParamType any = lang::t_dynamic();
  // Both spellings share one handler, so errors and access requests carry the snake_case name
  // whichever one the script used.
  for (const char* n : {"define_compression", "defineCompression"})
    reg.register_fn(n, {self, any}, "()", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
      return define_compression(ctx, cz_receiver(a[0]), a[1]);
    });
  reg.register_fn("compressions", {self}, "array", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
    return compressions(cz_receiver(a[0]));
  });
  reg.register_fn("recompress", {self, str}, "()", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
    return recompress(cz_receiver(a[0]), cz_arg(a[1]));
  });
  for (const char* n : {"drop_compression", "dropCompression"})
    reg.register_fn(n, {self, str}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
      return drop_compression(cz_receiver(a[0]), cz_arg(a[1]));
    });
}

}  // namespace marrowvine::script::saved_query
