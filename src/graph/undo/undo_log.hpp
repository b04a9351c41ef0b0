// The undo log of a graph: the entries of the open unit of work and the commit
// position. Units nest; only the outermost one commits.
//
// Commit hooks, the journal, commit metadata and the memory budget of a unit are
// not kept yet: an outermost commit that recorded entries only advances the
// commit sequence and stamps the commit time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "graph/images.hpp"
#include "graph/schema/schema.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph {

// A property's state before a write: its index in the map and its value (none when the key was absent).
struct PropertyBefore {
  std::uint64_t position = 0;
  std::optional<value::ElementProperty> value;
};

namespace undo {
struct VertexAdded {
  std::string id;
};
struct EdgeAdded {
  std::string id;
};
struct VertexRemoved {
  VertexImage image;
  std::vector<EdgeImage> edges;  // incident edges removed with the vertex, in removal order
};
struct EdgeRemoved {
  EdgeImage image;
};
struct VertexProperty {
  std::string id;
  std::string key;
  PropertyBefore before;
};
struct EdgeProperty {
  std::string id;
  std::string key;
  PropertyBefore before;
  bool had_no_map = false;
};
struct VertexLabels {
  std::string id;
  std::vector<std::string> labels;
};
struct EdgeLabel {
  std::string id;
  std::optional<std::string> label;
};
struct Schema {
  schema::GraphSchema schema;
};
struct Definition {
  std::uint8_t kind = 0;
  std::string name;
};

// Puts a key of a property map back to its recorded state.
void restore_property(value::PropertyMap& map, std::string_view key, PropertyBefore before);
}  // namespace undo

using UndoEntry = std::variant<undo::VertexAdded, undo::EdgeAdded, undo::VertexRemoved, undo::EdgeRemoved,
                               undo::VertexProperty, undo::EdgeProperty, undo::VertexLabels, undo::EdgeLabel,
                               undo::Schema, undo::Definition>;

// Why a unit was rolled back.
struct RollbackReason {
  std::string text;
  static RollbackReason failed(std::string text) { return RollbackReason{std::move(text)}; }
};

struct UndoLog {
  std::vector<UndoEntry> entries;
  std::uint64_t commit_seq = 0;
  std::int64_t last_commit_at = 0;
  std::uint32_t depth = 0;
  bool replaying = false;
  bool dirty = false;

  bool unit_open() const noexcept { return depth > 0; }

  // Appends an entry while a unit is open; drops it otherwise.
  void record(UndoEntry entry) {
    if (depth == 0) return;
    entries.push_back(std::move(entry));
    dirty = true;
  }

  // Ends one unit level; the outermost one empties the log.
  void close() {
    const std::uint32_t before = depth;
    if (depth > 0) --depth;
    if (before <= 1) {
      dirty = false;
      if (entries.capacity() <= 1024) {
        entries.clear();
      } else {
        std::vector<UndoEntry>().swap(entries);
      }
    }
  }
};

}  // namespace marrowvine::graph
