// The writing half of a merge checkpoint: per element kind a plan of kept base
// segments and rewritten runs; kept segments are referenced from the snapshot
// before the base when it holds a verified identical file, else copied and
// verified on the way; runs are merged twice (plan, then write) so no planned
// segment is held in memory; schema.json and the manifest come last.
#include <fmt/format.h>

#include <algorithm>

#include "base/crc32c.hpp"
#include "base/saturating.hpp"
#include "persist/segment_stream.hpp"
#include "persist/store/checkpoint/merge/merge_checkpoint.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/new_snapshot_dir.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store::merge {

namespace merge_writing {

// Both file_matches and copy read through a buffer of this size, so their memory use does not grow
// with the segment.
constexpr std::size_t kCopyBuffer = 65536;
constexpr std::uint64_t kLongText = 24;

// Subtraction that stops at zero: 5 less 7 gives 0, where plain unsigned arithmetic would wrap to
// a huge total.
std::uint64_t sub(std::uint64_t a, std::uint64_t b) { return a < b ? 0 : a - b; }
// Text counts in full once it is longer than the limit and not at all before: 24 bytes add 0, 25
// bytes add 25.
std::uint64_t text(std::string_view s) { return s.size() > kLongText ? s.size() : 0; }

std::uint64_t map_estimate(const value::PropertyMap* map) {
    if (!map) return 0;
    // Slots are charged by capacity, not by the number of entries, so two equal maps with
    // different room get different estimates. A map with room for 4 starts at 256 before its long
    // keys and the heap bytes of its values are added.
    std::uint64_t e = 64 * static_cast<std::uint64_t>(map->capacity());
    for (const auto& entry : *map) {
        e = base::sat_add(e, merge_writing::text(entry.key.view()));
        e = base::sat_add(e, entry.value.estimated_heap_bytes());
    }
    return e;
}

// The state of one run merge: the old rows of the run's base segments, streamed in id order,
// merged with the run's changed ids.
class RunMerge {
 public:
    // The ids must be in strictly ascending byte order, as slices of an IdSet are, because the
    // cursor over them never goes back. The ids, graph and sink are not copied and must outlive
    // the merge.
    RunMerge(std::uint8_t kind, std::span<const std::string> ids, const graph::TraversalGraph& graph,
             std::uint64_t limit, encoder::ElementSink& sink)
        : ids_(ids), graph_(graph), sink_(sink), limit_(static_cast<std::size_t>(limit)), kind_(kind) {}

    // Each old row first lets up_to write the changed ids below it, then is passed on as it was
    // unless it is changed itself. Old rows a, c, e with changed ids b and c come out as a, b, the
    // new c, e. If c was dropped, they come out as a, b, e.
    Result<void> chunk(const manifest::ChunkRow& row, const segment::RawChunk& raw, const std::string& file) {
        if (kind_ == segment::kKindVertices) {
            auto records = segment::decode_vertex_chunk(raw, limit_);
            if (!records) return std::unexpected(records.error().at(file));
            // The whole chunk is checked before its first row reaches the sink, since up_to relies
            // on rows arriving in ascending order.
            if (auto r = check_order(*records, row, raw.offset, file); !r) return r;
            for (auto& rec : *records) {
                if (auto r = check_labels(rec, file, raw.offset); !r) return r;
                // These are views into the record, good only until the next turn of the loop.
                labels_.assign(rec.labels.begin(), rec.labels.end());
                const std::uint64_t e = vertex_estimate(rec.id, labels_, rec.properties);
                counters.properties_read += rec.properties.size();
                // The old row is counted as read even if a changed one replaces it. run()
                // subtracts everything read and adds everything written, so skipping replaced rows
                // here would leave their old share in the totals.
                counters.bytes_read = base::sat_add(counters.bytes_read, e);
                auto changed = up_to(rec.id);
                if (!changed) return std::unexpected(std::move(changed.error()));
                if (*changed) continue;
                counters.bytes_written = base::sat_add(counters.bytes_written, e);
                if (auto r = sink_.vertex(rec.id, labels_, rec.properties); !r) return r;
            }
            note_rows(*records);
        } else {
            auto records = segment::decode_edge_chunk(raw, limit_);
            if (!records) return std::unexpected(records.error().at(file));
            if (auto r = check_order(*records, row, raw.offset, file); !r) return r;
            for (auto& rec : *records) {
                // An empty map is passed as none, and put_delta does the same, so an edge without
                // properties reaches the sink in one form whether it is old or changed.
                const value::PropertyMap* props = rec.properties.empty() ? nullptr : &rec.properties;
                std::optional<std::string_view> label;
                if (rec.label) label = *rec.label;
                const std::uint64_t e = edge_estimate(rec.id, label, props);
                counters.properties_read += rec.properties.size();
                counters.bytes_read = base::sat_add(counters.bytes_read, e);
                auto changed = up_to(rec.id);
                if (!changed) return std::unexpected(std::move(changed.error()));
                if (*changed) continue;
                counters.bytes_written = base::sat_add(counters.bytes_written, e);
                if (auto r = sink_.edge(rec.id, label, rec.out_id, rec.in_id, props); !r) return r;
            }
            note_rows(*records);
        }
        return {};
    }

