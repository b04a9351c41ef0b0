// Modulator evaluation: fetch_traverser_value_by (one by() form applied to a traverser value),
// resolve_json_path, column_of / property_column, the token check and the T.key/T.value error.
//
// The by() argument itself is a step-model type; callers describe it with ByView,
// and a child traversal is run through the callback they pass.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "value/json_path/json_path.hpp"
#include "value/tokens/tokens.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::value {

// The twelve forms of a by() modulator, in their order.
enum class ByForm : std::uint8_t {
  PropertyKey,
  Traversal,
  Order,
  TLabel,
  TId,
  TValue,
  Identity,
  TKey,
  Count,
  JsonPath,
  VertexLabels,
  Column,
};

struct ByView {
  ByForm form = ByForm::Identity;
  std::string_view key;                                  // PropertyKey
  std::function<Fetched()> run_child;                    // Traversal: AnonymousTraversal::first from the traverser
  const json_path::JsonPath* path = nullptr;             // JsonPath
  std::span<const SmallString> labels;                   // VertexLabels
  column::Column column = column::Column::keys;          // Column
};

Fetched fetch_traverser_value_by(const GraphReader& g, const TraverserValue& value, const ByView& by);

std::optional<TraverserValue> resolve_json_path(const GraphReader& g, const TraverserValue& value,
                                                std::span<const json_path::JsonPathSegment> segments);

Fetched column_of(const GraphReader& g, const TraverserValue& value, column::Column column);
std::optional<TraverserValue> property_column(const ElementProperty& value, column::Column column);

// None when the value accepts the token ("T.id" or "T.label"), else the refusal.
std::optional<error::BoxedTraverserError> reject_token_target(const TraverserValue& value, std::string_view token);
error::BoxedTraverserError t_token_error(const GraphReader& g, const TraverserValue& value);

// The property stored under a property value's key on its element, read in place;
// null for stale handles, missing keys and every other kind of value.
const ElementProperty* stored_property_value(const GraphReader& g, const TraverserValue& value);

}  // namespace marrowvine::value
