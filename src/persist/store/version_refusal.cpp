/*
 * Looks for store files of a newer format version than this code reads and returns an
 * unsupported-version error for the first one found. The check goes from the container header,
 * when the store is the root, to the graph copies and then to a walk over the files below. In the
 * container check and the walk, whatever can't be read or recognised passes without an error, so
 * success there means only that no newer version was seen.
 */
#include "persist/store/version_refusal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstring>

#include "base/crc32c.hpp"
#include "persist/manifest.hpp"
#include "persist/store/identity.hpp"
#include "persist/store/store_error.hpp"

namespace marrowvine::persist::store {

namespace {

constexpr char kContainerMagic[] = "MRVNFILE";
constexpr std::uint32_t kContainerVersion = 1;
constexpr char kSegmentMagic[] = "MRVNSEGM";
constexpr char kWalMagic[] = "MRVNWALS";
constexpr char kManifestMagic[] = "MRVNMANI";
constexpr std::uint32_t kFileVersion = 1;
constexpr std::size_t kHeaderBytes = 64;

// Builds the value from the highest byte down, whatever the host's byte order: bytes 01 02 00 00
// give 2, then 2 << 8 | 1 = 513. The cast to uint8_t keeps a char of 0x80 or more from being
// sign-extended over the higher bits.
std::uint32_t le32(const char* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(p[i]);
  return v;
}

// The container header of a single-file store, read from the file itself.
Result<void> refuse_container(const DirPath& store) {
  auto local = store.dir().local_path();
  if (!local) return {};
  const int fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char head[11];
  // Reading starts at file byte 1, so head[0] is the second letter of the magic and the comparison
  // skips the first. The version then lies at head + 7, which is file byte 8.
  const ssize_t got = ::pread(fd, head, sizeof head, 1);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof head)) return {};
  if (std::memcmp(head, kContainerMagic + 1, 7) != 0) return {};
  const std::uint32_t version = le32(head + 7);
  if (version <= kContainerVersion) return {};
  return std::unexpected(PersistError::unsupported_version(
      fmt::format("single-file store {} (container version)", *local), version, kContainerVersion));
}

}  // namespace

// Gives a version only when decoding fails with an error marked as newer; a manifest that decodes,
// a failed read and other decoding errors give nullopt.
std::optional<std::uint32_t> newer_file_version(const DirPath& manifest, std::uint64_t offset) {
  auto bytes = manifest.dir().read_range(manifest.rel(), offset, manifest::kFixedBytes);
  if (!bytes) return std::nullopt;
  auto fixed = manifest::ManifestFixed::decode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (fixed || !fixed.error().newer) return std::nullopt;
  return static_cast<std::uint32_t>(fixed.error().found_version);
}

Result<void> refuse_newer_files(const DirPath& root, const DirPath& directory, std::uint32_t depth) {
  if (depth >= kWalkDepthLimit) return {};
  auto entries = root.dir().list(directory.rel());
  if (!entries) return {};
  for (const auto& e : *entries) {
    const DirPath path = directory.join(e.name);
    if (e.kind == dir::EntryKind::Dir) {
      if (auto r = refuse_newer_files(root, path, depth + 1); !r) return r;
      continue;
    }
    auto len = root.dir().file_len(path.rel());
    if (!len || *len < kHeaderBytes) continue;
    auto head = root.dir().read_range(path.rel(), 0, kHeaderBytes);
    if (!head || head->size() < kHeaderBytes) continue;
    const char* b = head->data();
    std::string_view kind;
    std::optional<std::uint32_t> found;
    if (std::memcmp(b, kSegmentMagic, 8) == 0 || std::memcmp(b, kWalMagic, 8) == 0) {
      // The last four of the 64 header bytes hold the checksum of the 60 before them. It must
      // match before the version is believed, or a damaged version field would be reported as a
      // newer format.
      const bool crc_ok = base::crc32c::value(b, 60) == le32(b + 60);
      if (crc_ok && le32(b + 8) > kFileVersion) {
        kind = std::memcmp(b, kSegmentMagic, 8) == 0 ? "snapshot segment" : "WAL segment";
        found = le32(b + 8);
      }
    } else if (std::memcmp(b, kManifestMagic, 8) == 0 && *len >= manifest::kFixedBytes) {
      found = newer_file_version(path, 0);
      // The fixed part is tried at the start of the file, then at its end. The length test above
      // keeps this subtraction from wrapping below zero.
      if (!found) found = newer_file_version(path, *len - manifest::kFixedBytes);
      kind = "manifest";
    }
    if (found) {
      const std::string rel = path.relative_to(root);
      return std::unexpected(PersistError::unsupported_version(
          fmt::format("{} {} of the store {} (file format version)", kind, rel, root.display()), *found,
          kFileVersion));
    }
  }
  return {};
}

Result<void> refuse_other_version(const DirPath& store) {
  if (store.is_root())
    if (auto r = refuse_container(store); !r) return r;
  if (auto copies = decode_graph_copies(store); !copies) return std::unexpected(copies.error());
  return refuse_newer_files(store, store, 0);
}

}  // namespace marrowvine::persist::store
