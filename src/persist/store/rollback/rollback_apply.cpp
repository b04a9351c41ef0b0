// Carrying out a planned rollback from its INTENT. Every value comes from the
// INTENT and every step either sees that its work is done or does the same work
// again, so the next open can run the whole procedure again after a crash at
// any point and reach the same end.
#include <fmt/format.h>

#include "base/crc32c.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/journal/wal.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/prune/prune.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::rollback {

namespace rollback_applying {

constexpr std::uint64_t kSegmentReadLimit = UINT64_MAX;

PersistError unsafe_path(std::string_view text) {
    return PersistError::corrupt(kIntentFile, 0, fmt::format("unsafe path {}", dir::quoted(text)));
}

PersistError unsafe_copy(std::string_view line) {
    return PersistError::corrupt(kIntentFile, 0, fmt::format("unsafe copy {}", dir::quoted(line)));
}

std::string segment_file(std::uint64_t first) { return seq_name(first) + kWalSuffix; }

Result<void> sync(const DirPath& path) { return sync_dir(path); }

// Whether the live file at `path` is a WAL segment whose header names `lineage`.
bool segment_of(const DirPath& path, value::Uuid lineage) {
    auto source = wal::open_segment_reader(path, persist::wal::kHeaderBytes);
    if (!source) return false;
    auto reader = journal::JournalReader::open(std::move(*source), 0, persist::wal::kDefaultValueDepth);
    return reader && narrow_id(reader->header().graph_id) == lineage;
}

// The marks of one segment from its frames alone: every frame's checksums are checked but
// only mark payloads are decoded. None when anything is unusual (a torn or damaged tail,
// trailing zeros, a short header): the journal reader then reads the segment and decides.
std::optional<std::vector<graph::Mark>> frame_marks(const DirPath& segment) {
    auto bytes = segment.dir().read(segment.rel(), kSegmentReadLimit);
    if (!bytes) return std::nullopt;
    const std::string_view b = *bytes;
    if (b.size() < persist::wal::kHeaderBytes ||
        !persist::wal::WalHeader::decode(bytes_of(b.substr(0, persist::wal::kHeaderBytes))))
        return std::nullopt;
    std::vector<graph::Mark> marks;
    std::size_t pos = persist::wal::kHeaderBytes;
    while (pos < b.size()) {
        if (b.size() - pos < persist::wal::kFrameHeadBytes) return std::nullopt;
        auto head = persist::wal::decode_frame_header(bytes_of(b.substr(pos, persist::wal::kFrameHeadBytes)));
        if (!head) return std::nullopt;
        const std::size_t start = pos + persist::wal::kFrameHeadBytes;
        if (head->length > b.size() - start) return std::nullopt;
        const std::string_view payload = b.substr(start, head->length);
        if (base::crc32c::value(payload) != head->payload_crc) return std::nullopt;
        if (head->record_type == persist::wal::kRecordMark) {
            auto mark = persist::wal::decode_mark(bytes_of(payload));
            if (!mark) return std::nullopt;
            marks.push_back(std::move(*mark));
        }
        pos = start + head->length;
    }
    return marks;
}

}  // namespace rollback_applying

Result<std::vector<graph::Mark>> wal_marks(const std::vector<Numbered>& segments) {
    std::vector<graph::Mark> marks;
    std::uint64_t number = 0;
    for (const auto& [first, path] : segments) {
        if (auto fast = rollback_applying::frame_marks(path)) {
            ++number;
            for (auto& m : *fast) marks.push_back(std::move(m));
            continue;
        }
        auto source = wal::open_segment_reader(path, std::nullopt);
        if (!source) return std::unexpected(std::move(source.error()));
        auto reader = journal::JournalReader::open(std::move(*source), number++, kMarkScanDepth);
        if (!reader) return std::unexpected(std::move(reader.error()));
        while (true) {
            auto rec = reader->next_record();
            if (!rec) return std::unexpected(std::move(rec.error()));
            if (!*rec) break;
            if (auto* m = std::get_if<graph::Mark>(&(*rec)->record)) marks.push_back(std::move(*m));
        }
    }
    return marks;
}

