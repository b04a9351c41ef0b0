/*
 * Reads snapshot directories at rising cost: a listing decodes the fixed part of a manifest, a
 * manifest read decodes all of it, and a verification also reads the files its rows name.
 * Verification and the packed stream both resolve rows through segment_path, so an unacceptable
 * row is refused in either. The stream is planned in open as a queue of byte strings and files,
 * which read drains in order while extending a CRC. The last functions build the listings and use
 * them to decide whether a checkpoint may take a given commit and name.
 */
#include "persist/store/core/snapshot_dirs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "persist/codec.hpp"
#include "persist/segment.hpp"
#include "persist/segment_stream.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

namespace {

// The display text of a file of a snapshot directory, as the row names it.
std::string file_display(const DirPath& snapshot_dir, std::string_view file) {
    return snapshot_dir.display() + "/" + std::string(file);
}

// A listing from the fixed part alone: the variable part's fields stay empty.
SnapshotInfo listing_of(const manifest::ManifestFixed& f) {
    manifest::Manifest m;
    // Assigns the base part alone; without the cast there would be no variable part left at its
    // defaults to build the listing from.
    static_cast<manifest::ManifestFixed&>(m) = f;
    return SnapshotInfo::from_manifest(m);
}

// Rows of other kinds are handled as extra files: verified by plain length and CRC, and packed
// behind a prefix made from their file text.
bool is_segment_kind(std::uint8_t kind) { return kind == segment::kKindVertices || kind == segment::kKindEdges; }

// Gives the eight little-endian bytes that state a section's length in the packed stream: 258
// becomes 02 01 and six zero bytes.
std::string le64(std::uint64_t v) {
    std::string out;
    base::le::append_u64(out, v);
    return out;
}

}  // namespace

// Tries the fixed part at the start of the manifest, then the same number of bytes at its end, so
// a listing survives a damaged head if the tail still decodes. The variable part is not decoded,
// so damage confined to it goes unnoticed here.
Result<SnapshotInfo> read_listing(const DirPath& snapshot_dir) {
    const DirPath m = snapshot_dir.join(kManifestFile);
    auto len = m.dir().file_len(m.rel());
    if (!len) return std::unexpected(io_error("reading a snapshot manifest", len.error()));
    std::string problem;
    auto head = m.dir().read_range(m.rel(), 0, manifest::kFixedBytes);
    if (head) {
        auto f = manifest::ManifestFixed::decode(bytes_of(*head));
        if (f) return listing_of(*f);
        problem = f.error().message;
    } else {
        problem = head.error().display();
    }
    // In a shorter file the subtraction below would wrap around to a huge offset.
    if (*len >= manifest::kFixedBytes) {
        auto tail = m.dir().read_range(m.rel(), *len - manifest::kFixedBytes, manifest::kFixedBytes);
        if (tail)
            if (auto f = manifest::ManifestFixed::decode(bytes_of(*tail))) return listing_of(*f);
    }
    // The message is the one from the head, also when the tail was tried and failed.
    return std::unexpected(PersistError::corrupt(m.display(), 0, problem));
}

Result<ReadManifest> read_manifest(const DirPath& snapshot_dir) {
    const DirPath m = snapshot_dir.join(kManifestFile);
    auto bytes = m.dir().read(m.rel(), kManifestReadLimit);
    if (!bytes) return std::unexpected(io_error("reading a snapshot manifest", bytes.error()));
    auto decoded = manifest::Manifest::decode(bytes_of(*bytes));
    if (!decoded) {
        // Has to be told apart before the general case, or a manifest of a newer format would be
        // reported as corrupt.
        if (decoded.error().newer)
            return std::unexpected(
                PersistError::unsupported_version(m.display(), decoded.error().found_version, kManifestVersion));
        return std::unexpected(PersistError::corrupt(m.display(), decoded.error().position, decoded.error().message));
    }
    return ReadManifest{std::move(*bytes), std::move(*decoded)};
}

