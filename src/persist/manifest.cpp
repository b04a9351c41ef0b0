/*
 * Turns a manifest into bytes and back, in the order fixed part, variable part, checksum of the
 * variable part, and the same fixed part again. Encoding builds the variable part first, because
 * the fixed part records its length and the segment count. Decoding goes the other way: it takes a
 * valid fixed part from the head or the tail, uses it to check the size and checksum of the
 * middle, and only then parses the note, segments, definitions and chunk rows. Parsing stops at
 * the first failed check and returns its error.
 */
#include "persist/manifest.hpp"

#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "persist/segment.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::manifest {

using base::le::load_u32;
using base::le::load_u64;

namespace manifest_bytes {

// The put_at helpers overwrite bytes in place and check no bounds, so the string must already
// reach past the field's end.
void put_at_u64(std::string& b, std::size_t at, std::uint64_t v) { base::le::store_u64(b.data() + at, v); }
void put_at_u32(std::string& b, std::size_t at, std::uint32_t v) { base::le::store_u32(b.data() + at, v); }
// Ids are stored big-endian, high half first, unlike the little-endian integers around them; u128
// reads them back the same way.
void put_at_u128(std::string& b, std::size_t at, value::Uuid v) {
    base::be::store_u64(b.data() + at, v.hi);
    base::be::store_u64(b.data() + at + 8, v.lo);
}
value::Uuid u128(const std::uint8_t* p) { return value::Uuid{base::be::load_u64(p), base::be::load_u64(p + 8)}; }

// Every field has a fixed position, and bytes that no field covers stay zero from the initial
// fill. The checksum has to be written last, since it covers the 4092 bytes before it.
std::string encode_fixed(const ManifestFixed& f) {
    std::string b(kFixedBytes, '\0');
    std::memcpy(b.data(), kManifestMagic, 8);
    manifest_bytes::put_at_u32(b, 8, format::kFormatVersion);
    manifest_bytes::put_at_u32(b, 12, f.flags);
    manifest_bytes::put_at_u128(b, 16, f.graph_id);
    manifest_bytes::put_at_u128(b, 32, f.parent_graph_id);
    // The order here is the disk layout and must match the pointer table in ManifestFixed::decode.
    // Word i lies at 48 + 8 * i, so last_commit_at, word 3, is at 72, and schema_len, word 11,
    // ends at 144 where schema_crc begins.
    const std::uint64_t words[] = {
        f.parent_commit_seq,     f.commit_seq,          f.created_at,   static_cast<std::uint64_t>(f.last_commit_at),
        f.node_sequence,         f.edge_sequence,       f.vertex_count, f.edge_count,
        f.vertex_property_count, f.edge_property_count, f.memory_bytes, f.schema_len};
    for (std::size_t i = 0; i < 12; ++i) manifest_bytes::put_at_u64(b, 48 + 8 * i, words[i]);
    manifest_bytes::put_at_u32(b, 144, f.schema_crc);
    manifest_bytes::put_at_u32(b, 148, f.segment_count);
    manifest_bytes::put_at_u64(b, 152, f.variable_offset);
    manifest_bytes::put_at_u64(b, 160, f.variable_len);
    // The name has room for kNameMax bytes between its two-byte length at 168 and chunk_bytes at
    // 428. Cutting it here keeps the copy inside that room even if the caller passed a longer
    // name.
    auto name = truncate_utf8(f.name, kNameMax);
    b[168] = static_cast<char>(name.size() & 0xFF);
    b[169] = static_cast<char>(name.size() >> 8);
    std::memcpy(b.data() + 170, name.data(), name.size());
    manifest_bytes::put_at_u32(b, 428, f.chunk_bytes);
    manifest_bytes::put_at_u32(b, 4092, codec::crc(std::string_view(b.data(), 4092)));
    return b;
}

}  // namespace manifest_bytes

