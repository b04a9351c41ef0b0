// The journal's byte format: the 64-byte file header, the record frame with its
// two checksums, and the commit, mark and checkpoint payloads. Pure functions over
// the caller's bytes. Layout in ../FORMAT.md, section "Journal".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "graph/change.hpp"
#include "graph/hooks.hpp"
#include "persist/codec.hpp"
#include "persist/journal/journal_format.hpp"
#include "persist/persist_error.hpp"

namespace marrowvine::persist::wal {

using Uint128 = unsigned __int128;

struct WalHeader {
    Uint128 graph_id = 0;
    std::uint64_t first_commit = 0;
    std::int64_t created_at = 0;

    std::string encode() const;
    // Exactly 64 bytes; the first failing check is reported with its byte position.
    static codec::Decoded<WalHeader> decode(std::span<const std::uint8_t> bytes);
};

// Appends one whole record to `out`; a payload of 4 GiB or more leaves `out` unchanged.
std::expected<void, PersistError> frame_record(std::string& out, std::uint8_t record_type, std::uint64_t commit_seq,
                                               std::string_view payload);

// Appends one whole commit record (frame and payload) to `out`, encoding the body in place;
// the same bytes as framing encode_commit's payload, without copying the body.
std::expected<void, PersistError> frame_commit(std::string& out, const graph::ChangeSet& change_set, bool compress);

// Commit payloads.
std::expected<std::string, PersistError> encode_commit(const graph::ChangeSet& change_set, bool compress);
codec::Decoded<graph::ChangeSet> decode_commit(std::span<const std::uint8_t> payload, std::uint64_t value_depth);
// The same, decoding the mutations into `list` (emptied first), whose capacity is reused.
codec::Decoded<graph::ChangeSet> decode_commit(std::span<const std::uint8_t> payload, std::uint64_t value_depth,
                                               std::vector<graph::Mutation> list);
codec::Decoded<graph::ChangeSet> decode_body(std::span<const std::uint8_t> body, std::uint64_t commit_seq,
                                             std::int64_t committed_at, std::uint64_t node_sequence,
                                             std::uint64_t edge_sequence, std::uint64_t value_depth,
                                             std::vector<graph::Mutation> list = {});
// The body alone (what encode_commit compresses), or the refusal's reason; for tests and sizing.
std::expected<std::string, std::string> encode_body(const graph::ChangeSet& change_set);

// Mark and checkpoint payloads.
std::string encode_mark(const graph::Mark& mark);
codec::Decoded<graph::Mark> decode_mark(std::span<const std::uint8_t> payload);
std::string encode_checkpoint(std::uint64_t commit_seq, std::int64_t time);

// Body routines.
void put_labels(codec::Buffer& out, const std::vector<std::string>& labels);
codec::Decoded<std::vector<std::string>> read_labels(codec::Reader& r);
codec::Decoded<graph::ElementRefKind> read_kind(codec::Reader& r);

}  // namespace marrowvine::persist::wal
