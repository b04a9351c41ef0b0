/*
 * Examines the marks file, the GRAPH copies, a snapshot and the WAL segments, and adds what is
 * wrong to the caller's Findings. Segments are read in two layers: a JournalReader takes the
 * header through a SharedSource, then a Scan walks the records from the same source, so the header
 * has to be consumed first. check_segment gathers the commits and end offset of one segment, and
 * check_continuity joins those lists across segments. A none result can mean damage or merely
 * nothing to hand over, so callers must look at Findings as well as at the result.
 */
#include "persist/store/backup/backup_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/crc32c.hpp"
#include "persist/journal/journal_format.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/manifest.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store {

void Findings::problem(std::string path, std::optional<std::uint64_t> offset, std::string reason) {
    problems.push_back(VerifyProblem{std::move(path), offset, std::move(reason)});
}

// Callable only on an rvalue, because the problem list is moved out into the error and must not be
// relied on afterwards.
PersistError Findings::into_error(DamageSide side, const DirPath& store, std::string backup, bool from_memory) && {
    BackupDamage damage;
    damage.side = side;
    damage.store = store.display();
    damage.backup = std::move(backup);
    damage.problems = std::move(problems);
    damage.from_memory = from_memory;
    return backup_damaged(std::move(damage));
}

namespace backup_check {

namespace backup_checking {

// A location below the root, as a name relative to it; none when it lies elsewhere.
std::optional<std::string> below_root(const DirPath& root, std::string_view location) {
    // With a root displayed as /s, the location /s/a/b gives a/b, and the root itself gives an
    // empty name.
    const std::string base = root.display();
    if (location.substr(0, base.size()) != base) return std::nullopt;
    location.remove_prefix(base.size());
    while (!location.empty() && location.front() == '/') location.remove_prefix(1);
    return std::string(location);
}

// Lets the journal reader take the segment's header from a source the scan goes on reading.
class SharedSource final : public snapshot::ByteSource {
 public:
    // Borrows the source: the reader owns this wrapper but not what is behind it, so the inner
    // source must outlive both the reader and the scan.
    explicit SharedSource(snapshot::ByteSource& inner) : inner_(inner) {}
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
        return inner_.read(buffer, size);
    }