// Maps a row's file text to a path, or to nothing when the text is not acceptable, which callers
// report as corruption. A plain name belongs to this snapshot's own directory; a sequence, a slash
// and a name refer to a file of another snapshot. A returned path does not promise that the file
// exists.
std::optional<DirPath> segment_path(const DirPath& snapshot_dir, std::string_view file) {
    auto slash = file.find('/');
    if (slash == std::string_view::npos) return safe_relative(snapshot_dir, file);
    if (!parse_seq(file.substr(0, slash))) return std::nullopt;
    if (file.substr(slash + 1).find('/') != std::string_view::npos) return std::nullopt;
    auto parent = snapshot_dir.parent();
    if (!parent) return std::nullopt;
    auto resolved = safe_relative(*parent, file);
    if (!resolved) return std::nullopt;
    // Inside the snapshots directory the sibling is the answer even when it is absent, so a
    // missing file surfaces as a read error in the caller.
    if (parent->rel() == kSnapshotsDir) return resolved;
    // A snapshot directory kept elsewhere looks beside itself first. When nothing is found there,
    // or the lookup fails, the reference goes to the store's snapshots directory.
    auto kind = resolved->dir().entry_kind(resolved->rel());
    if (kind && kind->has_value()) return resolved;
    return safe_relative(DirPath(snapshot_dir.shared_dir(), kSnapshotsDir), file);
}

// Checks manifest, schema and segments in that order and stops at the first failure, so an error
// names one problem and not the full extent of the damage.
Result<SnapshotInfo> verify_snapshot_dir(const DirPath& snapshot_dir) {
    auto read = read_manifest(snapshot_dir);
    if (!read) return std::unexpected(read.error());
    const auto& m = read->manifest;
    const DirPath schema = snapshot_dir.join(kSchemaFile);
    auto schema_bytes = schema.dir().read(schema.rel(), kManifestReadLimit);
    if (!schema_bytes) return std::unexpected(io_error("reading a snapshot's schema.json", schema_bytes.error()));
    if (schema_bytes->size() != m.schema_len || base::crc32c::value(*schema_bytes) != m.schema_crc)
        return std::unexpected(
            PersistError::corrupt(schema.display(), 0, "length or checksum differs from the manifest"));
    for (std::size_t i = 0; i < m.segments.size(); ++i) {
        const auto& row = m.segments[i];
        const std::string shown = file_display(snapshot_dir, row.file);
        auto path = segment_path(snapshot_dir, row.file);
        if (!path) return std::unexpected(PersistError::corrupt(shown, 0, "unsafe segment path"));
        auto reader = path->dir().open_read(path->rel());
        if (!reader) return std::unexpected(io_error("reading a snapshot segment", reader.error()));
        if (is_segment_kind(row.kind)) {
            snapshot::StoreFileSource source(std::move(*reader));
            if (auto r = snapshot::check_segment_stream(m, i, source, shown); !r) return std::unexpected(r.error());
            continue;
        }
        // Reading one byte past the recorded length is enough to prove a file too long. For a row
        // of 100000 bytes the cap is 100001: with full reads that is 65536 bytes, then 34464, then
        // a request that finds the end. A file of 200000 bytes stops at 100001 and fails the
        // comparison. The largest length stays as it is, because adding one would wrap the cap to
        // zero.
        const std::uint64_t cap = row.length == UINT64_MAX ? UINT64_MAX : row.length + 1;
        std::uint64_t total = 0;
        std::uint32_t crc = 0;
        std::string buf(kVerifyPiece, '\0');
        while (total < cap) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kVerifyPiece, cap - total));
            auto n = (*reader)->read_retrying(buf.data(), want);
            if (!n) return std::unexpected(io_error("reading a snapshot segment", n.error()));
            // An early end needs no error of its own, since the short total fails the comparison
            // after the loop.
            if (*n == 0) break;
            crc = base::crc32c::extend(crc, buf.data(), *n);
            total += *n;
        }
        if (total != row.length || crc != row.crc)
            return std::unexpected(PersistError::corrupt(shown, 0, "length or checksum differs from the manifest"));
    }
    return SnapshotInfo::from_manifest(m);
}

