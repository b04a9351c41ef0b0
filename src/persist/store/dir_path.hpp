// A path inside a store: the store's shared directory and a relative store
// name ("" for the root). Store code names every file it touches this way and
// shows it in messages through `display`.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::store {

class DirPath {
 public:
  DirPath(dir::SharedStoreDir dir, std::string name = {}) : dir_(std::move(dir)), name_(std::move(name)) {}
  static DirPath root(dir::SharedStoreDir dir) { return DirPath(std::move(dir)); }

  const dir::SharedStoreDir& dir() const noexcept { return dir_; }
  const dir::StoreDir& store_dir() const noexcept { return *dir_; }
  const std::string& name() const noexcept { return name_; }
  bool is_root() const noexcept { return name_.empty(); }

  DirPath join(std::string_view child) const;
  DirPath join(std::string&& child) const;
  DirPath join(const char* child) const { return join(std::string_view(child)); }
  DirPath join(const std::string& child) const { return join(std::string_view(child)); }
  std::optional<DirPath> parent() const;
  std::string_view file_name() const noexcept;
  std::string relative_to(std::string_view base) const;
  std::string display() const;

  // A failing query reads as absence.
  bool exists() const;
  bool is_dir() const;
  bool is_file() const;
  dir::IoResult<std::unique_ptr<dir::StoreFile>> create(bool exclusive) const;

 private:
  dir::SharedStoreDir dir_;
  std::string name_;
};

// The store's location as messages name it: the directory's location, then "/"
// and the relative name when there is one.
inline std::string location_of(const DirPath& path) { return path.display(); }

}  // namespace marrowvine::persist::store