    // Writes the changed ids that sort before `x`; true when `x` itself is changed.
    Result<bool> up_to(std::string_view x) {
        // Ids before the cursor are done. One above x stays for a later row or for rest(), so each
        // changed id is handled once.
        while (cursor_ < ids_.size()) {
            const std::string& c = ids_[cursor_];
            if (c < x) {
                if (auto r = put_delta(c); !r) return std::unexpected(std::move(r.error()));
                ++cursor_;
                continue;
            }
            if (c == x) {
                if (auto r = put_delta(c); !r) return std::unexpected(std::move(r.error()));
                ++cursor_;
                return true;
            }
            return false;
        }
        return false;
    }

    // Handles the changed ids above the last old row. In a run without base segments, that is all
    // of them.
    Result<void> rest() {
        for (; cursor_ < ids_.size(); ++cursor_)
            if (auto r = put_delta(ids_[cursor_]); !r) return r;
        return {};
    }

    // The element's current state, or nothing when it no longer exists.
    Result<void> put_delta(const std::string& id) {
        if (kind_ == segment::kKindVertices) {
            auto h = graph_.find_vertex(id);
            // Success without a write is how a deletion takes effect: up_to still reports the id
            // as changed, so chunk() leaves out the old row as well. An id both added and dropped
            // since the base ends here too.
            if (!h || !graph_.is_live(*h)) return {};
            // A list of its own is needed because chunk() fills labels_ before calling up_to and
            // writes it afterwards. Reusing labels_ here would give the old row another vertex's
            // labels.
            delta_labels_.clear();
            for (auto l : graph_.vertex_labels_at(h->index)) delta_labels_.push_back(l);
            const auto& props = graph_.vertex_properties_at(h->index);
            counters.bytes_written = base::sat_add(counters.bytes_written, vertex_estimate(id, delta_labels_, props));
            return sink_.vertex(id, delta_labels_, props);
        }
        auto h = graph_.find_edge(id);
        if (!h || !graph_.is_live(*h)) return {};
        const auto from = graph_.edge_source_at(h->index);
        const auto to = graph_.edge_target_at(h->index);
        // The row stores its endpoints by id, and those are looked up through these handles, so a
        // dead endpoint has to stop the write.
        if (!graph_.is_live(from) || !graph_.is_live(to))
            return std::unexpected(
                PersistError::encode(fmt::format("edge '{}'", id), "an endpoint of the merged edge is missing"));
        const auto label = graph_.edge_label_at(h->index);
        const value::PropertyMap* props = graph_.edge_properties_at(h->index);
        if (props && props->empty()) props = nullptr;
        counters.bytes_written = base::sat_add(counters.bytes_written, edge_estimate(id, label, props));
        return sink_.edge(id, label, graph_.vertex_id_at(from.index), graph_.vertex_id_at(to.index), props);
    }

