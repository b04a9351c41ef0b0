#include "persist/persist_error.hpp"

#include <fmt/format.h>

namespace marrowvine::persist {

PersistError PersistError::corrupt(std::string what, std::uint64_t offset, std::string reason) {
  PersistError e;
  e.kind = Kind::Corrupt;
  e.what = std::move(what);
  e.offset = offset;
  e.reason = std::move(reason);
  return e;
}

PersistError PersistError::unsupported_version(std::string what, std::uint64_t found, std::uint64_t supported) {
  PersistError e;
  e.kind = Kind::UnsupportedVersion;
  e.what = std::move(what);
  e.found = found;
  e.supported = supported;
  return e;
}

PersistError PersistError::io(std::string reason) {
  PersistError e;
  e.kind = Kind::Io;
  e.reason = std::move(reason);
  return e;
}

PersistError PersistError::encode(std::string subject, std::string reason) {
  PersistError e;
  e.kind = Kind::Encode;
  e.what = std::move(subject);
  e.reason = std::move(reason);
  return e;
}

PersistError PersistError::other(std::string reason) {
  PersistError e;
  e.kind = Kind::Other;
  e.reason = std::move(reason);
  return e;
}

PersistError PersistError::in_file(std::string path) const {
  PersistError e = *this;
  e.file = std::move(path);
  return e;
}

std::string PersistError::display() const {
  std::string text;
  switch (kind) {
    case Kind::Corrupt:
      text = fmt::format("Corrupt {} at byte {}: {}", what, offset, reason);
      break;
    case Kind::UnsupportedVersion:
      text = fmt::format(
          "Unsupported format version {} of the {}: written by a newer Marrowvine (this build reads up to version {})",
          found, what, supported);
      break;
    case Kind::Encode:
      text = fmt::format("Cannot encode {}: {}", what, reason);
      break;
    case Kind::Io:
    case Kind::Other:
      text = reason;
      break;
  }
  if (file.empty()) return text;
  return fmt::format("Snapshot '{}': {}", file, text);
}

}  // namespace marrowvine::persist
