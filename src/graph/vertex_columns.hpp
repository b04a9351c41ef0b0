// Vertex columns: what scans over many vertices read of each one (its first label
// number and the value of one key) copied out of the slots into dense arrays by
// slot, so a scan reads a few bytes per vertex instead of a slot and a property map.
// Small integers, floats and texts are held; a text as a code into the column's
// table of the distinct texts it met, so that a test or a group key on a text is
// decided once per distinct text.
//
// A column holds for one state of the slots (their key stamp): any change to a vertex
// other than to another key's values moves the stamp on, and the column is no longer
// handed out. A column is
// made the second time it is asked for in one state, so a graph that changes
// between scans never pays for one.
#pragma once

#include <bit>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "value/element_property.hpp"
#include "value/key_table.hpp"

namespace marrowvine::graph {

class TraversalGraph;

struct VertexColumn {
  // What `labels` holds besides a label number.
  static constexpr std::uint16_t kVacant = 0xFFFF;
  static constexpr std::uint16_t kUnlabelled = 0xFFFE;
  // A label number too wide for the column: read it from the slot.
  static constexpr std::uint16_t kWideLabel = 0xFFFD;
  // What a vertex holds under the key.
  enum Kind : std::uint8_t {
    kAbsent = 0,  // nothing (or the slot is vacant)
    kSmallInt = 1,  // an integer above INT32_MIN that fits 32 bits, in `values`
    kOther = 2,  // anything else: read it from the slot
    kFloat = 3,  // a float, in `floats`
    kText = 4,  // a plain (uncompressed) text, its code in `codes`
  };
  // A column of a key with more distinct texts than this holds none of them:
  // its texts are read from the slots.
  static constexpr std::size_t kMaxTexts = 0xFFFF;
  // The value of every vertex that holds no small integer, so that reading a small
  // integer reads the values alone and `kinds` is read only for the others.
  static constexpr std::int32_t kNotHeld = INT32_MIN;
  static constexpr std::int8_t kNotHeldByte = INT8_MIN;

  std::uint64_t stamp = 0;
  value::KeyId key = value::kNoKeyId;
  std::vector<std::uint16_t> labels;
  std::vector<std::uint8_t> kinds;
  // The values by slot: as bytes (kNotHeldByte for kNotHeld) when every small
  // integer fits one, which keeps the array small enough to stay in cache, else
  // in `values`. One of the two is empty.
  std::vector<std::int8_t> bytes;
  std::vector<std::int32_t> values;
  // The floats by slot (kNoFloat's bits where none is held); empty when the key holds none.
  std::vector<double> floats;
  // A NaN of a payload no arithmetic makes, standing for "no float" in `floats`.
  static constexpr std::uint64_t kNoFloat = 0x7FF4D15EA5E0F00Dull;
  // Every vertex holds a float or nothing under the key, and no float has kNoFloat's bits:
  // `floats` alone then says what a slot holds, without its kind.
  bool floats_only = false;
  // Every live vertex holds a value under the key: each end a walk reaches holds one.
  bool held_by_all = false;
  bool no_float_at(std::uint32_t slot) const noexcept {
    return std::bit_cast<std::uint64_t>(floats[slot]) == kNoFloat;
  }
  // The texts' codes by slot and the texts by code, in the order the slots first
  // hold them; both empty when the key holds no text the column keeps.
  std::vector<std::uint16_t> codes;
  std::vector<value::ElementProperty> texts;

  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(labels.size()); }
  std::int32_t value_at(std::uint32_t slot) const noexcept {
    if (values.empty()) return bytes[slot] == kNotHeldByte ? kNotHeld : bytes[slot];
    return values[slot];
  }
  const void* value_address(std::uint32_t slot) const noexcept {
    if (values.empty()) return &bytes[slot];
    return &values[slot];
  }
  // The float or text a slot of kind kFloat or kText holds.
  double float_at(std::uint32_t slot) const noexcept { return floats[slot]; }
  const value::ElementProperty& text_at(std::uint32_t slot) const noexcept { return texts[codes[slot]]; }
  // The value a slot of kind kSmallInt, kFloat or kText holds, made.
  value::ElementProperty held_at(std::uint32_t slot) const { return held_as(slot, kinds[slot]); }
  // The same for a slot whose kind the caller has read.
  value::ElementProperty held_as(std::uint32_t slot, std::uint8_t kind) const {
    switch (kind) {
      case kSmallInt: return value::ElementProperty::integer(value_at(slot));
      case kFloat: return value::ElementProperty::floating(floats[slot]);
      default: return texts[codes[slot]];
    }
  }
  // The bytes the column takes.
  std::size_t footprint() const noexcept;
};

class VertexColumns {
 public:
  // The column of `key` for the graph as it stands; null while none is kept (and on
  // the first ask in this state). The graph must not change while it is read.
  std::shared_ptr<const VertexColumn> get(const TraversalGraph& graph, value::KeyId key);
  // The column of `key` when one is kept for the graph as it stands; never makes one, and
  // does not count as an ask.
  std::shared_ptr<const VertexColumn> kept(const TraversalGraph& graph, value::KeyId key);

 private:
  struct Entry {
    value::KeyId key = value::kNoKeyId;
    std::uint64_t asked = 0;  // the stamp of the last ask that found no column
    std::shared_ptr<const VertexColumn> column;
  };
  // Few keys are scanned this way at once; the oldest gives way.
  static constexpr std::size_t kKeys = 4;
  std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace marrowvine::graph