Result<std::string> split_tail(const DirPath& segment, std::uint64_t offset, std::uint64_t first_commit,
                               std::int64_t time, value::Uuid fallback_lineage) {
    const auto& d = segment.dir();
    // The tail keeps the lineage its records belong to. A header that cannot be read fails the
    // step rather than falling back to a guess: the segment may belong to an older lineage than
    // the one rolled back, and a tail stamped with the wrong one could never be replayed.
    (void)fallback_lineage;
    auto head = d.read_range(segment.rel(), 0, persist::wal::kHeaderBytes);
    if (!head) return std::unexpected(io_error("reading the split WAL segment", head.error()));
    auto decoded = persist::wal::WalHeader::decode(bytes_of(*head));
    if (!decoded)
        return std::unexpected(
            PersistError::corrupt(segment.display(), decoded.error().position, decoded.error().message));
    const unsigned __int128 lineage = decoded->graph_id;
    persist::wal::WalHeader header;
    header.graph_id = lineage;
    header.first_commit = first_commit;
    header.created_at = time;
    std::string out = header.encode();
    auto whole = d.read(segment.rel(), rollback_applying::kSegmentReadLimit);
    if (!whole) return std::unexpected(io_error("reading the split WAL segment", whole.error()));
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, whole->size()));
    out.append(*whole, from);
    return out;
}

