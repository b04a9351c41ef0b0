/*
 * Inspects the snapshots and the WAL and writes what it finds into Context: damage items, the
 * snapshots that can be used at least in part, and the WAL's commits as a list of events.
 * scan_snapshot takes one directory at a time; scan_wal walks the segments in the order given,
 * with SegmentDamage deciding what the journal reader does at a bad record. Events keep the place
 * of a commit rather than its content, which is read again later through CommitReader. Rebuilding
 * and replay work from these lists, so both scans come before them.
 */
#include <algorithm>

#include <fmt/format.h>

#include "persist/codec.hpp"
#include "persist/definitions.hpp"
#include "persist/journal/journal_format.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/verify/salvage_state.hpp"
#include "persist/store/wal/segments.hpp"
#include "value/json_reader.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::store::damage::salvage_scan {

using namespace salvage_state;

// An empty object is how a schema file says there is no schema: `none` is set and the returned
// schema is to be ignored. Test the result for failure first, since `none` is false there too.
std::expected<graph::schema::GraphSchema, std::string> parse_schema(std::string_view text, std::size_t depth,
                                                                    bool& none) {
    none = false;
    auto doc = value::read_json(text, depth);
    if (!doc) return std::unexpected(fmt::format("invalid schema: {}", doc.error().to_string()));
    if (doc->kind == value::PhysicalValue::Kind::Object && doc->object.empty()) {
        none = true;
        return graph::schema::GraphSchema{};
    }
    auto parsed = graph::schema::GraphSchema::from_physical(*doc);
    if (!parsed) return std::unexpected(fmt::format("invalid schema: {}", parsed.error().message()));
    return std::move(*parsed);
}

