/*
 * Writes a graph out as a snapshot and loads a packed snapshot back into an empty graph. Writing
 * makes two passes over the elements in id order: the first plans chunk bounds, lengths and
 * checksums, the second encodes the same elements again and stops if a chunk differs from its
 * plan, so the graph must hold still in between. The output is either one packed stream with a
 * trailing checksum or a set of named files. Loading pulls the packed stream through one
 * checksumming reader, holds each section against the manifest, decodes chunks on several threads
 * and inserts them in order on the calling thread. The graph id, commit position and sequences are
 * set after the trailer has matched.
 */
#include "persist/snapshot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "base/parallel_batches.hpp"
#include "base/prefetch.hpp"
#include "base/processors.hpp"
#include "error/graph_error.hpp"
#include "graph/bulk_load.hpp"
#include "graph/memory.hpp"
#include "persist/encoder.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::snapshot {

using graph::TraversalGraph;

namespace {

// How many records ahead the load loops ask for the cache lines a record will need.
constexpr std::size_t kLookAhead = 16;

// The upper 64 bits become hi and the lower 64 become lo, so 2^64 + 5 turns into hi 1, lo 5.
// snap_u128 undoes this exactly, which lets a loaded graph take back the id it was saved with.
value::Uuid snap_uuid(graph::Uint128 v) {
    return value::Uuid{static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v)};
}
graph::Uint128 snap_u128(value::Uuid u) { return (static_cast<graph::Uint128>(u.hi) << 64) | u.lo; }

// A clock standing before the epoch gives 0; cast as it is, a negative count would turn into a
// huge unsigned time.
std::uint64_t snap_now_micros() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// The error of the second pass when it meets other chunks than the first one planned.
PersistError snap_changed() { return encoder::changed(); }

// ---- encoder ----

class SnapshotEncoder {
 public:
    // The entries hold views of the ids and slots of the graph, and the graph and options are kept
    // by reference. All of them must stay alive and unchanged until the last emit.
    SnapshotEncoder(const TraversalGraph& g, const WriteOptions& o) : g_(g), o_(o) {
        vertices_.reserve(g.vertex_count());
        g.for_each_vertex([&](graph::VertexHandle h) { vertices_.push_back(entry(g.vertex_id_at(h.index), h.index)); });
        edges_.reserve(g.edge_count());
        g.for_each_edge([&](graph::EdgeHandle h) { edges_.push_back(entry(g.edge_id_at(h.index), h.index)); });
        // Byte order of the ids; the leading bytes settle almost every comparison without
        // reaching for the id text.
        auto by_id = [](const Entry& a, const Entry& b) { return a.lead != b.lead ? a.lead < b.lead : a.id < b.id; };
        // After these sorts an element is known by its position in the vector. Plans store such
        // positions as chunk bounds, so the order must not change between planning and emitting.
        std::sort(vertices_.begin(), vertices_.end(), by_id);
        std::sort(edges_.begin(), edges_.end(), by_id);
    }

    // Any kind other than vertices is taken as edges, here and in add.
    std::size_t size(std::uint8_t kind) const {
        return kind == segment::kKindVertices ? vertices_.size() : edges_.size();
    }

    // Adds element i of the kind; returns the chunk it closed, and counts its properties.
    std::expected<std::optional<segment::EncodedChunk>, PersistError> add(std::uint8_t kind, std::size_t i,
                                                                          segment::ChunkEncoder& enc,
                                                                          std::uint64_t& props) {
        if (kind == segment::kKindVertices) {
            const auto& e = vertices_[i];
            // One label list serves every vertex, so its storage is reused; what it holds is good
            // until the next vertex is added.
            labels_.clear();
            for (auto l : g_.vertex_labels_at(e.slot)) labels_.push_back(l);
            const auto& pm = g_.vertex_properties_at(e.slot);
            props += pm.size();
            return enc.vertex(e.id, labels_, &pm);
        }
        const auto& e = edges_[i];
        // Edge properties come as a pointer that may be null; null adds nothing to the count and
        // is handed to the encoder as it is.
        const auto* pm = g_.edge_properties_at(e.slot);
        if (pm) props += pm->size();
        // Endpoints are written as vertex ids, not slots, because a slot has meaning just inside
        // this graph's storage. load_snapshot resolves the ids to slots of the new graph.
        return enc.edge(e.id, g_.edge_label_at(e.slot), g_.vertex_id_at(g_.edge_source_at(e.slot).index),
                        g_.vertex_id_at(g_.edge_target_at(e.slot).index), pm);
    }

    // Encodes all elements of one kind to learn where chunks and segments end, appends the
    // resulting plans to `out` and returns the kind's property total for the manifest. The encoded
    // chunks are not kept here; emit produces them again from the recorded bounds.
    std::expected<std::uint64_t, PersistError> plan_kind(std::uint8_t kind, std::vector<encoder::SegmentPlan>& out) {
        segment::ChunkEncoder enc(kind, o_.compress, o_.chunk_bytes);
        encoder::SegmentBuilder builder(kind, snap_uuid(graph_id()), o_);
        std::uint64_t start = 0, total = 0;
        const std::size_t n = size(kind);
        for (std::size_t i = 0; i < n; ++i) {
            auto r = add(kind, i, enc, total);
            if (!r) return std::unexpected(std::move(r.error()));
            if (*r) {
                counted(enc);
                // Chunk bounds are half-open and include the element that closed the chunk. With
                // 10 elements and chunks closing at i = 3 and i = 7, the pushes get 0..4 and 4..8,
                // and the tail below gets 8..10. A push yields a plan when it completes a segment,
                // otherwise nothing.
                if (auto plan = builder.push(start, i + 1, **r)) out.push_back(std::move(*plan));
                start = i + 1;
            }
        }
        // Elements added since the last closed chunk are still inside the encoder and would be
        // lost without this; the chunk they form ends at n.
        if (auto last = enc.finish()) {
            counted(enc);
            if (auto plan = builder.push(start, n, *last)) out.push_back(std::move(*plan));
        }
        // The segment still being built comes out last, so `out` stays in the order of the ids.
        if (auto plan = builder.close()) out.push_back(std::move(*plan));
        return total;
    }

