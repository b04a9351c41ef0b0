/*
 * Refuses labels and property values that a graph may not store, and works out what a write or
 * removal at a JSON path leaves behind. A path write first has its opening segment vetted by
 * path_property_name. A one-segment path then replaces the whole property, while a longer one goes
 * to write_below from segment 1 when the property exists and to build_chain when it does not.
 * write_path and remove_path work on a copy and return it, whereas write_path_in changes the map
 * it is given.
 */
#include "graph/write_checks.hpp"

#include "value/json_path/path_access.hpp"

namespace marrowvine::graph::write_checks {

GraphResult<void> check_label(std::string_view label) {
  if (label.find("::") != std::string_view::npos) {
    return std::unexpected(GraphError(GraphError::InvalidLabel{std::string(label)}));
  }
  return {};
}

GraphResult<std::vector<std::string>> normalize_vertex_labels(std::vector<std::string> labels) {
  // In place: the first occurrence of each label moves down over the repeats.
  std::size_t kept = 0;
  // Entries below `kept` are distinct, and `kept` never passes i. With A, B, A, C the second A is
  // skipped, so C moves from index 3 to index 2 and the erase after the loop drops index 3. Each
  // label is compared with the kept ones, so the cost grows with the square of the number of
  // distinct labels.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (auto ok = check_label(labels[i]); !ok) return std::unexpected(std::move(ok.error()));
    bool seen = false;
    for (std::size_t j = 0; j < kept; ++j) {
      if (labels[j] == labels[i]) {
        seen = true;
        break;
      }
    }
    if (seen) continue;
    // Skipped while nothing has been dropped yet, because moving a string onto itself may lose its
    // contents.
    if (kept != i) labels[kept] = std::move(labels[i]);
    ++kept;
  }
  labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(kept), labels.end());
  return labels;
}

GraphResult<void> check_property_value(std::string_view key, const ElementProperty& value) {
  // Scalars cannot hold an element reference; skip the walk for them.
  if (!value.is_container()) return {};
  if (auto kind = value.element_ref_kind()) {
    return std::unexpected(GraphError(GraphError::InvalidPropertyValue{std::string(key), *kind}));
  }
  return {};
}

GraphResult<void> check_properties(const PropertyMap& properties) {
  for (const auto& entry : properties) {
    if (auto ok = check_property_value(entry.key.view(), entry.value); !ok) return ok;
  }
  return {};
}

namespace {

using value::json_path::JsonPathSegment;

GraphError path_error(const JsonPath& path, error::PathWriteFault fault) {
  return GraphError(GraphError::InvalidPropertyPath{path.to_string(), std::move(fault)});
}

// The fault for a property that does not exist yet: an index segment never creates an array.
std::optional<error::PathWriteFault> missing_array(const JsonPath& path) {
  const auto segs = path.segments();
  // Starts at 1 because path_property_name has already required segment 0 to be a name. For a.b[0]
  // the first index is segment 2, so the fault is built with i = 2.
  for (std::size_t i = 1; i < segs.size(); ++i) {
    if (segs[i].is_index()) {
      return error::PathWriteFault{error::PathWriteFault::MissingArray{value::json_path::prefix_text(segs, i)}};
    }
  }
  return std::nullopt;
}

}  // namespace

GraphResult<std::string_view> path_property_name(const JsonPath& path) {
  if (path.size() == 0 || !path[0].is_name()) {
    return std::unexpected(path_error(path, error::PathWriteFault{error::PathWriteFault::FirstSegmentNotName{}}));
  }
  return path[0].name.view();
}

std::optional<std::string_view> single_segment_name(const JsonPath& path) {
  if (path.size() == 1 && path[0].is_name()) return path[0].name.view();
  return std::nullopt;
}

GraphResult<std::pair<std::string, ElementProperty>> write_path(const ElementProperty* current, const JsonPath& path,
                                                               ElementProperty leaf) {
  auto name = path_property_name(path);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto segs = path.segments();
  if (segs.size() == 1) return std::pair{std::string(*name), std::move(leaf)};
  if (current == nullptr) {
    // Has to come before build_chain, so that only paths made of names get new containers built
    // for them.
    if (auto fault = missing_array(path)) return std::unexpected(path_error(path, std::move(*fault)));
    return std::pair{std::string(*name), value::json_path::build_chain(segs.subspan(1), std::move(leaf))};
  }
  // write_below gets a copy, so a fault drops the copy and the caller's value stays as it was.
  ElementProperty copy = *current;
  if (auto ok = value::json_path::write_below(copy, segs, 1, std::move(leaf)); !ok) {
    return std::unexpected(path_error(path, std::move(ok.error())));
  }
  return std::pair{std::string(*name), std::move(copy)};
}

GraphResult<void> write_path_in(PropertyMap& map, const JsonPath& path, ElementProperty leaf) {
  auto name = path_property_name(path);
  if (!name) return std::unexpected(std::move(name.error()));
  const auto segs = path.segments();
  if (segs.size() == 1) {
    map.insert(value::SmallString(*name), std::move(leaf));
    return {};
  }
  if (ElementProperty* current = map.get_mut(*name)) {
    // There is no copy to fall back on here: the map stays whole on a fault only as long as
    // write_below changes nothing before it reports one.
    if (auto ok = value::json_path::write_below(*current, segs, 1, std::move(leaf)); !ok) {
      return std::unexpected(path_error(path, std::move(ok.error())));
    }
    return {};
  }
  if (auto fault = missing_array(path)) return std::unexpected(path_error(path, std::move(*fault)));
  map.insert(value::SmallString(*name), value::json_path::build_chain(segs.subspan(1), std::move(leaf)));
  return {};
}

std::optional<std::pair<std::string, ElementProperty>> remove_path(const ElementProperty* current,
                                                                   const JsonPath& path) {
  // A one-segment path addresses the whole property rather than something inside it, so it yields
  // none, just as an absent property does.
  if (path.size() < 2 || !path[0].is_name() || current == nullptr) return std::nullopt;
  ElementProperty copy = *current;
  if (!value::json_path::remove_below(copy, path.segments(), 1)) return std::nullopt;
  return std::pair{std::string(path[0].name.view()), std::move(copy)};
}

std::optional<std::uint64_t> decimal_id(std::string_view id) {
  // Drops one sign at most: "+7" gives 7, while "+" and "++7" yield none. Leading zeros are
  // accepted, so "007" is 7 too.
  if (!id.empty() && id.front() == '+') id.remove_prefix(1);
  if (id.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With n =
    // 1844674407370955161, a next digit of 5 gives a limit equal to n and passes, reaching the
    // largest 64-bit value; a 6 lowers the limit by one and yields none.
    if (n > (0xFFFFFFFFFFFFFFFFULL - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace marrowvine::graph::write_checks