    // The count and first id start afresh so merge_run can compare them with each segment's row.
    // last_seen_ is left alone, because ids must keep rising from one segment of the run to the
    // next.
    void start_segment() {
        rows_read_ = 0;
        first_seen_.reset();
    }
    std::uint64_t rows_read() const { return rows_read_; }
    const std::optional<std::string>& first_seen() const { return first_seen_; }
    const std::optional<std::string>& last_seen() const { return last_seen_; }

    RunCounters counters;

 private:
    // Unlike the planning check, this one also compares the first record with the last id of the
    // chunk before it. If that chunk ended at k, one beginning with k is refused as a repeat.
    template <class Records>
    Result<void> check_order(const Records& records, const manifest::ChunkRow& row, std::uint64_t at,
                             const std::string& file) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            const bool above =
                i == 0 ? (!last_seen_ || *last_seen_ < records[0].id) : records[i - 1].id < records[i].id;
            if (!above)
                return std::unexpected(
                    PersistError::corrupt(file, at, fmt::format("element ids out of order at '{}'", records[i].id)));
        }
        if (records.empty() || records.front().id != row.first_id || records.back().id != row.last_id)
            return std::unexpected(
                PersistError::corrupt(file, at, "chunk id range differs from the manifest's chunk index"));
        return {};
    }

    // The chunk must have passed check_order, which refuses an empty one; front() and back()
    // depend on that.
    template <class Records>
    void note_rows(const Records& records) {
        last_seen_ = records.back().id;
        rows_read_ += records.size();
        if (!first_seen_) first_seen_ = records.front().id;
    }

    std::span<const std::string> ids_;
    // Index of the first changed id not yet handled.
    std::size_t cursor_ = 0;
    const graph::TraversalGraph& graph_;
    encoder::ElementSink& sink_;
    std::size_t limit_;
    std::uint8_t kind_;
    // The labels of the old row being merged, and those of a changed element written before it.
    std::vector<std::string_view> labels_;
    std::vector<std::string_view> delta_labels_;
    // The highest old id read so far in the whole run, not just in the current segment.
    std::optional<std::string> last_seen_;
    std::optional<std::string> first_seen_;
    std::uint64_t rows_read_ = 0;
};

// The segment sink of a run's write pass: one new file of the snapshot at a time.
class FileSink final : public encoder::SegmentSink {
 public:
    explicit FileSink(DirPath dir) : dir_(std::move(dir)) {}
    std::expected<void, PersistError> begin(const encoder::SegmentPlan& plan) override {
        // The file name comes from the plan, so run() has to fill it in before the write pass
        // begins.
        auto f = NewFile::create(dir_.join(plan.entry.file));
        if (!f) return std::unexpected(std::move(f.error()));
        current_.emplace(std::move(*f));
        return {};
    }
    std::expected<void, PersistError> put(std::string_view bytes) override {
        if (!current_) return std::unexpected(PersistError::encode("a snapshot", "a segment written before it began"));
        return current_->put(bytes);
    }
    std::expected<void, PersistError> end() override {
        if (!current_) return std::unexpected(PersistError::encode("a snapshot", "a segment ended before it began"));
        // The file is taken out and the slot cleared before finishing, so the sink holds no open
        // file even when finishing fails.
        NewFile f = std::move(*current_);
        current_.reset();
        return std::move(f).finish();
    }

 private:
    DirPath dir_;
    std::optional<NewFile> current_;
};

// Length and whole-file checksum of a file against a row; any failure reads as "does not verify".
bool file_matches(const DirPath& path, const manifest::SegmentEntry& row) {
    auto reader = path.store_dir().open_read(path.rel());
    if (!reader) return false;
    std::string buf(kCopyBuffer, '\0');
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    while (true) {
        auto n = (*reader)->read_retrying(buf.data(), buf.size());
        if (!n) return false;
        if (*n == 0) break;
        total += *n;
        // A file longer than its row can no longer match, so the rest is not read.
        if (total > row.length) return false;
        crc = base::crc32c::extend(crc, buf.data(), *n);
    }
    return total == row.length && crc == row.crc;
}

