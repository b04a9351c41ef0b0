// What the parsing hands the store: one node or edge at a time, through a sink.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "io/graphml/input.hpp"
#include "value/property_map.hpp"

namespace marrowvine::io {

struct GmlKey {
  std::optional<value::ElementProperty> default_value;
  std::string id;
  std::string name;
  KeyDomain domain = KeyDomain::Graph;
  AttrType attr_type = AttrType::String;
  // The element whose labels this key's name gives ("labelV" a node's, "labelE" an edge's).
  GmlOpen labels = GmlOpen::None;
};

// One node or edge as the document gives it, ready for the store.
struct GmlElement {
  bool edge = false;
  bool has_id = false;  // an edge without one is numbered by the store
  std::string id;
  std::vector<std::string> labels;   // a node's
  std::optional<std::string> label;  // an edge's
  // An edge's endpoints as written; the store finds the nodes.
  std::string source, target;
  value::PropertyMap data;
  // Worked out ahead in document order, apart from the adding (see GmlStore::resolve): a node's
  // place among the document's nodes; an edge's endpoints' places (kGmlMissing: not a node of the
  // document before it) and whether its id repeats one given before.
  bool resolved = false;
  bool repeated_id = false;
  std::size_t source_at = 0, target_at = 0;
};

constexpr std::size_t kGmlMissing = std::size_t(-1);

// Receives the elements in document order: each is filled in the slot given, then committed;
// false ends the reading (the receiver knows why).
class GmlSink {
 public:
  virtual GmlElement& slot() = 0;
  virtual bool commit() = 0;

 protected:
  ~GmlSink() = default;
};

// The keys a document declared before some place in it: what the reading there depends on
// besides its own markup.
struct GmlKeys {
  std::vector<GmlKey> keys;
  absl::flat_hash_map<std::string, std::size_t> index;
  bool has_defaults = false;
};

}  // namespace marrowvine::io
