// A path inside a store: the store's shared directory and a relative store
// name ("" for the root, "/" between components). Store code names every file
// it touches this way and shows it in messages through `display`. Copied freely.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::store {

class DirPath {
 public:
    DirPath() = default;
    explicit DirPath(dir::SharedStoreDir dir, std::string rel = {}) : dir_(std::move(dir)), rel_(std::move(rel)) {}
    static DirPath root(dir::SharedStoreDir dir) { return DirPath(std::move(dir)); }

    DirPath join(std::string_view name) const;
    DirPath join(std::string&& name) const;
    DirPath join(const std::string& name) const { return join(std::string_view(name)); }
    DirPath join(const char* name) const { return join(std::string_view(name)); }
    // None for the root; a top-level name's parent is the root.
    std::optional<DirPath> parent() const;
    std::string_view file_name() const;
    // The rest after `base` and "/" when the name lies below `base`; otherwise the whole name.
    std::string relative_to(std::string_view base) const;
    std::string relative_to(const DirPath& base) const { return relative_to(base.rel()); }
    // A failing query reads as absence.
    bool exists() const;
    bool is_dir() const;
    bool is_file() const;
    // The directory's location, then "/" and the relative name when that is not empty.
    std::string display() const;
    // The directory's `create` of this name; its error unchanged.
    dir::IoResult<std::unique_ptr<dir::StoreFile>> create(bool exclusive) const;

    const std::string& rel() const noexcept { return rel_; }
    const std::string& name() const noexcept { return rel_; }
    const dir::StoreDir& dir() const noexcept { return *dir_; }
    const dir::StoreDir& store_dir() const noexcept { return *dir_; }
    const dir::SharedStoreDir& shared_dir() const noexcept { return dir_; }
    bool is_root() const noexcept { return rel_.empty(); }

 private:
    dir::SharedStoreDir dir_;
    std::string rel_;
};

}  // namespace marrowvine::persist::store