struct NewManifest {
    manifest::Manifest m;
    // Here and in properties, index 0 is for vertices and 1 for edges. Counts are summed up from
    // zero over kept and written segments, whereas property totals start at the base's figures and
    // are adjusted by each run.
    std::uint64_t count[2] = {0, 0};
    std::uint64_t properties[2] = {0, 0};
};

void append_row(NewManifest& out, manifest::SegmentEntry row, const std::vector<const manifest::ChunkRow*>& chunks) {
    // Chunk rows name their segment by position, so the index is taken before the row is appended
    // and set in each copied chunk row. If base segment 5 becomes the third row here, its chunk
    // rows change from 5 to 2.
    const auto index = static_cast<std::uint32_t>(out.m.segments.size());
    out.m.segments.push_back(std::move(row));
    for (const auto* c : chunks) {
        manifest::ChunkRow r = *c;
        r.segment = index;
        out.m.chunks.push_back(std::move(r));
    }
}

// The first row of the previous snapshot that names another file with the same bytes.
std::optional<manifest::SegmentEntry> twin(const MergeContext& ctx, const manifest::SegmentEntry& row,
                                           const std::vector<const manifest::ChunkRow*>& chunks, const DirPath& own) {
    // The caller must have checked that there is a previous snapshot. The tests run from cheap to
    // costly: row fields, chunk index, path, and last a read of the whole candidate file.
    const Previous& prev = *ctx.previous;
    const std::string own_rel = own.relative_to(ctx.store);
    for (std::size_t i = 0; i < prev.manifest.segments.size(); ++i) {
        const auto& t = prev.manifest.segments[i];
        if (t.kind != row.kind || t.first_id != row.first_id || t.last_id != row.last_id || t.count != row.count ||
            t.length != row.length || t.crc != row.crc)
            continue;
        auto theirs = prev.manifest.chunks_of(i);
        // Equal sizes are also what lets the loop below index both lists together.
        if (theirs.size() != chunks.size()) continue;
        bool same = true;
        for (std::size_t c = 0; c < chunks.size() && same; ++c)
            same = theirs[c]->offset == chunks[c]->offset && theirs[c]->first_id == chunks[c]->first_id &&
                   theirs[c]->last_id == chunks[c]->last_id && theirs[c]->crc == chunks[c]->crc;
        if (!same) continue;
        auto path = segment_path(prev.dir, t.file);
        if (!path || path->relative_to(ctx.store) == own_rel) continue;
        // A file that does not hold its row's bytes is never referenced; the base's copy is used.
        if (!merge_writing::file_matches(*path, t)) continue;
        manifest::SegmentEntry out = t;
        // A bare name is relative to the previous snapshot's own directory, so that directory is
        // put in front. A name that already has a slash is kept. write_merged later recognises
        // referenced files by this slash.
        if (t.file.find('/') == std::string::npos) out.file = seq_name(prev.commit) + "/" + t.file;
        return out;
    }
    return std::nullopt;
}

// Checks the length and checksum of the bytes as they pass, so the source is read once. A mismatch
// is found before the target file is finished, and copied is set only on success.
Result<void> copy(const Base& base, std::size_t index, const DirPath& target, std::uint64_t& copied) {
    auto seg = base.segment(index);
    if (!seg) return std::unexpected(std::move(seg.error()));
    const auto& [row, source] = *seg;
    const std::string shown = base.location(row->file);
    auto reader = source.store_dir().open_read(source.rel());
    if (!reader) return std::unexpected(io_error("copying a snapshot segment", reader.error()));
    auto file = NewFile::create(target);
    if (!file) return std::unexpected(std::move(file.error()));
    std::string buf(kCopyBuffer, '\0');
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    while (true) {
        auto n = (*reader)->read_retrying(buf.data(), buf.size());
        if (!n) return std::unexpected(io_error("copying a snapshot segment", n.error()));
        if (*n == 0) break;
        total += *n;
        // Tested before the block is written, so the copy never grows past the length in the row.
        if (total > row->length)
            return std::unexpected(
                PersistError::corrupt(shown, row->length, "the file is longer than the manifest says"));
        crc = base::crc32c::extend(crc, buf.data(), *n);
        if (auto r = file->put(std::string_view(buf.data(), *n)); !r) return r;
    }
    if (total != row->length || crc != row->crc)
        return std::unexpected(PersistError::corrupt(shown, 0, "length or checksum differs from the manifest"));
    if (auto r = std::move(*file).finish(); !r) return r;
    copied = total;
    return {};
}

