/*
 * Packs vertices and edges into chunks of bounded size and turns stored chunks back into records.
 * vertex() and edge() append to records_ and enter labels in a string table that lasts for one
 * chunk; element_added then decides whether finish() closes it. The caller must call finish()
 * after the last element to get what is still pending. For reading, open_chunk expands the payload
 * and its strings, walk drives a record reader over the rest, and the chunk decoders copy the
 * views into records owning their text. The chunk checksum is not compared on this path.
 */
#include "persist/segment.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"

namespace marrowvine::persist::segment {

// Positions follow first use, the order in which finish() writes the strings. They hold until
// clear(), so none may be carried into the next chunk.
std::uint64_t StringTable::reference(std::string_view s) {
    if (!strings_.empty()) {
        auto it = index_.find(s);
        if (it != index_.end()) return it->second;
    }
    std::uint64_t i = strings_.size();
    index_.emplace(std::string(s), i);
    strings_.emplace_back(s);
    // Counts the text plus 10 bytes for its length prefix, so the table's size is known without
    // encoding it: "person" and "knows" give 16 + 15 = 31.
    estimate_ += s.size() + 10;
    return i;
}

void StringTable::clear() {
    strings_.clear();
    index_.clear();
    estimate_ = 0;
}

// A chunk_bytes of 0 becomes a target of 1, which any element reaches, so each gets a chunk of its
// own; large values are capped at kChunkLimit.
ChunkEncoder::ChunkEncoder(std::uint8_t kind, bool compress, std::uint32_t chunk_bytes)
    : target_(chunk_bytes == 0 ? 1 : std::min<std::uint64_t>(chunk_bytes, kChunkLimit)),
      compress_(compress),
      kind_(kind) {}

std::string ChunkEncoder::subject(std::string_view id) const {
    return fmt::format("{} '{}'", kind_ == kKindVertices ? "vertex" : "edge", id);
}

// Writes the fields in the order decode_vertex_views reads them. Success with an empty optional
// means the chunk is still open; a value is a closed chunk the caller must take, as the encoder
// keeps no copy.
std::expected<std::optional<EncodedChunk>, PersistError> ChunkEncoder::vertex(
    std::string_view id, const std::vector<std::string_view>& labels, const value::PropertyMap* properties) {
    std::size_t mark = records_.size();
    codec::put_str(records_, id);
    codec::put_uvar(records_, labels.size());
    for (auto l : labels) codec::put_uvar(records_, table_.reference(l));
    auto r = codec::put_properties(records_, properties, codec::TableKeys{&table_, nullptr});
    if (!r) {
        // Cuts off the half-written record. element_added has not run yet, so the count and the
        // first and last id need no undoing; strings already entered in table_ stay there.
        records_.resize(mark);
        return std::unexpected(PersistError::encode(subject(id), r.error()));
    }
    return element_added(id);
}

std::expected<std::optional<EncodedChunk>, PersistError> ChunkEncoder::edge(std::string_view id,
                                                                            std::optional<std::string_view> label,
                                                                            std::string_view out_id,
                                                                            std::string_view in_id,
                                                                            const value::PropertyMap* properties) {
    std::size_t mark = records_.size();
    codec::put_str(records_, id);
    // Shifts the reference by one so that 0 can mean no label: the first string, at position 0, is
    // written as 1.
    codec::put_uvar(records_, label ? table_.reference(*label) + 1 : 0);
    codec::put_str(records_, out_id);
    codec::put_str(records_, in_id);
    auto r = codec::put_properties(records_, properties, codec::TableKeys{&table_, nullptr});
    if (!r) {
        records_.resize(mark);
        return std::unexpected(PersistError::encode(subject(id), r.error()));
    }
    return element_added(id);
}

std::expected<std::optional<EncodedChunk>, PersistError> ChunkEncoder::element_added(std::string_view id) {
    if (!first_id_) first_id_ = std::string(id);
    last_id_.assign(id);
    ++count_;
    std::uint64_t estimate = table_.estimate() + records_.size() + 10;
    if (estimate > kChunkLimit)
        return std::unexpected(
            PersistError::encode(subject(id), fmt::format("a chunk would exceed {} bytes", kChunkLimit)));
    // With a target of 1000, an estimate of 999 leaves the chunk open and 1000 closes it, the
    // element just added included.
    if (estimate < target_) return std::optional<EncodedChunk>();
    return finish();
}

// Closes the pending chunk whatever its size and resets the encoder for the next one. With no
// element pending it returns an empty optional.
std::optional<EncodedChunk> ChunkEncoder::finish() {
    if (!first_id_) return std::nullopt;
    EncodedChunk out;
    out.first_id = std::move(*first_id_);
    first_id_.reset();
    std::string payload;
    payload.reserve(table_.estimate() + records_.size() + 10);
    codec::put_uvar(payload, table_.strings().size());
    for (const auto& s : table_.strings()) codec::put_str(payload, s);
    payload += records_;
    auto c = codec::compress(codec::as_bytes(payload), compress_);
    std::uint8_t codec_id = c.codec;
    // A stored payload is moved, not copied, which is why the raw length below comes from
    // out.bytes in that case.
    out.bytes = codec_id == format::kCodecStored ? std::move(payload) : std::move(c.bytes);
    std::uint32_t raw_len =
        static_cast<std::uint32_t>(codec_id == format::kCodecStored ? out.bytes.size() : payload.size());
    out.head.reserve(kChunkHeadBytes);
    codec::put_u32(out.head, raw_len);
    codec::put_u32(out.head, static_cast<std::uint32_t>(out.bytes.size()));
    codec::put_u8(out.head, codec_id);
    codec::put_u32(out.head, count_);
    // The head holds 4 + 4 + 1 + 4 = 13 bytes here. The checksum has to be taken before it is
    // appended itself, which completes the 17.
    out.crc = chunk_crc(codec::as_bytes(out.head), codec::as_bytes(out.bytes));
    codec::put_u32(out.head, out.crc);
    out.count = count_;
    out.last_id = std::move(last_id_);
    // Must run before table_.clear(), which zeroes the estimate.
    closed_chunk_bytes_ = 24 * std::uint64_t(table_.strings().capacity()) + table_.estimate() + records_.capacity() +
                          out.bytes.capacity() + kChunkHeadBytes;
    last_id_.clear();
    table_.clear();
    records_.clear();
    count_ = 0;
    return out;
}

// Reads at fixed offsets without a size check, so `h` must hold 17 bytes. The fields are packed:
// the count starts at 9, right behind the one-byte codec.
ChunkHead parse_head(std::span<const std::uint8_t> h) {
    auto u32 = [&](std::size_t at) { return base::le::load_u32(h.data() + at); };
    ChunkHead head;
    head.raw_len = u32(0);
    head.stored_len = u32(4);
    head.codec = h[8];
    head.count = u32(9);
    head.crc = u32(13);
    return head;
}

// Covers 13 bytes of `head13` whatever its size, so a reader may pass the full head. As it is
// taken over the stored form, it can be checked before decompressing.
std::uint32_t chunk_crc(std::span<const std::uint8_t> head13, std::span<const std::uint8_t> stored) {
    std::uint32_t c = base::crc32c::extend(0, head13.data(), 13);
    return base::crc32c::extend(c, stored.data(), stored.size());
}

namespace segment_chunks {

// Puts the position inside the payload into the message and reports the chunk's file offset
// instead, since bytes of an expanded payload have no file position of their own.
codec::DecodeError wrap(const RawChunk& chunk, const codec::DecodeError& e) {
    return codec::DecodeError::make(fmt::format("{} (payload byte {})", e.message, e.position), chunk.offset);
}

}  // namespace segment_chunks

codec::Decoded<OpenedChunk> open_chunk(const RawChunk& chunk) {
    auto expanded = codec::decompress(chunk.codec, chunk.bytes, chunk.raw_len);
    if (!expanded)
        return std::unexpected(codec::DecodeError::make(
            fmt::format("{} (payload byte {})", expanded.error(), chunk.offset), chunk.offset));
    OpenedChunk out;
    out.payload = std::move(*expanded);
    codec::Reader r(out.payload.data());
    auto n = r.uvar();
    if (!n) return std::unexpected(segment_chunks::wrap(chunk, n.error()));
    // Each string takes at least its length prefix, so a larger count must be wrong. Checking
    // first keeps a damaged count from driving reserve().
    if (*n > r.remaining())
        return std::unexpected(segment_chunks::wrap(
            chunk, codec::DecodeError::make(fmt::format("count {} exceeds what the remaining bytes can hold", *n), 0)));
    out.strings.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto s = r.str();
        if (!s) return std::unexpected(segment_chunks::wrap(chunk, s.error()));
        out.strings.push_back(*s);
    }
    out.records_at = r.offset();
    return out;
}

