#include "persist/persist_error.hpp"

#include <fmt/format.h>

#include "error/graph_error.hpp"
#include "persist/store/store_error.hpp"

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

PersistError PersistError::encode(std::string subject, std::string reason) {
  PersistError e;
  e.kind = Kind::Encode;
  e.what = std::move(subject);
  e.reason = std::move(reason);
  return e;
}

PersistError PersistError::io_while(std::string_view activity, std::string_view error) {
  PersistError e;
  e.kind = Kind::Io;
  e.what = std::string(activity);
  e.reason = std::string(error);
  return e;
}

PersistError PersistError::lineage_mismatch(std::uint64_t journal, std::string expected, std::string found) {
  PersistError e;
  e.kind = Kind::LineageMismatch;
  e.journal = journal;
  e.what = std::move(found);
  e.reason = std::move(expected);
  return e;
}

PersistError PersistError::gap(std::uint64_t journal, std::uint64_t offset, std::uint64_t expected,
                               std::uint64_t found) {
  PersistError e;
  e.kind = Kind::Gap;
  e.journal = journal;
  e.offset = offset;
  e.expected = expected;
  e.found = found;
  return e;
}

PersistError PersistError::target_not_reached(std::string target, std::string reason) {
  PersistError e;
  e.kind = Kind::TargetNotReached;
  e.what = std::move(target);
  e.reason = std::move(reason);
  return e;
}

PersistError PersistError::commit_too_large(std::uint64_t commit_seq, std::uint64_t bytes, std::uint64_t limit) {
  PersistError e;
  e.kind = Kind::CommitTooLarge;
  e.journal = commit_seq;
  e.found = bytes;
  e.supported = limit;
  return e;
}

PersistError PersistError::poisoned(std::string reason) {
  PersistError e;
  e.kind = Kind::Poisoned;
  e.reason = std::move(reason);
  return e;
}

PersistError PersistError::graph(error::GraphError wrapped) {
  PersistError e;
  e.kind = Kind::Graph;
  e.reason = wrapped.message();
  e.graph_error = std::make_shared<const error::GraphError>(std::move(wrapped));
  return e;
}

std::optional<error::ErrorRef> BoxedError::source() const {
  if (cause_) return error::ErrorRef(*cause_);
  if (e_.kind == PersistError::Kind::Graph && e_.graph_error) return e_.graph_error->source();
  return std::nullopt;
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
      text = fmt::format("I/O error while {}: {}", what, reason);
      break;
    case Kind::Graph:
      text = reason;
      break;
    case Kind::LineageMismatch:
      text = fmt::format("Journal {} belongs to graph {}, not to graph {}", journal, what, reason);
      break;
    case Kind::Gap:
      text = fmt::format("Journal {} at byte {}: expected commit {}, found commit {}", journal, offset, expected, found);
      break;
    case Kind::TargetNotReached:
      text = fmt::format("Recovery target {} not reached: {}", what, reason);
      break;
    case Kind::CommitTooLarge:
      text = fmt::format(
          "Commit {} is too large for the journal: its uncompressed record body is {} bytes, more than the limit of {} "
          "bytes per commit",
          journal, found, supported);
      break;
    case Kind::Poisoned:
      text = fmt::format("The journal is poisoned by an earlier failure: {}", reason);
      break;
    case Kind::MemoryBudget:
    case Kind::Locked:
    case Kind::NotAStore:
    case Kind::DirectoryNotEmpty:
    case Kind::OlderFormat:
    case Kind::Store:
    case Kind::Maintenance:
    case Kind::ReadOnly:
    case Kind::IsBackup:
    case Kind::BackupRefused:
    case Kind::BackupDamaged:
    case Kind::DamageFound:
      text = store::store_message(*this);
      break;
  }
  if (file.empty()) return text;
  return fmt::format("Snapshot '{}': {}", file, text);
}

}  // namespace marrowvine::persist