// Copied and rewritten segments of a kind draw their file numbers from the same counter, so their
// names cannot collide. If a run takes 0 and 1 and a copy takes 2, a referenced segment takes none
// and the next run starts at 3.
struct KindState {
    std::uint8_t kind = 0;
    std::uint64_t next_file = 0;
};

Result<void> keep(const MergeContext& ctx, std::size_t index, KindState& ks, const DirPath& new_dir, NewManifest& out,
                  MergeSummary& summary) {
    const Base& base = ctx.base;
    const auto& row = base.manifest.segments[index];
    const auto chunks = base.manifest.chunks_of(index);
    const int k = ks.kind == segment::kKindVertices ? 0 : 1;
    // A reference is considered only if the previous snapshot has the same graph id and is older
    // than the base. Otherwise the segment is copied.
    if (ctx.previous && ctx.previous->manifest.graph_id == base.manifest.graph_id &&
        ctx.previous->commit < base.commit) {
        if (auto own = segment_path(base.dir, row.file)) {
            if (auto t = twin(ctx, row, chunks, *own)) {
                // The elements are counted here because counts start at zero. Properties and
                // memory need no change, as the base totals they start from already include this
                // segment.
                out.count[k] += row.count;
                merge_writing::append_row(out, std::move(*t), chunks);
                ++summary.reused;
                return {};
            }
        }
    }
    const std::string name = encoder::segment_file_name(ks.kind, ks.next_file++);
    std::uint64_t copied = 0;
    if (auto r = merge_writing::copy(base, index, new_dir.join(name), copied); !r) return r;
    // Everything but the name carries over, since the copy was verified against this very row.
    manifest::SegmentEntry entry = row;
    entry.file = name;
    out.count[k] += row.count;
    merge_writing::append_row(out, std::move(entry), chunks);
    ++summary.copied;
    summary.copied_bytes = base::sat_add(summary.copied_bytes, copied);
    return {};
}

// The same merge runs twice over the same inputs. The first pass lets the planner fix the segments
// and their chunks, the second streams the bytes into files by those plans. Both passes must give
// the sink the same elements in the same order, so nothing may change the graph, ids or base files
// between them.
Result<void> run(const MergeContext& ctx, const std::vector<std::size_t>& segments, std::span<const std::string> ids,
                 KindState& ks, const snapshot::WriteOptions& options, value::Uuid graph_id,
                 std::uint64_t nesting_limit, const DirPath& new_dir, NewManifest& out, MergeSummary& summary) {
    const int k = ks.kind == segment::kKindVertices ? 0 : 1;
    encoder::KindPlanner planner(ks.kind, graph_id, options);
    auto planned = merge_run(ctx.base, ks.kind, segments, ids, ctx.graph, nesting_limit, planner);
    if (!planned) return std::unexpected(std::move(planned.error()));
    planner.finish();
    std::vector<encoder::SegmentPlan> plans = planner.take_plans();
    // Names are given between the passes: the number of files is known only after planning, and
    // FileSink opens each file by its planned name.
    for (auto& p : plans) p.entry.file = encoder::segment_file_name(ks.kind, ks.next_file++);

    FileSink sink(new_dir);
    encoder::KindEmitter emitter(ks.kind, options, sink, plans);
    auto emitted = merge_run(ctx.base, ks.kind, segments, ids, ctx.graph, nesting_limit, emitter);
    if (!emitted) return std::unexpected(std::move(emitted.error()));
    if (auto r = emitter.finish(); !r) return r;

    // The old rows' share is replaced by that of the rows written: a total of 1000 with 300 read
    // and 350 written becomes 1050. The figures of the planning pass are used, and the second pass
    // does not add to them again.
    out.m.memory_bytes =
        base::sat_add(merge_writing::sub(out.m.memory_bytes, planned->bytes_read), planned->bytes_written);
    out.properties[k] =
        base::sat_add(merge_writing::sub(out.properties[k], planned->properties_read), planner.properties());
    // The count is only added to, because it never contained this run's old rows.
    out.count[k] = base::sat_add(out.count[k], planner.elements());
    summary.rewritten += segments.size();
    summary.written += plans.size();
    for (const auto& p : plans) {
        const auto index = static_cast<std::uint32_t>(out.m.segments.size());
        out.m.segments.push_back(p.entry);
        for (const auto& c : p.chunks)
            out.m.chunks.push_back(
                manifest::ChunkRow{index, c.entry.offset, c.entry.first_id, c.entry.last_id, c.entry.crc});
    }
    return {};
}

}  // namespace merge_writing

