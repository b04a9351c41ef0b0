/*
 * Checks a segment while reading it from a byte source, one chunk at a time, and hands the chunks
 * to a visitor. SegmentStream::read counts and checksums what it takes in, frame_segment_stream
 * walks header, chunks and footer with it, and read_segment_stream reads what remains and settles
 * which error wins. A mismatch with the manifest row as a whole outranks damage found on the way,
 * while I/O errors and a visitor's PersistError return at once. What a visitor does is therefore
 * provisional until the call succeeds.
 */
#include "persist/segment_stream.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "persist/segment_file.hpp"

namespace marrowvine::persist::snapshot {

namespace {

std::uint32_t segs_u32(const std::string& b, std::size_t at) { return base::le::load_u32(b.data() + at); }

std::uint64_t segs_u64(const std::string& b, std::size_t at) { return base::le::load_u64(b.data() + at); }

// Reports damage as a decode fault, the kind read_segment_stream holds back until the whole file
// has been compared.
std::unexpected<StreamFault> segs_damage(std::string message, std::uint64_t at) {
    return std::unexpected(StreamFault::decode(std::move(message), at));
}

// The walk over header, chunks and footer; the caller settles the outcome.
std::expected<void, StreamFault> frame_segment_stream(const manifest::Manifest& m, std::size_t index, SegmentStream& s,
                                                      const ChunkVisitor& visitor) {
    const auto& row = m.segments[index];
    std::string buf;
    if (auto r = s.read(kSegmentHeaderBytes, buf, "segment header"); !r) {
        // A short read arrives as a decode fault and gets a message of its own; other faults, such
        // as I/O errors, pass through unchanged.
        if (std::holds_alternative<codec::DecodeError>(r.error().fault))
            return segs_damage("segment shorter than its header", 0);
        return r;
    }
    if (std::memcmp(buf.data(), kSegmentMagic, 8) != 0) return segs_damage("not a segment (bad magic)", 0);
    // Compared before version, kind or offsets are looked at, so a flipped bit is reported as a
    // bad header and not as an odd version.
    if (codec::crc(std::string_view(buf.data(), 60)) != segs_u32(buf, 60))
        return segs_damage("segment header checksum mismatch", 60);
    std::uint32_t version = segs_u32(buf, 8);
    if (version > format::kFormatVersion) {
        auto e = codec::DecodeError::newer_version("segment", version, format::kFormatVersion);
        return std::unexpected(StreamFault{std::move(e)});
    }
    if (version == 0) return segs_damage(fmt::format("segment format version {}", version), 8);
    auto kind = static_cast<std::uint8_t>(buf[12]);
    if (kind != row.kind) return segs_damage(fmt::format("segment kind {}, expected {}", kind, row.kind), 12);
    const value::Uuid gid{base::be::load_u64(buf.data() + 16), base::be::load_u64(buf.data() + 24)};
    if (!(gid == m.graph_id)) return segs_damage("segment belongs to another graph", 16);
    const std::uint64_t f = segs_u64(buf, 36);
    // The upper bound also keeps row.length - f from wrapping when the footer is read.
    if (f < kSegmentHeaderBytes || f > row.length) return segs_damage("footer offset out of range", 36);
    const std::uint32_t count = segs_u32(buf, 32);
    if (count > (f - kSegmentHeaderBytes) / segment::kChunkHeadBytes)
        return segs_damage("chunk count exceeds the segment size", 32);
    auto rows = m.chunks_of(index);
    if (rows.size() != count) return segs_damage("chunk count differs from the manifest's chunk index", 0);

    std::string head, stored;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t o = s.position();
        if (o + segment::kChunkHeadBytes > f) return segs_damage("chunk runs past the footer", o);
        if (auto r = s.read(segment::kChunkHeadBytes, head, "chunk header"); !r) return r;
        auto h = segment::parse_head(codec::as_bytes(head));
        // Checked before the read, so a damaged length cannot make the stream swallow the footer.
        // The sum is 64-bit, as `o` is, so a large stored_len does not wrap it.
        if (o + segment::kChunkHeadBytes + h.stored_len > f) return segs_damage("chunk runs past the footer", o);
        if (auto r = s.read(h.stored_len, stored, "chunk"); !r) return r;
        if (segment::chunk_crc(codec::as_bytes(head), codec::as_bytes(stored)) != h.crc)
            return segs_damage("chunk checksum mismatch", o);
        if (rows[i]->offset != o || rows[i]->crc != h.crc)
            return segs_damage("chunk differs from the manifest's chunk index", o);
        // Views `stored`, which the next round overwrites, so a visitor must copy what it wants to
        // keep.
        segment::RawChunk raw{codec::as_bytes(stored), o, h.raw_len, h.count, h.crc, h.codec};
        // The chunk's own checksum and manifest row have matched by now, but the footer and the
        // whole-file checksum are still unread. A fault from the visitor ends the walk.
        if (auto r = visitor(*rows[i], raw); !r) return r;
    }
    if (s.position() != f) return segs_damage("bytes between the last chunk and the footer", s.position());
    std::string footer;
    if (auto r = s.read(row.length - f, footer, "footer"); !r) {
        if (std::holds_alternative<codec::DecodeError>(r.error().fault)) return segs_damage("footer truncated", f);
        return r;
    }
    if (footer.size() < 4) return segs_damage("footer truncated", f);
    const std::string_view entries(footer.data(), footer.size() - 4);
    if (codec::crc(entries) != segs_u32(footer, footer.size() - 4)) return segs_damage("footer checksum mismatch", f);
    codec::Reader fr(entries, f);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t e = fr.position();
        auto off = fr.u64();
        if (!off) return segs_damage(off.error().message, e);
        if (*off != rows[i]->offset) return segs_damage("footer offset differs from the chunk's", e);
        auto id = fr.str();
        if (!id) return segs_damage(id.error().message, e);
        if (*id != rows[i]->first_id)
            return segs_damage("chunk differs from the manifest's chunk index", rows[i]->offset);
    }
    if (!fr.at_end()) return segs_damage("trailing bytes in the footer", fr.position());
    return {};
}

}  // namespace

