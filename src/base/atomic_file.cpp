#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace marrowvine::base::atomic_file {

namespace {

std::string os_reason(int err) { return std::strerror(err); }

std::string parent_dir(std::string_view target) {
  auto slash = target.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(target.substr(0, slash));
}

// Removes the temporary unless released; keeps failure paths from leaking it.
struct TmpGuard {
  std::string path;
  int fd = -1;
  bool armed = true;
  ~TmpGuard() {
    if (fd >= 0) ::close(fd);
    if (armed) ::unlink(path.c_str());
  }
};

}  // namespace

std::string temporary_path(std::string_view target) { return std::string(target) + ".tmp"; }

std::expected<void, std::string> replace(std::string_view target, std::span<const std::byte> bytes) {
  std::string target_path(target);
  TmpGuard tmp{temporary_path(target)};
  tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (tmp.fd < 0) {
    int err = errno;
    tmp.armed = false;  // nothing of ours to remove
    return std::unexpected(fmt::format("creating '{}': {}", tmp.path, os_reason(err)));
  }
  const auto* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(tmp.fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("writing '{}': {}", tmp.path, os_reason(errno)));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(tmp.fd) != 0)
    return std::unexpected(fmt::format("syncing '{}': {}", tmp.path, os_reason(errno)));
  int fd = tmp.fd;
  tmp.fd = -1;
  if (::close(fd) != 0)
    return std::unexpected(fmt::format("closing '{}': {}", tmp.path, os_reason(errno)));
  if (::rename(tmp.path.c_str(), target_path.c_str()) != 0)
    return std::unexpected(fmt::format("renaming '{}' over '{}': {}", tmp.path, target_path, os_reason(errno)));
  tmp.armed = false;
  // The rename is durable only once the directory entry is on disk.
  std::string dir = parent_dir(target);
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(fmt::format("opening the directory '{}': {}", dir, os_reason(errno)));
  int rc = ::fsync(dfd);
  int err = errno;
  ::close(dfd);
  if (rc != 0) return std::unexpected(fmt::format("syncing the directory '{}': {}", dir, os_reason(err)));
  return {};
}

std::expected<void, std::string> replace(std::string_view target, std::string_view bytes) {
  return replace(target, std::span<const std::byte>(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
}

}  // namespace marrowvine::base::atomic_file
