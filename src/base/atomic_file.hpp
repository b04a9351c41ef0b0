// Replacing a file whole or not at all. The new content goes to a sibling
// "<name>.tmp", which is synced and then renamed over the target, and the
// directory is synced after it; until `commit` succeeds the old file stays as
// it was. A symbolic link at the target is replaced, never written through.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace marrowvine::base {

class AtomicFileWriter {
 public:
  // Opens the temporary beside `path` (relative to the working directory).
  // The error is an errno value.
  static std::expected<AtomicFileWriter, int> open(const std::string& path);
  // The same inside the directory `dir_fd` (borrowed; the writer keeps a copy),
  // `name` a plain file name in it, for callers that resolved the directory
  // themselves (beneath a policy's root, say).
  static std::expected<AtomicFileWriter, int> open_in(int dir_fd, std::string name);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  // Removes the temporary unless `commit` succeeded.
  ~AtomicFileWriter();

  // Buffered; an error is an errno value.
  std::expected<void, int> write(std::string_view bytes);
  // Hands the buffered bytes to the file; an error is an errno value.
  std::expected<void, int> flush();
  // Flush, sync, rename over the target, sync the directory. After a failure
  // the temporary is gone and the target untouched.
  std::expected<void, int> commit();
  // Drops the temporary now.
  void abandon();

 private:
  AtomicFileWriter() = default;

  int dir_fd_ = -1;
  int fd_ = -1;
  std::string name_;
  std::string temp_;
  std::string buffer_;
};

}  // namespace marrowvine::base
