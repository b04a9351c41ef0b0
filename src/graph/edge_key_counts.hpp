// Which keys the edges' property maps hold: for each key number, how many maps hold it.
// A filter by one key over every edge (has(key, P), has_not(key)) then knows, before it
// reads any map, that no edge holds the key, and so what it keeps of each.
//
// The counts are made by one pass over the maps the first time they are asked for, and
// hold for one state of the maps (their stamp). Every way to change an edge's map moves
// the stamp on; the changes that add or drop one key of one map, and those that put or
// remove a whole map, keep the counts with them, so that a graph written key by key
// never counts again. Readers may ask at once; a writer must not change the maps while
// they are counted or asked.
#pragma once

#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "graph/slot_pages.hpp"
#include "value/key_table.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph {

class EdgeKeyCounts {
 public:
  EdgeKeyCounts() = default;
  // The counts go with the maps they count; the moved-from holds none.
  EdgeKeyCounts(EdgeKeyCounts&& o) noexcept { take(o); }
  EdgeKeyCounts& operator=(EdgeKeyCounts&& o) noexcept {
    if (this != &o) take(o);
    return *this;
  }

  // Before any change to an edge's map: whether the counts hold now, for follow().
  bool current() const noexcept { return made_ && made_at_ == stamp_; }
  // Any change to an edge's map: the counts stop holding, unless the change follows.
  void changed() noexcept { ++stamp_; }
  // After changes that began while the counts held (`was_current`): `key` is held by
  // `delta` more maps, and the counts hold again.
  void follow(bool was_current, value::KeyId key, std::int64_t delta) noexcept {
    if (!was_current) return;
    if (!add(key, delta)) return;
    made_at_ = stamp_;
  }
  // The same for a whole map put in (`sign` 1) or taken out (-1).
  void follow_map(bool was_current, const value::PropertyMap& map, std::int64_t sign) noexcept {
    if (!was_current) return;
    for (const value::PropertyEntry& e : map) {
      if (!add(e.key_id, sign)) return;
    }
    made_at_ = stamp_;
  }

  // Whether some map of `maps` holds `key`; none where that is not known: the counts are
  // not kept and `make` is false, or the key has no number and some map holds a key by
  // its text alone.
  std::optional<bool> holds(const SlotPages<value::PropertyMap>& maps, std::string_view key, bool make) const {
    const value::KeyId id = value::key_table::find(key);
    if (id == value::kNoKeyId && value::key_table::never_held(key)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current()) {
      if (!make || !count(maps)) return std::nullopt;
    }
    if (id != value::kNoKeyId) return id < by_key_.size() && by_key_[id] > 0;
    if (unnumbered_ == 0) return false;
    return std::nullopt;
  }

 private:
  void take(EdgeKeyCounts& o) noexcept {
    stamp_ = o.stamp_;
    made_at_ = o.made_at_;
    made_ = o.made_;
    unnumbered_ = o.unnumbered_;
    by_key_ = std::move(o.by_key_);
    o.made_ = false;
    o.by_key_.clear();
  }

  // False, the counts dropped, where they cannot follow (no room, or a count they never had).
  bool add(value::KeyId key, std::int64_t delta) noexcept {
    std::uint64_t* n = &unnumbered_;
    if (key != value::kNoKeyId) {
      if (key >= by_key_.size()) {
        try {
          by_key_.resize(std::size_t{key} + 1, 0);
        } catch (const std::bad_alloc&) {
          made_ = false;
          return false;
        }
      }
      n = &by_key_[key];
    }
    if (delta < 0 && *n < std::uint64_t(-delta)) {
      made_ = false;
      return false;
    }
    *n += std::uint64_t(delta);
    return true;
  }

  // One pass over the maps; false where there was no room for the counts.
  bool count(const SlotPages<value::PropertyMap>& maps) const {
    std::vector<std::uint64_t> by_key;
    std::uint64_t unnumbered = 0;
    try {
      maps.each([&](const value::PropertyMap& map) {
        for (const value::PropertyEntry& e : map) {
          if (e.key_id == value::kNoKeyId) {
            ++unnumbered;
            continue;
          }
          if (e.key_id >= by_key.size()) by_key.resize(std::size_t{e.key_id} + 1, 0);
          ++by_key[e.key_id];
        }
      });
    } catch (const std::bad_alloc&) {
      return false;
    }
    by_key_ = std::move(by_key);
    unnumbered_ = unnumbered;
    made_ = true;
    made_at_ = stamp_;
    return true;
  }

  mutable std::mutex mutex_;
  std::uint64_t stamp_ = 0;
  mutable std::uint64_t made_at_ = 0;
  mutable bool made_ = false;
  mutable std::uint64_t unnumbered_ = 0;
  mutable std::vector<std::uint64_t> by_key_;
};

}  // namespace marrowvine::graph