    // Writes one planned segment through `put`: the planned header, each chunk encoded anew, the
    // planned footer. Since header and footer were fixed while planning, the chunks between them
    // must come out byte for byte as planned. Just one encoded chunk is held at a time.
    std::expected<void, PersistError> emit(
        const encoder::SegmentPlan& plan,
        const std::function<std::expected<void, PersistError>(std::string_view)>& put) {
        if (auto r = put(plan.header); !r) return r;
        segment::ChunkEncoder enc(plan.entry.kind, o_.compress, o_.chunk_bytes);
        // The properties were totalled while planning; add needs a counter, and this one is
        // dropped.
        std::uint64_t ignored = 0;
        for (const auto& cp : plan.chunks) {
            std::optional<segment::EncodedChunk> chunk;
            for (std::uint64_t i = cp.start; i < cp.end; ++i) {
                // A chunk that closed before its planned end means the elements have changed. If
                // 4..8 was planned and the encoder closes at i = 5, the round for i = 6 finds the
                // chunk already set and stops.
                if (chunk) return std::unexpected(snap_changed());
                auto r = add(plan.entry.kind, static_cast<std::size_t>(i), enc, ignored);
                if (!r) return std::unexpected(std::move(r.error()));
                if (*r) chunk = std::move(**r);
            }
            // The last chunk of a kind was closed by finish while planning, not by an element, so
            // it has to be closed the same way here. If another chunk ends up here because its
            // elements shrank, the comparison below settles it.
            if (!chunk) chunk = enc.finish();
            if (!chunk) return std::unexpected(snap_changed());
            counted(enc);
            // The planned length counts the chunk head as well as its bytes, so both are added up.
            // The comparison stands before the puts, which keeps a differing chunk out of the
            // output.
            if (chunk->crc != cp.entry.crc || segment::kChunkHeadBytes + chunk->bytes.size() != cp.length)
                return std::unexpected(snap_changed());
            if (auto r = put(chunk->head); !r) return r;
            if (auto r = put(chunk->bytes); !r) return r;
        }
        return put(plan.footer);
    }

    // Planning and emitting each count every chunk they close.
    WriteStatistics statistics() const {
        return WriteStatistics{peak_chunk_bytes_, chunk_count_, 24 * std::uint64_t(vertices_.size() + edges_.size())};
    }

    // Segment headers take the id from here while planning and snap_manifest asks again later;
    // both must see the same one.
    graph::Uint128 graph_id() const {
        // A graph without a lineage id gets one now, so that the snapshot and every journal that
        // continues from it name the same lineage; the id is guarded by a mutex of its own.
        return const_cast<TraversalGraph&>(g_).graph_id();
    }

 private:
    // Sort key and storage slot of one element. Sorting moves these small entries and leaves the
    // graph's elements where they are.
    struct Entry {
        std::uint64_t lead;  // the id's first eight bytes, big-endian, zero-padded
        std::string_view id;
        std::uint32_t slot;
    };
    // Padding with zeros keeps the order: where two leads differ, the first differing byte
    // decides, and a shorter id's padding sorts before any byte but zero (equal leads fall
    // back to the whole ids).
    static Entry entry(std::string_view id, std::uint32_t slot) {
        std::uint64_t lead = 0;
        // The first byte lands in the top bits: "ab" gives 0x6162000000000000, from shifts of 56
        // and 48. Ids longer than eight bytes that share their first eight get equal leads and are
        // told apart by the whole id.
        for (std::size_t i = 0; i < std::min<std::size_t>(8, id.size()); ++i)
            lead |= std::uint64_t{static_cast<std::uint8_t>(id[i])} << (56 - 8 * i);
        return Entry{lead, id, slot};
    }
    const TraversalGraph& g_;
    const WriteOptions& o_;
    // Both lists are in ascending id order once the constructor is done. The loader depends on
    // that order, since it refuses ids that do not ascend.
    std::vector<Entry> vertices_;
    std::vector<Entry> edges_;
    std::vector<std::string_view> labels_;
    std::uint64_t peak_chunk_bytes_ = 0;
    std::uint64_t chunk_count_ = 0;

    // Must be called once for each closed chunk, after the encoder closed it and before the next
    // add, so that the size read belongs to that chunk.
    void counted(const segment::ChunkEncoder& enc) {
        ++chunk_count_;
        peak_chunk_bytes_ = std::max(peak_chunk_bytes_, enc.closed_chunk_bytes());
    }
};

// Sorts by kind and then by name, so the order of the records depends on the definitions
// themselves and not on the order in which the catalog lists them.
std::expected<std::vector<definitions::DefinitionRecord>, PersistError> snap_records(const TraversalGraph& g) {
    auto defs = g.catalog().all();
    std::sort(defs.begin(), defs.end(), [](const auto& a, const auto& b) {
        if (a.kind != b.kind) return static_cast<int>(a.kind) < static_cast<int>(b.kind);
        return a.name < b.name;
    });
    auto records = definitions::records_of(defs);
    if (!records)
        return std::unexpected(PersistError::encode("the catalog of definitions", std::move(records.error())));
    return std::move(*records);
}

// ---- reader ----

