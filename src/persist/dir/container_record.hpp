// Header slots, operations and record heads of the single-file container
// (layout in container_format.hpp and FORMAT.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "persist/dir/container_io.hpp"

namespace marrowvine::persist::single_file {

enum class OpKind : std::uint8_t { Append = 1, Create, Replace, Truncate, Directory, Rename, Remove, Table };

// One logged operation. `name` is the subject (the source of a rename), `to`
// the rename target, `number` the append offset or the truncated length.
struct Op {
    OpKind kind = OpKind::Table;
    std::string name;
    std::string to;
    std::uint64_t number = 0;

    static Op append(std::string name, std::uint64_t offset) { return {OpKind::Append, std::move(name), {}, offset}; }
    static Op create(std::string name) { return {OpKind::Create, std::move(name), {}, 0}; }
    static Op replace(std::string name) { return {OpKind::Replace, std::move(name), {}, 0}; }
    static Op truncate(std::string name, std::uint64_t len) { return {OpKind::Truncate, std::move(name), {}, len}; }
    static Op directory(std::string name) { return {OpKind::Directory, std::move(name), {}, 0}; }
    static Op rename(std::string from, std::string to) { return {OpKind::Rename, std::move(from), std::move(to), 0}; }
    static Op remove(std::string name) { return {OpKind::Remove, std::move(name), {}, 0}; }
    static const Op& table();

    // Whether records of this kind may carry data.
    bool carries_data() const noexcept {
        return kind == OpKind::Append || kind == OpKind::Replace || kind == OpKind::Table;
    }
    std::string payload() const;
    // The operation of a payload, or nothing when the payload does not hold
    // exactly the kind's arguments with valid names.
    static std::optional<Op> decode(std::uint8_t kind, std::span<const std::uint8_t> payload);
};

// The text of an operation in damage messages.
std::string op_text(const Op& op);

struct Header {
    std::uint64_t generation = 0;
    std::uint64_t table_pos = 0;
    std::uint64_t table_len = 0;
    std::uint64_t table_seq = 0;

    static std::array<std::uint8_t, 64> encode(std::uint64_t generation, std::uint64_t table_pos,
                                               std::uint64_t table_len, std::uint64_t table_seq);
    // A valid slot, or the reason it is damaged ("bad magic", "checksum
    // mismatch", "reserved bytes are not zero"). All-zero slots are tested apart.
    static std::optional<Header> decode(std::span<const std::uint8_t, 64> slot, std::string& reason);
    static bool is_empty(std::span<const std::uint8_t, 64> slot);
};

// The head and payload of a record (44 + payload bytes).
std::string encode_head(std::uint64_t seq, std::uint64_t durable, const Op& op, std::uint64_t data_len,
                        std::uint32_t data_crc);

struct RecordHead {
    Op op;
    std::uint64_t seq = 0;
    std::uint64_t durable = 0;
    std::uint64_t data_len = 0;
    std::uint32_t data_crc = 0;
    std::uint64_t head_len = 0;   // 44 + payload
    std::uint64_t total_len = 0;  // head_len + data_len
};

enum class HeadStatus : std::uint8_t { Ok, Short, BeyondEnd, NotRecord };

struct HeadRead {
    HeadStatus status = HeadStatus::NotRecord;
    RecordHead head;
};

// Reads and checks the record head at `off` within a region ending at `end`.
// The data is not read.
Io<HeadRead> read_head(const SharedFile& file, std::uint64_t off, std::uint64_t end);

// "not a single-file store: no header".
IoError invalid();
// "{}: no such file".
IoError not_found(std::string_view name);

}  // namespace marrowvine::persist::single_file
