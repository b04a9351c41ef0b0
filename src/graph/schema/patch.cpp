// Schema merge patches (RFC 7396) on the schema document.
#include <fmt/format.h>

#include "graph/schema/operations.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema {

namespace {

constexpr std::size_t kPatchNesting = 128;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Merging {"a": null, "c": 3} into {"a": 1, "b": 2} gives {"b": 2, "c": 3}. Taking the target by
// value lets the recursion move nested values out and back instead of copying them.
value::ElementProperty merge_patch(value::ElementProperty target, const value::ElementProperty& patch) {
  using value::PropertyKind;
  // A patch that is not an object replaces the target whole, so arrays are swapped, not merged
  // element by element.
  if (patch.kind() != PropertyKind::PropertyMap) return patch;
  if (target.kind() != PropertyKind::PropertyMap) target = value::ElementProperty::property_map(value::PropertyMap());
  value::PropertyMap& map = target.map_mut();
  for (const auto& entry : patch.map()) {
    // Null means removal, so a patch cannot set a member to null: {"default": null} deletes
    // "default".
    if (entry.value.is_null()) {
      map.remove(entry.key.view());
    } else if (value::ElementProperty* existing = map.get_mut(entry.key.view())) {
      *existing = merge_patch(std::move(*existing), entry.value);
    } else {
      // Merging into a null value drops the nulls of nested objects: {"x": {"y": null, "z": 1}}
      // adds {"z": 1} under a new "x".
      map.insert(entry.key, merge_patch(value::ElementProperty(), entry.value));
    }
  }
  return target;
}

std::expected<SchemaPatch, error::SchemaError> SchemaPatch::from_json(std::string_view text) {
  auto refuse = [](const value::JsonReadError& e) {
    return std::unexpected(error::SchemaError(
        error::SchemaError::InvalidSchema{"/", fmt::format("the patch is not valid JSON: {}", e.to_string()), {}}));
  };
  value::JsonReader reader(text, kPatchNesting);
  reader.skip_ws();
  auto doc = reader.value(0);
  if (!doc) return refuse(doc.error());
  // The reader stops after one value, so the rest is checked here: "{} {}" is refused at offset 3.
  std::size_t at = reader.position();
  while (at < text.size() && json_space(text[at])) ++at;
  if (at < text.size()) return refuse(value::JsonReadError{"unexpected text after the JSON value", at});
  return SchemaPatch{value::physical::lift_untyped(std::move(*doc))};
}

std::expected<GraphSchema, error::SchemaError> SchemaPatch::apply(const SchemaPatch& patch,
                                                                  const std::optional<GraphSchema>& current) {
  value::ElementProperty document =
      current ? current->to_value() : value::ElementProperty::property_map(value::PropertyMap());
  value::ElementProperty merged = merge_patch(std::move(document), patch.patch);
  return GraphSchema::from_physical(value::physical::lower(merged));
}

}  // namespace marrowvine::graph::schema