// Resolves and measures each file before a byte is handed out, so an unacceptable row or a file
// whose length cannot be read fails here and not in the middle of the stream. Segment contents are
// left to read.
Result<std::unique_ptr<DirSnapshotReader>> DirSnapshotReader::open(const DirPath& snapshot_dir) {
    auto read = read_manifest(snapshot_dir);
    if (!read) return std::unexpected(read.error());
    const auto& m = read->manifest;
    std::string mbytes = read->bytes;
    const bool has_refs = std::any_of(m.segments.begin(), m.segments.end(), [](const manifest::SegmentEntry& r) {
        return is_segment_kind(r.kind) && r.file.find('/') != std::string::npos;
    });
    // The stream carries the referenced files itself, so its manifest must not point into other
    // snapshot directories. Without such rows the manifest goes out with the bytes it has on disk.
    if (has_refs) {
        manifest::Manifest copy = m;
        copy.flags &= ~manifest::kFlagIncremental;
        // Vertex and edge rows are all renumbered, local ones too, so that a kept name cannot
        // clash with a new one. Rows of kinds v, e, v become v-000000.seg, e-000000.seg and
        // v-000001.seg; extra rows keep their names.
        std::uint64_t v = 0, e = 0;
        for (auto& row : copy.segments) {
            if (row.kind == segment::kKindVertices) row.file = fmt::format("v-{:06}.seg", v++);
            if (row.kind == segment::kKindEdges) row.file = fmt::format("e-{:06}.seg", e++);
        }
        mbytes = copy.encode();
    }
    const DirPath schema = snapshot_dir.join(kSchemaFile);
    auto schema_len = schema.dir().file_len(schema.rel());
    if (!schema_len) return std::unexpected(io_error("reading a snapshot's schema.json", schema_len.error()));
    std::unique_ptr<DirSnapshotReader> r(new DirSnapshotReader());
    r->dir_ = snapshot_dir.shared_dir();
    std::string head(snapshot::kPackMagic, 8);
    const std::uint32_t version = 1;
    // The manifest and the schema are sections as well, so five rows announce seven. The closing
    // checksum is not counted.
    const auto sections = static_cast<std::uint32_t>(m.segments.size() + 2);
    base::le::append_u32(head, version);
    base::le::append_u32(head, sections);
    head.push_back(static_cast<char>(snapshot::kSectionManifest));
    head += le64(mbytes.size());
    // This piece has 25 bytes: 8 of magic, 4 of version, 4 of section count, 1 of section kind and
    // 8 of manifest length.
    r->queue_.emplace_back(std::move(head));
    r->queue_.emplace_back(std::move(mbytes));
    r->queue_.emplace_back(std::string(1, static_cast<char>(snapshot::kSectionSchema)) + le64(*schema_len));
    r->queue_.emplace_back(schema);
    // Walks the rows as stored, not the renumbered copy, whose names exist in the stream but not
    // on disk. The order of the sections follows the rows.
    for (const auto& row : m.segments) {
        auto path = segment_path(snapshot_dir, row.file);
        if (!path)
            return std::unexpected(
                PersistError::corrupt(file_display(snapshot_dir, row.file), 0, "unsafe segment path"));
        // The announced length is the one on disk now, while the bytes are read later, so the file
        // must keep its length until then.
        auto len = path->dir().file_len(path->rel());
        if (!len) return std::unexpected(io_error("reading a snapshot segment", len.error()));
        std::string section_head;
        if (row.kind == segment::kKindVertices || row.kind == segment::kKindEdges) {
            section_head.push_back(static_cast<char>(row.kind == segment::kKindVertices ? snapshot::kSectionVertices
                                                                                        : snapshot::kSectionEdges));
            section_head += le64(*len);
        } else {
            const std::string prefix = snapshot::extra_file_prefix(row.file);
            section_head.push_back(static_cast<char>(snapshot::kSectionExtra));
            // The prefix counts as section content: a file of 100 bytes behind a 20-byte prefix
            // announces 120.
            section_head += le64(*len + prefix.size());
            section_head += prefix;
        }
        r->queue_.emplace_back(std::move(section_head));
        r->queue_.emplace_back(std::move(*path));
    }
    return r;
}

