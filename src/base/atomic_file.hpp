// Replacing a file without ever destroying the one it replaces: the bytes go to a
// sibling "<target>.tmp", which is synced, renamed over the target, and the
// directory synced. On any failure the old target is untouched and the temporary
// is removed.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace marrowvine::base::atomic_file {

// The temporary's path for a target: the target's path followed by ".tmp".
std::string temporary_path(std::string_view target);

// Writes `bytes` as the new content of `target`. The error is a message naming
// the failing step and the operating system's reason.
std::expected<void, std::string> replace(std::string_view target, std::span<const std::byte> bytes);
std::expected<void, std::string> replace(std::string_view target, std::string_view bytes);

}  // namespace marrowvine::base::atomic_file
