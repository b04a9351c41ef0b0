// The store's marks file: one frame per mark (length, CRC-32C, mark payload), a
// cache of the mark records in the WAL segments. Layout in ../FORMAT.md,
// "Store marks file".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/hooks.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"

namespace marrowvine::persist::store::wal {

inline constexpr std::size_t kMarkFrameHeadBytes = 8;
inline constexpr std::uint64_t kMarksReadLimit = 268435456;

std::string mark_frame(const graph::Mark& mark);
std::string marks_bytes(const std::vector<graph::Mark>& marks);
// Appends one frame to "marks" (created when missing), durable on return.
store::Result<void> append_mark(const store::DirPath& root, const graph::Mark& mark);
// Replaces "marks" atomically.
store::Result<void> write_marks(const store::DirPath& root, const std::vector<graph::Mark>& marks);
// None when the file is missing, unreadable or damaged.
std::optional<std::vector<graph::Mark>> read_marks(const store::DirPath& root);
std::optional<std::vector<graph::Mark>> decode_marks(std::string_view bytes);
// The marks of every mark record in the segments, in file order; an unreadable segment adds none.
std::vector<graph::Mark> scan_marks(const std::vector<store::DirPath>& segments, std::uint64_t value_depth);

}  // namespace marrowvine::persist::store::wal
