/*
 * Turns operations, header slots and record heads into their stored bytes, and checks those bytes
 * when they are read back. Op::payload and Op::decode mirror each other field by field, as do
 * encode_head and read_head, so a change to one side needs the same change to the other. read_head
 * separates bytes that are no record from a record cut off by the end of the region, and it passes
 * the payload to Op::decode only after the head's checksum has matched.
 */
#include "persist/dir/container_record.hpp"

#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "persist/codec.hpp"
#include "persist/dir/container_format.hpp"

namespace marrowvine::persist::single_file {

// A default Op already has kind Table and no arguments, so one shared constant serves every
// caller.
const Op& Op::table() {
    static const Op op{};
    return op;
}

// The kind is not part of the payload; encode_head stores it in the fixed part, and decode gets it
// as a separate argument.
std::string Op::payload() const {
    codec::Buffer out;
    switch (kind) {
        case OpKind::Append:
        case OpKind::Truncate:
            codec::put_str(out, name);
            codec::put_uvar(out, number);
            break;
        case OpKind::Create:
        case OpKind::Replace:
        case OpKind::Directory:
        case OpKind::Remove: codec::put_str(out, name); break;
        case OpKind::Rename:
            codec::put_str(out, name);
            codec::put_str(out, to);
            break;
        case OpKind::Table: break;
    }
    return out;
}

std::optional<Op> Op::decode(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    // The range test comes before the cast, so the switch below meets only declared kinds.
    if (kind < layout::OP_APPEND || kind > layout::OP_TABLE) return std::nullopt;
    codec::Reader r(payload);
    Op op;
    op.kind = static_cast<OpKind>(kind);
    auto name = [&](std::string& into) {
        auto s = r.str();
        if (!s || s->empty() || !dir::check_name(*s)) return false;
        into.assign(*s);
        return true;
    };
    switch (op.kind) {
        case OpKind::Append:
        case OpKind::Truncate: {
            if (!name(op.name)) return std::nullopt;
            auto n = r.uvar();
            if (!n) return std::nullopt;
            op.number = *n;
            break;
        }
        case OpKind::Create:
        case OpKind::Replace:
        case OpKind::Directory:
        case OpKind::Remove:
            if (!name(op.name)) return std::nullopt;
            break;
        case OpKind::Rename:
            if (!name(op.name) || !name(op.to)) return std::nullopt;
            break;
        case OpKind::Table: break;
    }
    // Left-over bytes make the payload invalid, so a create record with an extra number after its
    // name is refused.
    if (!r.at_end()) return std::nullopt;
    return op;
}

std::string op_text(const Op& op) {
    switch (op.kind) {
        case OpKind::Append: return fmt::format("append to {} at {}", op.name, op.number);
        case OpKind::Create: return fmt::format("create {}", op.name);
        case OpKind::Replace: return fmt::format("replace {}", op.name);
        case OpKind::Truncate: return fmt::format("truncate {} to {}", op.name, op.number);
        case OpKind::Directory: return fmt::format("directory {}", op.name);
        case OpKind::Rename: return fmt::format("rename {} to {}", op.name, op.to);
        case OpKind::Remove: return fmt::format("remove {}", op.name);
        case OpKind::Table: break;
    }
    return "table";
}

std::array<std::uint8_t, 64> Header::encode(std::uint64_t generation, std::uint64_t table_pos, std::uint64_t table_len,
                                            std::uint64_t table_seq) {
    // The array starts zeroed, which leaves the reserved bytes at the zero that decode demands.
    std::array<std::uint8_t, 64> b{};
    std::memcpy(b.data(), layout::SLOT_MAGIC.data(), 8);
    base::le::store(b.data() + 8, generation, 8);
    base::le::store(b.data() + 16, table_pos, 8);
    base::le::store(b.data() + 24, table_len, 8);
    base::le::store(b.data() + 32, table_seq, 8);
    // The checksum covers everything before its own position, so it has to be stored after the
    // other fields.
    base::le::store(b.data() + layout::SLOT_CRC_AT, base::crc32c::value(b.data(), layout::SLOT_CRC_AT), 4);
    return b;
}

bool Header::is_empty(std::span<const std::uint8_t, 64> slot) {
    for (auto c : slot) {
        if (c != 0) return false;
    }
    return true;
}

std::optional<Header> Header::decode(std::span<const std::uint8_t, 64> slot, std::string& reason) {
    if (std::memcmp(slot.data(), layout::SLOT_MAGIC.data(), 8) != 0) {
        reason = "bad magic";
        return std::nullopt;
    }
    if (base::le::load(slot.data() + layout::SLOT_CRC_AT, 4) != base::crc32c::value(slot.data(), layout::SLOT_CRC_AT)) {
        reason = "checksum mismatch";
        return std::nullopt;
    }
    // This test comes after the checksum, so a slot with a matching checksum is still refused when
    // a reserved byte is set.
    for (std::uint64_t i = layout::SLOT_RESERVED_AT; i < layout::SLOT_CRC_AT; ++i) {
        if (slot[i] != 0) {
            reason = "reserved bytes are not zero";
            return std::nullopt;
        }
    }
    return Header{base::le::load_u64(slot.data() + 8), base::le::load_u64(slot.data() + 16),
                  base::le::load_u64(slot.data() + 24), base::le::load_u64(slot.data() + 32)};
}

std::string encode_head(std::uint64_t seq, std::uint64_t durable, const Op& op, std::uint64_t data_len,
                        std::uint32_t data_crc) {
    std::string payload = op.payload();
    // The zero fill matters for bytes 5 to 7, which are not stored below and which read_head
    // requires to be zero.
    std::string out(layout::RECORD_FIXED, '\0');
    auto* b = reinterpret_cast<std::uint8_t*>(out.data());
    std::memcpy(b, layout::RECORD_MARKER.data(), 4);
    b[4] = static_cast<std::uint8_t>(op.kind);
    base::le::store(b + 8, seq, 8);
    base::le::store(b + 16, durable, 8);
    base::le::store(b + 24, payload.size(), 4);
    base::le::store(b + 28, data_len, 8);
    // b points into out, and appending may move the string's memory, so all stores through b come
    // before this.
    out += payload;
    // This checksum covers the fixed part and the payload. The data checksum is appended after it
    // and is not included.
    codec::put_u32(out, base::crc32c::value(out));
    codec::put_u32(out, data_crc);
    return out;
}

Io<HeadRead> read_head(const SharedFile& file, std::uint64_t off, std::uint64_t end) {
    HeadRead res;
    // Testing off > end first keeps the unsigned subtraction from wrapping to a huge value.
    if (off > end || end - off < layout::RECORD_OVERHEAD) {
        res.status = HeadStatus::Short;
        return res;
    }
    std::uint8_t fixed[layout::RECORD_FIXED];
    if (auto r = file.read_at(fixed, sizeof fixed, off); !r) return std::unexpected(r.error());
    std::uint8_t kind = fixed[4];
    auto g = base::le::load(fixed + 24, 4);
    // The payload length is limited here, before it sizes the buffer below. A plain return of res
    // from here on means NotRecord, the default status.
    if (std::memcmp(fixed, layout::RECORD_MARKER.data(), 4) != 0 || fixed[5] != 0 || fixed[6] != 0 || fixed[7] != 0 ||
        kind < layout::OP_APPEND || kind > layout::OP_TABLE || g > layout::MAX_PAYLOAD) {
        return res;
    }
    // With 50 bytes left and a payload of 10, the head needs 44 + 10 = 54 bytes, so the result is
    // Short.
    if (end - off < layout::RECORD_OVERHEAD + g) {
        res.status = HeadStatus::Short;
        return res;
    }
    // The 8 extra bytes hold the head checksum and then the data checksum.
    std::string rest(g + 8, '\0');
    if (auto r = file.read_at(rest.data(), rest.size(), off + layout::RECORD_FIXED); !r) {
        return std::unexpected(r.error());
    }
    const auto* tail = reinterpret_cast<const std::uint8_t*>(rest.data()) + g;
    std::uint32_t crc = base::crc32c::extend(base::crc32c::value(fixed, sizeof fixed), rest.data(), g);
    if (crc != base::le::load(tail, 4)) return res;
    auto op = Op::decode(kind, std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), g));
    if (!op) return res;
    RecordHead& h = res.head;
    h.seq = base::le::load(fixed + 8, 8);
    h.durable = base::le::load(fixed + 16, 8);
    h.data_len = base::le::load(fixed + 28, 8);
    h.data_crc = static_cast<std::uint32_t>(base::le::load(tail + 4, 4));
    h.head_len = layout::RECORD_OVERHEAD + g;
    // A record may not claim a durable mark past its own start, and a kind that carries no data
    // must have data length 0. The middle test keeps the sum for total_len from overflowing.
    if (h.durable > off || h.data_len > UINT64_MAX - h.head_len || (!op->carries_data() && h.data_len != 0)) {
        return res;
    }
    h.total_len = h.head_len + h.data_len;
    h.op = std::move(*op);
    // The head is valid here but its data runs past the region, so it is returned filled in. For
    // off = 20000, a total of 1050 and end = 20500, the record would end at 21050 and the status
    // is BeyondEnd.
    if (h.total_len > UINT64_MAX - off || off + h.total_len > end) {
        res.status = HeadStatus::BeyondEnd;
        return res;
    }
    res.status = HeadStatus::Ok;
    return res;
}

IoError invalid() { return io_error(IoKind::InvalidData, "not a single-file store: no header"); }

IoError not_found(std::string_view name) { return io_error(IoKind::NotFound, fmt::format("{}: no such file", name)); }

}  // namespace marrowvine::persist::single_file
