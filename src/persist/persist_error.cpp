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

std::string PersistError::display() const {
  switch (kind) {
    case Kind::Corrupt:
      return fmt::format("Corrupt {} at byte {}: {}", what, offset, reason);
    case Kind::UnsupportedVersion:
      return fmt::format(
          "Unsupported format version {} of the {}: written by a newer Marrowvine (this build reads up to version {})",
          found, what, supported);
    case Kind::Encode:
      return fmt::format("Cannot encode {}: {}", what, reason);
    case Kind::Io:
    case Kind::Other:
      break;
  }
  return reason;
}

}  // namespace marrowvine::persist