// Checks one snapshot against its manifest. A manifest that cannot be read or decoded, or that
// names another commit, ends the scan early and the snapshot never enters c.snaps, so it cannot be
// a donor. With a good manifest it is added even if its schema, definitions or chunks are damaged,
// and the flags on each part tell which can be used.
void scan_snapshot(Context& c, std::uint64_t commit, const DirPath& dir) {
    const auto& d = c.root.dir();
    const std::string base = c.rel(dir);
    const std::string mloc = base + "/" + kManifestFile;
    auto item = [&](DamageKind kind, const std::string& loc, std::string reason) {
        Damage x = Damage::make(kind, loc, std::move(reason));
        x.snapshot = commit;
        return x;
    };
    auto bytes = d.read(dir.join(kManifestFile).rel(), kTextLimit);
    if (!bytes) {
        c.add(item(DamageKind::ManifestFile, mloc, bytes.error().display()));
        return;
    }
    const auto all = bytes_of(*bytes);
    if (bytes->size() > 8195) {
        // Compares the fixed part at the start with its second copy in the last kFixedBytes bytes.
        // If both fail, nothing is recorded here and the full decode below is left to judge the
        // manifest.
        auto head = manifest::ManifestFixed::decode(all.subspan(0, manifest::kFixedBytes));
        const std::size_t tail_at = bytes->size() - manifest::kFixedBytes;
        auto tail = manifest::ManifestFixed::decode(all.subspan(tail_at, manifest::kFixedBytes));
        std::optional<Damage> x;
        if (!head && tail) {
            x = item(DamageKind::ManifestCopy, mloc, fmt::format("head copy: {}", head.error().message));
            x->offset = head.error().position;
        } else if (head && !tail) {
            x = item(DamageKind::ManifestCopy, mloc, fmt::format("tail copy: {}", tail.error().message));
            // The position counts from the start of the tail, so tail_at turns it into a file
            // offset: byte 12 of a tail at 20000 is 20012.
            x->offset = tail_at + tail.error().position;
        } else if (head && tail && !(*head == *tail)) {
            x = item(DamageKind::ManifestCopy, mloc, "the two copies of the fixed part differ");
            x->offset = 0;
        }
        if (x) {
            x->donor = donor::OtherCopy{};
            c.add(std::move(*x));
        }
    }
    auto m = manifest::Manifest::decode(all);
    if (!m) {
        Damage x =
            item(DamageKind::ManifestFile, mloc, fmt::format("{} (the snapshot is unusable)", m.error().message));
        x.offset = m.error().position;
        c.add(std::move(x));
        return;
    }
    // The commit number picks which WAL commits a rebuild replays, so a snapshot filed under the
    // wrong one would get the wrong commits.
    if (m->commit_seq != commit) {
        c.add(
            item(DamageKind::ManifestFile, mloc,
                 fmt::format("it says commit {}, the directory {} (the snapshot is unusable)", m->commit_seq, commit)));
        return;
    }
    ScannedSnapshot s;
    s.commit = commit;
    s.dir = dir;

    const std::string sloc = base + "/" + kSchemaFile;
    {
        // The text is parsed only after its length and checksum agree with the manifest and it
        // proves to be UTF-8. The first problem found is the one reported.
        std::optional<std::string> problem;
        auto text = d.read(dir.join(kSchemaFile).rel(), kTextLimit);
        if (!text) {
            problem = text.error().display();
        } else if (text->size() != m->schema_len || codec::crc(*text) != m->schema_crc) {
            problem = "length or checksum differs from the manifest";
        } else if (!value::is_valid_utf8(*text)) {
            problem = "not UTF-8";
        } else {
            bool none = false;
            auto parsed = parse_schema(*text, c.limits.value_depth, none);
            if (!parsed)
                problem = parsed.error();
            else if (!none)
                s.schema = std::move(*parsed);
        }
        // schema_ok with an empty s.schema means an intact snapshot that has no schema, not a
        // failure.
        if (problem)
            s.schema_item = c.add(item(DamageKind::Schema, sloc, std::move(*problem)));
        else
            s.schema_ok = true;
    }

    s.defs_ok = true;
    for (const auto& rec : m->definitions) {
        auto def = definitions::decode(rec, c.limits.value_depth);
        if (!def) {
            // One bad definition empties the whole list, so defs_ok stands for a complete list and
            // a rebuild never starts from part of one.
            s.defs_ok = false;
            s.defs.clear();
            s.defs_item = c.add(item(DamageKind::Definitions, mloc,
                                     fmt::format("definition '{}' of kind {}: {} (payload byte {})", rec.name, rec.kind,
                                                 def.error().message, def.error().position)));
            break;
        }
        s.defs.push_back(std::move(*def));
    }

    for (std::size_t i = 0; i < m->segments.size(); ++i) {
        const auto& row = m->segments[i];
        const std::string loc = base + "/" + row.file;
        auto path = store::segment_path(dir, row.file);
        std::expected<std::string, std::string> file = std::unexpected(std::string("unsafe segment path"));
        if (path) {
            auto r = d.read(path->rel(), kFileLimit);
            if (r)
                file = std::move(*r);
            else
                file = std::unexpected(r.error().display());
        }
        bool any_damaged = false;
        // An unreadable file still yields one damage item per chunk, because each chunk's id range
        // is rebuilt separately.
        for (const auto* cr : m->chunks_of(i)) {
            Chunk ch;
            ch.row = *cr;
            ch.kind = row.kind;
            ch.file = path;
            std::optional<std::string> problem;
            if (!file) {
                problem = fmt::format("the segment file is unreadable ({})", file.error());
            } else if (auto checked = chunk_at(*file, cr->offset, cr->crc); !checked) {
                problem = checked.error();
            }
            if (problem) {
                Damage x = item(DamageKind::Chunk, loc, std::move(*problem));
                x.offset = cr->offset;
                x.ids = IdRange{cr->first_id, cr->last_id, row.kind != segment::kKindVertices};
                ch.damaged = true;
                ch.item = c.add(std::move(x));
                any_damaged = true;
            }
            s.chunks.push_back(std::move(ch));
        }
        // A damaged chunk would normally upset the file checksum as well, so the whole-file test
        // runs only when every chunk passed; a difference then lies outside the chunks. Element
        // segments get IntactData as donor, since no chunk of theirs needs rebuilding.
        if (file && !any_damaged && (file->size() != row.length || codec::crc(*file) != row.crc)) {
            const bool elements = row.kind == segment::kKindVertices || row.kind == segment::kKindEdges;
            if (elements) {
                Damage x = item(DamageKind::Segment, loc,
                                "the segment's header, footer or length is damaged; every chunk is intact");
                x.ids = IdRange{row.first_id, row.last_id, row.kind == segment::kKindEdges};
                x.donor = donor::IntactData{};
                c.add(std::move(x));
            } else {
                c.add(item(DamageKind::Segment, loc, "the file's length or checksum differs from the manifest"));
            }
        }
    }
    // Moved last, because the loops above work on rows that belong to `m`.
    s.manifest = std::move(*m);
    c.snaps.push_back(std::move(s));
}

// Salvage's answer to the damage the journal reader meets in a segment: each damaged record
// reported and skipped, save for the interrupted last write of the last segment, where reading stops.
class SegmentDamage final : public journal::DamageReporter {
 public:
    SegmentDamage(Context& c, const std::string& loc, bool last) : c_(c), loc_(loc), last_(last) {}

    journal::AfterDamage damage(const journal::DamageMet& met) override {
        using journal::RecordDamage;
        switch (met.kind) {
            case RecordDamage::Undecodable:
                // Marks and checkpoints carry nothing salvage rebuilds from.
                if (met.record_type == persist::wal::kRecordCommit)
                    report(met.offset, "a commit record whose payload does not decode");
                break;
            case RecordDamage::UnknownType:
                report(met.offset, fmt::format("unknown record type {}", met.record_type));
                break;
            default:
                // Stopping adds no damage item; scan_wal turns the torn tail into a note instead.
                // In an earlier segment the same tear is reported as damage.
                if (last_ && met.torn) return journal::AfterDamage::Stop;
                report(met.offset,
                       fmt::format("{}; {} bytes up to the next valid record", frame_problem(met.kind), met.bytes));
        }
        return journal::AfterDamage::SkipOn;
    }