std::string snap_quote(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Reads the source front to back, owning it and keeping the offset and running checksum of the
// bytes taken. Sections must therefore be taken in the order in which they were written, and the
// checksum covers everything up to the last take.
class CrcReader {
 public:
    // Upper bound of a single read, and the first allocation for a longer body when the source
    // cannot tell how much is left.
    static constexpr std::uint64_t kReadPiece = 1048576;

    explicit CrcReader(std::unique_ptr<ByteSource> src) : src_(std::move(src)) {}

    std::uint64_t offset() const noexcept { return offset_; }
    std::uint32_t crc() const noexcept { return crc_; }

    // Returns exactly `length` bytes or an error. A source may deliver fewer bytes than asked, so
    // reading goes on until the length is reached or a read gives 0. A length of 0 succeeds
    // without touching the source.
    std::expected<std::string, PersistError> take(std::uint64_t length, std::string_view what) {
        std::uint64_t start = offset_;
        // Room for the whole body at once when the source vouches for that many bytes; otherwise
        // it grows with what arrives, so a damaged length costs no large allocation.
        std::uint64_t room = std::min<std::uint64_t>(length, kReadPiece);
        // The source's word limits the reservation: with 10 GiB declared and 5 MiB left, 5 MiB are
        // reserved, and the shortage is reported once the bytes run out.
        if (auto left = src_->remaining()) room = std::max(room, std::min(length, *left));
        std::string buf;
        buf.reserve(static_cast<std::size_t>(room));
        std::optional<std::string> failure;
        while (buf.size() < length) {
            // With no size from the source the buffer at least doubles whenever it is full. For 3
            // MiB the requested capacities are 1, 2 and then 3 MiB, as the last doubling is cut to
            // the length.
            if (buf.size() == buf.capacity())
                buf.reserve(
                    static_cast<std::size_t>(std::min<std::uint64_t>(length, 2 * std::uint64_t{buf.capacity()})));
            const std::size_t have = buf.size();
            // Limited by the bytes still missing, the free capacity and the piece size, so the
            // read below never makes the string reallocate. It is at least 1, because a full
            // buffer was enlarged just above; a read of 0 bytes thus means the end of the source.
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>({length - have, buf.capacity() - have, kReadPiece}));
            std::size_t got = 0;
            // The source writes straight into the string, without a fill beforehand or a second
            // buffer. The callback returns the final size, so a short read leaves no unwritten
            // tail inside the string. It can return nothing but a size, hence an error is carried
            // out through `failure`.
            buf.resize_and_overwrite(have + want, [&](char* p, std::size_t) {
                auto n = src_->read(p + have, want);
                if (!n)
                    failure = std::move(n.error());
                else
                    got = *n;
                return have + got;
            });
            if (failure) return std::unexpected(PersistError::io_while("reading the snapshot", *failure));
            // The source has ended early; the size check after the loop turns this into the
            // truncation error.
            if (got == 0) break;
            // The checksum runs over each piece while it is still in the cache.
            crc_ = base::crc32c::extend(crc_, buf.data() + have, got);
        }
        if (buf.size() < length)
            return std::unexpected(PersistError::corrupt(
                "packed snapshot", start,
                fmt::format("{} truncated: {} bytes declared, {} present", what, length, buf.size())));
        // Reached just for a complete body, so the offset stands at the end of the last thing
        // taken successfully.
        offset_ += length;
        return buf;
    }

    // Takes one section: a kind byte, a length of eight bytes in little-endian order, then the
    // body. Returns the offset of the body, for error positions, along with the body. The first
    // section follows the 16-byte header, so its kind is at 16, its length at 17 and its body at
    // 25.
    std::expected<std::pair<std::uint64_t, std::string>, PersistError> section(std::uint8_t kind, std::uint64_t max,
                                                                               std::string_view what) {
        std::uint64_t start = offset_;
        auto k = take(1, "section header");
        if (!k) return std::unexpected(std::move(k.error()));
        auto found = static_cast<std::uint8_t>((*k)[0]);
        if (found != kind)
            return std::unexpected(PersistError::corrupt(
                "packed snapshot", start,
                fmt::format("section kind {} where the {} (kind {}) belongs", found, what, kind)));
        auto l = take(8, "section header");
        if (!l) return std::unexpected(std::move(l.error()));
        const std::uint64_t len = base::le::load_u64(l->data());
        // Checked before the body is taken, so a length beyond the limit is refused without
        // reading on. The error points at start + 1, where the length field begins after the kind
        // byte.
        if (len > max)
            return std::unexpected(
                PersistError::corrupt("packed snapshot", start + 1,
                                      fmt::format("{} section of {} bytes exceeds the limit of {}", what, len, max)));
        std::uint64_t body_at = offset_;
        auto body = take(len, what);
        if (!body) return std::unexpected(std::move(body.error()));
        return std::pair{body_at, std::move(*body)};
    }

    // The named-extra-file section standing for a manifest row of another kind.
    std::expected<std::string, PersistError> extra_file(const manifest::SegmentEntry& row) {
        // The body is the encoded name followed by the file's content, while the row's length and
        // checksum speak of the content alone. The section may therefore be longer than the row by
        // the size of the prefix.
        const std::string prefix = extra_file_prefix(row.file);
        // A sum that wraps around comes out smaller than the row's length; the limit is then the
        // largest value instead of a small wrapped one.
        const std::uint64_t max = row.length + prefix.size() < row.length ? UINT64_MAX : row.length + prefix.size();
        auto x = section(kSectionExtra, max, "named extra file");
        if (!x) return std::unexpected(std::move(x.error()));
        // The name has to match before the rest counts as content, so the bytes of one extra file
        // cannot stand for the row of another.
        if (x->second.size() < prefix.size() || x->second.compare(0, prefix.size(), prefix) != 0)
            return std::unexpected(
                PersistError::corrupt("packed snapshot", x->first,
                                      fmt::format("the named extra file does not carry the name {} of its manifest row",
                                                  snap_quote(row.file))));
        std::string file = x->second.substr(prefix.size());
        if (file.size() != row.length || codec::crc(file) != row.crc)
            return std::unexpected(PersistError::corrupt(
                "packed snapshot", x->first,
                fmt::format("the named extra file {}: length or checksum differs from the manifest",
                            snap_quote(row.file))));
        return file;
    }

 private:
    std::unique_ptr<ByteSource> src_;
    std::uint64_t offset_ = 0;
    std::uint32_t crc_ = 0;
};

// Needs at least four bytes in `b`; the callers pass what a take of 4 returned.
std::uint32_t snap_le32(std::string_view b) { return base::le::load_u32(b.data()); }

// The position of the first id of a chunk not greater than the one before it; SIZE_MAX when
// they all ascend.
template <class Record>
std::size_t snap_disorder(const std::vector<Record>& recs) {
    // Equal neighbours count as disorder too, which is how duplicate ids are found: a, c, c, d
    // gives 2. Chunks with no record or just one have nothing to compare and give SIZE_MAX.
    for (std::size_t i = 1; i < recs.size(); ++i)
        if (!(std::string_view(recs[i - 1].id) < std::string_view(recs[i].id))) return i;
    return SIZE_MAX;
}

// `disorder` is snap_disorder(recs), worked out where the records were decoded.
template <class Record>
std::expected<void, PersistError> snap_check_ids(const std::vector<Record>& recs, const manifest::ChunkRow& row,
                                                 std::optional<std::string>& cursor, const std::string& name,
                                                 std::uint64_t at, std::size_t disorder) {
    // The empty test has to come first, since front and back need a record.
    if (recs.empty() || recs.front().id != row.first_id || recs.back().id != row.last_id)
        return std::unexpected(
            PersistError::corrupt(name, at, "chunk id range differs from the manifest's chunk index"));
    // Each id against the one before it; the cursor carries the last across chunks.
    const auto out_of_order = [&](std::string_view id) {
        return std::unexpected(PersistError::corrupt(name, at, fmt::format("element ids out of order at '{}'", id)));
    };
    // Covers the border between two chunks, which snap_disorder cannot see. If the last chunk
    // ended with "m", this one must start with something greater; another "m" is refused. Before
    // the first chunk of a kind the cursor is unset and nothing is compared.
    if (cursor && !(std::string_view(*cursor) < std::string_view(recs.front().id)))
        return out_of_order(recs.front().id);
    if (disorder != SIZE_MAX) return out_of_order(recs[disorder].id);
    // Kept as a string of its own, because the caller releases the chunk's records before the next
    // chunk is checked.
    cursor = std::string(recs.back().id);
    return {};
}