// With a short id, two short labels and a map without room the figure is 152 + 32 + 32 = 216. Old
// and changed rows must be measured by this same function, or the difference applied to
// memory_bytes would drift.
std::uint64_t vertex_estimate(std::string_view id, const std::vector<std::string_view>& labels,
                              const value::PropertyMap& properties) {
    std::uint64_t e = 152 + merge_writing::text(id);
    for (auto l : labels) e = base::sat_add(e, 32 + merge_writing::text(l));
    return base::sat_add(e, merge_writing::map_estimate(&properties));
}

// A short id with a short label and no properties gives 168 + 8 = 176. Without a label it stays at
// 168, and endpoint ids add nothing.
std::uint64_t edge_estimate(std::string_view id, std::optional<std::string_view> label,
                            const value::PropertyMap* properties) {
    std::uint64_t e = 168 + merge_writing::text(id);
    if (label) e = base::sat_add(e, 8 + merge_writing::text(*label));
    return base::sat_add(e, merge_writing::map_estimate(properties));
}

// Streams the listed base segments through one RunMerge, so order is checked across their borders
// as well. The segments must be listed in ascending id order. With none listed, the output is just
// the changed ids that still exist.
Result<RunCounters> merge_run(const Base& base, std::uint8_t kind, const std::vector<std::size_t>& segments,
                              std::span<const std::string> ids, const graph::TraversalGraph& graph,
                              std::uint64_t nesting_limit, encoder::ElementSink& sink) {
    merge_writing::RunMerge run(kind, ids, graph, nesting_limit, sink);
    for (const std::size_t index : segments) {
        auto seg = base.segment(index);
        if (!seg) return std::unexpected(std::move(seg.error()));
        const auto& [row, path] = *seg;
        const std::string shown = base.location(row->file);
        auto reader = path.store_dir().open_read(path.rel());
        if (!reader) return std::unexpected(io_error("reading a snapshot segment", reader.error()));
        snapshot::StoreFileSource source(std::move(*reader));
        run.start_segment();
        auto read = snapshot::read_segment_stream(
            base.manifest, index, source, shown,
            [&](const manifest::ChunkRow& r,
                const segment::RawChunk& raw) -> std::expected<void, snapshot::StreamFault> {
                if (auto c = run.chunk(r, raw, shown); !c)
                    return std::unexpected(snapshot::StreamFault::persist(c.error()));
                return {};
            });
        if (!read) return std::unexpected(std::move(read.error()));
        // The chunk checks cannot notice a missing chunk, so the totals of the segment are
        // compared too. A segment that yields no rows has no first id and fails here.
        if (run.rows_read() != row->count || run.first_seen() != row->first_id || run.last_seen() != row->last_id)
            return std::unexpected(
                PersistError::corrupt(shown, 0, "element count or id range differs from the manifest"));
    }
    // This waits for the last segment, because an id above one segment's rows may still belong
    // among those of the next.
    if (auto r = run.rest(); !r) return std::unexpected(std::move(r.error()));
    return run.counters;
}

