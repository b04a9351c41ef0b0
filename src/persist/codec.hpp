// The byte vocabulary of the persistence files: a bounds-checked reader whose
// failures carry their byte position, appending writers, the tagged encoding of
// stored property values and property maps, LZ4 block compression and CRC-32C.
// No state, no I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "persist/format.hpp"
#include "value/element_property.hpp"
#include "value/property_map.hpp"

namespace marrowvine::persist {
// Declared only: the files and directories below the formats read and write this vocabulary too.
struct PersistError;
}  // namespace marrowvine::persist

namespace marrowvine::persist::segment {
class StringTable;
}

namespace marrowvine::persist::codec {

struct DecodeError {
    std::string message;
    std::uint64_t position = 0;
    // A format header newer than this build reads.
    bool newer = false;
    std::uint64_t found_version = 0;
    std::uint64_t supported_version = 0;

    static DecodeError make(std::string message, std::uint64_t position) {
        return DecodeError{std::move(message), position};
    }
    // "{what} format version {found}: ..." at byte 8, where every header keeps its version.
    static DecodeError newer_version(std::string_view what, std::uint64_t found, std::uint64_t supported);
    // The persistence error of this failure in the named item.
    PersistError at(std::string what) const;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// Output buffer: bytes appended to a std::string.
using Buffer = std::string;

class Reader {
 public:
    explicit Reader(std::span<const std::uint8_t> data, std::uint64_t base = 0) : data_(data), base_(base) {}
    explicit Reader(std::string_view data, std::uint64_t base = 0)
        : data_(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), base_(base) {}

    // Position reported in errors: offset within the slice plus the base.
    std::uint64_t position() const noexcept { return base_ + pos_; }
    std::size_t offset() const noexcept { return pos_; }
    std::size_t remaining() const noexcept { return data_.size() - pos_; }
    bool at_end() const noexcept { return pos_ == data_.size(); }

    DecodeError error(std::string message) const { return DecodeError::make(std::move(message), position()); }
    DecodeError error_at(std::string message, std::size_t offset) const {
        return DecodeError::make(std::move(message), base_ + offset);
    }

    Decoded<std::span<const std::uint8_t>> array(std::size_t n);
    Decoded<std::uint8_t> u8() {
        if (pos_ < data_.size()) return data_[pos_++];
        return u8_slow();
    }
    Decoded<std::uint32_t> u32();
    Decoded<std::uint64_t> u64();
    Decoded<std::int64_t> i64();
    Decoded<double> f64();
    // Big-endian 128-bit value as (high, low).
    Decoded<value::Uuid> u128_be();
    // One-byte values (most counts, lengths and references) are read without a call.
    Decoded<std::uint64_t> uvar() {
        if (pos_ < data_.size() && data_[pos_] < 0x80) return data_[pos_++];
        return uvar_slow();
    }
    Decoded<std::int64_t> svar() {
        auto u = uvar();
        if (!u) return std::unexpected(std::move(u.error()));
        return static_cast<std::int64_t>((*u >> 1) ^ (0 - (*u & 1)));
    }
    // A short ASCII text (one length byte, every byte below 0x80, so UTF-8 by itself) is read
    // without a call; anything else takes the full path from the same place.
    Decoded<std::string_view> str() {
        if (pos_ < data_.size()) {
            const std::size_t n = data_[pos_];
            if (n < 0x80 && n < data_.size() - pos_) {
                const std::uint8_t* p = data_.data() + pos_ + 1;
                std::uint8_t high = 0;
                for (std::size_t i = 0; i < n; ++i) high |= p[i];
                if (high < 0x80) {
                    pos_ += 1 + n;
                    return std::string_view(reinterpret_cast<const char*>(p), n);
                }
            }
        }
        return str_slow();
    }
    Decoded<std::optional<std::string_view>> opt_str();
    // uvar length then that many raw bytes, borrowed.
    Decoded<std::span<const std::uint8_t>> bytes();
    // uvar count checked against the bytes left at `min_item` bytes per item.
    Decoded<std::uint64_t> count(std::size_t min_item);
    // Fails with the format's newer-version message when `found` exceeds `supported`.
    static std::optional<DecodeError> newer(std::string_view what, std::uint64_t found, std::uint64_t supported);