// Fills `buffer` with exactly n bytes or fails. Position and checksum also advance when the source
// ends early, which lets the tail loop in read_segment_stream carry on from the right place.
std::expected<void, StreamFault> SegmentStream::read(std::uint64_t n, std::string& buffer, std::string_view what) {
    const std::uint64_t start = position_;
    buffer.clear();
    char block[65536];
    while (buffer.size() < n) {
        // Taking at most 65536 bytes a round lets the buffer grow with the data that arrives, not
        // with the n asked for.
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n - buffer.size(), sizeof block));
        auto got = reader_.read(block, want);
        if (!got) return std::unexpected(StreamFault::io(std::move(got.error())));
        if (*got == 0) break;
        buffer.append(block, *got);
        crc_ = base::crc32c::extend(crc_, block, *got);
        position_ += *got;
    }
    if (buffer.size() < n) return segs_damage(fmt::format("{} truncated", what), start);
    return {};
}

std::expected<void, PersistError> read_segment_stream(const manifest::Manifest& m, std::size_t index,
                                                      ByteSource& reader, const std::string& name,
                                                      const ChunkVisitor& visitor) {
    const auto& row = m.segments[index];
    SegmentStream s(reader);
    const auto io = [](const std::string& e) { return PersistError::io_while("reading a snapshot segment", e); };
    auto walked = frame_segment_stream(m, index, s, visitor);
    std::optional<codec::DecodeError> damage;
    if (!walked) {
        // A fault is one of three kinds: text is an I/O error, a PersistError is final, and a
        // decode fault waits in `damage`.
        if (auto* e = std::get_if<std::string>(&walked.error().fault)) return std::unexpected(io(*e));
        if (auto* e = std::get_if<PersistError>(&walked.error().fault)) return std::unexpected(std::move(*e));
        damage = std::get<codec::DecodeError>(walked.error().fault);
    }
    // Read on to one byte past the recorded length, so a file that differs from
    // its manifest row as a whole is reported as such.
    std::string rest;
    // With row.length 1000 and a walk stopped at 300, up to 701 more bytes are read. A file of
    // 1000 bytes ends at position 1000 and can match; a longer one reaches 1001 and fails the
    // comparison below.
    while (s.position() <= row.length) {
        const std::uint64_t left = row.length + 1 - s.position();
        const auto before = s.position();
        auto r = s.read(std::min<std::uint64_t>(left, 65536), rest, "segment");
        if (!r) {
            // A decode fault is ignored here: it is the short read expected at the end of the
            // file, and its bytes are already counted.
            if (auto* e = std::get_if<std::string>(&r.error().fault)) return std::unexpected(io(*e));
        }
        if (s.position() == before || !r) break;
    }
    if (s.position() != row.length || s.crc() != row.crc)
        return std::unexpected(PersistError::corrupt(name, 0, "segment length or checksum differs from the manifest"));
    // Reached when length and checksum match the row, so the fault lies in contents that the
    // manifest itself recorded.
    if (damage) return std::unexpected(damage->at(name));
    return {};
}

std::expected<void, PersistError> check_segment_stream(const manifest::Manifest& m, std::size_t index,
                                                       ByteSource& reader, const std::string& name) {
    // The empty visitor leaves just the framing checks; payloads are neither expanded nor decoded.
    return read_segment_stream(
        m, index, reader, name,
        [](const manifest::ChunkRow&, const segment::RawChunk&) -> std::expected<void, StreamFault> { return {}; });
}

}  // namespace marrowvine::persist::snapshot