 private:
    snapshot::ByteSource& inner_;
};

// offset is where the frame header starts; commit_seq and type are taken from that header, not
// from the payload.
struct Record {
    std::uint64_t offset = 0;
    std::uint64_t commit_seq = 0;
    std::uint8_t type = 0;
};

// bytes counts what is present from offset on, the record head included, or the whole run of zeros
// when the tail is zero-filled.
struct Torn {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
};

// The records of a segment after its header, framed and checked as the journal's reader
// checks them (sync word, head checksum, payload checksum, the same torn-tail rules), without
// decoding commit payloads: a backup copies bytes and needs their offsets and commits only.
class Scan {
 public:
    explicit Scan(snapshot::ByteSource& source) : source_(source) {}
    // A record, none at the end (see torn), or damage.
    std::expected<std::optional<Record>, PersistError> next() {
        namespace w = persist::wal;
        // Problems are reported at the start of the record, so it is kept while the source moves
        // on; the source is read forward only.
        const std::uint64_t start = position_;
        std::uint8_t head[w::kFrameHeadBytes];
        auto n = journal::read_full(source_, reinterpret_cast<char*>(head), sizeof head);
        if (!n) return std::unexpected(PersistError::io_while("reading a journal", n.error()));
        // Ending exactly between two records is the clean end: none is returned and torn_ stays
        // unset.
        if (*n == 0) return std::optional<Record>();
        if (*n < w::kFrameHeadBytes) {
            // A head cut short counts as torn only if it could be an unfinished append: all zeros,
            // or bytes that agree with the sync word as far as they go. Three leftover bytes equal
            // to the first three of the sync word are a torn record of 3 bytes; three other bytes
            // are damage.
            const bool zeros = std::all_of(head, head + *n, [](std::uint8_t b) { return b == 0; });
            const bool sync_prefix = std::memcmp(head, w::kSyncWord, std::min<std::size_t>(*n, 4)) == 0;
            if (zeros || sync_prefix) return torn_at(start, *n);
            return damaged(start, "bytes at the end that are not a record");
        }
        auto frame = w::decode_frame_header(std::span<const std::uint8_t>(head, sizeof head));
        if (!frame) {
            // This failure is told apart first: with a bad head checksum the length cannot be used
            // to find the next record, so the scan cannot step over it.
            if (frame.error() == w::FrameFailure::HeadChecksum)
                return damaged(start, "record header checksum mismatch (a damaged length, commit_seq or type)");
            // A head of zeros is a torn tail only when zeros run to the end of the source. One
            // non-zero byte later means that something was stored after the hole, which makes it
            // damage. The look-ahead consumes the source, but both outcomes end the scan anyway.
            if (std::all_of(head, head + sizeof head, [](std::uint8_t b) { return b == 0; })) {
                auto scan = journal::zeros_to_end(source_);
                if (!scan) return std::unexpected(PersistError::io_while("reading a journal", scan.error()));
                if (scan->all_zero) return torn_at(start, w::kFrameHeadBytes + scan->count);
            }
            return damaged(start, "sync marker missing");
        }
        const std::uint64_t length = frame->length;
        // Commit payloads are checksummed and dropped; the others are kept, because marks are
        // decoded below and handed out through payload().
        const bool keep = frame->record_type != w::kRecordCommit;
        std::string& payload = payload_;
        payload.clear();
        std::uint32_t crc = 0;
        std::uint64_t got = 0;
        // Reading in blocks keeps memory use independent of the length a commit's header claims. A
        // payload of 100000 bytes is read as 65536 and then 34464, with the checksum carried from
        // block to block.
        char block[65536];
        while (got < length) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length - got, sizeof block));
            auto r = journal::read_full(source_, block, want);
            if (!r) return std::unexpected(PersistError::io_while("reading a journal", r.error()));
            crc = base::crc32c::extend(crc, block, *r);
            if (keep) payload.append(block, *r);
            got += *r;
            if (*r < want) break;
        }
        // Must come before the checksum test: a payload cut off by the end of the source would
        // fail that test and be reported as damage instead of a torn record. With 40 of 100
        // payload bytes present, the torn size is the head plus 40.
        if (got < length) return torn_at(start, w::kFrameHeadBytes + got);
        if (crc != frame->payload_crc)
            return damaged(start, fmt::format("record of commit {}: checksum mismatch", frame->commit_seq));
        // Moves only after the whole payload has arrived and matched its checksum, so after a torn
        // tail position() still names the end of the last complete record.
        position_ = start + w::kFrameHeadBytes + length;
        // decode_mark reports positions within the payload; adding this base turns them into
        // offsets in the segment.
        const std::uint64_t payload_at = start + w::kFrameHeadBytes;
        switch (frame->record_type) {
            case w::kRecordCommit: break;
            case w::kRecordMark: {
                auto mark = w::decode_mark(bytes_of(payload));
                if (!mark) return damaged(payload_at + mark.error().position, mark.error().message);
                // A mark carries its commit_seq in the payload as well as in the frame header, and
                // the two must agree.
                if (mark->commit_seq != frame->commit_seq) return damaged(start, "frame and payload commit_seq differ");
                break;
            }
            case w::kRecordCheckpoint:
                if (length != w::kCheckpointPayloadBytes) return damaged(payload_at, "malformed checkpoint record");
                break;
            default: return damaged(start + 16, fmt::format("unknown record type {}", frame->record_type));
        }
        return std::optional<Record>(Record{start, frame->commit_seq, frame->record_type});
    }
    std::uint64_t position() const noexcept { return position_; }
    const std::optional<Torn>& torn() const noexcept { return torn_; }
    // The payload of the last record read, when it was not a commit.
    const std::string& payload() const noexcept { return payload_; }

 private:
    // Returns the same none as a clean end, so callers that care about the difference have to ask
    // torn() afterwards.
    std::expected<std::optional<Record>, PersistError> torn_at(std::uint64_t at, std::uint64_t bytes) {
        torn_ = Torn{at, bytes};
        return std::optional<Record>();
    }
    // The name given here is a placeholder: located() passes on only the offset and the reason,
    // and check_segment adds the segment's own name.
    std::expected<std::optional<Record>, PersistError> damaged(std::uint64_t at, std::string reason) {
        return std::unexpected(PersistError::corrupt("journal 0", at, std::move(reason)));
    }
    snapshot::ByteSource& source_;
    // Starts after the header, which the journal reader has already taken from the shared source;
    // offsets therefore count from the start of the file.
    std::uint64_t position_ = persist::wal::kHeaderBytes;
    std::optional<Torn> torn_;
    // Cleared and refilled by each record read, so a reference from payload() shows the new
    // content after the next call to next().
    std::string payload_;
};

}  // namespace backup_checking