 private:
    Decoded<std::uint8_t> u8_slow();
    Decoded<std::uint64_t> uvar_slow();
    Decoded<std::string_view> str_slow();

    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    std::uint64_t base_ = 0;
};

// Writers.
void put_u8(Buffer& out, std::uint8_t v);
void put_u32(Buffer& out, std::uint32_t v);
void put_u64(Buffer& out, std::uint64_t v);
void put_i64(Buffer& out, std::int64_t v);
void put_f64(Buffer& out, double v);
void put_u128_be(Buffer& out, value::Uuid v);
void put_uvar(Buffer& out, std::uint64_t v);
void put_svar(Buffer& out, std::int64_t v);
void put_str(Buffer& out, std::string_view s);
void put_bytes(Buffer& out, std::span<const std::uint8_t> b);
void put_opt_str(Buffer& out, std::optional<std::string_view> s);

// Key modes of objects and property maps: keys written inline as str, or as
// uvar references into a chunk's string table.
struct InlineKeys {};
struct TableKeys {
    segment::StringTable* table = nullptr;                   // writing
    const std::vector<std::string_view>* strings = nullptr;  // reading
};

// A stored value. Refusals are messages; bytes already appended stay (callers
// discard the buffer on failure). Compressed text is written expanded; text that
// does not expand to UTF-8 fails the write rather than being stored as "".
std::expected<void, std::string> put_value_at(Buffer& out, const value::ElementProperty& v, std::size_t depth,
                                              const TableKeys& keys);
inline std::expected<void, std::string> put_value(Buffer& out, const value::ElementProperty& v, InlineKeys = {}) {
    return put_value_at(out, v, 0, TableKeys{});
}
// uvar count then key and value per entry; a refusal becomes "property '{}': {}".
// A null map writes an empty map.
std::expected<void, std::string> put_properties(Buffer& out, const value::PropertyMap* map, const TableKeys& keys);
inline std::expected<void, std::string> put_properties(Buffer& out, const value::PropertyMap* map, InlineKeys = {}) {
    return put_properties(out, map, TableKeys{});
}

// Reads the body of a value whose tag was just read. A TableKeys without
// strings reads inline keys.
Decoded<value::ElementProperty> read_tagged_value(Reader& r, std::uint8_t tag, std::size_t limit, std::size_t depth,
                                                  const TableKeys& keys);
// Reads a tag byte and its value.
Decoded<value::ElementProperty> read_value(Reader& r, std::size_t limit, const TableKeys& keys);
inline Decoded<value::ElementProperty> read_value(Reader& r, std::size_t limit, InlineKeys = {}) {
    return read_value(r, limit, TableKeys{});
}
Decoded<value::PropertyMap> read_properties(Reader& r, std::size_t limit, const TableKeys& keys);
// The same into `map`, which must be empty; after a failure it holds what was read before it.
std::optional<DecodeError> read_properties_into(Reader& r, std::size_t limit, const TableKeys& keys,
                                                value::PropertyMap& map);
inline Decoded<value::PropertyMap> read_properties(Reader& r, std::size_t limit, InlineKeys = {}) {
    return read_properties(r, limit, TableKeys{});
}

// Block compression. `compressed` is empty when the block stays stored (codec 0).
struct Compressed {
    std::uint8_t codec = format::kCodecStored;
    std::string bytes;
};
Compressed compress(std::span<const std::uint8_t> block, bool enabled);
// The expanded block: a view of `stored` for codec 0, an owned buffer otherwise.
struct Expanded {
    std::span<const std::uint8_t> view;
    std::vector<std::uint8_t> owned;
    std::span<const std::uint8_t> data() const { return owned.empty() ? view : std::span<const std::uint8_t>(owned); }
};
std::expected<Expanded, std::string> decompress(std::uint8_t codec, std::span<const std::uint8_t> stored,
                                                std::uint64_t declared_size);

std::uint32_t crc(std::span<const std::uint8_t> bytes);
std::uint32_t crc(std::string_view bytes);

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace marrowvine::persist::codec
