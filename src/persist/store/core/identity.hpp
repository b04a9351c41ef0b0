// The store's identity file, kept twice (GRAPH and GRAPH.copy): its decoded
// form, byte format, the choice between the two copies, writing both and the
// version guard.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store {

struct LineageEntry {
    value::Uuid graph_id{};
    std::uint64_t base_commit = 0;
    std::int64_t created_at = 0;
    friend bool operator==(const LineageEntry&, const LineageEntry&) = default;
};

struct WalCut {
    std::uint64_t segment = 0;
    std::uint64_t offset = 0;
    friend bool operator==(const WalCut&, const WalCut&) = default;
};

struct BackupMarker {
    std::uint64_t commit_seq = 0;
    std::int64_t taken_at = 0;
    friend bool operator==(const BackupMarker&, const BackupMarker&) = default;
};

class DamagePolicy {
 public:
    enum class Value : std::uint8_t { Maintenance = 0, Continue = 1 };
    constexpr DamagePolicy() = default;
    constexpr explicit DamagePolicy(Value v) : v_(v) {}
    static constexpr DamagePolicy maintenance() { return DamagePolicy(Value::Maintenance); }
    static constexpr DamagePolicy keep_going() { return DamagePolicy(Value::Continue); }
    // Trims, lower-cases ASCII; "maintenance" or "continue", else the refusal's message.
    static std::expected<DamagePolicy, std::string> parse(std::string_view text);
    Value value() const noexcept { return v_; }
    bool is_continue() const noexcept { return v_ == Value::Continue; }
    std::string_view display() const noexcept { return is_continue() ? "continue" : "maintenance"; }
    friend bool operator==(const DamagePolicy&, const DamagePolicy&) = default;

 private:
    Value v_ = Value::Maintenance;
};

struct GraphFile {
    std::uint32_t format_version = 2;
    bool closed_cleanly = true;
    value::Uuid graph_id{};
    std::int64_t created_at = 0;
    std::uint32_t chunk_bytes = 1048576;
    std::uint32_t other_flags = 0;
    std::optional<WalCut> wal_cut;
    std::optional<BackupMarker> backup_marker;
    std::optional<std::uint64_t> wal_head;
    std::optional<std::uint64_t> clean_close_commit;
    value::Uuid store_id{};
    DamagePolicy damage_policy;
    std::vector<LineageEntry> lineage;  // newest first, never empty in a valid file

    friend bool operator==(const GraphFile&, const GraphFile&) = default;

    std::string encode() const;
    // The file, or the reason it cannot be used.
    static std::expected<GraphFile, std::string> decode(std::string_view bytes);
    // (graph id, last commit of that lineage in this store's history), newest first.
    std::vector<std::pair<value::Uuid, std::uint64_t>> chain() const;
};

// The open store's identity file in memory, shared by the store and its journal;
// every change is made under the mutex and written before it is released.
struct SharedGraphFile {
    std::mutex mutex;
    GraphFile file;
};

struct GraphFileRead {
    GraphFile file;
    std::optional<std::string> note;
    // Both copies decode but differ: a rewrite was interrupted, or is running.
    bool copies_differ = false;
};

using CopyResult = std::expected<GraphFile, std::string>;

Result<GraphFileRead> read_graph_file(const DirPath& store);
// GRAPH's result first, GRAPH.copy's second; refuses newer and older formats.
Result<std::pair<CopyResult, CopyResult>> decode_graph_copies(const DirPath& store);
// GRAPH.copy first, then GRAPH, each replaced atomically.
Result<void> write_graph_file(const DirPath& store, const GraphFile& file);
Result<void> guard_version(const DirPath& store, std::uint32_t version);

}  // namespace marrowvine::persist::store