// Corruption has its own offset and reason fields; other errors have no place in the file to point
// at, so their full text becomes the reason.
std::pair<std::optional<std::uint64_t>, std::string> located(const PersistError& error) {
    if (error.kind == PersistError::Kind::Corrupt) return {error.offset, error.reason};
    return {std::nullopt, error.display()};
}

// The marks can be derived from the WAL, so nothing here is a problem that stops the backup. None
// makes the full backup rebuild them from the segments it copied.
std::optional<std::string> check_marks(const DirPath& root, Findings& findings) {
    const DirPath marks = root.join(kMarksFile);
    auto kind = marks.dir().entry_kind(marks.rel());
    if (!kind || !kind->has_value()) return std::nullopt;
    auto bytes = marks.dir().read(marks.rel(), kBigFileLimit);
    if (!bytes) {
        findings.warnings.push_back(
            fmt::format("the store's marks file cannot be read ({}): the backup's is rebuilt from the WAL it holds",
                        bytes.error().display()));
        return std::nullopt;
    }
    // Decoding serves only as a test; the bytes go back as read, so that the backup's file can be
    // compared with them byte for byte.
    if (!wal::decode_marks(*bytes)) {
        findings.warnings.push_back(
            "the store's marks file is damaged (it is derived from the WAL): the backup's is rebuilt from the WAL it "
            "holds");
        return std::nullopt;
    }
    return std::move(*bytes);
}

Result<std::optional<GraphFile>> check_graph_files(const DirPath& root, Findings& findings) {
    // An error here ends the check as an error of its own, unlike a copy that was read but is not
    // usable, which becomes a finding.
    auto copies = decode_graph_copies(root);
    if (!copies) return std::unexpected(std::move(copies.error()));
    auto& [main, copy] = *copies;
    if (!main && !copy) {
        findings.problem(kGraphFile, std::nullopt, fmt::format("not usable: {}", main.error()));
        findings.problem(kGraphCopyFile, std::nullopt, fmt::format("not usable: {}", copy.error()));
        return std::optional<GraphFile>();
    }
    if (!main || !copy) {
        findings.warnings.push_back(fmt::format(
            "one copy of GRAPH is not usable ({}); the other one was used and the backup has two intact copies "
            "(`marrowvine store verify` lists it; a repair or the next read-write open of the store rewrites it)",
            main ? copy.error() : main.error()));
        return std::optional<GraphFile>(main ? std::move(*main) : std::move(*copy));
    }
    // With both copies usable the longer lineage wins, and a tie goes to the second copy: 3
    // entries against 2 picks the first, 2 against 2 the second.
    if (main->lineage.size() > copy->lineage.size()) return std::optional<GraphFile>(std::move(*main));
    return std::optional<GraphFile>(std::move(*copy));
}