std::expected<std::size_t, std::string> DirSnapshotReader::read(char* buffer, std::size_t size) {
    // Each call returns bytes of a single piece, often fewer than asked for. A piece that is used
    // up or empty leads to another turn, because returning zero would look like the end of the
    // stream.
    while (!trailer_) {
        if (reading_bytes_) {
            const std::size_t n = std::min(size, bytes_.size() - bytes_at_);
            if (n > 0) {
                std::memcpy(buffer, bytes_.data() + bytes_at_, n);
                bytes_at_ += n;
                // The CRC runs over the bytes in the order they are handed out, from the magic to
                // the last section; the trailer stays out of it.
                crc_ = base::crc32c::extend(crc_, buffer, n);
                return n;
            }
            reading_bytes_ = false;
        } else if (file_) {
            auto n = file_->read(buffer, size);
            if (!n) return std::unexpected(n.error().display());
            if (*n > 0) {
                crc_ = base::crc32c::extend(crc_, buffer, *n);
                return *n;
            }
            file_.reset();
        }
        if (queue_.empty()) {
            trailer_ = true;
            break;
        }
        Part part = std::move(queue_.front());
        queue_.pop_front();
        if (auto* b = std::get_if<std::string>(&part)) {
            bytes_ = std::move(*b);
            bytes_at_ = 0;
            reading_bytes_ = true;
        } else {
            const auto& p = std::get<DirPath>(part);
            // Files are opened when their turn comes, after the previous one was released, so a
            // snapshot with many segments holds one open at a time.
            auto f = p.dir().open_read(p.rel());
            if (!f) return std::unexpected(f.error().display());
            file_ = std::move(*f);
        }
    }
    char trailer[4];
    base::le::store_u32(trailer, crc_);
    // The CRC no longer changes here, so the trailer can be rebuilt on each call and handed out in
    // parts: a 3-byte buffer gets three bytes, then one, then zero as the end.
    const std::size_t n = std::min(size, 4 - trailer_at_);
    std::memcpy(buffer, trailer + trailer_at_, n);
    trailer_at_ += n;
    return n;
}

Result<std::vector<SnapshotInfo>> list_snapshot_infos(const DirPath& store) {
    auto dirs = list_snapshots(store);
    if (!dirs) return std::unexpected(dirs.error());
    std::vector<SnapshotInfo> out;
    for (const auto& [n, path] : *dirs) {
        auto l = read_listing(path);
        // One unreadable manifest fails the whole list, since a gap would hide a taken commit or
        // name from the two checks below.
        if (!l) return std::unexpected(l.error());
        out.push_back(std::move(*l));
    }
    return out;
}

// Finds the snapshot that already covers a commit; an empty optional means there is none. If
// commit 40 has a snapshot named a, asking with no name or with a returns it, while asking with b
// is refused.
Result<std::optional<SnapshotInfo>> existing_snapshot(const std::vector<SnapshotInfo>& listings,
                                                      std::uint64_t commit_seq, std::string_view name) {
    for (const auto& l : listings) {
        if (l.commit_seq != commit_seq) continue;
        if (name.empty() || name == l.name) return std::optional<SnapshotInfo>(l);
        return std::unexpected(store_refused(
            "write a checkpoint", StoreFailure::SnapshotExists,
            fmt::format("a snapshot at commit {} already exists{}; commit something first", commit_seq,
                        l.name.empty() ? std::string() : fmt::format(" (named {})", dir::quoted(l.name)))));
    }
    return std::optional<SnapshotInfo>();
}

// A name held by a snapshot of the same commit is refused too, so existing_snapshot must be asked
// first if a repeated checkpoint is to get the existing one back.
Result<void> check_snapshot_name(const std::vector<SnapshotInfo>& listings, std::string_view name) {
    if (name.size() > manifest::kNameMax)
        return std::unexpected(
            store_refused("write a checkpoint", StoreFailure::NameTooLong, "a snapshot name has at most 255 bytes"));
    // Unnamed snapshots may be many; without this return a second one would match the first as a
    // taken name.
    if (name.empty()) return {};
    for (const auto& l : listings)
        if (l.name == name)
            return std::unexpected(store_refused("write a checkpoint", StoreFailure::NameTaken,
                                                 fmt::format("a snapshot named {} already exists", dir::quoted(name))));
    return {};
}

}  // namespace marrowvine::persist::store
