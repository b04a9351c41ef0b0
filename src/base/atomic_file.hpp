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

// A replacement written in pieces: open() creates the temporary, write() appends,
// commit() syncs and renames. Destroying an uncommitted writer removes the
// temporary and leaves the target as it was.
class Writer {
 public:
  Writer() = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  std::expected<void, std::string> open(std::string_view target);
  std::expected<void, std::string> write(const void* data, std::size_t size);
  std::expected<void, std::string> commit();
  void abandon();
  // The operating system's text for the last failure.
  const std::string& reason() const noexcept { return reason_; }

 private:
  std::string reason_;
  std::string target_;
  std::string tmp_;
  int fd_ = -1;
  bool created_ = false;
};

// Writes `bytes` as the new content of `target`. The error is a message naming
// the failing step and the operating system's reason.
std::expected<void, std::string> replace(std::string_view target, std::span<const std::byte> bytes);
std::expected<void, std::string> replace(std::string_view target, std::string_view bytes);

}  // namespace marrowvine::base::atomic_file