// None is returned both for an intact snapshot and for a damaged one; only the findings tell them
// apart. The store is checked with `repair`, the finished backup without it, so a backup must hold
// two good fixed parts.
std::optional<std::string> check_snapshot(const DirPath& root, const DirPath& snapshot, bool repair,
                                          Findings& findings) {
    const std::string d = snapshot.relative_to(root);
    const std::string m = d.empty() ? std::string(kManifestFile) : d + "/" + kManifestFile;
    if (auto v = verify_snapshot_dir(snapshot); !v) {
        const PersistError& e = v.error();
        if (e.kind == PersistError::Kind::Corrupt) {
            // For corruption, `what` is tried as a location; if it does not lie below the root,
            // the problem is filed under the snapshot directory.
            auto below = backup_checking::below_root(root, e.what);
            findings.problem(below ? *below : d, e.offset, e.reason);
        } else {
            findings.problem(d, std::nullopt, e.display());
        }
        return std::nullopt;
    }
    const DirPath manifest_path = snapshot.join(kManifestFile);
    auto bytes = manifest_path.dir().read(manifest_path.rel(), kBigFileLimit);
    if (!bytes) {
        findings.problem(m, std::nullopt, bytes.error().display());
        return std::nullopt;
    }
    constexpr std::size_t kFixed = manifest::kFixedBytes;
    // Below this size the head and tail copies would overlap, and the substr arithmetic further
    // down would not give two separate parts.
    if (bytes->size() < 2 * kFixed) {
        findings.problem(m, std::nullopt, "shorter than its two fixed parts");
        return std::nullopt;
    }
    const std::string_view all(*bytes);
    auto head = manifest::ManifestFixed::decode(bytes_of(all.substr(0, kFixed)));
    auto tail = manifest::ManifestFixed::decode(bytes_of(all.substr(all.size() - kFixed)));
    auto repaired_warning = [&](const std::string& reason) {
        findings.warnings.push_back(fmt::format(
            "{}: one copy of the fixed part is damaged ({}); the intact one was used and the backup holds it in both "
            "places: plan a repair of the store",
            m, reason));
    };
    if (!head) {
        // When both parts are bad this condition fails and the head's damage is reported; the
        // tail's is not listed separately.
        if (repair && tail) {
            std::string fixed = *bytes;
            // Both parts have the same size, so the repair overwrites in place and the length of
            // the manifest does not change.
            fixed.replace(0, kFixed, all.substr(all.size() - kFixed));
            repaired_warning(head.error().message);
            return fixed;
        }
        findings.problem(m, head.error().position, fmt::format("head copy: {}", head.error().message));
        return std::nullopt;
    }
    if (!tail) {
        if (repair) {
            std::string fixed = *bytes;
            fixed.replace(fixed.size() - kFixed, kFixed, all.substr(0, kFixed));
            repaired_warning(tail.error().message);
            return fixed;
        }
        // The tail's error position counts from the start of that part, so the part's own offset
        // in the file is added.
        findings.problem(m, bytes->size() - kFixed + tail.error().position,
                         fmt::format("tail copy: {}", tail.error().message));
        return std::nullopt;
    }
    // Both decode but disagree, so neither can be picked as the intact one; this is a problem even
    // with `repair`.
    if (!(*head == *tail)) findings.problem(m, std::nullopt, "the two copies of the fixed part differ");
    return std::nullopt;
}