// Decodes chunks 0..n-1 into out[0..n-1] with `decode(i)` on up to `threads` threads, the
// calling thread among them; each thread takes the next chunk nobody has taken, so a slow
// thread holds up no fixed share. The error returned is the lowest-numbered failing chunk's,
// whatever the timing: chunks past a known failure are not started, every chunk before it
// is finished. On more than one thread an exception ending a decode fails its chunk as a
// panicked decoder.
template <class R, class Fn>
std::optional<codec::DecodeError> snap_decode_all(std::size_t n, std::size_t threads, std::vector<R>& out,
                                                  Fn&& decode) {
    // Each result goes to the place of its chunk number, so `out` is in file order whichever
    // thread finished first. After an error `out` is only partly filled and must not be used.
    out.clear();
    out.resize(n);
    const std::size_t t = std::min(n, threads);
    // One chunk or one thread needs no helpers and is decoded right here. An exception from a
    // decoder then goes on to the caller instead of becoming an error.
    if (t <= 1) {
        for (std::size_t i = 0; i < n; ++i) {
            auto r = decode(i);
            if (!r) return std::move(r.error());
            out[i] = std::move(*r);
        }
        return std::nullopt;
    }
    std::vector<std::optional<codec::DecodeError>> errors(n);
    // fetch_add gives each number to exactly one thread, so the threads write to different
    // elements of `out` and `errors` and need no lock for them.
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{n};  // the lowest failing chunk found so far
    auto work = [&]() noexcept {
        for (;;) {
            const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
            // Numbers are handed out in ascending order, so a thread whose number lies above a
            // known failure would only get higher ones and can leave. Every chunk below the
            // failure was handed out earlier and is still finished. An outdated value of `failed`
            // costs at most some needless decoding.
            if (i >= n || i > failed.load(std::memory_order_relaxed)) return;
            try {
                auto r = decode(i);
                if (r) {
                    out[i] = std::move(*r);
                    continue;
                }
                errors[i] = std::move(r.error());
            } catch (...) {
                // An exception must not leave `work`, which is noexcept and would end the process.
                errors[i] = codec::DecodeError::make("a decoder thread panicked", 0);
            }
            std::size_t f = failed.load(std::memory_order_relaxed);
            // Lowers `failed` to i unless a smaller number is already there. With n = 8, failures
            // of 5 and then 3 take it from 8 to 5 to 3; in the other order, 5 leaves the 3 alone.
            // A failed exchange reloads f, so the condition is judged against the current value.
            while (i < f && !failed.compare_exchange_weak(f, i, std::memory_order_relaxed)) {}
        }
    };
    base::on_threads(t, "marrowvine-snap", work);
    // Several chunks may have failed; going from the front returns the error of the lowest one.
    // Reading the errors without synchronization relies on the work being over when on_threads
    // returns.
    for (auto& e : errors)
        if (e) return std::move(*e);
    return std::nullopt;
}

// The storage of a decoding thread's endpoint id lists, kept from chunk to chunk.
thread_local std::vector<std::pair<std::string_view, std::string_view>> snap_spare_ends;

// One decoded edge chunk with its endpoints resolved to vertex slots.
struct SnapEdgeChunk {
    // The id lists in `ends` are taken out once the slots are known, so later steps use `slots`
    // for the endpoints.
    segment::EdgeViews views;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;  // by record, up to `missing`
    std::size_t missing = SIZE_MAX;                              // the first record naming an id that is no vertex
    std::size_t disorder = SIZE_MAX;                             // snap_disorder of the records
};

}  // namespace

// ---- public ----

std::string extra_file_prefix(std::string_view name) {
    // Yields the name as put_str encodes it. CrcReader::extra_file compares the start of a section
    // body with this and uses its size to find where the content begins.
    std::string out;
    codec::put_str(out, name);
    return out;
}

SnapshotInfo SnapshotInfo::from_manifest(const manifest::Manifest& m) {
    SnapshotInfo i;
    // Fills the whole summary part in one assignment; the note lies outside that part and is
    // copied separately.
    static_cast<manifest::SnapshotSummary&>(i) = m;
    i.note = m.note;
    return i;
}

// Hands out at most what is left, so pos_ stops at the end and the subtraction cannot wrap. With
// 10 bytes and pos_ at 8, a request for 5 gives 2 and the next one gives 0, which CrcReader takes
// as the end.
std::expected<std::size_t, std::string> MemorySource::read(char* buffer, std::size_t size) {
    std::size_t n = std::min(size, bytes_.size() - pos_);
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    return n;
}

std::expected<std::size_t, std::string> StoreFileSource::read(char* buffer, std::size_t size) {
    // When left_ is set, the source ends after that many bytes even if the file goes on: requests
    // shrink to the rest, and at 0 the read reports the end without asking the file.
    if (left_) size = static_cast<std::size_t>(std::min<std::uint64_t>(size, *left_));
    if (size == 0) return 0;
    auto n = reader_->read_retrying(buffer, size);
    if (!n) return std::unexpected(n.error().display());
    // Lowered by what arrived, not by what was requested, as a read may be short.
    if (left_) *left_ -= *n;
    return *n;
}

std::expected<std::unique_ptr<FileSource>, PersistError> FileSource::open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(PersistError::io_while("opening the snapshot", std::strerror(errno)));
    struct stat st {};
    // A directory can be opened for reading on POSIX systems and would fail only at the first
    // read, so it is refused here with a clear message. A failing fstat is no reason to stop; the
    // reads will show whether the file is usable.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::unexpected(PersistError::corrupt("packed snapshot", 0, "not a packed snapshot (a directory)"));
    }
    auto src = std::unique_ptr<FileSource>(new FileSource());
    // From here on the source owns the descriptor and its destructor closes it.
    src->fd_ = fd;
    return src;
}

// Gives a number for regular files only. For a pipe or a device it returns nothing, and
// CrcReader::take then lets its buffer grow with the data.
std::optional<std::uint64_t> FileSource::remaining() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // Seeking by 0 from the current position reports the position without moving it.
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    // A position beyond the end, as after the file was shortened, would make the difference
    // negative and wrap in the cast.
    if (at < 0 || at > st.st_size) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size - at);
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<std::size_t, std::string> FileSource::read(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) return static_cast<std::size_t>(n);
        // A signal interrupted the read before any data came; this is no failure, so the read is
        // tried again.
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
    }
}

// Builds the schema text stored in the snapshot. Both writers call it once and use the same string
// for the manifest's length and checksum and for the stored bytes, so these agree.
std::string schema_text(const TraversalGraph& graph) {
    auto schema = graph.get_schema();
    // A graph without a schema is written with the empty default schema.
    auto doc = schema ? schema->to_value() : graph::schema::GraphSchema::default_().to_value();
    auto text = value::physical::to_json_text(doc);
    // If the schema has no JSON form, an empty object is written, which load_snapshot reads as no
    // schema at all.
    return text ? *text : std::string("{}");
}