namespace segment_chunks {

// Reads every record of an opened chunk with `read_one`, then checks that nothing follows.
template <class ReadOne>
codec::Decoded<OpenedChunk> walk(const RawChunk& chunk, ReadOne&& read_one) {
    auto opened = open_chunk(chunk);
    if (!opened) return std::unexpected(opened.error());
    codec::Reader r(opened->payload.data().subspan(opened->records_at));
    codec::TableKeys keys{nullptr, &opened->strings};
    // The head says how many records to read, so bytes left over afterwards mean that head and
    // payload disagree.
    for (std::uint32_t i = 0; i < chunk.count; ++i)
        if (auto e = read_one(r, keys, i)) return std::unexpected(segment_chunks::wrap(chunk, *e));
    if (!r.at_end())
        return std::unexpected(segment_chunks::wrap(chunk, r.error("bytes after the chunk's last element")));
    // Views gathered by read_one point into this payload, so the decoders rely on the move leaving
    // its bytes in place.
    return std::move(*opened);
}

// Room for the records of a chunk, bounded by what its record bytes can hold.
std::size_t room(const RawChunk& chunk, const codec::Reader& r) {
    // A record takes at least one byte, so a count of 4000000000 with 100 bytes left reserves 100
    // slots.
    return std::min<std::size_t>(chunk.count, r.remaining());
}

}  // namespace segment_chunks

