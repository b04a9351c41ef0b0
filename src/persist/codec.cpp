/*
 * Turns property values into a compact tagged byte format and back, and offers optional LZ4
 * compression and CRC-32C checksums for byte blocks. The put functions append to a caller's
 * Buffer, while Reader moves a position through the input and returns a DecodeError when bytes are
 * short or malformed. Values recurse on both sides: a one-byte tag picks the layout, and arrays
 * and objects carry a count followed by their members. Both sides must agree on the key form,
 * either inline strings or references into a string table, because the bytes do not say which was
 * used. Strings and byte spans that Reader returns point into the input, so that input must
 * outlive them.
 */
#include "persist/codec.hpp"

#include <lz4.h>

#include <cstring>

#include <fmt/format.h>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "persist/persist_error.hpp"
#include "persist/segment.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::codec {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;

// Sets the newer flag and both version numbers beside the message, so that at() can later report
// an unsupported version instead of corruption.
DecodeError DecodeError::newer_version(std::string_view what, std::uint64_t found, std::uint64_t supported) {
    DecodeError e;
    e.message = fmt::format("{} format version {}: written by a newer Marrowvine (this build reads up to version {})",
                            what, found, supported);
    e.position = 8;
    e.newer = true;
    e.found_version = found;
    e.supported_version = supported;
    return e;
}

// Adds the caller's name for the damaged thing and picks the error class. For a newer version the
// position and message are dropped and only the two version numbers are passed on; otherwise both
// go into the corruption report.
PersistError DecodeError::at(std::string what) const {
    if (newer) return PersistError::unsupported_version(std::move(what), found_version, supported_version);
    return PersistError::corrupt(std::move(what), position, message);
}

namespace {

DecodeError truncated(const Reader& r, std::size_t needed) {
    return r.error(fmt::format("{} bytes needed, {} left (truncated)", needed, r.remaining()));
}

}  // namespace

// Bounds check behind the fixed-width reads. Comparing n with remaining() instead of computing
// pos_ + n means a huge n cannot wrap around and pass. The position moves only on success, and the
// returned span borrows the input.
Decoded<std::span<const std::uint8_t>> Reader::array(std::size_t n) {
    if (remaining() < n) return std::unexpected(truncated(*this, n));
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
}

Decoded<std::uint8_t> Reader::u8_slow() {
    if (remaining() < 1) return std::unexpected(truncated(*this, 1));
    return data_[pos_++];
}

Decoded<std::uint32_t> Reader::u32() {
    auto a = array(4);
    if (!a) return std::unexpected(a.error());
    return base::le::load_u32(a->data());
}

Decoded<std::uint64_t> Reader::u64() {
    auto a = array(8);
    if (!a) return std::unexpected(a.error());
    return base::le::load_u64(a->data());
}

Decoded<std::int64_t> Reader::i64() {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    // The cast keeps the two's complement bit pattern, which mirrors the cast in put_i64, so
    // negative numbers survive the round trip.
    return static_cast<std::int64_t>(*v);
}

Decoded<double> Reader::f64() {
    auto v = u64();
    if (!v) return std::unexpected(v.error());
    double d;
    // Copies the raw bits instead of converting the number, so negative zero and NaN payloads come
    // through as they were stored.
    std::memcpy(&d, &*v, 8);
    return d;
}

// The high half comes first and both halves are big-endian, unlike the little-endian integers
// elsewhere in the format. The stored bytes therefore follow the UUID's usual written order.
Decoded<value::Uuid> Reader::u128_be() {
    auto a = array(16);
    if (!a) return std::unexpected(a.error());
    return value::Uuid{base::be::load_u64(a->data()), base::be::load_u64(a->data() + 8)};
}