std::optional<SegmentCheck> check_segment(const DirPath& root, std::uint64_t first_commit, const DirPath& segment,
                                          std::optional<std::uint64_t> bound, bool tail, const GraphFile* lineage,
                                          Findings& findings) {
    const std::string n = segment.relative_to(root);
    // Findings may already hold problems from other files; comparing with this count makes the
    // result depend on this segment alone.
    const std::size_t before = findings.problems.size();
    auto source = wal::open_segment_reader(segment, bound);
    if (!source) {
        auto [offset, reason] = located(source.error());
        findings.problem(n, offset, std::move(reason));
        return std::nullopt;
    }
    snapshot::ByteSource& bytes = **source;
    auto reader =
        journal::JournalReader::open(std::make_unique<backup_checking::SharedSource>(bytes), 0, kWalReaderDepth);
    if (!reader) {
        auto [offset, reason] = located(reader.error());
        findings.problem(n, offset, std::move(reason));
        return std::nullopt;
    }
    const auto& header = reader->header();
    // A mismatch does not stop the scan, so one pass also lists the problems of the records that
    // follow.
    if (header.first_commit != first_commit)
        findings.problem(n, 28,
                         fmt::format("its header says first commit {}, its name {}: another segment's bytes",
                                     header.first_commit, first_commit));
    if (lineage != nullptr) {
        bool on_chain = false;
        // Any entry of the lineage will do, since older segments may carry an earlier graph id of
        // the same chain.
        for (const auto& entry : lineage->lineage) on_chain = on_chain || wide_id(entry.graph_id) == header.graph_id;
        if (!on_chain) findings.problem(n, 12, "a lineage not on the store's chain");
    }
    SegmentCheck check;
    backup_checking::Scan scan(bytes);
    while (true) {
        auto record = scan.next();
        if (!record) {
            auto [offset, reason] = located(record.error());
            findings.problem(n, offset, std::move(reason));
            // After a damaged record the source no longer stands at a known record start, so the
            // scan cannot go on.
            break;
        }
        if (!record->has_value()) {
            // In the tail segment a torn record is accepted silently. It is not counted in
            // check.end, so a copy of that length leaves it out.
            if (const auto& torn = scan.torn(); torn && !tail)
                findings.problem(
                    n, torn->offset,
                    fmt::format("an incomplete record ({} bytes) before the end the backup copies", torn->bytes));
            break;
        }
        const backup_checking::Record& r = **record;
        check.last_record = r.offset;
        check.end = scan.position();
        if (r.type == persist::wal::kRecordCommit) {
            if (r.commit_seq < first_commit)
                findings.problem(
                    n, r.offset,
                    fmt::format("commit {} before the segment's first commit {}", r.commit_seq, first_commit));
            check.commits.emplace_back(r.offset, r.commit_seq);
        }
    }
    if (findings.problems.size() != before) return std::nullopt;
    return check;
}

// Best effort: a segment that fails to open is skipped, and one that fails midway contributes the
// marks before that point, without any finding.
std::vector<graph::Mark> scan_marks(const std::vector<DirPath>& segments) {
    std::vector<graph::Mark> marks;
    for (const auto& segment : segments) {
        auto source = wal::open_segment_reader(segment, std::nullopt);
        if (!source) continue;
        snapshot::ByteSource& bytes = **source;
        if (!journal::JournalReader::open(std::make_unique<backup_checking::SharedSource>(bytes), 0, kWalReaderDepth))
            continue;
        backup_checking::Scan scan(bytes);
        while (true) {
            auto record = scan.next();
            if (!record || !record->has_value()) break;
            if ((*record)->type != persist::wal::kRecordMark) continue;
            if (auto mark = persist::wal::decode_mark(bytes_of(scan.payload()))) marks.push_back(std::move(*mark));
        }
    }
    return marks;
}

void check_continuity(const std::vector<std::pair<std::uint64_t, SegmentCheck>>& segments, std::uint64_t snapshot_seq,
                      Findings& findings) {
    // Carried across segment borders, so the first commit of a segment is measured against the
    // last commit of the one before; a segment without commits changes nothing.
    std::optional<std::uint64_t> previous;
    for (const auto& [first, check] : segments) {
        for (const auto& [offset, commit] : check.commits) {
            std::optional<std::uint64_t> expected;
            if (previous) {
                expected = *previous == UINT64_MAX ? UINT64_MAX : *previous + 1;
            } else if (commit > snapshot_seq) {
                expected = snapshot_seq == UINT64_MAX ? UINT64_MAX : snapshot_seq + 1;
            }
            if (expected && commit != *expected)
                findings.problem(
                    fmt::format("{}/{}{}", kWalDir, seq_name(first), kWalSuffix), offset,
                    fmt::format("commit {} where commit {} must follow (a gap in the WAL)", commit, *expected));
            // Continues from the commit found, not the one expected, so 41, 43, 44 yields one
            // problem at 43 rather than one for each later commit.
            previous = commit;
        }
    }
}

}  // namespace backup_check
}  // namespace marrowvine::persist::store
