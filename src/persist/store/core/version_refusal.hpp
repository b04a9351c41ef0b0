// Refusing a store that holds any file of a format version this build does not
// read, before anything of it is read or changed.
#pragma once

#include <cstdint>
#include <optional>

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"

namespace marrowvine::persist::store {

inline constexpr std::uint32_t kWalkDepthLimit = 7;

Result<void> refuse_other_version(const DirPath& store);
Result<void> refuse_newer_files(const DirPath& root, const DirPath& directory, std::uint32_t depth);
// Whether the manifest fixed part at `offset` is of a newer version, and that version.
std::optional<std::uint32_t> newer_file_version(const DirPath& manifest, std::uint64_t offset);

}  // namespace marrowvine::persist::store