namespace {

// The manifest of a whole snapshot of `graph` whose segments are planned.
std::expected<manifest::Manifest, PersistError> snap_manifest(const TraversalGraph& graph, const WriteOptions& options,
                                                              const SnapshotEncoder& enc,
                                                              const std::vector<encoder::SegmentPlan>& plans,
                                                              std::uint64_t vprops, std::uint64_t eprops,
                                                              const std::string& schema) {
    manifest::Manifest m;
    auto records = snap_records(graph);
    if (!records) return std::unexpected(std::move(records.error()));
    m.definitions = std::move(*records);
    // Chunk rows of all segments go into one list and carry the number of their segment. Two
    // segments with 2 and 1 chunks give rows numbered 0, 0, 1.
    for (std::size_t s = 0; s < plans.size(); ++s) {
        m.segments.push_back(plans[s].entry);
        for (const auto& c : plans[s].chunks)
            m.chunks.push_back(manifest::ChunkRow{static_cast<std::uint32_t>(s), c.entry.offset, c.entry.first_id,
                                                  c.entry.last_id, c.entry.crc});
    }
    // Asked from the encoder, so that the manifest names the id that already stands in the segment
    // headers.
    m.graph_id = snap_uuid(enc.graph_id());
    m.parent_graph_id = options.parent_graph_id;
    m.parent_commit_seq = options.parent_commit_seq;
    m.commit_seq = graph.undo_log().commit_seq;
    m.last_commit_at = graph.undo_log().last_commit_at;
    // A time given by the caller wins over the clock.
    m.created_at = options.created_at.value_or(snap_now_micros());
    m.node_sequence = graph.node_sequence();
    m.edge_sequence = graph.edge_sequence();
    // The element counts come from the graph and the property counts from the planning pass.
    // load_snapshot compares all four with what it inserted.
    m.vertex_count = graph.vertex_count();
    m.edge_count = graph.edge_count();
    m.vertex_property_count = vprops;
    m.edge_property_count = eprops;
    // load_snapshot holds this figure against its memory limit before it reads any segment.
    m.memory_bytes = graph::memory::compute(graph).total();
    m.schema_len = schema.size();
    m.schema_crc = codec::crc(schema);
    m.chunk_bytes = options.chunk_bytes;
    m.name = options.name;
    m.note = options.note;
    return m;
}

}  // namespace

std::expected<SnapshotInfo, PersistError> write_snapshot_files(const TraversalGraph& graph, const WriteOptions& options,
                                                               const SnapshotFileSink& files) {
    SnapshotEncoder enc(graph, options);
    std::vector<encoder::SegmentPlan> plans;
    // Each segment is written as soon as it is planned, so only one segment's plan is pending at a time.
    std::uint64_t props[2] = {0, 0};
    // Vertices come first because the loader resolves the endpoints of edges among the vertices it
    // has already inserted.
    for (std::uint8_t kind : {segment::kKindVertices, segment::kKindEdges}) {
        // The list keeps growing, as the manifest needs the plans of both kinds. `first` marks
        // where this kind begins: after three vertex segments, the edge round writes from index 3.
        const std::size_t first = plans.size();
        auto n = enc.plan_kind(kind, plans);
        if (!n) return std::unexpected(std::move(n.error()));
        props[kind == segment::kKindVertices ? 0 : 1] = *n;
        for (std::size_t i = first; i < plans.size(); ++i) {
            const auto& plan = plans[i];
            auto written = files.segment(plan.entry.file, [&](const ByteSink& put) { return enc.emit(plan, put); });
            if (!written) return std::unexpected(std::move(written.error()));
        }
    }
    std::string schema = schema_text(graph);
    auto m = snap_manifest(graph, options, enc, plans, props[0], props[1], schema);
    if (!m) return std::unexpected(std::move(m.error()));
    if (auto r = files.file("schema.json", schema); !r) return std::unexpected(std::move(r.error()));
    std::string mbytes = m->encode();
    // The manifest is handed over last, so a run that fails earlier leaves no manifest to describe
    // an incomplete set of files.
    if (auto r = files.file("manifest", mbytes); !r) return std::unexpected(std::move(r.error()));
    return SnapshotInfo::from_manifest(*m);
}

std::expected<SnapshotInfo, PersistError> write_snapshot(const TraversalGraph& graph, const ByteSink& sink,
                                                         const WriteOptions& options, WriteStatistics* statistics) {
    // Both kinds are planned completely before the first byte goes out. The manifest stands ahead
    // of the segments in the stream and lists their lengths and checksums, and the sink can only
    // be appended to.
    SnapshotEncoder enc(graph, options);
    std::vector<encoder::SegmentPlan> plans;
    auto vprops = enc.plan_kind(segment::kKindVertices, plans);
    if (!vprops) return std::unexpected(std::move(vprops.error()));
    auto eprops = enc.plan_kind(segment::kKindEdges, plans);
    if (!eprops) return std::unexpected(std::move(eprops.error()));
    std::string schema = schema_text(graph);

    auto built = snap_manifest(graph, options, enc, plans, *vprops, *eprops, schema);
    if (!built) return std::unexpected(std::move(built.error()));
    manifest::Manifest& m = *built;
    std::string mbytes = m.encode();

    std::uint32_t crc = 0;
    // Everything but the trailer goes through here, so the checksum covers the header, the section
    // heads and the bodies.
    auto put = [&](std::string_view b) -> std::expected<void, PersistError> {
        crc = base::crc32c::extend(crc, b.data(), b.size());
        return sink(b);
    };
    // One kind byte and eight length bytes, the form that CrcReader::section takes apart.
    auto section_head = [&](std::uint8_t kind, std::uint64_t len) {
        codec::Buffer h;
        codec::put_u8(h, kind);
        codec::put_u64(h, len);
        return put(h);
    };
    // The header has 16 bytes: 8 of magic, 4 of version and 4 of section count.
    codec::Buffer header(kPackMagic, 8);
    codec::put_u32(header, format::kFormatVersion);
    // Two more than the segments, for the manifest and the schema: three segments give 5. The
    // loader makes the same sum.
    codec::put_u32(header, static_cast<std::uint32_t>(plans.size() + 2));
    if (auto r = put(header); !r) return std::unexpected(std::move(r.error()));
    if (auto r = section_head(kSectionManifest, mbytes.size()); !r) return std::unexpected(std::move(r.error()));
    if (auto r = put(mbytes); !r) return std::unexpected(std::move(r.error()));
    if (auto r = section_head(kSectionSchema, schema.size()); !r) return std::unexpected(std::move(r.error()));
    if (auto r = put(schema); !r) return std::unexpected(std::move(r.error()));
    for (const auto& p : plans) {
        auto kind = p.entry.kind == segment::kKindVertices ? kSectionVertices : kSectionEdges;
        // The length is written before the segment exists in encoded form. It holds because emit
        // either reproduces the planned bytes or fails.
        if (auto r = section_head(kind, p.entry.length); !r) return std::unexpected(std::move(r.error()));
        if (auto r = enc.emit(p, put); !r) return std::unexpected(std::move(r.error()));
    }
    codec::Buffer trailer;
    codec::put_u32(trailer, crc);
    // Goes to the sink directly, since the checksum cannot include itself.
    if (auto r = sink(trailer); !r) return std::unexpected(std::move(r.error()));
    // Filled in on success alone; a caller without interest in the figures passes null.
    if (statistics) *statistics = enc.statistics();
    return SnapshotInfo::from_manifest(m);
}

