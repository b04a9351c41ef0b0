// PersistError: the failures of the persistence formats, each naming the item
// (file, section or record) it was found in. Damage carries the byte offset.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "error/persist_error_base.hpp"

namespace marrowvine::persist {

struct PersistError {
  enum class Kind : std::uint8_t { Corrupt, UnsupportedVersion, Io, Encode, Other };
  Kind kind = Kind::Other;
  std::string what;          // the item: file name, "manifest", a segment's name; Encode: the subject
  std::uint64_t offset = 0;  // Corrupt: where the damage was found
  std::string reason;        // Corrupt, Io, Other: the message
  std::uint64_t found = 0;   // UnsupportedVersion
  std::uint64_t supported = 0;
  std::string file;          // the snapshot file the failure was found in, when known

  // This failure as found in the file at `path`.
  PersistError in_file(std::string path) const;

  static PersistError corrupt(std::string what, std::uint64_t offset, std::string reason);
  static PersistError unsupported_version(std::string what, std::uint64_t found, std::uint64_t supported);
  static PersistError io(std::string reason);
  static PersistError encode(std::string subject, std::string reason);
  static PersistError other(std::string reason);

  std::string display() const;
};

// A persistence error carried inside the error area's diagnostics.
class BoxedError final : public error::PersistErrorBase {
 public:
  explicit BoxedError(PersistError e) : e_(std::move(e)) {}
  std::string message() const override { return e_.display(); }

 private:
  PersistError e_;
};

}  // namespace marrowvine::persist