// Reads seven bits per byte, lowest group first, until a byte without the high bit. For example,
// AC 02 gives 0x2C + (2 << 7) = 300. The start is kept so that an overflow is reported at the
// number's first byte, not where reading stopped.
Decoded<std::uint64_t> Reader::uvar_slow() {
    std::size_t start = pos_;
    std::uint64_t v = 0;
    unsigned shift = 0;
    for (;;) {
        if (pos_ >= data_.size()) return std::unexpected(truncated(*this, 1));
        std::uint8_t b = data_[pos_++];
        // At shift 63 only one bit of the result is left. The largest u64 is nine FF bytes
        // followed by 01; a tenth byte of 02 would need bit 64, which the shift below would
        // silently drop.
        if (shift == 63 && (b & 0x7F) > 1) return std::unexpected(error_at("varint overflows u64", start));
        v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return v;
        shift += 7;
        // Reached when the tenth byte still has its continuation bit set, since shift then goes
        // from 63 to 70. Without this stop the next round would shift by more than the width of
        // the type, which is undefined.
        if (shift >= 70) return std::unexpected(error_at("varint longer than 10 bytes", start));
    }
}

Decoded<std::string_view> Reader::str_slow() {
    std::size_t start = pos_;
    auto n = uvar();
    if (!n) return std::unexpected(n.error());
    // The length is compared as a 64-bit number before it is narrowed to size_t, so an oversized
    // length cannot shrink into a plausible one.
    if (*n > remaining())
        return std::unexpected(error_at(fmt::format("string of {} bytes runs past the end", *n), start));
    std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(*n));
    // The check runs before the position passes the text, so a string that reaches the caller is
    // valid UTF-8. On failure the length prefix has been consumed but the text has not.
    if (!value::is_valid_utf8(s)) return std::unexpected(error_at("invalid UTF-8 in a string", start));
    pos_ += static_cast<std::size_t>(*n);
    return s;
}

Decoded<std::optional<std::string_view>> Reader::opt_str() {
    std::size_t start = pos_;
    auto n = uvar();
    if (!n) return std::unexpected(n.error());
    // The stored number is the length plus one, which keeps absent and empty apart: 0 means no
    // string, 1 means an empty string and 4 means three bytes of text. Testing for zero first also
    // keeps the subtraction below from wrapping.
    if (*n == 0) return std::optional<std::string_view>();
    std::uint64_t len = *n - 1;
    if (len > remaining())
        return std::unexpected(error_at(fmt::format("string of {} bytes runs past the end", len), start));
    std::string_view s(reinterpret_cast<const char*>(data_.data() + pos_), static_cast<std::size_t>(len));
    if (!value::is_valid_utf8(s)) return std::unexpected(error_at("invalid UTF-8 in a string", start));
    pos_ += static_cast<std::size_t>(len);
    return std::optional<std::string_view>(s);
}

Decoded<std::span<const std::uint8_t>> Reader::bytes() {
    auto n = uvar();
    if (!n) return std::unexpected(n.error());
    if (*n > remaining()) return std::unexpected(truncated(*this, static_cast<std::size_t>(*n)));
    return array(static_cast<std::size_t>(*n));
}

// Reads an item count and rejects one that the rest of the input cannot hold, so callers may size
// containers from it. min_item is the smallest encoded size of one item; zero is treated as one to
// avoid dividing by zero.
Decoded<std::uint64_t> Reader::count(std::size_t min_item) {
    std::size_t start = pos_;
    auto n = uvar();
    if (!n) return std::unexpected(n.error());
    std::size_t per = min_item == 0 ? 1 : min_item;
    // Dividing avoids the overflow that multiplying the count by the item size could cause. With
    // 20 bytes left and 8-byte items, 20 / 8 = 2, so a count of 3 is refused.
    if (*n > remaining() / per)
        return std::unexpected(error_at(fmt::format("count {} exceeds what the remaining bytes can hold", *n), start));
    return *n;
}

// An empty result means the version is readable. A version equal to the supported one passes, and
// older ones are left to the caller.
std::optional<DecodeError> Reader::newer(std::string_view what, std::uint64_t found, std::uint64_t supported) {
    if (found > supported) return DecodeError::newer_version(what, found, supported);
    return std::nullopt;
}

// ---- writers ----

void put_u8(Buffer& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }

void put_u32(Buffer& out, std::uint32_t v) { base::le::append_u32(out, v); }
void put_u64(Buffer& out, std::uint64_t v) { base::le::append_u64(out, v); }
void put_i64(Buffer& out, std::int64_t v) { base::le::append_u64(out, static_cast<std::uint64_t>(v)); }
void put_f64(Buffer& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    base::le::append_u64(out, bits);
}

