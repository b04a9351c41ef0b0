// Reading a store's snapshot directories: listings from the manifest's fixed
// part, whole manifests, the files rows name, verification against the
// manifest, and a packed-snapshot stream over a directory for the loader.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "persist/manifest.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"

namespace marrowvine::persist::store {

using snapshot::SnapshotInfo;

// 256 MiB, the limit passed when reading a manifest or a schema.json whole.
inline constexpr std::uint64_t kManifestReadLimit = 268435456;
// Verification reads extra files in pieces of 64 KiB, so its memory use does not grow with the
// file.
inline constexpr std::size_t kVerifyPiece = 65536;
// Given as the supported version in the error for a newer manifest; the packed stream's version is
// set separately.
inline constexpr std::uint32_t kManifestVersion = 1;

// Keeps the bytes beside their decoded form, because the packed stream can send them on without
// encoding again.
struct ReadManifest {
    std::string bytes;
    manifest::Manifest manifest;
};

Result<SnapshotInfo> read_listing(const DirPath& snapshot_dir);
Result<ReadManifest> read_manifest(const DirPath& snapshot_dir);
std::optional<DirPath> segment_path(const DirPath& snapshot_dir, std::string_view file);
Result<SnapshotInfo> verify_snapshot_dir(const DirPath& snapshot_dir);

// Presents a directory as one packed snapshot without building it in memory or on disk. It is read
// forward once, since pieces leave the queue as they are used.
class DirSnapshotReader final : public snapshot::ByteSource {
 public:
    static Result<std::unique_ptr<DirSnapshotReader>> open(const DirPath& snapshot_dir);
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override;

 private:
    using Part = std::variant<DirPath, std::string>;
    DirSnapshotReader() = default;
    // Pieces still to come, in stream order: a string is sent as it is, a path as the contents of
    // its file.
    std::deque<Part> queue_;
    std::unique_ptr<dir::StoreReader> file_;
    std::string bytes_;
    std::size_t bytes_at_ = 0;
    // Tells whether bytes_ is the current piece; otherwise file_ is, if set.
    bool reading_bytes_ = false;
    std::uint32_t crc_ = 0;
    // Set once the queue has run dry; from then on crc_ is final.
    bool trailer_ = false;
    std::size_t trailer_at_ = 0;
    dir::SharedStoreDir dir_;
};

Result<std::vector<SnapshotInfo>> list_snapshot_infos(const DirPath& store);
Result<std::optional<SnapshotInfo>> existing_snapshot(const std::vector<SnapshotInfo>& listings,
                                                      std::uint64_t commit_seq, std::string_view name);
Result<void> check_snapshot_name(const std::vector<SnapshotInfo>& listings, std::string_view name);

}  // namespace marrowvine::persist::store
