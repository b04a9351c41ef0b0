// What the phases of salvage share: the state the scan records, the reader of the commits it
// found, and the step each phase provides. Only the salvage files include this.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/saturating.hpp"
#include "graph/replay.hpp"
#include "persist/journal/wal.hpp"
#include "persist/manifest.hpp"
#include "persist/segment.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/verify/salvage.hpp"

namespace marrowvine::persist::store::damage {

namespace salvage_state {

using Uint128 = unsigned __int128;

inline constexpr std::uint64_t kTextLimit = 268435456;
inline constexpr std::uint64_t kFileLimit = 17179869184ULL;
inline constexpr std::size_t kChunkHead = segment::kChunkHeadBytes;
inline constexpr std::size_t kFrameHead = persist::wal::kFrameHeadBytes;
inline constexpr std::uint64_t kRecordsAt = persist::wal::kHeaderBytes;
using base::sat_add;

// Byte-wise id order: the common prefix byte by byte, then the shorter first.
inline bool id_le(std::string_view a, std::string_view b) { return a.compare(b) <= 0; }
inline bool in_range(std::string_view id, const IdRange& r) { return id_le(r.first, id) && id_le(id, r.last); }

struct Chunk {
    manifest::ChunkRow row;
    std::uint8_t kind = 0;
    bool damaged = false;
    std::size_t item = 0;
    std::optional<DirPath> file;
};

struct ScannedSnapshot {
    std::uint64_t commit = 0;
    DirPath dir;
    manifest::Manifest manifest;
    bool schema_ok = false;
    std::optional<graph::schema::GraphSchema> schema;
    std::optional<std::size_t> schema_item;
    bool defs_ok = false;
    std::vector<graph::definition::Definition> defs;
    std::optional<std::size_t> defs_item;
    std::vector<Chunk> chunks;
};

struct WalEvent {
    bool commit = false;
    std::uint64_t number = 0;
    std::size_t segment = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::size_t item = 0;
};

struct WalSegment {
    std::uint64_t first = 0;
    DirPath path;
    std::optional<std::uint64_t> limit;
};

struct ScannedWal {
    std::vector<WalSegment> segments;
    std::vector<WalEvent> events;
    std::vector<std::pair<Uint128, std::uint64_t>> lineages;
};

struct Context {
    DirPath root;
    SalvageLimits limits;
    std::vector<Damage> damages;
    std::vector<std::string> notes;
    std::vector<CommitRange> lost;
    std::vector<ScannedSnapshot> snaps;
    ScannedWal wal;

    std::string rel(const DirPath& p) const { return p.relative_to(root); }
    std::size_t add(Damage d) {
        damages.push_back(std::move(d));
        return damages.size() - 1;
    }
};

// Reads the commit records of one segment at a time, as long as consecutive commits come from it.
class CommitReader {
 public:
    explicit CommitReader(const Context& c) : c_(c) {}
    std::expected<graph::ChangeSet, std::string> read(const WalEvent& e) {
        if (!loaded_ || *loaded_ != e.segment) {
            const auto& s = c_.wal.segments[e.segment];
            auto r = c_.root.dir().read(s.path.rel(), UINT64_MAX);
            if (!r) return std::unexpected(r.error().display());
            bytes_ = std::move(*r);
            if (s.limit && bytes_.size() > *s.limit) bytes_.resize(static_cast<std::size_t>(*s.limit));
            loaded_ = e.segment;
        }
        if (e.offset + kFrameHead + e.length > bytes_.size())
            return std::unexpected(std::string("a WAL segment shrank while it was read"));
        auto cs = persist::wal::decode_commit(
            bytes_of(std::string_view(bytes_).substr(e.offset + kFrameHead, e.length)), c_.limits.value_depth);
        if (!cs) return std::unexpected(cs.error().message);
        return std::move(*cs);
    }

 private:
    const Context& c_;
    std::optional<std::size_t> loaded_;
    std::string bytes_;
};

}  // namespace salvage_state

// The first phase: every file read once in a fixed order, each damaged item recorded.
namespace salvage_scan {

void scan_snapshot(salvage_state::Context& c, std::uint64_t commit, const DirPath& dir);
void scan_wal(salvage_state::Context& c, const std::optional<GraphFile>& identity, const std::vector<Numbered>& listed);

}  // namespace salvage_scan

// The second phase: donors found and damaged parts rebuilt from older snapshots plus the WAL.
namespace salvage_rebuild {

bool wal_holds(const salvage_state::Context& c, std::uint64_t a, std::uint64_t b);
bool lost_overlaps(const salvage_state::Context& c, std::uint64_t after, std::uint64_t upto);
// The schema of snapshot `s` from the newest older snapshot whose schema is intact plus the WAL,
// with the commit of that donor.
std::optional<std::pair<std::uint64_t, std::optional<graph::schema::GraphSchema>>> rebuild_schema(
    const salvage_state::Context& c, std::size_t s);
// The definitions of snapshot `s` the same way.
std::optional<std::pair<std::uint64_t, std::vector<graph::definition::Definition>>> rebuild_definitions(
    const salvage_state::Context& c, std::size_t s);
// The elements of snapshot `ni` into `g`: its intact chunks, then its damaged ranges rebuilt; the
// ranges that cannot be rebuilt and the edges left without an end go to `out`.
void load_chunks(salvage_state::Context& c, std::size_t ni, graph::TraversalGraph& g, Salvage& out);
// The element a mutation changes, when it changes one.
std::optional<graph::ElementRef> element_of(const graph::Mutation& m);

}  // namespace salvage_rebuild

// The last phase: the WAL after the base snapshot replayed on top of the rebuilt state.
namespace salvage_replay {

void replay_wal(salvage_state::Context& c, graph::TraversalGraph& g, std::uint64_t base, Salvage& out);

}  // namespace salvage_replay

}  // namespace marrowvine::persist::store::damage
