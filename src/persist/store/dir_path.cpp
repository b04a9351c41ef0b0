/*
 * Builds and splits relative names by plain string work on "/", and asks the shared directory only
 * for entry kinds and, for display, its location.
 */
#include "persist/store/dir_path.hpp"

namespace marrowvine::persist::store {

// Joining to the root adds no leading "/": "a" joined to "" gives "a", and "b" joined to that
// gives "a/b".
DirPath DirPath::join(std::string_view name) const {
  if (rel_.empty()) return DirPath(dir_, std::string(name));
  if (name.empty()) return *this;
  return DirPath(dir_, rel_ + "/" + std::string(name));
}

std::optional<DirPath> DirPath::parent() const {
  auto slash = rel_.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return DirPath(dir_, rel_.substr(0, slash));
}

// The result is a view into this path's own string, so it must not outlive the path.
std::string_view DirPath::file_name() const {
  std::string_view r = rel_;
  auto slash = r.rfind('/');
  return slash == std::string_view::npos ? r : r.substr(slash + 1);
}

std::optional<std::string> DirPath::relative_to(const DirPath& base) const {
  if (base.rel_.empty()) return rel_;
  if (rel_ == base.rel_) return std::string();
  // The "/" check stops "ab/c" from counting as below "a".
  if (rel_.size() > base.rel_.size() && rel_.compare(0, base.rel_.size(), base.rel_) == 0 &&
      rel_[base.rel_.size()] == '/')
    return rel_.substr(base.rel_.size() + 1);
  return std::nullopt;
}

// A lookup that fails gives false just as a missing entry does, so false does not prove that the
// name is free.
bool DirPath::exists() const {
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
  return dir_->location() + "/" + rel_;
}

}  // namespace marrowvine::persist::store