// Returns a view into `text`, so the result lives no longer than the caller's bytes. It steps back
// from `max` to a byte that starts a character and cuts before it. With max 4 and a three-byte
// character at bytes 2 to 4, bytes 4 and 3 are continuations, so the cut falls at 2.
std::string_view truncate_utf8(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    for (std::size_t i = max; i > 0; --i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 || c > 0xBF) return text.substr(0, i);
    }
    // Reached when no byte from 1 to `max` starts a character, which also covers a `max` of 0 with
    // non-empty text.
    return {};
}

// Accepts exactly 20 decimal digits, one slash and a non-empty file name without another slash,
// such as `00000000000000000042/a`. Finding the first slash at 20 also proves that the digit loop
// and substr(21) stay in range.
bool is_reference(std::string_view file) {
    auto slash = file.find('/');
    if (slash != 20) return false;
    for (std::size_t i = 0; i < 20; ++i)
        if (file[i] < '0' || file[i] > '9') return false;
    auto rest = file.substr(21);
    return !rest.empty() && rest.find('/') == std::string_view::npos;
}

codec::Decoded<ManifestFixed> ManifestFixed::decode(std::span<const std::uint8_t> b) {
    using codec::DecodeError;
    if (b.size() != kFixedBytes) return std::unexpected(DecodeError::make("manifest fixed part truncated", 0));
    // The checksum is tested before any field is read, so the magic and version errors below arise
    // only for bytes whose checksum matches.
    if (codec::crc(b.first(4092)) != load_u32(b.data() + 4092))
        return std::unexpected(DecodeError::make("manifest checksum mismatch", 4092));
    if (std::memcmp(b.data(), kManifestMagic, 8) != 0)
        return std::unexpected(DecodeError::make("not a manifest (bad magic)", 0));
    std::uint32_t version = load_u32(b.data() + 8);
    if (version == 0)
        return std::unexpected(DecodeError::make(fmt::format("unsupported manifest version {}", version), 8));
    if (version > format::kFormatVersion)
        return std::unexpected(DecodeError::newer_version("manifest", version, format::kFormatVersion));
    ManifestFixed f;
    f.flags = load_u32(b.data() + 12);
    f.graph_id = manifest_bytes::u128(b.data() + 16);
    f.parent_graph_id = manifest_bytes::u128(b.data() + 32);
    // The null entry stands for last_commit_at, which is signed and so cannot be reached through
    // these unsigned pointers; the loop converts it separately.
    std::uint64_t* words[] = {&f.parent_commit_seq,     &f.commit_seq,          &f.created_at,   nullptr,
                              &f.node_sequence,         &f.edge_sequence,       &f.vertex_count, &f.edge_count,
                              &f.vertex_property_count, &f.edge_property_count, &f.memory_bytes, &f.schema_len};
    for (std::size_t i = 0; i < 12; ++i) {
        std::uint64_t v = load_u64(b.data() + 48 + 8 * i);
        if (words[i] != nullptr)
            *words[i] = v;
        else
            f.last_commit_at = static_cast<std::int64_t>(v);
    }
    f.schema_crc = load_u32(b.data() + 144);
    f.segment_count = load_u32(b.data() + 148);
    f.variable_offset = load_u64(b.data() + 152);
    f.variable_len = load_u64(b.data() + 160);
    const auto name_len = static_cast<std::size_t>(base::le::load(b.data() + 168, 2));
    // The limit is checked before the view is built, which keeps the name inside the fixed part
    // whatever the stored length says.
    if (name_len > kNameMax) return std::unexpected(DecodeError::make("manifest name longer than 255 bytes", 168));
    std::string_view name(reinterpret_cast<const char*>(b.data() + 170), name_len);
    if (!value::is_valid_utf8(name)) return std::unexpected(DecodeError::make("manifest name is not UTF-8", 170));
    f.name = std::string(name);
    f.chunk_bytes = load_u32(b.data() + 428);
    return f;
}

