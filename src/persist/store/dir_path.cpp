#include "persist/store/dir_path.hpp"

#include <fmt/format.h>

namespace marrowvine::persist::store {

DirPath DirPath::join(std::string_view child) const {
  if (name_.empty()) return DirPath(dir_, std::string(child));
  if (child.empty()) return *this;
  return DirPath(dir_, fmt::format("{}/{}", name_, child));
}

DirPath DirPath::join(std::string&& child) const {
  if (name_.empty()) return DirPath(dir_, std::move(child));
  if (child.empty()) return *this;
  return DirPath(dir_, fmt::format("{}/{}", name_, child));
}

std::optional<DirPath> DirPath::parent() const {
  if (name_.empty()) return std::nullopt;
  const auto slash = name_.rfind('/');
  if (slash == std::string::npos) return DirPath(dir_);
  return DirPath(dir_, name_.substr(0, slash));
}

std::string_view DirPath::file_name() const noexcept {
  const auto slash = name_.rfind('/');
  if (slash == std::string::npos) return name_;
  return std::string_view(name_).substr(slash + 1);
}

std::string DirPath::relative_to(std::string_view base) const {
  if (base.empty()) return name_;
  if (name_.size() > base.size() && name_.compare(0, base.size(), base) == 0 && name_[base.size()] == '/')
    return name_.substr(base.size() + 1);
  return name_;
}

std::string DirPath::display() const {
  if (name_.empty()) return dir_->location();
  return fmt::format("{}/{}", dir_->location(), name_);
}

bool DirPath::exists() const {
  auto kind = dir_->entry_kind(name_);
  return kind && kind->has_value();
}

bool DirPath::is_dir() const {
  auto kind = dir_->entry_kind(name_);
  return kind && *kind == dir::EntryKind::Dir;
}

bool DirPath::is_file() const {
  auto kind = dir_->entry_kind(name_);
  return kind && *kind == dir::EntryKind::File;
}

dir::IoResult<std::unique_ptr<dir::StoreFile>> DirPath::create(bool exclusive) const {
  return dir_->create(name_, exclusive);
}

}  // namespace marrowvine::persist::store
