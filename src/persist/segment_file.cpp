/*
 * Plans segment files from encoded chunks and checks finished ones held in memory. push() extends
 * a running checksum and offset and notes the chunk; close(), called by push() at the size limit
 * and by the caller at the end, builds the footer and then the header, which needs the chunk count
 * and footer offset. crc32c_combine joins their checksums. check_segment goes through the same
 * layout from whole file to header, chunks, footer and manifest rows, and its frame views the
 * given bytes, which must outlive it.
 */
#include "persist/segment_file.hpp"

#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"

namespace marrowvine::persist {

namespace {

// GF(2) matrix helpers for combining CRCs (reflected CRC-32C polynomial).
std::uint32_t segf_times(const std::uint32_t* mat, std::uint32_t vec) {
    // mat[i] is the image of bit i, so the product is the XOR of the entries picked by set bits:
    // vec 5 gives mat[0] ^ mat[2].
    std::uint32_t sum = 0;
    for (int i = 0; vec != 0; ++i, vec >>= 1)
        if (vec & 1) sum ^= mat[i];
    return sum;
}

// Yields the operator applied twice. The arrays must not overlap, since entries of `mat` are still
// needed after the first ones of `square` are written.
void segf_square(std::uint32_t* square, const std::uint32_t* mat) {
    for (int n = 0; n < 32; ++n) square[n] = segf_times(mat, mat[n]);
}

using base::le::load_u32;
using base::le::load_u64;

}  // namespace

std::uint32_t crc32c_combine(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t len2) {
    if (len2 == 0) return crc1;
    std::uint32_t even[32], odd[32];
    // odd starts as the step over one zero bit: bit 0 turns into the polynomial, any other bit
    // moves down one place. The two squarings below reach 2 and then 4 bits.
    odd[0] = 0x82F63B78u;
    std::uint32_t row = 1;
    for (int n = 1; n < 32; ++n) {
        odd[n] = row;
        row <<= 1;
    }
    segf_square(even, odd);
    segf_square(odd, even);
    do {
        // The first squaring here reaches 8 bits, one byte, and later ones double the span, so bit
        // k of len2 selects the step over 2^k bytes. For len2 = 5, crc1 passes through the 1-byte
        // and the 4-byte step.
        segf_square(even, odd);
        if (len2 & 1) crc1 = segf_times(even, crc1);
        len2 >>= 1;
        if (len2 == 0) break;
        segf_square(odd, even);
        if (len2 & 1) crc1 = segf_times(odd, crc1);
        len2 >>= 1;
    } while (len2 != 0);
    return crc1 ^ crc2;
}

namespace encoder {

std::string segment_file_name(std::uint8_t kind, std::uint64_t number) {
    // Six digits are a minimum: vertex segment 7 is "v-000007.seg", while number 1000000 gets
    // seven digits.
    return fmt::format("{}-{:06}.seg", kind == segment::kKindEdges ? 'e' : 'v', number);
}

SegmentBuilder::SegmentBuilder(std::uint8_t kind, value::Uuid graph_id, const snapshot::WriteOptions& options)
    : graph_id_(graph_id),
      segment_bytes_(options.segment_bytes == 0 ? 1 : options.segment_bytes),
      compress_(options.compress),
      kind_(kind) {}

std::optional<SegmentPlan> SegmentBuilder::push(std::uint64_t start, std::uint64_t end,
                                                const segment::EncodedChunk& chunk) {
    // Head before bytes, as they lie in the file. crc_ starts behind the segment header, whose
    // contents are not known yet.
    crc_ = base::crc32c::extend(crc_, chunk.head.data(), chunk.head.size());
    crc_ = base::crc32c::extend(crc_, chunk.bytes.data(), chunk.bytes.size());
    ChunkPlan plan;
    plan.start = start;
    plan.end = end;
    plan.length = segment::kChunkHeadBytes + chunk.bytes.size();
    plan.entry = segment::ChunkIndexEntry{offset_, chunk.first_id, chunk.last_id, chunk.crc};
    plan.count = chunk.count;
    offset_ += plan.length;
    elements_ += chunk.count;
    chunks_.push_back(std::move(plan));
    // Tested after adding, so chunks are not split and a segment may pass the limit: with a limit
    // of 1000 and chunks of 517 bytes, the offset runs 64, 581, 1098 and the second chunk closes
    // it.
    if (offset_ >= segment_bytes_) return close();
    return std::nullopt;
}

std::optional<SegmentPlan> SegmentBuilder::close() {
    if (chunks_.empty()) return std::nullopt;
    SegmentPlan plan;
    for (const auto& c : chunks_) {
        codec::put_u64(plan.footer, c.entry.offset);
        codec::put_str(plan.footer, c.entry.first_id);
    }
    // Covers the entries alone; check_segment leaves these last 4 bytes out in the same way.
    codec::put_u32(plan.footer, codec::crc(plan.footer));
    std::string h(kSegmentHeaderBytes, '\0');
    std::memcpy(h.data(), kSegmentMagic, 8);
    h[8] = static_cast<char>(format::kFormatVersion);
    h[12] = static_cast<char>(kind_);
    h[13] = compress_ ? 1 : 0;
    base::be::store_u64(h.data() + 16, graph_id_.hi);
    base::be::store_u64(h.data() + 24, graph_id_.lo);
    base::le::store_u32(h.data() + 32, static_cast<std::uint32_t>(chunks_.size()));
    base::le::store_u64(h.data() + 36, offset_);
    // Must be the last write to the header, as it covers the 60 bytes before it.
    base::le::store_u32(h.data() + 60, codec::crc(std::string_view(h.data(), 60)));
    std::uint32_t body = base::crc32c::extend(crc_, plan.footer.data(), plan.footer.size());
    std::uint64_t body_len = (offset_ - kSegmentHeaderBytes) + plan.footer.size();
    // Gives the checksum of the whole file without a second pass over the chunk bytes, which the
    // builder does not keep.
    plan.entry.crc = crc32c_combine(codec::crc(h), body, body_len);
    plan.entry.kind = kind_;
    plan.entry.file = segment_file_name(kind_, number_);
    plan.entry.first_id = chunks_.front().entry.first_id;
    plan.entry.last_id = chunks_.back().entry.last_id;
    plan.entry.count = elements_;
    plan.entry.length = offset_ + plan.footer.size();
    plan.header = std::move(h);
    plan.chunks = std::move(chunks_);
    chunks_.clear();
    // Advances only when a segment was produced, so an empty close() leaves no gap in the file
    // names.
    ++number_;
    offset_ = kSegmentHeaderBytes;
    elements_ = 0;
    crc_ = 0;
    return plan;
}

}  // namespace encoder

namespace segment {

std::expected<SegmentFrame, PersistError> check_segment(const manifest::Manifest& m, std::size_t index,
                                                        std::span<const std::uint8_t> b, const std::string& name) {
    const auto& row = m.segments[index];
    auto fail = [&](std::string msg, std::uint64_t at) {
        return std::unexpected(PersistError::corrupt(name, at, std::move(msg)));
    };
    // The whole file is compared first, so a difference from the manifest row is reported as that
    // and not as damage in some part.
    if (b.size() != row.length || codec::crc(b) != row.crc)
        return fail("segment length or checksum differs from the manifest", 0);
    if (b.size() < kSegmentHeaderBytes) return fail("segment shorter than its header", 0);
    if (std::memcmp(b.data(), kSegmentMagic, 8) != 0) return fail("not a segment (bad magic)", 0);
    if (codec::crc(b.first(60)) != load_u32(b.data() + 60)) return fail("segment header checksum mismatch", 60);
    std::uint32_t version = load_u32(b.data() + 8);
    if (version > format::kFormatVersion)
        return std::unexpected(PersistError::unsupported_version(name, version, format::kFormatVersion));
    if (version == 0) return fail(fmt::format("segment format version {}", version), 8);
    if (b[12] != row.kind) return fail(fmt::format("segment kind {}, expected {}", b[12], row.kind), 12);
    const value::Uuid gid{base::be::load_u64(b.data() + 16), base::be::load_u64(b.data() + 24)};
    if (!(gid == m.graph_id)) return fail("segment belongs to another graph", 16);
    std::uint64_t f = load_u64(b.data() + 36);
    if (f < kSegmentHeaderBytes || f > b.size()) return fail("footer offset out of range", 36);
    std::uint32_t count = load_u32(b.data() + 32);
    // Bounds the reserve below by what can fit: a footer at 1000 leaves 936 bytes, room for at
    // most 55 heads.
    if (count > (f - kSegmentHeaderBytes) / kChunkHeadBytes) return fail("chunk count exceeds the segment size", 32);

    SegmentFrame frame;
    frame.chunks.reserve(count);
    // The reader ends at the footer, so a chunk length reaching into it is caught in the loop.
    codec::Reader r(b.subspan(0, static_cast<std::size_t>(f)));
    (void)r.array(kSegmentHeaderBytes);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t o = r.offset();
        auto head = r.array(kChunkHeadBytes);
        if (!head) return std::unexpected(head.error().at(name));
        auto h = parse_head(*head);
        if (h.stored_len > r.remaining()) return fail("chunk runs past the footer", o);
        auto stored = *r.array(h.stored_len);
        if (chunk_crc(*head, stored) != h.crc) return fail("chunk checksum mismatch", o);
        frame.chunks.push_back(RawChunk{stored, o, h.raw_len, h.count, h.crc, h.codec});
    }
    if (r.offset() != f) return fail("bytes between the last chunk and the footer", r.offset());
    // Has to precede the subtraction below, which would wrap for a footer under 4 bytes.
    if (b.size() - f < 4) return fail("footer truncated", f);
    auto footer = b.subspan(static_cast<std::size_t>(f), b.size() - f - 4);
    if (codec::crc(footer) != load_u32(b.data() + b.size() - 4)) return fail("footer checksum mismatch", f);
    codec::Reader fr(footer, f);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t e = fr.offset();
        auto off = fr.u64();
        if (!off) return fail(off.error().message, f + e);
        if (*off != frame.chunks[i].offset) return fail("footer offset differs from the chunk's", f + e);
        auto id = fr.str();
        if (!id) return fail(id.error().message, f + e);
        frame.first_ids.emplace_back(*id);
    }
    if (!fr.at_end()) return fail("trailing bytes in the footer", fr.position());
    auto rows = m.chunks_of(index);
    if (rows.size() != count) return fail("chunk count differs from the manifest's chunk index", 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto& c = frame.chunks[i];
        if (rows[i]->offset != c.offset || rows[i]->crc != c.crc || rows[i]->first_id != frame.first_ids[i])
            return fail("chunk differs from the manifest's chunk index", c.offset);
    }
    return frame;
}

}  // namespace segment

}  // namespace marrowvine::persist