// Writes through an atomic file writer and commits after the complete snapshot has been written,
// so a failure before that leaves out the commit.
std::expected<SnapshotInfo, PersistError> save_file(const TraversalGraph& graph, const std::string& path,
                                                    const WriteOptions& options) {
    const auto io_error = [](int err) { return PersistError::io_while("writing the snapshot", std::strerror(err)); };
    auto file = base::AtomicFileWriter::open(path);
    if (!file) return std::unexpected(io_error(file.error()));
    ByteSink sink = [&](std::string_view b) -> std::expected<void, PersistError> {
        if (auto r = file->write(b); !r) return std::unexpected(io_error(r.error()));
        return {};
    };
    auto info = write_snapshot(graph, sink, options);
    if (!info) return info;  // the writer's destructor removes the temporary
    if (auto r = file->commit(); !r) return std::unexpected(io_error(r.error()));
    return info;
}

// Decodes many chunks in parallel; element i of the result belongs to chunks[i]. If several chunks
// fail, the error of the lowest-numbered one comes back.
template <class Record>
codec::Decoded<std::vector<std::vector<Record>>> decode_chunks(const std::vector<segment::RawChunk>& chunks,
                                                               std::size_t limit, ChunkDecoder<Record> decoder,
                                                               std::size_t threads) {
    std::vector<std::vector<Record>> out;
    if (auto e = snap_decode_all(chunks.size(), threads, out, [&](std::size_t i) { return decoder(chunks[i], limit); }))
        return std::unexpected(std::move(*e));
    return out;
}

// The template's body is in this source file, so other files can link to these two instances only.
// A further record type needs its own line here.
template codec::Decoded<std::vector<std::vector<segment::VertexRecord>>> decode_chunks(
    const std::vector<segment::RawChunk>&, std::size_t, ChunkDecoder<segment::VertexRecord>, std::size_t);
template codec::Decoded<std::vector<std::vector<segment::EdgeRecord>>> decode_chunks(
    const std::vector<segment::RawChunk>&, std::size_t, ChunkDecoder<segment::EdgeRecord>, std::size_t);