// Also updates this object: segment_count, variable_offset, variable_len and the shortened name
// are set here, so values the caller put there are replaced. The other fixed fields, schema_len
// and schema_crc among them, are written as they stand.
std::string Manifest::encode() {
    codec::Buffer var;
    codec::put_str(var, note);
    for (const auto& s : segments) {
        codec::put_u8(var, s.kind);
        codec::put_str(var, s.file);
        codec::put_str(var, s.first_id);
        codec::put_str(var, s.last_id);
        codec::put_u64(var, s.count);
        codec::put_u64(var, s.length);
        codec::put_u32(var, s.crc);
    }
    definitions::put_table(var, definitions);
    codec::put_uvar(var, chunks.size());
    for (const auto& c : chunks) {
        codec::put_u32(var, c.segment);
        codec::put_u64(var, c.offset);
        codec::put_str(var, c.first_id);
        codec::put_str(var, c.last_id);
        codec::put_u32(var, c.crc);
    }
    segment_count = static_cast<std::uint32_t>(segments.size());
    variable_offset = kFixedBytes;
    variable_len = var.size();
    name = std::string(truncate_utf8(name, kNameMax));
    std::string fixed = manifest_bytes::encode_fixed(*this);
    std::string out;
    out.reserve(var.size() + 2 * kFixedBytes + 4);
    out += fixed;
    out += var;
    codec::put_u32(out, codec::crc(var));
    // The second copy lets decode recover when the first one is damaged. The variable part has no
    // such copy.
    out += fixed;
    return out;
}