void put_u128_be(Buffer& out, value::Uuid v) {
    char b[16];
    base::be::store_u64(b, v.hi);
    base::be::store_u64(b + 8, v.lo);
    out.append(b, 16);
}

// Emits the low seven bits first, with the high bit set while more follow. 300 becomes AC 02, and
// zero still produces one byte because the last push is outside the loop.
void put_uvar(Buffer& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void put_svar(Buffer& out, std::int64_t v) {
    // Zigzag mapping keeps small negative numbers short: 0, -1, 1, -2 become 0, 1, 2, 3. The right
    // shift spreads the sign over all 64 bits, and the left shift is done unsigned so that it
    // cannot overflow.
    put_uvar(out, (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63));
}

void put_str(Buffer& out, std::string_view s) {
    put_uvar(out, s.size());
    out.append(s);
}

void put_bytes(Buffer& out, std::span<const std::uint8_t> b) {
    put_uvar(out, b.size());
    out.append(reinterpret_cast<const char*>(b.data()), b.size());
}

void put_opt_str(Buffer& out, std::optional<std::string_view> s) {
    if (!s) {
        put_uvar(out, 0);
        return;
    }
    // Shifted by one so that 0 stays free for an absent string; opt_str() undoes the shift.
    put_uvar(out, static_cast<std::uint64_t>(s->size()) + 1);
    out.append(*s);
}

namespace {
// The table decides the form of the key: a reference number when there is one, the text itself
// otherwise. read_key() makes the matching choice from keys.strings, so data written with a table
// must be read with its strings.
void put_key(Buffer& out, std::string_view key, const TableKeys& keys) {
    if (keys.table != nullptr)
        put_uvar(out, keys.table->reference(key));
    else
        put_str(out, key);
}

Decoded<std::string_view> read_key(Reader& r, const TableKeys& keys) {
    if (keys.strings == nullptr) return r.str();
    std::size_t at = r.offset();
    auto i = r.uvar();
    if (!i) return std::unexpected(i.error());
    // The reference comes from the input, so it is checked before indexing. The error points at
    // the start of the reference, not behind it.
    if (*i >= keys.strings->size())
        return std::unexpected(r.error_at(fmt::format("string table reference {} out of range", *i), at));
    return (*keys.strings)[static_cast<std::size_t>(*i)];
}
}  // namespace

// Appends one value as a tag and its payload, calling itself for members with depth + 1. On an
// error, bytes appended before the failure stay in out, including the tag and count of an
// enclosing array or object, so the caller must discard the buffer's new content.
std::expected<void, std::string> put_value_at(Buffer& out, const ElementProperty& v, std::size_t depth,
                                              const TableKeys& keys) {
    switch (v.kind()) {
        case PropertyKind::Null: put_u8(out, format::kTagNull); return {};
        case PropertyKind::String:
            put_u8(out, format::kTagString);
            put_str(out, v.str().view());
            return {};
        case PropertyKind::Number:
            // Integers and floats get separate tags, so 1 and 1.0 stay distinct after a round
            // trip. Integers take the variable-length form, floats a fixed eight bytes.
            if (v.number().is_int()) {
                put_u8(out, format::kTagInteger);
                put_svar(out, v.number().as_int());
            } else {
                put_u8(out, format::kTagFloat);
                put_f64(out, v.number().as_float());
            }
            return {};
        case PropertyKind::Boolean: put_u8(out, v.boolean_value() ? format::kTagTrue : format::kTagFalse); return {};
        case PropertyKind::Uuid:
            put_u8(out, format::kTagUuid);
            put_u128_be(out, v.uuid_value());
            return {};
        case PropertyKind::Compressed: {
            // Stored text is the expanded text; a block that no longer expands is damage
            // in memory and must not be saved as a different (empty) string.
            std::string text;
            if (!v.compressed_text().decompress_into(text))
                return std::unexpected(std::string("compressed property: the value does not decompress"));
            if (!value::is_valid_utf8(text))
                return std::unexpected(std::string("compressed property: decompressed bytes are not UTF-8"));
            // Written under the plain string tag, so reading it back yields a String value and not
            // a Compressed one. Both checks above come before this first byte, so a bad block adds
            // nothing of its own.
            put_u8(out, format::kTagString);
            put_str(out, text);
            return {};
        }
        case PropertyKind::Array: {
            // Only containers are tested, so a scalar may sit one level below the deepest
            // container. The bound also limits the recursion. A reader given a lower limit than
            // this would refuse values that were saved successfully.
            if (depth >= format::kWriteDepthLimit)
                return std::unexpected(fmt::format("a value nests deeper than {} levels", format::kWriteDepthLimit));
            put_u8(out, format::kTagArray);
            put_uvar(out, v.items().size());
            for (const auto& item : v.items()) {
                auto r = put_value_at(out, item, depth + 1, keys);
                if (!r) return r;
            }
            return {};
        }
        case PropertyKind::PropertyMap: {
            if (depth >= format::kWriteDepthLimit)
                return std::unexpected(fmt::format("a value nests deeper than {} levels", format::kWriteDepthLimit));
            put_u8(out, format::kTagObject);
            put_uvar(out, v.map().size());
            for (const auto& e : v.map()) {
                put_key(out, e.key.view(), keys);
                auto r = put_value_at(out, e.value, depth + 1, keys);
                if (!r) return r;
            }
            return {};
        }
        case PropertyKind::VertexRef: return std::unexpected(std::string("a vertex is not a storable value"));
        case PropertyKind::EdgeRef: return std::unexpected(std::string("an edge is not a storable value"));
        case PropertyKind::ValueMap:
            return std::unexpected(std::string("a map with a non-string key is not a storable value"));
    }
    return std::unexpected(std::string("unknown property kind"));
}

std::expected<void, std::string> put_properties(Buffer& out, const PropertyMap* map, const TableKeys& keys) {
    // A null map is written exactly like an empty one, so the difference is lost on reading.
    if (map == nullptr) {
        put_uvar(out, 0);
        return {};
    }
    put_uvar(out, map->size());
    for (const auto& e : *map) {
        put_key(out, e.key.view(), keys);
        // Each property value starts again at depth 0, as in read_properties_into(), so the map
        // itself does not count as a nesting level.
        auto r = put_value_at(out, e.value, 0, keys);
        if (!r) return std::unexpected(fmt::format("property '{}': {}", e.key.view(), r.error()));
    }
    return {};
}

// ---- readers ----

Decoded<ElementProperty> read_tagged_value(Reader& r, std::uint8_t tag, std::size_t limit, std::size_t depth,
                                           const TableKeys& keys) {
    // The caller has already consumed the tag, so its position is one byte back. The zero case
    // keeps the subtraction from wrapping.
    std::size_t tag_at = r.offset() == 0 ? 0 : r.offset() - 1;
    switch (tag) {
        case format::kTagNull: return ElementProperty::null();
        case format::kTagFalse: return ElementProperty::boolean(false);
        case format::kTagTrue: return ElementProperty::boolean(true);
        case format::kTagInteger: {
            auto v = r.svar();
            if (!v) return std::unexpected(v.error());
            return ElementProperty::integer(*v);
        }
        case format::kTagFloat: {
            auto v = r.f64();
            if (!v) return std::unexpected(v.error());
            return ElementProperty::floating(*v);
        }
        case format::kTagString: {
            auto v = r.str();
            if (!v) return std::unexpected(v.error());
            return ElementProperty::string(*v);
        }
        case format::kTagUuid: {
            auto v = r.u128_be();
            if (!v) return std::unexpected(v.error());
            return ElementProperty::uuid(*v);
        }
        case format::kTagArray:
        case format::kTagObject: {
            // Checked before the count is read, so hostile or damaged nesting stops the recursion
            // early. With limit 1, [5] is accepted at depth 0, but the inner array of [[5]]
            // arrives at depth 1 and is refused.
            if (depth >= limit)
                return std::unexpected(r.error_at(fmt::format("value nests deeper than {} levels", limit), tag_at));
            std::size_t count_at = r.offset();
            auto n = r.uvar();
            if (!n) return std::unexpected(n.error());
            // An array item needs at least its tag byte, an object entry at least one byte of key
            // and one of tag. Ten bytes left therefore allow 10 items or 5 entries. This must
            // precede the reserve below, which trusts the count for its allocation.
            std::size_t room = tag == format::kTagArray ? r.remaining() : r.remaining() / 2;
            if (*n > room)
                return std::unexpected(
                    r.error_at(fmt::format("count {} exceeds what the remaining bytes can hold", *n), count_at));
            if (tag == format::kTagArray) {
                value::PropertyArray items;
                items.reserve(static_cast<std::size_t>(*n));
                for (std::uint64_t i = 0; i < *n; ++i) {
                    auto t = r.u8();
                    if (!t) return std::unexpected(t.error());
                    auto item = read_tagged_value(r, *t, limit, depth + 1, keys);
                    if (!item) return std::unexpected(item.error());
                    items.push_back(std::move(*item));
                }
                return ElementProperty::array(std::move(items));
            }
            PropertyMap map(static_cast<std::size_t>(*n));
            for (std::uint64_t i = 0; i < *n; ++i) {
                std::size_t key_at = r.offset();
                auto key = read_key(r, keys);
                if (!key) return std::unexpected(key.error());
                auto t = r.u8();
                if (!t) return std::unexpected(t.error());
                auto item = read_tagged_value(r, *t, limit, depth + 1, keys);
                if (!item) return std::unexpected(item.error());
                // A repeated key fails the whole read instead of choosing a winner, so a finished
                // map holds exactly the declared number of entries. The error points at the second
                // occurrence of the key.
                if (map.contains(*key)) return std::unexpected(r.error_at("duplicate key in an object", key_at));
                map.insert(value::SmallString(*key), std::move(*item));
            }
            return ElementProperty::property_map(std::move(map));
        }
        default: return std::unexpected(r.error_at(fmt::format("unknown value tag {}", tag), tag_at));
    }
}

Decoded<ElementProperty> read_value(Reader& r, std::size_t limit, const TableKeys& keys) {
    auto t = r.u8();
    if (!t) return std::unexpected(t.error());
    return read_tagged_value(r, *t, limit, 0, keys);
}

// Fills the caller's map and returns an error, or nothing on success. The map must be empty on
// entry, because the first key is inserted without a duplicate check. After an error it may hold
// the entries read so far, so it should not be used.
std::optional<DecodeError> read_properties_into(Reader& r, std::size_t limit, const TableKeys& keys, PropertyMap& map) {
    std::size_t count_at = r.offset();
    auto n = r.uvar();
    if (!n) return std::move(n.error());
    // Same two-byte minimum per entry as for objects: one for the key, one for the tag. It bounds
    // the reserve that follows.
    if (*n > r.remaining() / 2)
        return r.error_at(fmt::format("count {} exceeds what the remaining bytes can hold", *n), count_at);
    if (*n == 0) return std::nullopt;
    map.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        std::size_t key_at = r.offset();
        auto key = read_key(r, keys);
        if (!key) return std::move(key.error());
        auto t = r.u8();
        if (!t) return std::move(t.error());
        // The first key cannot repeat one; an integer goes into the map without a detour.
        if (*t == format::kTagInteger) {
            auto v = r.svar();
            if (!v) return std::move(v.error());
            if (i > 0 && map.contains(*key)) return r.error_at("duplicate property key", key_at);
            map.insert(value::SmallString(*key), ElementProperty::integer(*v));
            continue;
        }
        auto item = read_tagged_value(r, *t, limit, 0, keys);
        if (!item) return std::move(item.error());
        if (i > 0 && map.contains(*key)) return r.error_at("duplicate property key", key_at);
        map.insert(value::SmallString(*key), std::move(*item));
    }
    return std::nullopt;
}

