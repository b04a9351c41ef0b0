// A path inside a store directory: the shared store directory and a relative
// name ("" for the root, "/" between components). Copied freely.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::store {

class DirPath {
 public:
  DirPath() = default;
  explicit DirPath(dir::SharedStoreDir dir, std::string rel = {}) : dir_(std::move(dir)), rel_(std::move(rel)) {}

  DirPath join(std::string_view name) const;
  // The parent's path (the root for a top-level name); none for the root.
  std::optional<DirPath> parent() const;
  std::string_view file_name() const;
  // The rest of the name after `base` and "/"; the whole name when it is not below `base`.
  std::string relative_to(std::string_view base) const;
  std::string relative_to(const DirPath& base) const { return relative_to(base.rel()); }
  // A new file at this path (the directory's create); the error unchanged.
  dir::IoResult<std::unique_ptr<dir::StoreFile>> create(bool exclusive) const { return dir_->create(rel_, exclusive); }
  bool exists() const;
  bool is_dir() const;
  bool is_file() const;
  // The directory's location, then "/" and the relative name when that is not empty.
  std::string display() const;

  const std::string& rel() const noexcept { return rel_; }
  const dir::StoreDir& dir() const noexcept { return *dir_; }
  const dir::SharedStoreDir& shared_dir() const noexcept { return dir_; }
  bool is_root() const noexcept { return rel_.empty(); }

 private:
  dir::SharedStoreDir dir_;
  std::string rel_;
};

}  // namespace marrowvine::persist::store
