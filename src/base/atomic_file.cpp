#include "base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace marrowvine::base {
namespace {

constexpr std::size_t kAtomicFileBuffer = 131072;

int atomic_file_errno() { return errno != 0 ? errno : EIO; }

}  // namespace

std::expected<AtomicFileWriter, int> AtomicFileWriter::open(const std::string& path) {
  const auto slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::unexpected(EISDIR);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::unexpected(atomic_file_errno());
  auto writer = open_in(dir_fd, std::move(name));
  ::close(dir_fd);
  return writer;
}

std::expected<AtomicFileWriter, int> AtomicFileWriter::open_in(int dir_fd, std::string name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::unexpected(EINVAL);
  // A directory at the target would only fail at the rename, after the work.
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
    return std::unexpected(EISDIR);
  AtomicFileWriter w;
  w.dir_fd_ = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (w.dir_fd_ < 0) return std::unexpected(atomic_file_errno());
  w.name_ = std::move(name);
  w.temp_ = w.name_ + ".tmp";
  // O_NOFOLLOW: a link planted at the temporary's name is not written through.
  w.fd_ = ::openat(w.dir_fd_, w.temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (w.fd_ < 0) return std::unexpected(atomic_file_errno());
  w.buffer_.reserve(kAtomicFileBuffer);
  return w;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : dir_fd_(std::exchange(other.dir_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      name_(std::move(other.name_)),
      temp_(std::move(other.temp_)),
      buffer_(std::move(other.buffer_)) {}

AtomicFileWriter::~AtomicFileWriter() {
  abandon();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void AtomicFileWriter::abandon() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlinkat(dir_fd_, temp_.c_str(), 0);
}

std::expected<void, int> AtomicFileWriter::flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(atomic_file_errno());
    }
    done += std::size_t(n);
  }
  buffer_.clear();
  return {};
}

std::expected<void, int> AtomicFileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(EBADF);
  if (buffer_.size() + bytes.size() > kAtomicFileBuffer) {
    if (auto f = flush(); !f) return f;
  }
  buffer_.append(bytes);
  if (buffer_.size() >= kAtomicFileBuffer) return flush();
  return {};
}

std::expected<void, int> AtomicFileWriter::commit() {
  if (fd_ < 0) return std::unexpected(EBADF);
  auto fail = [&](int err) -> std::expected<void, int> {
    abandon();
    return std::unexpected(err);
  };
  if (auto f = flush(); !f) return fail(f.error());
  if (::fsync(fd_) != 0) return fail(atomic_file_errno());
  if (::close(fd_) != 0) {
    fd_ = -1;
    const int err = atomic_file_errno();
    ::unlinkat(dir_fd_, temp_.c_str(), 0);
    return std::unexpected(err);
  }
  fd_ = -1;
  if (::renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) != 0) {
    const int err = atomic_file_errno();
    ::unlinkat(dir_fd_, temp_.c_str(), 0);
    return std::unexpected(err);
  }
  // The rename is durable only once the directory is.
  if (::fsync(dir_fd_) != 0) return std::unexpected(atomic_file_errno());
  return {};
}

}  // namespace marrowvine::base