// Gives read_properties_into() the fresh map it needs, and drops a partly filled one on error.
Decoded<PropertyMap> read_properties(Reader& r, std::size_t limit, const TableKeys& keys) {
    PropertyMap map;
    if (auto e = read_properties_into(r, limit, keys, map)) return std::unexpected(std::move(*e));
    return map;
}

// ---- blocks ----

Compressed compress(std::span<const std::uint8_t> block, bool enabled) {
    Compressed out;
    // Blocks that are too small, or too large for LZ4's int-sized interface, come back as an
    // untouched result with no bytes. The caller then has to store the original block itself.
    if (!enabled || block.size() < format::kCompressMinBlock ||
        block.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        return out;
    // With a buffer of this size LZ4 has room even for data that does not shrink.
    int bound = LZ4_compressBound(static_cast<int>(block.size()));
    std::string buf(static_cast<std::size_t>(bound), '\0');
    int n = LZ4_compress_default(reinterpret_cast<const char*>(block.data()), buf.data(),
                                 static_cast<int>(block.size()), bound);
    // A result no smaller than the input is thrown away, since it would cost decoding time and
    // save nothing. A 1000-byte block that packs to 1000 is left uncompressed; one that packs to
    // 999 is kept.
    if (n <= 0 || static_cast<std::size_t>(n) >= block.size()) return out;
    buf.resize(static_cast<std::size_t>(n));
    out.codec = format::kCodecLz4;
    out.bytes = std::move(buf);
    return out;
}

std::expected<Expanded, std::string> decompress(std::uint8_t codec, std::span<const std::uint8_t> stored,
                                                std::uint64_t declared) {
    // Bounds the allocation further down before a size taken from storage is used. The limit must
    // also fit in an int, because declared is cast to int for the LZ4 call.
    if (declared > format::kMaxBlockBytes)
        return std::unexpected(
            fmt::format("declared size {} exceeds the limit of {} bytes", declared, format::kMaxBlockBytes));
    switch (codec) {
        case format::kCodecStored: {
            if (stored.size() != declared)
                return std::unexpected(
                    fmt::format("uncompressed block of {} bytes declares {}", stored.size(), declared));
            Expanded e;
            // No copy is made here: the result views the caller's bytes, which must stay alive as
            // long as it is used. The LZ4 branch returns a buffer of its own instead.
            e.view = stored;
            return e;
        }
        case format::kCodecLz4: {
            // One LZ4 byte can stand for at most 255 bytes of output, with 64 added as slack. Ten
            // stored bytes allow 10 * 255 + 64 = 2614, so a tiny block that declares megabytes is
            // refused before memory is set aside.
            std::uint64_t cap = static_cast<std::uint64_t>(stored.size()) * 255 + 64;
            if (declared > cap)
                return std::unexpected(
                    fmt::format("declared size {} is beyond what {} LZ4 bytes can hold", declared, stored.size()));
            if (stored.size() > static_cast<std::size_t>(INT32_MAX))
                return std::unexpected(std::string("LZ4: input too large"));
            Expanded e;
            e.owned.assign(static_cast<std::size_t>(declared), 0);
            int n = LZ4_decompress_safe(reinterpret_cast<const char*>(stored.data()),
                                        reinterpret_cast<char*>(e.owned.data()), static_cast<int>(stored.size()),
                                        static_cast<int>(declared));
            // LZ4 reports a failure as minus the input offset minus one, so -6 becomes offset 5
            // here.
            if (n < 0) return std::unexpected(fmt::format("LZ4: malformed block (error at input offset {})", -n - 1));
            // The declared size only caps the output, so a block may decode cleanly yet come out
            // short. Requiring equality keeps the zero-filled tail of the buffer from passing as
            // data.
            if (static_cast<std::uint64_t>(n) != declared)
                return std::unexpected(fmt::format("LZ4 block decodes to {} bytes, {} declared", n, declared));
            // A zero-length expansion keeps an owned empty buffer; data() then views `owned`.
            return e;
        }
        case format::kCodecZstd:
            return std::unexpected(std::string("zstd block (codec 2), but this build has no `persist-zstd` feature"));
        default: return std::unexpected(fmt::format("unknown codec {}", codec));
    }
}

// Both overloads compute CRC-32C over the raw bytes, so a checksum made from a written Buffer can
// be compared with one taken over the span read back.
std::uint32_t crc(std::span<const std::uint8_t> bytes) { return base::crc32c::value(bytes.data(), bytes.size()); }
std::uint32_t crc(std::string_view bytes) { return base::crc32c::value(bytes); }

}  // namespace marrowvine::persist::codec