// Fills `g` step by step while reading. After an error `g` may already hold the schema,
// definitions and elements of earlier segments, so the caller must not go on using it as a loaded
// graph.
std::expected<void, PersistError> load_snapshot(std::unique_ptr<ByteSource> source, const LoadLimits& limits,
                                                TraversalGraph& g) {
    // The ids are checked for ascending order among themselves and not against the graph, which
    // rules out duplicates just when the graph starts empty.
    if (g.vertex_count() != 0 || g.edge_count() != 0)
        return std::unexpected(PersistError::graph(error::GraphError(
            error::GraphError::Unsupported{"loading a snapshot into a storage that holds elements"})));
    CrcReader in(std::move(source));
    auto magic = in.take(8, "header");
    if (!magic) return std::unexpected(std::move(magic.error()));
    if (*magic != std::string_view(kPackMagic, 8))
        return std::unexpected(PersistError::corrupt("packed snapshot", 0, "not a packed snapshot (bad magic)"));
    // The version is settled before anything behind it is interpreted, as the layout of the rest
    // depends on it.
    auto version = in.take(4, "header");
    if (!version) return std::unexpected(std::move(version.error()));
    if (snap_le32(*version) != format::kFormatVersion)
        return std::unexpected(
            PersistError::unsupported_version("packed snapshot", snap_le32(*version), format::kFormatVersion));
    // Kept until the manifest has been decoded, since there is nothing to compare it with yet.
    auto count = in.take(4, "header");
    if (!count) return std::unexpected(std::move(count.error()));
    auto msec = in.section(kSectionManifest, kSectionLimit, "manifest");
    if (!msec) return std::unexpected(std::move(msec.error()));
    auto m = manifest::Manifest::decode(codec::as_bytes(msec->second));
    if (!m) return std::unexpected(m.error().at("manifest"));
    // The position 12 is where the count stands, after 8 bytes of magic and 4 of version.
    if (snap_le32(*count) != static_cast<std::uint64_t>(m->segment_count) + 2)
        return std::unexpected(PersistError::corrupt(
            "packed snapshot", 12,
            fmt::format("{} sections, but the manifest lists {} segments", snap_le32(*count), m->segment_count)));
    // Judged by the manifest's own figure, so a snapshot that is too big is refused before its
    // segments are read.
    if (limits.memory_limit && m->memory_bytes > *limits.memory_limit)
        return std::unexpected(PersistError::memory_budget(m->memory_bytes, *limits.memory_limit));
    auto ssec = in.section(kSectionSchema, kSectionLimit, "schema.json");
    if (!ssec) return std::unexpected(std::move(ssec.error()));
    const auto& [schema_at, schema] = *ssec;
    if (schema.size() != m->schema_len || codec::crc(schema) != m->schema_crc)
        return std::unexpected(
            PersistError::corrupt("schema.json", schema_at, "length or checksum differs from the manifest"));
    // Checked ahead of parsing, so the JSON reader gets text in a valid encoding.
    if (!value::is_valid_utf8(schema))
        return std::unexpected(PersistError::corrupt("schema.json", schema_at, "not UTF-8"));
    auto doc = value::read_json(schema, limits.depth_limit);
    if (!doc)
        return std::unexpected(PersistError::corrupt("schema.json", schema_at,
                                                     fmt::format("invalid schema: {}", doc.error().to_string())));
    // The schema reader sees the document as written: a key given twice is refused, never
    // silently settled by whichever copy a map keeps.
    if (doc->kind != value::PhysicalValue::Kind::Object || !doc->object.empty()) {
        // Reached for every document except an empty object, which leaves the graph's schema as it
        // is. A document that is no object at all also comes here, so that the schema parser
        // judges it.
        auto parsed = graph::schema::GraphSchema::from_physical(*doc);
        if (!parsed)
            return std::unexpected(PersistError::corrupt("schema.json", schema_at,
                                                         fmt::format("invalid schema: {}", parsed.error().message())));
        g.load_schema(std::move(*parsed));
    }

    for (const auto& rec : m->definitions) {
        auto def = definitions::decode(rec, limits.depth_limit);
        if (!def)
            return std::unexpected(
                PersistError::corrupt("manifest", manifest::kFixedBytes,
                                      fmt::format("definition '{}' of kind {}: {} (payload byte {})", rec.name,
                                                  rec.kind, def.error().message, def.error().position)));
        g.load_definition(std::move(*def));
    }

    // These live across all segments, one for each kind, so the first id of a segment is also
    // compared with the last id of the segment before it.
    std::optional<std::string> vcursor, ecursor;
    // Finds a vertex slot by id. It is built when the first edge segment arrives and kept for the
    // following ones; a changed vertex count makes it out of date and has it built again.
    std::optional<graph::VertexSlotFinder> finder;
    std::uint64_t finder_vertices = 0;
    std::uint64_t vprops = 0, eprops = 0;
    const std::size_t threads = base::usable_processors();
    for (std::size_t i = 0; i < m->segments.size(); ++i) {
        const auto& row = m->segments[i];
        if (row.kind != segment::kKindVertices && row.kind != segment::kKindEdges) {
            // Files of other kinds travel with the snapshot; their bytes are checked and dropped.
            auto x = in.extra_file(row);
            if (!x) return std::unexpected(std::move(x.error()));
            continue;
        }
        const bool vertices = row.kind == segment::kKindVertices;
        std::string name = fmt::format("{} {} ({})", vertices ? "vertex segment" : "edge segment", i, row.file);
        // The row's length is the most this section may declare, so the manifest bounds the
        // allocation.
        auto sec = in.section(vertices ? kSectionVertices : kSectionEdges, row.length,
                              vertices ? "vertex segment" : "edge segment");
        if (!sec) return std::unexpected(std::move(sec.error()));
        auto frame = segment::check_segment(*m, i, codec::as_bytes(sec->second), name);
        if (!frame) return std::unexpected(std::move(frame.error()));
        // These rows run parallel to the decoded chunks: rows[c] describes raw[c].
        auto rows = m->chunks_of(i);
        const auto& raw = frame->chunks;
        std::uint64_t inserted = 0;
        if (vertices) {
            std::vector<segment::VertexViews> decoded;
            if (auto e = snap_decode_all(raw.size(), threads, decoded, [&](std::size_t c) {
                    return segment::decode_vertex_views(raw[c], limits.depth_limit);
                }))
                return std::unexpected(e->at(name));
            std::uint64_t records = 0;
            // Summed up first, because the loader is given the number of vertices when it is
            // constructed.
            for (const auto& chunk : decoded) records += chunk.records.size();
            graph::VertexLoader loader(g, records);
            std::vector<std::string> labels;
            for (std::size_t c = 0; c < std::min(decoded.size(), rows.size()); ++c) {
                std::uint64_t at = raw[c].offset;
                auto& chunk = decoded[c];
                // Ids ascend across every chunk of the kind, so none is in the graph yet.
                if (auto r = snap_check_ids(chunk.records, *rows[c], vcursor, name, at, snap_disorder(chunk.records));
                    !r)
                    return r;
                for (auto& rec : chunk.records) {
                    // A chunk keeps the labels of all its vertices in one list, and a record names
                    // its part by start and count.
                    const std::string_view* first = chunk.labels.data() + rec.labels_at;
                    // Compares each label with the ones before it; three labels make the pairs
                    // (1,0), (2,0) and (2,1). For short lists this does without a set.
                    for (std::size_t a = 0; a < rec.label_count; ++a)
                        for (std::size_t b = 0; b < a; ++b)
                            if (first[a] == first[b])
                                return std::unexpected(PersistError::corrupt(
                                    name, at, fmt::format("vertex '{}' repeats the label '{}'", rec.id, first[a])));
                    labels.resize(rec.label_count);
                    for (std::size_t a = 0; a < rec.label_count; ++a) labels[a].assign(first[a]);
                    // Must come before the add, which moves the properties out of the record.
                    vprops += rec.properties.size();
                    (void)loader.add(rec.id, labels, std::move(rec.properties));
                    ++inserted;
                }
                // Frees the chunk once its vertices are inserted, so the decoded form shrinks
                // while the graph grows.
                chunk = {};
            }
        } else {
            if (!finder || finder_vertices != g.vertex_count()) {
                finder.emplace(g);
                finder_vertices = g.vertex_count();
            }
            // The decoders also resolve each edge's endpoints to vertex slots and count the edges
            // at each vertex, reading the graph only; inserting stays here, in order.
            const std::size_t nv = g.slots().vertex_slot_count();
            graph::HugeArray<std::uint32_t> out_degree(nv), in_degree(nv);
            const graph::VertexSlotFinder& find = *finder;
            std::vector<SnapEdgeChunk> decoded;
            auto failed =
                snap_decode_all(raw.size(), threads, decoded, [&](std::size_t c) -> codec::Decoded<SnapEdgeChunk> {
                    auto& spare = snap_spare_ends;
                    segment::EdgeViews room;
                    // Lends this thread's spare list to the decoder, so that an allocation can
                    // serve chunk after chunk.
                    room.ends = std::move(spare);
                    auto views = segment::decode_edge_views(raw[c], limits.depth_limit, std::move(room));
                    if (!views) return std::unexpected(std::move(views.error()));
                    SnapEdgeChunk chunk;
                    chunk.views = std::move(*views);
                    // Worked out here to spread the comparisons over the threads; the result is
                    // judged later, in chunk order.
                    chunk.disorder = snap_disorder(chunk.views.records);
                    const auto& ends = chunk.views.ends;
                    chunk.slots.resize(ends.size());
                    for (std::size_t r = 0; r < ends.size(); ++r) {
                        // Asks for the records 16 places ahead: at r = 0 the two ids of record 16.
                        // This is a hint and does not change any result.
                        if (r + kLookAhead < ends.size()) {
                            find.prefetch(ends[r + kLookAhead].first);
                            find.prefetch(ends[r + kLookAhead].second);
                        }
                        auto from = find.find(ends[r].first);
                        // Without a source vertex the second search is pointless, as the edge is
                        // refused either way.
                        auto to = from ? find.find(ends[r].second) : std::nullopt;
                        if (!from || !to) {
                            // Slots from here on stay unresolved and must not be used. The error
                            // is raised later, when the chunks are checked in order.
                            chunk.missing = r;
                            break;
                        }
                        chunk.slots[r] = {*from, *to};
                    }
                    // Counts resolved records only. With `missing` at 5 that is 0 to 4; with
                    // SIZE_MAX the minimum is the whole list.
                    for (std::size_t r = 0; r < std::min(chunk.missing, chunk.slots.size()); ++r) {
                        if (r + kLookAhead < chunk.slots.size()) {
                            base::prefetch(&out_degree[chunk.slots[r + kLookAhead].first]);
                            base::prefetch(&in_degree[chunk.slots[r + kLookAhead].second]);
                        }
                        // Edges of one vertex may lie in chunks of different threads, so the
                        // counters are shared and a plain increment could lose counts. Relaxed
                        // order is enough, as only the totals matter and they are used after
                        // decoding.
                        std::atomic_ref<std::uint32_t>(out_degree[chunk.slots[r].first])
                            .fetch_add(1, std::memory_order_relaxed);
                        std::atomic_ref<std::uint32_t>(in_degree[chunk.slots[r].second])
                            .fetch_add(1, std::memory_order_relaxed);
                    }
                    // The slots have replaced the ids, so the list goes back to the thread; clear
                    // drops the entries but keeps the storage.
                    spare = std::move(chunk.views.ends);
                    spare.clear();
                    return chunk;
                });
            // The calling thread decoded too and lives on after the load, so its spare list is
            // freed explicitly.
            snap_spare_ends = {};
            if (failed) return std::unexpected(failed->at(name));
            // Every check first (ids ascend across the kind, so none is in the graph yet; both
            // endpoints exist), then the inserts with each vertex's edge arrays sized once.
            const std::size_t used = std::min(decoded.size(), rows.size());
            for (std::size_t c = 0; c < used; ++c) {
                std::uint64_t at = raw[c].offset;
                const auto& chunk = decoded[c];
                if (auto r = snap_check_ids(chunk.views.records, *rows[c], ecursor, name, at, chunk.disorder); !r)
                    return r;
                // Stands after the id check, so an id out of order in the same chunk is reported
                // first.
                if (chunk.missing != SIZE_MAX)
                    return std::unexpected(PersistError::corrupt(
                        name, at,
                        fmt::format("edge '{}' names a missing endpoint", chunk.views.records[chunk.missing].id)));
            }
            // The counted degrees are passed here so that the edge arrays can be sized before the
            // first insert. The counters are released right afterwards to free their memory for
            // the inserts.
            graph::EdgeLoader loader(g, out_degree.data(), in_degree.data(), nv);
            out_degree = {};
            in_degree = {};
            // Marks a string whose label number has not been asked for yet.
            constexpr std::uint32_t kUnset = 0xFFFFFFFEu;
            std::vector<std::uint32_t> label_numbers;
            for (std::size_t c = 0; c < used; ++c) {
                auto& chunk = decoded[c];
                auto& recs = chunk.views.records;
                const auto& slots = chunk.slots;
                const auto& strings = chunk.views.opened.strings;
                // Label positions refer to the strings of their own chunk, so the table starts
                // afresh with each one.
                label_numbers.assign(strings.size(), kUnset);
                for (std::size_t r = 0; r < recs.size(); ++r) {
                    // Two-stage hints: the endpoints' slots far ahead, the list tails nearer.
                    if (r + kLookAhead < recs.size())
                        loader.prefetch(slots[r + kLookAhead].first, slots[r + kLookAhead].second);
                    // Half the distance: at r = 0 the far hint goes to record 16 and this one to
                    // record 8, whose slots were asked for earlier.
                    if (r + kLookAhead / 2 < recs.size())
                        loader.prefetch_near(slots[r + kLookAhead / 2].first, slots[r + kLookAhead / 2].second);
                    auto& rec = recs[r];
                    eprops += rec.properties.size();
                    std::uint32_t label = graph::kNoLabel;
                    // 0 means no label and the others count from 1, so label 3 is strings[2].
                    if (rec.label != 0) {
                        std::uint32_t& number = label_numbers[rec.label - 1];
                        // The loader is asked once for each label used in the chunk; further edges
                        // with that label take the number from the table.
                        if (number == kUnset) number = loader.label_number(strings[rec.label - 1]);
                        label = number;
                    }
                    loader.add(rec.id, label, slots[r].first, slots[r].second, &rec.properties);
                    ++inserted;
                }
                chunk = {};
            }
            loader.finish();
        }
        // The loops above run to the shorter of chunks and rows, so elements left out that way
        // show up here as a wrong count. The empty test protects front and back.
        if (rows.empty() || inserted != row.count || rows.front()->first_id != row.first_id ||
            rows.back()->last_id != row.last_id)
            return std::unexpected(
                PersistError::corrupt(name, 0, "element count or id range differs from the manifest"));
    }
    // The segments have each matched their own rows; this compares the sums over the whole
    // snapshot, including the properties, with the manifest.
    if (g.vertex_count() != m->vertex_count || g.edge_count() != m->edge_count || vprops != m->vertex_property_count ||
        eprops != m->edge_property_count)
        return std::unexpected(
            PersistError::corrupt("manifest", 96, "element or property counts differ from the segments"));
    // Must be read before the trailer is taken, because take adds the trailer's own bytes to the
    // checksum.
    std::uint32_t expect = in.crc();
    std::uint64_t trailer_at = in.offset();
    auto trailer = in.take(4, "trailer");
    if (!trailer) return std::unexpected(std::move(trailer.error()));
    if (snap_le32(*trailer) != expect)
        return std::unexpected(PersistError::corrupt("packed snapshot", trailer_at, "trailer checksum mismatch"));
    // Only now is the whole stream known to be intact, so the graph takes over the snapshot's id,
    // commit position and sequences at this point and not earlier.
    g.finish_load();
    g.set_graph_id(snap_u128(m->graph_id));
    g.raise_position(m->commit_seq, m->last_commit_at);
    g.raise_node_sequence(m->node_sequence);
    g.raise_edge_sequence(m->edge_sequence);
    return {};
}

std::expected<void, PersistError> load_file(const std::string& path, const LoadLimits& limits, TraversalGraph& graph) {
    auto src = FileSource::open(path);
    if (!src) {
        // A directory is reported by open as corrupt; that error keeps its kind and gains the
        // path. Other failures are I/O errors and are rebuilt with the path in their text.
        if (src.error().kind == PersistError::Kind::Corrupt) return std::unexpected(src.error().in_file(path));
        return std::unexpected(PersistError::io_while(fmt::format("opening '{}'", path), src.error().reason));
    }
    auto loaded = load_snapshot(std::move(*src), limits, graph);
    if (!loaded) return std::unexpected(loaded.error().in_file(path));
    return loaded;
}

}  // namespace marrowvine::persist::snapshot