 private:
    static const char* frame_problem(journal::RecordDamage kind) {
        switch (kind) {
            case journal::RecordDamage::Incomplete: return "an incomplete record frame";
            case journal::RecordDamage::HeadBad: return "record header damaged (sync marker or header checksum)";
            case journal::RecordDamage::PastEnd: return "the record runs past the end of the segment";
            default: return "record checksum mismatch";
        }
    }
    void report(std::uint64_t offset, std::string reason) {
        Damage x = Damage::make(DamageKind::WalRecord, loc_, std::move(reason));
        x.offset = offset;
        // The event is not marked as a commit, so replay skips it, but it keeps the damage in its
        // place among the commits around it.
        WalEvent e;
        e.item = c_.add(std::move(x));
        c_.wal.events.push_back(e);
    }

    Context& c_;
    const std::string& loc_;
    bool last_;
};

// The order of `listed` matters: `last` is judged by position, lineages open in that order, and
// c.wal.events follows it, which the single forward walks in wal_holds and each_commit rely on. A
// segment that cannot be used is skipped and the rest are still read.
void scan_wal(Context& c, const std::optional<GraphFile>& identity, const std::vector<Numbered>& listed) {
    const auto& d = c.root.dir();
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto& [first, path] = listed[i];
        const std::string loc = c.rel(path);
        const bool last = i + 1 == listed.size();
        auto read = d.read(path.rel(), kFileLimit);
        if (!read) {
            c.add(Damage::make(DamageKind::WalSegment, loc, read.error().display()));
            continue;
        }
        std::string b = std::move(*read);
        std::optional<std::uint64_t> limit;
        if (identity && identity->wal_cut && identity->wal_cut->segment == first) {
            limit = identity->wal_cut->offset;
            // Bytes from the cut on do not count, so they go before anything is decoded. With the
            // cut at 4096, a segment of 5000 bytes shrinks to 4096 and one of 3000 stays as it is.
            if (b.size() > *limit) b.resize(static_cast<std::size_t>(*limit));
        }
        if (b.size() < kRecordsAt) {
            // A last segment this short holds no record and is passed over without an item.
            if (!last) c.add(Damage::make(DamageKind::WalSegment, loc, "the segment is shorter than its header"));
            continue;
        }
        auto header = persist::wal::WalHeader::decode(bytes_of(std::string_view(b).substr(0, kRecordsAt)));
        if (!header) {
            // Without a header the lineage cannot be checked. The segment adds no lineage entry,
            // so the previous one stays in effect for its commits.
            Damage x = Damage::make(DamageKind::WalSegment, loc,
                                    fmt::format("{}; the records are read without it", header.error().message));
            x.offset = header.error().position;
            x.donor = donor::IntactData{};
            c.add(std::move(x));
        } else {
            if (identity) {
                const value::Uuid id = narrow_id(header->graph_id);
                const bool known = std::any_of(identity->lineage.begin(), identity->lineage.end(),
                                               [&](const LineageEntry& e) { return e.graph_id == id; });
                if (!known) {
                    Damage x = Damage::make(DamageKind::ForeignLineage, loc,
                                            "a lineage that is not on the store's chain; its records are ignored");
                    x.offset = 12;
                    c.add(std::move(x));
                    continue;
                }
            }
            // An entry is added only where the lineage changes: segments starting at 1, 40 and 90
            // with ids A, A, B give A from 1 and B from 90.
            if (c.wal.lineages.empty() || c.wal.lineages.back().first != header->graph_id)
                c.wal.lineages.emplace_back(header->graph_id, first);
        }
        // Taken before the push, so it is the index of the segment added next.
        const std::size_t seg = c.wal.segments.size();
        c.wal.segments.push_back(WalSegment{first, path, limit});

        SegmentDamage reporter(c, loc, last);
        auto reader = journal::JournalReader::over_bytes(b, first, c.limits.value_depth, reporter);
        for (;;) {
            auto rec = reader.next_record();
            if (!rec) {
                // Nothing fails reading memory but an allocation; the rest of the segment is not read.
                c.add(Damage::make(DamageKind::WalSegment, loc, rec.error().display()));
                break;
            }
            if (!*rec) break;
            auto* cs = std::get_if<graph::ChangeSet>(&(*rec)->record);
            if (!cs) continue;
            WalEvent e;
            e.commit = true;
            e.number = (*rec)->commit_seq;
            e.segment = seg;
            e.offset = (*rec)->offset;
            // Counts what follows the frame head: a record at 100 with the reader now at 400 spans
            // 300 bytes, less kFrameHead.
            e.length = reader.position() - (*rec)->offset - kFrameHead;
            c.wal.events.push_back(e);
            reader.recycle(std::move(cs->mutations));
        }
        if (const auto& torn = reader.torn_tail())
            c.notes.push_back(fmt::format("{}: an interrupted last write at byte {} ({} bytes) is ignored", loc,
                                          torn->offset, torn->bytes));
    }
}

}  // namespace marrowvine::persist::store::damage::salvage_scan
