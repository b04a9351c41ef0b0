/*
 * Writes new content to a temporary beside the target, then syncs it and renames it over the
 * target, so a reader opening the target finds either the old content or the new. A Writer goes
 * through open, write and commit in that order; fd_ and created_ record what abandon() still has
 * to close and unlink, and replace() runs the whole sequence for one buffer.
 */
#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace marrowvine::base::atomic_file {

namespace {

std::string os_reason(int err) { return std::strerror(err); }

// Keeps the reason of a failure for callers that phrase their own message.
#define MV_ATOMIC_FAIL(fmtstr, ...) (reason_ = os_reason(errno), std::unexpected(fmt::format(fmtstr, __VA_ARGS__, reason_)))

// "a/b.txt" gives "a", "b.txt" gives "."; "/b.txt" needs its own case, since the cut before the
// slash would leave an empty path.
std::string parent_dir(std::string_view target) {
  auto slash = target.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(target.substr(0, slash));
}

}  // namespace

// Same directory as the target, because rename() cannot cross file systems.
std::string temporary_path(std::string_view target) { return std::string(target) + ".tmp"; }

Writer::~Writer() { abandon(); }

void Writer::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    // Resetting both members makes a second call, such as the destructor's, do nothing.
    fd_ = -1;
  }
  if (created_) {
    ::unlink(tmp_.c_str());
    created_ = false;
  }
}

std::expected<void, std::string> Writer::open(std::string_view target) {
  abandon();
  target_ = std::string(target);
  tmp_ = temporary_path(target);
  fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) return MV_ATOMIC_FAIL("creating '{}': {}", tmp_);
  created_ = true;
  return {};
}

std::expected<void, std::string> Writer::write(const void* data, std::size_t size) {
  if (fd_ < 0) return std::unexpected(std::string("writing a file that is not open"));
  const auto* p = static_cast<const char*>(data);
  // write() may accept fewer bytes than asked, so the loop continues from where it stopped.
  while (size > 0) {
    ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return MV_ATOMIC_FAIL("writing '{}': {}", tmp_);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::string> Writer::commit() {
  if (fd_ < 0) return std::unexpected(std::string("committing a file that is not open"));
  if (::fsync(fd_) != 0) return MV_ATOMIC_FAIL("syncing '{}': {}", tmp_);
  int fd = fd_;
  // Cleared before close(), so that a failed close is not repeated by abandon() on a descriptor
  // number that may be reused.
  fd_ = -1;
  if (::close(fd) != 0) return MV_ATOMIC_FAIL("closing '{}': {}", tmp_);
  if (::rename(tmp_.c_str(), target_.c_str()) != 0)
    return MV_ATOMIC_FAIL("renaming '{}' over '{}': {}", tmp_, target_);
  // The temporary's name is gone after the rename, so abandon() has nothing to unlink.
  created_ = false;
  // The rename is durable only once the directory entry is on disk.
  std::string dir = parent_dir(target_);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return MV_ATOMIC_FAIL("opening the directory '{}': {}", dir);
  int rc = ::fsync(dfd);
  // Saved because close() may overwrite errno.
  int err = errno;
  ::close(dfd);
  if (rc != 0) {
    reason_ = os_reason(err);
    return std::unexpected(fmt::format("syncing the directory '{}': {}", dir, reason_));
  }
  return {};
}

std::expected<void, std::string> replace(std::string_view target, std::span<const std::byte> bytes) {
  Writer w;
  // On an early return the destructor of w removes the temporary.
  if (auto r = w.open(target); !r) return r;
  if (auto r = w.write(bytes.data(), bytes.size()); !r) return r;
  return w.commit();
}

std::expected<void, std::string> replace(std::string_view target, std::string_view bytes) {
  return replace(target, std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

#undef MV_ATOMIC_FAIL

}  // namespace marrowvine::base::atomic_file