Result<snapshot::SnapshotInfo> write_merged(const MergeContext& ctx, const snapshot::WriteOptions& given,
                                            std::uint64_t nesting_limit, const DirPath& new_dir,
                                            MergeSummary& summary) {
    const Base& base = ctx.base;
    const graph::TraversalGraph& g = ctx.graph;
    // An id set on the graph wins over the base's. If the two differ, no base segment is kept,
    // because every one starts out marked as touched below.
    const value::Uuid graph_id = narrow_id(g.graph_id_if_set().value_or(wide_id(base.manifest.graph_id)));
    const bool id_changed = !(graph_id == base.manifest.graph_id);
    snapshot::WriteOptions options = given.with_segment_bytes(given.segment_bytes).with_chunk_bytes(given.chunk_bytes);
    options.chunk_bytes =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(options.chunk_bytes, segment::kChunkLimit));

    merge_writing::NewManifest out;
    // Totals begin at the base's values, and each run corrects them by what it read and wrote.
    // That way kept segments need not be read for their figures.
    out.m.memory_bytes = base.manifest.memory_bytes;
    out.properties[0] = base.manifest.vertex_property_count;
    out.properties[1] = base.manifest.edge_property_count;

    for (const std::uint8_t kind : {segment::kKindVertices, segment::kKindEdges}) {
        const IdSet& set = kind == segment::kKindVertices ? ctx.touched.vertices : ctx.touched.edges;
        const std::vector<std::string> ids(set.begin(), set.end());
        std::vector<std::size_t> segs;
        for (std::size_t i = 0; i < base.manifest.segments.size(); ++i)
            if (base.manifest.segments[i].kind == kind) segs.push_back(i);
        merge_writing::KindState ks{kind, 0};
        // With nothing to merge into, the changed ids form a single run of their own. If there are
        // none either, the kind gets no segment at all.
        if (segs.empty()) {
            if (!ids.empty())
                if (auto r =
                        merge_writing::run(ctx, {}, ids, ks, options, graph_id, nesting_limit, new_dir, out, summary);
                    !r)
                    return std::unexpected(std::move(r.error()));
            continue;
        }
        // Each id falls into the first segment whose last id is not below it, or the last segment.
        std::vector<std::size_t> start(segs.size() + 1, 0);
        std::vector<bool> touched(segs.size(), id_changed);
        std::size_t s = 0;
        // Ids and segments both ascend, so s only moves forward. An id in the gap between two
        // segments goes to the later one, and an id above the last segment stays with that one.
        for (std::size_t i = 0; i < ids.size(); ++i) {
            while (s + 1 < segs.size() && base.manifest.segments[segs[s]].last_id < ids[i]) ++s;
            touched[s] = true;
            ++start[s + 1];
        }
        // Counts were stored one place up, so their running sum gives where each segment's ids
        // begin. For last ids f, m, t and the ids b, h, k, z, the counts 0, 1, 2, 1 become 0, 1,
        // 3, 4, and the middle segment gets positions 1 and 2, which are h and k.
        for (std::size_t i = 1; i <= segs.size(); ++i) start[i] += start[i - 1];
        // When the touched segments hold nearly all of the kind, the kind is rewritten as one run: the
        // few kept segments between the runs cost little to rewrite, and one run writes exactly what a
        // full checkpoint writes for the kind, where runs cut apart by kept segments each end in a
        // partly filled chunk and segment of their own.
        std::uint64_t total_bytes = 0, touched_bytes = 0;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            const std::uint64_t len = base.manifest.segments[segs[i]].length;
            total_bytes = base::sat_add(total_bytes, len);
            if (touched[i]) touched_bytes = base::sat_add(touched_bytes, len);
        }
        // Dividing by 9 instead of multiplying keeps large sizes from overflowing. Of 1000 bytes,
        // 900 touched gives 100 against 100 and rewrites the kind; 890 gives 98 against 110 and
        // does not.
        if (touched_bytes < total_bytes && touched_bytes / 9 >= (total_bytes - touched_bytes))
            std::fill(touched.begin(), touched.end(), true);
        std::size_t a = 0;
        while (a < segs.size()) {
            if (!touched[a]) {
                if (auto r = merge_writing::keep(ctx, segs[a], ks, new_dir, out, summary); !r)
                    return std::unexpected(std::move(r.error()));
                ++a;
                continue;
            }
            // Neighbouring touched segments are joined into the longest possible run, so new
            // chunks and segments can be filled across the old borders.
            std::size_t b = a;
            while (b < segs.size() && touched[b]) ++b;
            const std::vector<std::size_t> run(segs.begin() + static_cast<std::ptrdiff_t>(a),
                                               segs.begin() + static_cast<std::ptrdiff_t>(b));
            // A kept segment has no ids of its own, so the slices of the runs together cover every
            // changed id. A slice may be empty when the segments were marked for another reason,
            // and then the old rows are rewritten unchanged.
            const std::span<const std::string> slice(ids.data() + start[a], start[b] - start[a]);
            if (auto r =
                    merge_writing::run(ctx, run, slice, ks, options, graph_id, nesting_limit, new_dir, out, summary);
                !r)
                return std::unexpected(std::move(r.error()));
            a = b;
        }
    }

    const std::string schema = snapshot::schema_text(g);
    auto defs = g.catalog().all();
    // Sorting by kind and then name makes the manifest's definitions independent of the order in
    // which the catalog lists them.
    std::sort(defs.begin(), defs.end(), [](const auto& x, const auto& y) {
        if (x.kind != y.kind) return static_cast<int>(x.kind) < static_cast<int>(y.kind);
        return x.name < y.name;
    });
    auto records = definitions::records_of(defs);
    if (!records)
        return std::unexpected(PersistError::encode("the catalog of definitions", std::move(records.error())));

    manifest::Manifest& m = out.m;
    m.definitions = std::move(*records);
    m.graph_id = graph_id;
    m.parent_graph_id = given.parent_graph_id;
    m.parent_commit_seq = given.parent_commit_seq;
    m.note = given.note;
    m.name = std::string(manifest::truncate_utf8(given.name, manifest::kNameMax));
    // The position comes from the graph, so it is that of the last commit replayed and not the
    // base's.
    m.commit_seq = g.undo_log().commit_seq;
    m.created_at = given.created_at.value_or(static_cast<std::uint64_t>(now()));
    m.last_commit_at = g.undo_log().last_commit_at;
    m.node_sequence = g.node_sequence();
    m.edge_sequence = g.edge_sequence();
    m.vertex_count = out.count[0];
    m.edge_count = out.count[1];
    m.vertex_property_count = out.properties[0];
    m.edge_property_count = out.properties[1];
    // Length and checksum are taken from the same string that is written to schema.json below, so
    // the two must not be built separately.
    m.schema_len = schema.size();
    m.schema_crc = base::crc32c::value(schema);
    m.chunk_bytes = given.chunk_bytes;
    m.flags = 0;
    // One row with a slash is enough to set the flag, since its file then lies in another
    // snapshot's directory. A snapshot whose segments were all copied or rewritten stays without
    // it.
    for (const auto& row : m.segments)
        if (row.file.find('/') != std::string::npos) m.flags |= manifest::kFlagIncremental;

    std::string bytes = m.encode();
    if (auto r = write_file(new_dir.join("schema.json"), [&](NewFile& f) { return f.put(schema); }); !r)
        return std::unexpected(std::move(r.error()));
    // An error return before this point leaves the directory without a manifest, so a manifest is
    // not written until every segment and the schema it describes are there.
    if (auto r = write_file(new_dir.join("manifest"), [&](NewFile& f) { return f.put(bytes); }); !r)
        return std::unexpected(std::move(r.error()));
    return snapshot::SnapshotInfo::from_manifest(m);
}

}  // namespace marrowvine::persist::store::merge
