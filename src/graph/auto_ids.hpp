// Automatic element ids: the next free number of a sequence as decimal text.
//
// In a header, so that an insert given no id (a load's every row) makes its id inline:
// the common case is a few compares and a copy of the text made the insert before.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

namespace auto_ids {

constexpr std::uint64_t kMaxSequence = 0xFFFFFFFFFFFFFFFFULL;

[[gnu::cold, gnu::noinline]] inline GraphError sequence_overflow(std::string_view name) {
  return GraphError(GraphError::SequenceOverflow{name});
}

inline std::string_view decimal_text(std::uint64_t n, char (&text)[24]) {
  const auto end = std::to_chars(text, text + sizeof text, n).ptr;
  return std::string_view(text, static_cast<std::size_t>(end - text));
}

// The decimal text of one more than the number `text` holds (`size` digits); room for one more digit.
inline std::size_t decimal_successor(char* text, std::size_t size) noexcept {
  std::size_t i = size;
  while (i > 0 && text[i - 1] == '9') text[--i] = '0';
  if (i > 0) [[likely]] {
    ++text[i - 1];
    return size;
  }
  std::memmove(text + 1, text, size);
  text[0] = '1';
  return size + 1;
}

// Inserts with automatic ids come in runs: each one that settles on an id makes the next
// number's text from its own, and while the id map may read hashes of numbers, hashes that
// text and fetches the index bucket it names, so that the next insert's check that its id is
// free finds that bucket in the cache instead of waiting on memory (a hint, nothing more).
// An id the map takes by its number (inserted next at `slot`) is free without a lookup and
// is neither hashed nor looked up: its `hash` is then not to be read, and `by_number` says so.
// The id's text is written to `out`, and the id to `made`: in place, as the caller's own
// record, since a copy out of a returned one is written in parts and read back whole.
template <class NewId, class Hint, class KeyOf>
[[gnu::always_inline]] inline GraphResult<void> next_auto_id(std::uint64_t& sequence, const IdMap& ids,
                                                             KeyOf&& key_of, Hint& hint, std::string_view name,
                                                             std::uint32_t slot, char (&out)[24], NewId& made) {
  static_assert(sizeof hint.text == sizeof out);
  for (;;) {
    if (sequence == kMaxSequence) [[unlikely]] return std::unexpected(sequence_overflow(name));
    ++sequence;
    std::string_view id;
    const bool hinted = hint.number == sequence;
    if (hinted) [[likely]] {
      std::memcpy(out, hint.text, sizeof out);
      id = std::string_view(out, hint.size);
    } else {
      id = decimal_text(sequence, out);
    }
    // The text of a number of at most 18 digits is the id that number names.
    made.number = id.size() <= 18 ? std::optional<std::uint64_t>(sequence) : std::nullopt;
    made.by_number = ids.takes_numbered(made.number, slot);
    if (!made.by_number) made.hash = hinted && hint.hashed ? hint.hash : text_hash(id);
    if (made.by_number || !ids.get_numbered(id, made.number, made.hash, key_of)) {
      if (sequence != kMaxSequence) {
        static_assert(sizeof hint.text >= 21);  // the digits of any 64-bit number
        if (!hinted) std::memcpy(hint.text, out, sizeof out);
        hint.size = static_cast<std::uint8_t>(decimal_successor(hint.text, id.size()));
        hint.number = sequence + 1;
        hint.hashed = !ids.finds_numbers_unhashed();
        if (hint.hashed) {
          hint.hash = text_hash(std::string_view(hint.text, hint.size));
          ids.prefetch_hashed(hint.hash);
        }
      }
      made.text = id;
      return {};
    }
  }
}

}  // namespace auto_ids

[[gnu::always_inline]] inline GraphResult<void> TraversalGraph::next_node_auto_text_at(std::uint32_t slot,
                                                                                      char (&text)[24],
                                                                                      NewAutoId& made) {
  return auto_ids::next_auto_id(node_sequence_, index_.vertex_ids, vertex_key_of(), node_id_hint_,
                                "vertex auto-id sequence", slot, text, made);
}

[[gnu::always_inline]] inline GraphResult<void> TraversalGraph::next_edge_auto_text_at(std::uint32_t slot,
                                                                                      char (&text)[24],
                                                                                      NewAutoId& made) {
  return auto_ids::next_auto_id(edge_sequence_, index_.edge_ids, edge_key_of(), edge_id_hint_,
                                "edge auto-id sequence", slot, text, made);
}

}  // namespace marrowvine::graph