codec::Decoded<VertexViews> decode_vertex_views(const RawChunk& chunk, std::size_t limit) {
    VertexViews out;
    auto opened = segment_chunks::walk(
        chunk,
        [&](codec::Reader& r, const codec::TableKeys& keys, std::uint32_t i) -> std::optional<codec::DecodeError> {
            if (i == 0) out.records.reserve(segment_chunks::room(chunk, r));
            VertexView rec;
            auto id = r.str();
            if (!id) return id.error();
            rec.id = *id;
            std::size_t at = r.offset();
            auto c = r.uvar();
            if (!c) return c.error();
            if (*c > r.remaining())
                return r.error_at(fmt::format("count {} exceeds what the remaining bytes can hold", *c), at);
            // Labels of the whole chunk share one list and a record keeps its slice: with 2 labels
            // on the first vertex and 1 on the second, labels_at is 0, then 2.
            rec.labels_at = static_cast<std::uint32_t>(out.labels.size());
            rec.label_count = static_cast<std::uint32_t>(*c);
            for (std::uint64_t k = 0; k < *c; ++k) {
                std::size_t lat = r.offset();
                auto li = r.uvar();
                if (!li) return li.error();
                if (*li >= keys.strings->size())
                    return r.error_at(fmt::format("string table reference {} out of range", *li), lat);
                out.labels.push_back((*keys.strings)[static_cast<std::size_t>(*li)]);
            }
            if (auto e = codec::read_properties_into(r, limit, keys, rec.properties)) return e;
            out.records.push_back(std::move(rec));
            return std::nullopt;
        });
    if (!opened) return std::unexpected(opened.error());
    out.opened = std::move(*opened);
    return out;
}

codec::Decoded<EdgeViews> decode_edge_views(const RawChunk& chunk, std::size_t limit, EdgeViews room) {
    // Taking over `room` and clearing its lists reuses their capacity. On an error that storage
    // goes away with `out` instead of returning to the caller.
    EdgeViews out = std::move(room);
    out.records.clear();
    out.ends.clear();
    auto opened = segment_chunks::walk(
        chunk,
        [&](codec::Reader& r, const codec::TableKeys& keys, std::uint32_t i) -> std::optional<codec::DecodeError> {
            if (i == 0) {
                out.records.reserve(segment_chunks::room(chunk, r));
                out.ends.reserve(segment_chunks::room(chunk, r));
            }
            EdgeView& rec = out.records.emplace_back();
            auto id = r.str();
            if (!id) return id.error();
            rec.id = *id;
            std::size_t at = r.offset();
            auto l = r.uvar();
            if (!l) return l.error();
            if (*l != 0) {
                // The reference is one above the table position: 3 stands for strings[2].
                if (*l - 1 >= keys.strings->size()) return r.error_at("label reference out of range", at);
                rec.label = static_cast<std::uint32_t>(*l);
            }
            auto out_id = r.str();
            if (!out_id) return out_id.error();
            auto in_id = r.str();
            if (!in_id) return in_id.error();
            // One pair is added per record, so ends[i] belongs to records[i]; decode_edge_chunk
            // relies on that.
            out.ends.emplace_back(*out_id, *in_id);
            return codec::read_properties_into(r, limit, keys, rec.properties);
        });
    if (!opened) return std::unexpected(opened.error());
    out.opened = std::move(*opened);
    return out;
}

codec::Decoded<std::vector<VertexRecord>> decode_vertex_chunk(const RawChunk& chunk, std::size_t limit) {
    auto views = decode_vertex_views(chunk, limit);
    if (!views) return std::unexpected(views.error());
    std::vector<VertexRecord> out;
    out.reserve(views->records.size());
    for (auto& v : views->records) {
        VertexRecord& rec = out.emplace_back();
        // Ids and labels are copied because the payload they may point into is released with
        // `views` on return.
        rec.id = std::string(v.id);
        for (std::uint32_t i = 0; i < v.label_count; ++i) rec.labels.emplace_back(views->labels[v.labels_at + i]);
        rec.properties = std::move(v.properties);
    }
    return out;
}

codec::Decoded<std::vector<EdgeRecord>> decode_edge_chunk(const RawChunk& chunk, std::size_t limit) {
    auto views = decode_edge_views(chunk, limit);
    if (!views) return std::unexpected(views.error());
    const auto& strings = views->opened.strings;
    std::vector<EdgeRecord> out;
    out.reserve(views->records.size());
    for (std::size_t i = 0; i < views->records.size(); ++i) {
        auto& v = views->records[i];
        EdgeRecord& rec = out.emplace_back();
        rec.id = std::string(v.id);
        if (v.label != 0) rec.label = std::string(strings[v.label - 1]);
        rec.out_id = std::string(views->ends[i].first);
        rec.in_id = std::string(views->ends[i].second);
        rec.properties = std::move(v.properties);
    }
    return out;
}

}  // namespace marrowvine::persist::segment