Result<void> apply_rollback(const DirPath& root, const Intent& intent) {
    const auto& d = root.dir();
    // 1. The parameters every run needs; nothing has changed when one is missing.
    auto target = param_u64(intent, "target");
    if (!target) return std::unexpected(std::move(target.error()));
    auto old_id = param_id(intent, "old_graph_id");
    if (!old_id) return std::unexpected(std::move(old_id.error()));
    auto new_id = param_id(intent, "new_graph_id");
    if (!new_id) return std::unexpected(std::move(new_id.error()));
    auto time_text = param(intent, "time");
    if (!time_text) return std::unexpected(std::move(time_text.error()));
    const std::int64_t time = parse_i64(*time_text).value_or(0);
    auto mode = param(intent, "mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    const bool move = *mode != "delete";
    auto attic = param_path(root, intent, "attic");
    if (!attic) return std::unexpected(std::move(attic.error()));
    const std::uint64_t next = *target == UINT64_MAX ? UINT64_MAX : *target + 1;
    const DirPath attic_snaps = attic->join(kSnapshotsDir);
    const DirPath attic_wal = attic->join(kWalDir);

    // 2. The entry's directories. The segment cut of step 6 and the moves of step 7 are durable
    // once made, so the entry's own directories must be too before them: its wal and snapshots
    // (synced in the entry), the entry (in the attic) and a new attic (in the root).
    if (move) {
        for (const DirPath* p : {&attic_snaps, &attic_wal})
            if (auto c = d.create_dir_all(p->rel()); !c)
                return std::unexpected(io_error("creating the attic", c.error()));
        for (std::optional<DirPath> p = *attic; p; p = p->rel() == root.rel() ? std::nullopt : p->parent())
            if (auto s = rollback_applying::sync(*p); !s) return s;
    }

    const std::optional<std::string> split_text = Intent::param(intent, "split");

    // 3. Copies into older entries.
    {
        std::vector<DirPath> to_sync;
        auto remember = [&](const DirPath& dir) {
            for (const auto& p : to_sync)
                if (p.rel() == dir.rel()) return;
            to_sync.push_back(dir);
        };
        for (const auto& line : param_lines(intent.params, "copies")) {
            const auto blank = line.find(' ');
            if (blank == std::string::npos) return std::unexpected(rollback_applying::unsafe_copy(line));
            const std::string source_text = line.substr(0, blank);
            const std::string dest_text = line.substr(blank + 1);
            auto dest = safe_relative(root, dest_text);
            if (!dest) return std::unexpected(rollback_applying::unsafe_copy(line));
            auto source = safe_relative(root, source_text);
            if (!source) return std::unexpected(rollback_applying::unsafe_copy(line));
            auto parent = dest->parent();
            if (!dest_text.starts_with(kAtticDir) || !parent || parent->is_root())
                return std::unexpected(rollback_applying::unsafe_copy(line));
            remember(*parent);
            auto there = present(*dest);
            if (!there) return std::unexpected(std::move(there.error()));
            if (*there) continue;
            std::string bytes;
            if (split_text && *split_text == source_text) {
                auto offset = param_u64(intent, "split_offset");
                if (!offset) return std::unexpected(std::move(offset.error()));
                auto tail = split_tail(*source, *offset, next, time, *old_id);
                if (!tail) return std::unexpected(std::move(tail.error()));
                bytes = std::move(*tail);
            } else {
                auto whole = d.read(source->rel(), rollback_applying::kSegmentReadLimit);
                if (!whole) return std::unexpected(io_error("copying a WAL segment to the attic", whole.error()));
                bytes = std::move(*whole);
            }
            // A directory made here holds its name in its parent's entries, which nothing else
            // syncs (a rebase that finds its value writes nothing): the directory that holds each
            // new one is synced with the rest, before the live sources go.
            for (std::optional<DirPath> p = *parent; p && !p->is_root() && !p->exists(); p = p->parent()) {
                auto holder = p->parent();
                if (!holder) break;
                remember(*holder);
            }
            if (auto c = d.create_dir_all(parent->rel()); !c)
                return std::unexpected(io_error("copying a WAL segment to the attic", c.error()));
            if (auto w = write_atomic(*parent, dest->file_name(), bytes); !w) return w;
        }
        // Each directory after the new ones inside it: its entries, then where it is named.
        for (const auto& p : to_sync)
            if (auto s = rollback_applying::sync(p); !s) return s;
    }

    // 4. Snapshots of older entries that reuse files leaving the store.
    for (const auto& line : param_lines(intent.params, "drop")) {
        auto path = safe_relative(root, line);
        if (!path || !line.starts_with(kAtticDir))
            return std::unexpected(rollback_applying::unsafe_path(line));
        if (auto r = d.remove_tree(path->rel()); !r && r.error().kind != dir::IoKind::NotFound)
            return std::unexpected(io_error("dropping an attic entry's snapshot", r.error()));
        if (auto parent = path->parent())
            if (auto s = rollback_applying::sync(*parent); !s) return s;
    }

    // 5. Older entries that now continue from this rollback's base snapshot.
    for (const auto& id : param_lines(intent.params, "rebase")) {
        auto base = param(intent, "base_snapshot");
        if (!base) return std::unexpected(std::move(base.error()));
        if (auto r = rebase_entry(root, id, *base); !r) return r;
    }

    // 6. The live segment holding the target and records after it: the tail goes to the entry
    // before the live segment is cut, so a cut segment has always given its tail away.
    if (split_text) {
        auto split = param_path(root, intent, "split");
        if (!split) return std::unexpected(std::move(split.error()));
        auto offset = param_u64(intent, "split_offset");
        if (!offset) return std::unexpected(std::move(offset.error()));
        auto len = d.file_len(split->rel());
        if (!len) return std::unexpected(io_error("reading the split WAL segment", len.error()));
        if (*offset < *len) {
            if (move) {
                auto tail = split_tail(*split, *offset, next, time, *old_id);
                if (!tail) return std::unexpected(std::move(tail.error()));
                if (auto w = write_atomic(attic_wal, rollback_applying::segment_file(next), *tail); !w) return w;
            }
            if (auto t = d.truncate(split->rel(), *offset); !t)
                return std::unexpected(io_error("splitting a WAL segment", t.error()));
        }
    }

    // 7. The history after the target leaves the live store.
    const std::string new_segment_rel = fmt::format("{}/{}", kWalDir, rollback_applying::segment_file(next));
    for (const auto& name : intent.files) {
        auto path = safe_relative(root, name);
        if (!path) return std::unexpected(rollback_applying::unsafe_path(name));
        auto there = present(*path);
        if (!there) return std::unexpected(std::move(there.error()));
        if (!*there) continue;
        // A repeated run finds the new lineage's first segment under the name the moved segment had;
        // it is this rollback's own and stays (moving it would overwrite the moved history).
        if (path->rel() == new_segment_rel && rollback_applying::segment_of(*path, *new_id)) continue;
        if (!move) {
            if (auto r = d.remove_tree(path->rel()); !r)
                return std::unexpected(io_error("deleting the rolled-back history", r.error()));
        } else {
            if (auto r = d.rename(path->rel(), attic->join(name).rel()); !r)
                return std::unexpected(io_error("moving the rolled-back history to the attic", r.error()));
        }
    }

    // 8. Directory entries durable.
    if (auto s = rollback_applying::sync(root.join(kSnapshotsDir)); !s) return s;
    if (move)
        if (auto s = rollback_applying::sync(attic_snaps); !s) return s;
    if (auto s = rollback_applying::sync(root.join(kWalDir)); !s) return s;
    if (move)
        if (auto s = rollback_applying::sync(attic_wal); !s) return s;

    const std::optional<std::string> kept_text = Intent::param(intent, "kept");

    // 9. The entry's ATTIC record, after all of its files.
    if (move) {
        const std::uint64_t kept_bytes = kept_text ? kept_text->size() / 2 : 0;
        auto last = param(intent, "last_commit");
        if (!last) return std::unexpected(std::move(last.error()));
        auto reason = param(intent, "reason");
        if (!reason) return std::unexpected(std::move(reason.error()));
        auto base = param(intent, "base_snapshot");
        if (!base) return std::unexpected(std::move(base.error()));
        const Pairs pairs{{"graph_id", id_hex(*old_id)},
                          {"new_graph_id", id_hex(*new_id)},
                          {"target", std::to_string(*target)},
                          {"last_commit", *last},
                          {"time", std::to_string(time)},
                          {"reason", *reason},
                          {"base_snapshot", *base},
                          {"kept_bytes", std::to_string(kept_bytes)}};
        if (auto w = write_atomic(*attic, kAtticFile, flat_json(pairs)); !w) return w;
    }

    // 10. Marks after the target leave the live marks file.
    {
        std::optional<std::vector<graph::Mark>> marks = wal::read_marks(root);
        if (!marks) {
            std::vector<Numbered> segments;
            if (auto listed = list_wal(root)) segments = std::move(*listed);
            auto scanned = wal_marks(segments);
            if (!scanned) return std::unexpected(std::move(scanned.error()));
            marks = std::move(*scanned);
        }
        std::erase_if(*marks, [&](const graph::Mark& m) { return m.commit_seq > *target; });
        if (auto w = wal::write_marks(root, *marks); !w) return w;
    }

    // 11. GRAPH: the new lineage first, the newest segment at the target's next commit.
    {
        auto read = read_graph_file(root);
        if (!read) return std::unexpected(std::move(read.error()));
        GraphFile gf = std::move(read->file);
        const bool done = gf.graph_id == *new_id && gf.wal_head == next && !gf.clean_close_commit;
        if (!done) {
            if (gf.graph_id != *new_id) {
                gf.lineage.insert(gf.lineage.begin(), LineageEntry{*new_id, *target, time});
                gf.graph_id = *new_id;
            }
            gf.wal_head = next;
            gf.clean_close_commit.reset();
            gf.closed_cleanly = false;
            if (auto w = write_graph_file(root, gf); !w) return w;
        }
    }

    // 12. The new lineage's first segment, with the records kept from between the target's commit
    // and the next one.
    {
        persist::wal::WalHeader header;
        header.graph_id = wide_id(*new_id);
        header.first_commit = next;
        header.created_at = time;
        std::string content = header.encode();
        if (kept_text) {
            auto kept = parse_hex_bytes(*kept_text);
            if (!kept) return std::unexpected(PersistError::corrupt(kIntentFile, 0, "\"kept\" is not hex"));
            content += *kept;
        }
        auto len = d.file_len(new_segment_rel);
        if (!len || *len < content.size())
            if (auto w = write_atomic(root.join(kWalDir), rollback_applying::segment_file(next), content); !w) return w;
    }

    // 13.
    if (auto s = rollback_applying::sync(root.join(kWalDir)); !s) return s;
    // 14. Holders only the rolled-back snapshots used.
    if (auto r = maintenance::remove_unused_holders(root); !r) return std::unexpected(std::move(r.error()));
    // 15.
    return Intent::clear(root);
}

}  // namespace marrowvine::persist::store::rollback
