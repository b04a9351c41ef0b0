/*
 * Builds and takes apart store-relative names as plain text, and turns to the shared directory
 * only for entry kinds, its location and `create`. The empty name stands for the root, so joins
 * and parents handle it apart from the rest. A derived path shares the directory handle of the
 * path it came from.
 */
#include "persist/store/core/dir_path.hpp"

#include <fmt/format.h>

namespace marrowvine::persist::store {

DirPath DirPath::join(std::string_view name) const {
    // Below the root the name stands alone, without a leading "/"; joining "" to "wal" gives
    // "wal", not "wal/".
    if (rel_.empty()) return DirPath(dir_, std::string(name));
    if (name.empty()) return *this;
    return DirPath(dir_, fmt::format("{}/{}", rel_, name));
}

DirPath DirPath::join(std::string&& name) const {
    if (rel_.empty()) return DirPath(dir_, std::move(name));
    if (name.empty()) return *this;
    return DirPath(dir_, fmt::format("{}/{}", rel_, name));
}

std::optional<DirPath> DirPath::parent() const {
    if (rel_.empty()) return std::nullopt;
    const auto slash = rel_.rfind('/');
    if (slash == std::string::npos) return DirPath(dir_);
    return DirPath(dir_, rel_.substr(0, slash));
}

std::string_view DirPath::file_name() const {
    std::string_view r = rel_;
    const auto slash = r.rfind('/');
    return slash == std::string_view::npos ? r : r.substr(slash + 1);
}

std::string DirPath::relative_to(std::string_view base) const {
    if (base.empty()) return rel_;
    // The "/" test keeps siblings apart: with base "wal", "wal/7" gives "7" while "wal2/7" stays
    // whole. The size test comes first so that the index is in range.
    if (rel_.size() > base.size() && rel_.compare(0, base.size(), base) == 0 && rel_[base.size()] == '/')
        return rel_.substr(base.size() + 1);
    return rel_;
}

bool DirPath::exists() const {
    // The outer result says whether the query worked, the inner optional whether an entry is
    // there.
    auto k = dir_->entry_kind(rel_);
    return k && k->has_value();
}

bool DirPath::is_dir() const {
    auto k = dir_->entry_kind(rel_);
    return k && k->has_value() && **k == dir::EntryKind::Dir;
}

bool DirPath::is_file() const {
    auto k = dir_->entry_kind(rel_);
    return k && k->has_value() && **k == dir::EntryKind::File;
}

std::string DirPath::display() const {
    if (rel_.empty()) return dir_->location();
    return fmt::format("{}/{}", dir_->location(), rel_);
}

dir::IoResult<std::unique_ptr<dir::StoreFile>> DirPath::create(bool exclusive) const {
    return dir_->create(rel_, exclusive);
}

}  // namespace marrowvine::persist::store
