#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "persist/codec.hpp"
#include "persist/definitions.hpp"
#include "persist/journal/journal_format.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/verify/salvage_state.hpp"
#include "persist/store/wal/segments.hpp"
#include "value/json_reader.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::store::damage::salvage_scan {

using namespace salvage_state;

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
        auto head = manifest::ManifestFixed::decode(all.subspan(0, manifest::kFixedBytes));
        const std::size_t tail_at = bytes->size() - manifest::kFixedBytes;
        auto tail = manifest::ManifestFixed::decode(all.subspan(tail_at, manifest::kFixedBytes));
        std::optional<Damage> x;
        if (!head && tail) {
            x = item(DamageKind::ManifestCopy, mloc, fmt::format("head copy: {}", head.error().message));
            x->offset = head.error().position;
        } else if (head && !tail) {
            x = item(DamageKind::ManifestCopy, mloc, fmt::format("tail copy: {}", tail.error().message));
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
        if (problem)
            s.schema_item = c.add(item(DamageKind::Schema, sloc, std::move(*problem)));
        else
            s.schema_ok = true;
    }

    s.defs_ok = true;
    for (const auto& rec : m->definitions) {
        auto def = definitions::decode(rec, c.limits.value_depth);
        if (!def) {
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
    s.manifest = std::move(*m);
    c.snaps.push_back(std::move(s));
}

enum class FrameStatus : std::uint8_t { Ok, Incomplete, HeadBad, PastEnd, PayloadBad };

struct FrameInfo {
    FrameStatus status = FrameStatus::Ok;
    std::uint32_t length = 0;
    std::uint64_t commit = 0;
    std::uint8_t type = 0;
};

FrameInfo frame_at(std::string_view b, std::uint64_t pos) {
    FrameInfo f;
    if (b.size() - pos < kFrameHead) {
        f.status = FrameStatus::Incomplete;
        return f;
    }
    const auto head = wal::decode_frame_header(bytes_of(b.substr(pos, kFrameHead)));
    if (!head) {
        f.status = FrameStatus::HeadBad;
        return f;
    }
    f.length = head->length;
    f.commit = head->commit_seq;
    f.type = head->record_type;
    if (f.length > b.size() - pos - kFrameHead) {
        f.status = FrameStatus::PastEnd;
        return f;
    }
    if (codec::crc(b.substr(pos + kFrameHead, f.length)) != head->payload_crc) f.status = FrameStatus::PayloadBad;
    return f;
}

const char* frame_problem(FrameStatus s) {
    switch (s) {
        case FrameStatus::Incomplete: return "an incomplete record frame";
        case FrameStatus::HeadBad: return "record header damaged (sync marker or header checksum)";
        case FrameStatus::PastEnd: return "the record runs past the end of the segment";
        default: return "record checksum mismatch";
    }
}

bool interrupted_tail(std::string_view b, std::uint64_t pos, FrameStatus status) {
    const std::string_view rest = b.substr(pos);
    if (std::all_of(rest.begin(), rest.end(), [](char ch) { return ch == 0; })) return true;
    if (rest.size() >= kFrameHead) return status == FrameStatus::PastEnd;
    return std::memcmp(rest.data(), wal::kSyncWord, std::min<std::size_t>(rest.size(), 4)) == 0;
}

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
            if (b.size() > *limit) b.resize(static_cast<std::size_t>(*limit));
        }
        if (b.size() < kRecordsAt) {
            if (!last) c.add(Damage::make(DamageKind::WalSegment, loc, "the segment is shorter than its header"));
            continue;
        }
        auto header = wal::WalHeader::decode(bytes_of(std::string_view(b).substr(0, kRecordsAt)));
        if (!header) {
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
            if (c.wal.lineages.empty() || c.wal.lineages.back().first != header->graph_id)
                c.wal.lineages.emplace_back(header->graph_id, first);
        }
        const std::size_t seg = c.wal.segments.size();
        c.wal.segments.push_back(WalSegment{first, path, limit});

        std::uint64_t pos = kRecordsAt;
        while (pos < b.size()) {
            const FrameInfo f = frame_at(b, pos);
            if (f.status != FrameStatus::Ok) {
                if (last && interrupted_tail(b, pos, f.status)) {
                    c.notes.push_back(fmt::format("{}: an interrupted last write at byte {} ({} bytes) is ignored", loc,
                                                  pos, b.size() - pos));
                    break;
                }
                std::uint64_t next = pos + 1;
                while (next < b.size() && frame_at(b, next).status != FrameStatus::Ok) ++next;
                Damage x = Damage::make(
                    DamageKind::WalRecord, loc,
                    fmt::format("{}; {} bytes up to the next valid record", frame_problem(f.status), next - pos));
                x.offset = pos;
                WalEvent e;
                e.item = c.add(std::move(x));
                c.wal.events.push_back(e);
                pos = next;
                continue;
            }
            if (f.type == wal::kRecordCommit) {
                auto cs = wal::decode_commit(bytes_of(std::string_view(b).substr(pos + kFrameHead, f.length)),
                                             c.limits.value_depth);
                WalEvent e;
                if (cs && cs->commit_seq == f.commit) {
                    e.commit = true;
                    e.number = f.commit;
                    e.segment = seg;
                    e.offset = pos;
                    e.length = f.length;
                } else {
                    Damage x =
                        Damage::make(DamageKind::WalRecord, loc, "a commit record whose payload does not decode");
                    x.offset = pos;
                    e.item = c.add(std::move(x));
                }
                c.wal.events.push_back(e);
            } else if (f.type != wal::kRecordMark && f.type != wal::kRecordCheckpoint) {
                Damage x = Damage::make(DamageKind::WalRecord, loc, fmt::format("unknown record type {}", f.type));
                x.offset = pos;
                WalEvent e;
                e.item = c.add(std::move(x));
                c.wal.events.push_back(e);
            }
            pos += kFrameHead + f.length;
        }
    }
}

}  // namespace marrowvine::persist::store::damage::salvage_scan
