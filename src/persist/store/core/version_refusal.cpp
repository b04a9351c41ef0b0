#include "persist/store/core/version_refusal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "persist/dir/container_format.hpp"
#include "persist/format.hpp"
#include "persist/journal/journal_format.hpp"
#include "persist/manifest.hpp"
#include "persist/segment_file.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

namespace {

// The file kinds of a store that carry a format version, each with the newest
// version this build reads. A fixed head of `header_bytes` holds the magic and
// the version; `newer` tells whether a file of the kind is of a newer version.
struct FileKind {
    const char* magic;  // 8 bytes
    std::string_view name;
    std::uint32_t version;
    std::uint64_t header_bytes;
    std::optional<std::uint32_t> (*newer)(const FileKind& kind, const DirPath& path, std::string_view head,
                                          std::uint64_t length);
};

// A 64-byte head with the version at byte 8 and its checksum at byte 60; only
// a head whose checksum holds is trusted to name a version.
std::optional<std::uint32_t> newer_by_head(const FileKind& kind, const DirPath&, std::string_view head, std::uint64_t) {
    static_assert(persist::wal::kHeaderCrcAt == 60 && persist::wal::kHeaderBytes == kSegmentHeaderBytes);
    const std::uint32_t version = base::le::load_u32(head.data() + 8);
    if (base::crc32c::value(head.data(), persist::wal::kHeaderCrcAt) !=
            base::le::load_u32(head.data() + persist::wal::kHeaderCrcAt) ||
        version <= kind.version)
        return std::nullopt;
    return version;
}

// A manifest is written twice, at its start and at its end.
std::optional<std::uint32_t> newer_manifest(const FileKind&, const DirPath& path, std::string_view,
                                            std::uint64_t length) {
    if (length < manifest::kFixedBytes) return std::nullopt;
    if (auto found = newer_file_version(path, 0)) return found;
    return newer_file_version(path, length - manifest::kFixedBytes);
}

constexpr FileKind kFileKinds[] = {
    {kSegmentMagic, "snapshot segment", format::kFormatVersion, kSegmentHeaderBytes, newer_by_head},
    {persist::wal::kMagic, "WAL segment", persist::wal::kVersion, persist::wal::kHeaderBytes, newer_by_head},
    {manifest::kManifestMagic, "manifest", format::kFormatVersion, manifest::kFixedBytes, newer_manifest},
};

// Every kind's magic and version lie in the first bytes this many bytes long.
constexpr std::uint64_t kProbeBytes =
    std::min({kSegmentHeaderBytes, persist::wal::kHeaderBytes, manifest::kFixedBytes});

// The container header of a single-file store, read from the file itself.
Result<void> refuse_container(const DirPath& store) {
    namespace layout = single_file::layout;
    auto local = store.dir().local_path();
    if (!local) return {};
    const int fd = ::open(local->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char head[11];
    const ssize_t got = ::pread(fd, head, sizeof head, 1);
    ::close(fd);
    if (got != static_cast<ssize_t>(sizeof head)) return {};
    if (layout::FILE_MAGIC.substr(1) != std::string_view(head, 7)) return {};
    const std::uint32_t version = base::le::load_u32(head + 7);
    if (version <= layout::VERSION) return {};
    return std::unexpected(PersistError::unsupported_version(
        fmt::format("single-file store {} (container version)", *local), version, layout::VERSION));
}

}  // namespace

std::optional<std::uint32_t> newer_file_version(const DirPath& manifest, std::uint64_t offset) {
    auto bytes = manifest.dir().read_range(manifest.rel(), offset, manifest::kFixedBytes);
    if (!bytes) return std::nullopt;
    auto fixed =
        manifest::ManifestFixed::decode(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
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
        if (!len || *len < kProbeBytes) continue;
        auto head = root.dir().read_range(path.rel(), 0, kProbeBytes);
        if (!head || head->size() < kProbeBytes) continue;
        for (const FileKind& kind : kFileKinds) {
            if (std::memcmp(head->data(), kind.magic, 8) != 0) continue;
            if (auto found = kind.newer(kind, path, *head, *len)) {
                const std::string rel = path.relative_to(root);
                return std::unexpected(PersistError::unsupported_version(
                    fmt::format("{} {} of the store {} (file format version)", kind.name, rel, root.display()), *found,
                    kind.version));
            }
            break;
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
