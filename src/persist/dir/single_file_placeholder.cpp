// Placeholder until the single-file container lands: it answers which paths
// name a single-file store and hands out a directory that refuses every
// operation, so such a path is never taken for a plain directory.
#include <sys/stat.h>

#include <fmt/format.h>

#include <memory>

#include "persist/dir/single_file_entry.hpp"

namespace marrowvine::persist::single_file {
namespace {

using dir::IoError;
using dir::IoKind;
using dir::IoResult;

// Folds only A to Z, independent of the locale, so "MStore" matches "mstore" while bytes outside
// ASCII must be equal as they stand. The length test comes first and lets one index serve both
// views.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Each override that returns an IoResult ignores its arguments and answers with refuse(). The
// members not overridden keep the base answers: sync_root_entry() succeeds, and space_usage(),
// compact() and free_space() report nothing.
class UnbuiltSingleFileDir final : public dir::StoreDir {
 public:
  explicit UnbuiltSingleFileDir(std::string path) : path_(std::move(path)) {}
  std::string debug() const override { return fmt::format("SingleFileDir {{ path: {}, .. }}", dir::quoted(path_)); }
  std::string location() const override { return path_; }
  std::optional<std::string> local_path() const override { return path_; }
  IoResult<std::optional<dir::EntryKind>> entry_kind(std::string_view) const override { return refuse(); }
  IoResult<std::vector<dir::DirEntry>> list(std::string_view) const override { return refuse(); }
  IoResult<std::uint64_t> file_len(std::string_view) const override { return refuse(); }
  IoResult<std::string> read(std::string_view, std::uint64_t) const override { return refuse(); }
  IoResult<std::string> read_range(std::string_view, std::uint64_t, std::uint64_t) const override { return refuse(); }
  IoResult<std::unique_ptr<dir::StoreReader>> open_read(std::string_view) const override { return refuse(); }
  IoResult<void> create_dir_all(std::string_view) const override { return refuse(); }
  IoResult<std::unique_ptr<dir::StoreFile>> create(std::string_view, bool) const override { return refuse(); }
  IoResult<std::unique_ptr<dir::StoreFile>> open_write(std::string_view, std::uint64_t) const override {
    return refuse();
  }
  IoResult<void> append(std::string_view, std::string_view) const override { return refuse(); }
  IoResult<void> write_atomic(std::string_view, std::string_view) const override { return refuse(); }
  IoResult<void> rename(std::string_view, std::string_view) const override { return refuse(); }
  IoResult<void> truncate(std::string_view, std::uint64_t) const override { return refuse(); }
  IoResult<void> remove_file(std::string_view) const override { return refuse(); }
  IoResult<void> remove_tree(std::string_view) const override { return refuse(); }
  IoResult<void> sync_dir(std::string_view) const override { return refuse(); }
  IoResult<std::unique_ptr<dir::LockToken>> lock(dir::LockKind) const override { return refuse(); }
  // A CheckResult has no error channel, so the refusal is listed as one problem with no notes.
  dir::CheckResult check() const override { return {{"single-file stores are not available in this build"}, {}}; }

 private:
  // std::unexpected<IoError> converts to an IoResult of whatever value type, which lets one helper
  // serve all the overrides. Kind Other keeps the refusal distinct from NotFound, which a caller
  // could read as an absent store.
  std::unexpected<IoError> refuse() const {
    return std::unexpected(IoError::with_message(
        IoKind::Other, fmt::format("{}: single-file stores are not available in this build", path_)));
  }
  std::string path_;
};

}  // namespace

// stat follows symbolic links, so a link to a regular file counts as that file. When stat fails
// for whatever reason, or finds something that is neither a regular file nor a directory, the name
// decides.
bool names_single_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISREG(st.st_mode)) return true;
    if (S_ISDIR(st.st_mode)) return false;
  }
  std::string_view last = path;
  while (!last.empty() && last.back() == '/') last.remove_suffix(1);
  // For "/data/g.mstore//" the slashes at the end are gone by now and this leaves "g.mstore", with
  // the dot at 1 and the extension "mstore". Without the trimming the last component would be
  // empty.
  if (const auto slash = last.rfind('/'); slash != std::string_view::npos) last.remove_prefix(slash + 1);
  const auto dot = last.rfind('.');
  // A dot in front marks a hidden name rather than an extension, so ".mstore" alone does not
  // qualify.
  if (dot == std::string_view::npos || dot == 0 || last == "..") return false;
  return ascii_iequal(last.substr(dot + 1), "mstore");
}

dir::SharedStoreDir single_file_dir_at(const std::string& path) {
  return std::make_shared<const UnbuiltSingleFileDir>(path);
}

}  // namespace marrowvine::persist::single_file