codec::Decoded<Manifest> Manifest::decode(std::span<const std::uint8_t> bytes) {
    using codec::DecodeError;
    const std::size_t t = bytes.size();
    // This minimum also keeps the subtraction that computes `v` below from wrapping around.
    if (t < 2 * kFixedBytes + 4) return std::unexpected(DecodeError::make("manifest shorter than its fixed parts", 0));
    auto fixed = ManifestFixed::decode(bytes.first(kFixedBytes));
    // The tail is read only if the head fails; the two are not compared. When both fail, the
    // head's error is the one returned.
    if (!fixed) {
        auto tail = ManifestFixed::decode(bytes.last(kFixedBytes));
        if (!tail) return std::unexpected(fixed.error());
        fixed = std::move(tail);
    }
    Manifest m;
    static_cast<ManifestFixed&>(m) = std::move(*fixed);
    // What remains after both fixed parts and the four checksum bytes. For 9000 bytes, v is 9000 -
    // 8196 = 804, and the checksum lies at 4096 + 804 = 4900, the same place as t - 4100.
    const std::size_t v = t - (2 * kFixedBytes + 4);
    if (m.variable_offset != kFixedBytes || m.variable_len != v)
        return std::unexpected(DecodeError::make("variable part position or length mismatch", 152));
    auto var = bytes.subspan(kFixedBytes, v);
    if (codec::crc(var) != load_u32(bytes.data() + kFixedBytes + v))
        return std::unexpected(DecodeError::make("manifest variable part checksum mismatch", t - 4100));
    codec::Reader r(var, kFixedBytes);
    auto note = r.str();
    if (!note) return std::unexpected(note.error());
    m.note = std::string(*note);
    // Bounds the count before reserve, so a huge stored number cannot cause a huge allocation.
    // With 100 bytes left, at most 4 segments are accepted.
    if (r.remaining() / 25 < m.segment_count)
        return std::unexpected(DecodeError::make("segment count exceeds the manifest size", 148));
    m.segments.reserve(m.segment_count);
    // These flags enforce the segment order: vertex segments first, then edge segments, then kinds
    // above kKindEdges. Those later kinds may follow one another in any order.
    bool seen_edge = false, seen_other = false;
    for (std::uint32_t i = 0; i < m.segment_count; ++i) {
        // Remembers where the entry starts, so that errors found after several fields were read
        // still point at its beginning.
        std::size_t p = r.offset();
        SegmentEntry s;
        auto kind = r.u8();
        if (!kind) return std::unexpected(kind.error());
        s.kind = *kind;
        if (s.kind == 0) return std::unexpected(r.error_at("segment kind 0 is invalid", p));
        if (s.kind == segment::kKindVertices && (seen_edge || seen_other))
            return std::unexpected(r.error_at("vertex segment after an edge segment", p));
        if (s.kind == segment::kKindEdges && seen_other)
            return std::unexpected(r.error_at("edge segment after a segment of another kind", p));
        if (s.kind == segment::kKindEdges) seen_edge = true;
        if (s.kind > segment::kKindEdges) seen_other = true;
        for (std::string* text : {&s.file, &s.first_id, &s.last_id}) {
            auto t2 = r.str();
            if (!t2) return std::unexpected(t2.error());
            *text = std::string(*t2);
        }
        auto count = r.u64();
        if (!count) return std::unexpected(count.error());
        auto length = r.u64();
        if (!length) return std::unexpected(length.error());
        auto crc = r.u32();
        if (!crc) return std::unexpected(crc.error());
        s.count = *count;
        s.length = *length;
        s.crc = *crc;
        // A name without a slash belongs to this snapshot's own directory. One with a slash points
        // into another snapshot, which is accepted only for vertex and edge segments, only with
        // kFlagIncremental set, and only in the form is_reference allows.
        if (s.file.find('/') != std::string::npos) {
            if (s.kind != segment::kKindVertices && s.kind != segment::kKindEdges)
                return std::unexpected(
                    r.error_at("a file of another segment kind lies outside its snapshot's directory", p));
            if ((m.flags & kFlagIncremental) == 0 || !is_reference(s.file))
                return std::unexpected(
                    r.error_at("a segment path names another snapshot's file, but the manifest is not incremental or "
                               "the reference is "
                               "not `<snapshot>/<file>`",
                               p));
        }
        m.segments.push_back(std::move(s));
    }
    auto defs = definitions::read_table(r);
    if (!defs) return std::unexpected(defs.error());
    m.definitions = std::move(*defs);
    // Each row needs at least 18 bytes: 16 for the segment, offset and checksum, and one for each
    // id.
    auto n = r.count(18);
    if (!n) return std::unexpected(n.error());
    m.chunks.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        std::size_t p = r.offset();
        ChunkRow c;
        auto seg = r.u32();
        if (!seg) return std::unexpected(seg.error());
        // A chunk refers to its segment by position in `segments`, so this check must come before
        // the lookup of the kind. With 3 segments, the valid values are 0 to 2.
        if (*seg >= m.segment_count) return std::unexpected(r.error_at("chunk index names a missing segment", p));
        auto k = m.segments[*seg].kind;
        if (k != segment::kKindVertices && k != segment::kKindEdges)
            return std::unexpected(r.error_at("chunk index names a segment that is not a vertex or edge segment", p));
        c.segment = *seg;
        auto off = r.u64();
        if (!off) return std::unexpected(off.error());
        c.offset = *off;
        for (std::string* text : {&c.first_id, &c.last_id}) {
            auto t2 = r.str();
            if (!t2) return std::unexpected(t2.error());
            *text = std::string(*t2);
        }
        auto crc = r.u32();
        if (!crc) return std::unexpected(crc.error());
        c.crc = *crc;
        m.chunks.push_back(std::move(c));
    }
    // Leftover bytes are an error even though the checksum matched, so the variable part must be
    // consumed exactly.
    if (!r.at_end()) return std::unexpected(r.error("trailing bytes in the manifest"));
    return m;
}

// Decoding accepts unknown kinds, so a caller has to ask here whether one of them forbids using
// the snapshot. The high bit marks such a kind: 0x81 yields a reason, 0x01 does not. Only the
// first match is reported, and nullopt means there is none.
std::optional<std::string> Manifest::critical_segment_reason() const {
    for (const auto& s : segments)
        if (s.kind & 0x80)
            return fmt::format(
                "its snapshot {} holds the file '{}' of the critical segment kind {}, which this version does not know",
                commit_seq, s.file, s.kind);
    return std::nullopt;
}

// The pointers refer to elements of `chunks` and become invalid if that vector reallocates or is
// destroyed. Rows keep their stored order, and an index without chunks gives an empty result.
std::vector<const ChunkRow*> Manifest::chunks_of(std::size_t index) const {
    std::vector<const ChunkRow*> out;
    for (const auto& c : chunks)
        if (c.segment == index) out.push_back(&c);
    return out;
}

}  // namespace marrowvine::persist::manifest
