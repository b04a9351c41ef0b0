// The planning half of a merge checkpoint: the ids the WAL commits since the
// base touch, and the context graph holding the base's state of exactly those
// elements (and the endpoints of touched edges), read chunk by chunk.
#include <fmt/format.h>

#include <algorithm>

#include "base/crc32c.hpp"
#include "base/saturating.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/store/checkpoint/merge/merge_checkpoint.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/segments.hpp"
#include "value/json_reader.hpp"

namespace marrowvine::persist::store::merge {

namespace merge_planning {

constexpr std::string_view kReadingSegment = "reading a snapshot segment";

std::span<const std::uint8_t> bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Ids are sorted by what the merge does with them. The rows of vertices and edges are written
// anew, while endpoints are merely loaded by context() so that a touched edge has something to
// attach to. Adding edge e from a to b puts e in edges and a and b in endpoints, so the vertex
// rows of a and b are not rewritten on its account.
void add_ids(Touched& t, const graph::Mutation& m) {
    std::visit(
        [&](const auto& a) {
            using T = std::decay_t<decltype(a)>;
            namespace mu = graph::mutation;
            if constexpr (std::is_same_v<T, mu::AddVertex> || std::is_same_v<T, mu::DropVertex> ||
                          std::is_same_v<T, mu::AddLabel> || std::is_same_v<T, mu::RemoveLabel>) {
                t.vertices.insert(a.id);
            } else if constexpr (std::is_same_v<T, mu::AddEdge>) {
                t.edges.insert(a.id);
                t.endpoints.insert(a.out_id);
                t.endpoints.insert(a.in_id);
            } else if constexpr (std::is_same_v<T, mu::DropEdge>) {
                t.edges.insert(a.id);
                t.endpoints.insert(a.before.out_id);
                t.endpoints.insert(a.before.in_id);
            } else if constexpr (std::is_same_v<T, mu::SetProperty> || std::is_same_v<T, mu::RemoveProperty>) {
                // An edge's property change names no endpoints, and neither does a label change
                // below. context() adds them from the edge's base row.
                if (a.element.kind == graph::ElementRefKind::Edge)
                    t.edges.insert(a.element.id);
                else
                    t.vertices.insert(a.element.id);
            } else if constexpr (std::is_same_v<T, mu::SetEdgeLabel>) {
                t.edges.insert(a.id);
            }
            // Schema and definition changes are carried by the replay, not per id.
        },
        m.kind());
}

// Each record id above the one before it (and above `last` when given), the first and last equal
// to the row's; the error names the file at the chunk's offset.
template <class Records>
Result<void> check_range(const Records& records, const manifest::ChunkRow& row, const std::string& file) {
    for (std::size_t i = 1; i < records.size(); ++i)
        if (!(records[i - 1].id < records[i].id))
            return std::unexpected(PersistError::corrupt(
                file, row.offset, fmt::format("element ids out of order at '{}'", records[i].id)));
    // The empty test has to come first, since front() and back() of an empty vector are undefined.
    if (records.empty() || records.front().id != row.first_id || records.back().id != row.last_id)
        return std::unexpected(
            PersistError::corrupt(file, row.offset, "chunk id range differs from the manifest's chunk index"));
    return {};
}

}  // namespace merge_planning

// The head is parsed again here instead of being stored parsed. The ChunkBytes must outlive the
// returned view, which is why context() keeps it in a local variable until the chunk is decoded.
segment::RawChunk ChunkBytes::raw(std::uint64_t offset) const {
    const auto h = segment::parse_head(merge_planning::bytes(head));
    return segment::RawChunk{merge_planning::bytes(payload), offset, h.raw_len, h.count, h.crc, h.codec};
}

Result<std::pair<const manifest::SegmentEntry*, DirPath>> Base::segment(std::size_t index) const {
    // The index is not checked, so it must be below the number of segment rows. The returned row
    // pointer points into this manifest and lasts as long as its segment list stays unchanged.
    const auto& row = manifest.segments[index];
    auto path = segment_path(dir, row.file);
    if (!path) return std::unexpected(PersistError::corrupt(location(row.file), 0, "unsafe segment path"));
    return std::pair<const manifest::SegmentEntry*, DirPath>(&row, std::move(*path));
}

std::string Base::location(std::string_view file) const {
    std::string out = dir.store_dir().location();
    out += "/";
    // A store at /s with the relative directory d and the file f gives /s/d/f. With an empty
    // relative directory it gives /s/f, without a doubled slash.
    if (!dir.rel().empty()) {
        out += dir.rel();
        out += "/";
    }
    out += file;
    return out;
}

// The list must run from oldest to newest, because the entry before the last one is taken. No
// result is not an error for the merge: keep() then copies segments instead of referencing them.
std::optional<Previous> Previous::of(const std::vector<Numbered>& snapshots) {
    if (snapshots.size() < 2) return std::nullopt;
    const auto& [commit, path] = snapshots[snapshots.size() - 2];
    auto read = read_manifest(path);
    if (!read || read->manifest.commit_seq != commit) return std::nullopt;
    return Previous{std::move(read->manifest), commit, path};
}

// Pieces must come in commit order, because the first change set above last_commit ends the whole
// walk, not just its piece. With a base of 10 and a last commit of 13, commits 9 and 10 are
// skipped, 11 to 13 are collected and counted as 3, and 14 returns. When nothing follows the base,
// last_commit stays at the base's commit and the sets stay empty.
Result<Touched> collect(const std::vector<WalPiece>& pieces, std::uint64_t base_commit, std::uint64_t last_commit,
                        std::uint64_t nesting_limit) {
    Touched t;
    t.last_commit = base_commit;
    std::uint64_t number = 0;
    for (const auto& piece : pieces) {
        auto source =
            wal::open_segment_reader(piece.path, piece.live ? std::optional<std::uint64_t>(piece.limit) : std::nullopt);
        if (!source) return std::unexpected(std::move(source.error()));
        auto reader = journal::JournalReader::open(std::move(*source), number++, nesting_limit);
        if (!reader) return std::unexpected(std::move(reader.error()));
        while (true) {
            auto next = reader->next_record();
            if (!next) return std::unexpected(std::move(next.error()));
            if (!*next) break;
            const auto* cs = std::get_if<graph::ChangeSet>(&(*next)->record);
            // Records other than change sets touch no ids and do not count as commits.
            if (!cs) continue;
            if (cs->commit_seq <= base_commit) continue;
            if (cs->commit_seq > last_commit) return t;
            t.last_commit = std::max(t.last_commit, cs->commit_seq);
            ++t.commits;
            for (const auto& m : cs->mutations) merge_planning::add_ids(t, m);
        }
    }
    return t;
}

// A row is chosen by its id range, so it may turn out not to contain the id, and callers still
// filter the decoded records. The result points into the base's manifest and keeps its chunk
// order.
std::vector<const manifest::ChunkRow*> rows_holding(const Base& base, std::uint8_t kind, const IdSet& ids) {
    std::vector<const manifest::ChunkRow*> out;
    if (ids.empty()) return out;
    for (const auto& row : base.manifest.chunks) {
        if (base.manifest.segments[row.segment].kind != kind) continue;
        if (row.last_id < row.first_id) continue;
        // The smallest wanted id not below first_id decides alone: if it lies above last_id, so do
        // all later ones. With ids b and m, the row c to k finds m and is left out, while the row
        // l to p finds m and is taken.
        auto it = ids.lower_bound(row.first_id);
        if (it != ids.end() && *it <= row.last_id) out.push_back(&row);
    }
    return out;
}

Result<ChunkBytes> read_chunk(const Base& base, const manifest::ChunkRow& row) {
    auto seg = base.segment(row.segment);
    if (!seg) return std::unexpected(std::move(seg.error()));
    const auto& [entry, path] = *seg;
    const std::string file = base.location(entry->file);
    const auto& d = path.store_dir();
    auto len = d.file_len(path.rel());
    if (!len) return std::unexpected(io_error(merge_planning::kReadingSegment, len.error()));
    // The sum saturates so that a damaged offset near the top of the range cannot wrap to a small
    // number and pass the length test.
    const std::uint64_t head_end = base::sat_add(row.offset, segment::kChunkHeadBytes);
    if (head_end > *len) return std::unexpected(PersistError::corrupt(file, row.offset, "chunk runs past the file"));
    ChunkBytes out;
    auto head = d.read_range(path.rel(), row.offset, segment::kChunkHeadBytes);
    if (!head) return std::unexpected(io_error(merge_planning::kReadingSegment, head.error()));
    out.head = std::move(*head);
    const auto h = segment::parse_head(merge_planning::bytes(out.head));
    // stored_len comes from a head whose checksum has not been compared yet, so it is held against
    // the file length before it sizes a read.
    if (base::sat_add(head_end, h.stored_len) > *len)
        return std::unexpected(PersistError::corrupt(file, row.offset, "chunk runs past the file"));
    auto payload = d.read_range(path.rel(), head_end, h.stored_len);
    if (!payload) return std::unexpected(io_error(merge_planning::kReadingSegment, payload.error()));
    out.payload = std::move(*payload);
    const std::uint32_t crc = segment::chunk_crc(merge_planning::bytes(out.head), merge_planning::bytes(out.payload));
    // Comparing with the head finds damage within the chunk. Comparing with the row also finds a
    // chunk that is intact in itself but is not the one the manifest indexed.
    if (crc != h.crc || crc != row.crc)
        return std::unexpected(PersistError::corrupt(file, row.offset, "chunk checksum mismatch"));
    return out;
}

// Each label is compared with those before it, so the cost grows with the square of the label
// count. The labels a, b, a fail when the third meets the first; a vertex with no label or one
// passes.
Result<void> check_labels(const segment::VertexRecord& record, const std::string& file, std::uint64_t offset) {
    for (std::size_t a = 1; a < record.labels.size(); ++a)
        for (std::size_t b = 0; b < a; ++b)
            if (record.labels[a] == record.labels[b])
                return std::unexpected(PersistError::corrupt(
                    file, offset, fmt::format("vertex '{}' repeats the label '{}'", record.id, record.labels[a])));
    return {};
}

// Edges are read before vertices because a touched edge's base row names further vertices to load,
// and they are inserted after them because insertion needs both endpoint handles. An id in touched
// that the base does not hold is simply absent from the graph; the replay may create it.
Result<graph::TraversalGraph> context(const Base& base, const Touched& touched, std::uint64_t nesting_limit) {
    const auto& m = base.manifest;
    const auto limit = static_cast<std::size_t>(nesting_limit);
    graph::TraversalGraph g;
    g.set_graph_id(wide_id(m.graph_id));
    // Position and sequences start at the base's values, and the replay moves them on.
    // write_merged later takes the new manifest's values from this same graph.
    g.raise_position(m.commit_seq, m.last_commit_at);
    g.raise_node_sequence(m.node_sequence);
    g.raise_edge_sequence(m.edge_sequence);

    // An empty document stands for the default schema, as a full snapshot's load reads it.
    auto doc = value::read_json(base.schema_text, limit);
    if (!doc)
        return std::unexpected(PersistError::corrupt(base.location("schema.json"), 0,
                                                     fmt::format("invalid schema: {}", doc.error().to_string())));
    // A document that is not an object goes to the schema parser too, so that it is judged there
    // and not mistaken for the default schema.
    if (doc->kind != value::PhysicalValue::Kind::Object || !doc->object.empty()) {
        auto parsed = graph::schema::GraphSchema::from_physical(*doc);
        if (!parsed)
            return std::unexpected(PersistError::corrupt(base.location("schema.json"), 0,
                                                         fmt::format("invalid schema: {}", parsed.error().message())));
        g.load_schema(std::move(*parsed));
    }
    for (const auto& rec : m.definitions) {
        auto def = definitions::decode(rec, limit);
        if (!def)
            return std::unexpected(
                PersistError::corrupt(base.location("manifest"), manifest::kFixedBytes,
                                      fmt::format("definition '{}' of kind {}: {} (payload byte {})", rec.name,
                                                  rec.kind, def.error().message, def.error().position)));
        g.load_definition(std::move(*def));
    }

    // This is a copy because it grows with the endpoints found in base edge rows, while touched
    // must keep listing just the ids to rewrite.
    IdSet wanted = touched.vertices;
    wanted.insert(touched.endpoints.begin(), touched.endpoints.end());

    std::vector<segment::EdgeRecord> kept;
    for (const auto* row : rows_holding(base, segment::kKindEdges, touched.edges)) {
        const std::string file = base.location(m.segments[row->segment].file);
        auto bytes = read_chunk(base, *row);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto records = segment::decode_edge_chunk(bytes->raw(row->offset), limit);
        if (!records) return std::unexpected(records.error().at(file));
        if (auto r = merge_planning::check_range(*records, *row, file); !r)
            return std::unexpected(std::move(r.error()));
        for (auto& rec : *records) {
            // Chunks are decoded whole, so neighbours that merely share a chunk with a touched
            // edge are dropped here to keep the graph small.
            if (!touched.edges.contains(rec.id)) continue;
            wanted.insert(rec.out_id);
            wanted.insert(rec.in_id);
            kept.push_back(std::move(rec));
        }
    }

    for (const auto* row : rows_holding(base, segment::kKindVertices, wanted)) {
        const std::string file = base.location(m.segments[row->segment].file);
        auto bytes = read_chunk(base, *row);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto records = segment::decode_vertex_chunk(bytes->raw(row->offset), limit);
        if (!records) return std::unexpected(records.error().at(file));
        if (auto r = merge_planning::check_range(*records, *row, file); !r)
            return std::unexpected(std::move(r.error()));
        for (auto& rec : *records) {
            if (!wanted.contains(rec.id)) continue;
            if (auto r = check_labels(rec, file, row->offset); !r) return std::unexpected(std::move(r.error()));
            // A vertex listed by two chunk rows would be a damaged index; the id map keeps one.
            if (g.find_vertex(rec.id)) continue;
            (void)g.insert_vertex_raw(rec.id, rec.labels, std::move(rec.properties));
        }
    }

    for (auto& rec : kept) {
        auto from = g.find_vertex(rec.out_id);
        auto to = g.find_vertex(rec.in_id);
        // Both endpoints were put into wanted when the edge was kept, so one that is still not
        // found is absent from the base's vertex rows.
        if (!from || !to)
            return std::unexpected(PersistError::corrupt(base.dir.display(), 0,
                                                         fmt::format("edge '{}' names a missing endpoint", rec.id)));
        if (g.find_edge(rec.id)) continue;
        std::optional<value::PropertyMap> props;
        if (!rec.properties.empty()) props = std::move(rec.properties);
        (void)g.insert_edge_raw(rec.id, rec.label, std::move(props), *from, *to);
    }
    g.finish_load();
    return g;
}

}  // namespace marrowvine::persist::store::merge
