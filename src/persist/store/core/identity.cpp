/*
 * Turns the identity file into bytes and back, and keeps its two copies usable across interrupted
 * writes. The file is a fixed part with its own checksum, then the lineage entries with theirs, so
 * damage to either is noticed. Reading decodes both copies, settles version refusals first and
 * then chooses one, adding a note when the other is unusable or differs. That choice relies on
 * `write_graph_file` replacing GRAPH.copy before GRAPH.
 */
#include "persist/store/core/identity.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/byte_order.hpp"
#include "base/crc32c.hpp"
#include "persist/store/core/identity_format.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

namespace id = identity;

namespace {

void put32(std::string& out, std::size_t at, std::uint32_t v) { base::le::store_u32(out.data() + at, v); }
void put64(std::string& out, std::size_t at, std::uint64_t v) { base::le::store_u64(out.data() + at, v); }
// Ids are stored big-endian, high half first, so their bytes stand in the usual UUID order; the
// other numbers are little-endian.
void put_id(std::string& out, std::size_t at, value::Uuid u) {
    base::be::store_u64(out.data() + at, u.hi);
    base::be::store_u64(out.data() + at + 8, u.lo);
}
std::uint32_t get32(std::string_view b, std::size_t at) { return base::le::load_u32(b.data() + at); }
std::uint64_t get64(std::string_view b, std::size_t at) { return base::le::load_u64(b.data() + at); }
value::Uuid get_id(std::string_view b, std::size_t at) {
    return value::Uuid{base::be::load_u64(b.data() + at), base::be::load_u64(b.data() + at + 8)};
}

bool has_magic(std::string_view b) { return b.size() >= 8 && std::memcmp(b.data(), id::kMagic, 8) == 0; }

// An intact fixed part: long enough, the magic and the fixed part's checksum.
bool intact_fixed(std::string_view b) {
    // The size test comes first, as the checksum and its stored value are read at fixed offsets.
    // Only after this check can the version field be believed in a file that does not decode.
    return b.size() >= id::kMinBytes && has_magic(b) &&
           base::crc32c::value(b.data(), id::kFixedCrcAt) == get32(b, id::kFixedCrcAt);
}

}  // namespace

std::expected<DamagePolicy, std::string> DamagePolicy::parse(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    // Only the ends were trimmed, so " Continue\n" is accepted while inner spaces, like an empty
    // text, lead to the refusal.
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "maintenance") return DamagePolicy::maintenance();
    if (lower == "continue") return DamagePolicy::keep_going();
    return std::unexpected(fmt::format(
        "unknown damage policy {}: expected \"maintenance\" (the default) or \"continue\"", dir::quoted(lower)));
}

std::string GraphFile::encode() const {
    // The zero fill gives absent fields and unassigned bytes a fixed value. Whether an optional
    // field is present is told by its flag, so a WAL head of 0 differs from none.
    std::string out(id::kFixedBytes, '\0');
    std::memcpy(out.data(), id::kMagic, 8);
    put32(out, id::kVersionAt, format_version);
    put32(out, id::kStateAt, closed_cleanly ? id::kStateClosed : id::kStateOpen);
    put_id(out, id::kGraphIdAt, graph_id);
    put64(out, id::kCreatedAt, static_cast<std::uint64_t>(created_at));
    put32(out, id::kCountAt, static_cast<std::uint32_t>(lineage.size()));
    put32(out, id::kChunkBytesAt, chunk_bytes);
    // Owned bits are rebuilt from the fields, and the others pass through unchanged. Flags 0x49
    // decode to a WAL head plus `other_flags` 0x41, and encode to 0x49 again.
    std::uint32_t flags = other_flags & ~id::kOwnedFlags;
    if (wal_cut) flags |= id::kFlagWalCut;
    if (backup_marker) flags |= id::kFlagBackupMarker;
    if (wal_head) flags |= id::kFlagWalHead;
    if (clean_close_commit) flags |= id::kFlagCleanClose;
    if (damage_policy.is_continue()) flags |= id::kFlagContinue;
    put32(out, id::kFlagsAt, flags);
    if (wal_cut) {
        put64(out, id::kWalCutSegmentAt, wal_cut->segment);
        put64(out, id::kWalCutOffsetAt, wal_cut->offset);
    }
    if (backup_marker) {
        put64(out, id::kBackupCommitAt, backup_marker->commit_seq);
        put64(out, id::kBackupTakenAt, static_cast<std::uint64_t>(backup_marker->taken_at));
    }
    if (wal_head) put64(out, id::kWalHeadAt, *wal_head);
    if (clean_close_commit) put64(out, id::kCleanCloseAt, *clean_close_commit);
    put_id(out, id::kStoreIdAt, store_id);
    // This has to follow every write to the fixed part, since it covers bytes 0 to 251.
    put32(out, id::kFixedCrcAt, base::crc32c::value(out.data(), id::kFixedCrcAt));
    std::string entries(lineage.size() * id::kEntryBytes, '\0');
    for (std::size_t i = 0; i < lineage.size(); ++i) {
        put_id(entries, i * id::kEntryBytes, lineage[i].graph_id);
        put64(entries, i * id::kEntryBytes + 16, lineage[i].base_commit);
        put64(entries, i * id::kEntryBytes + 24, static_cast<std::uint64_t>(lineage[i].created_at));
    }
    out += entries;
    std::string crc(4, '\0');
    put32(crc, 0, base::crc32c::value(entries));
    out += crc;
    return out;
}

std::expected<GraphFile, std::string> GraphFile::decode(std::string_view b) {
    if (b.size() < id::kMinBytes) return std::unexpected("shorter than its fixed part");
    if (!has_magic(b)) return std::unexpected("not a GRAPH file (bad magic)");
    if (base::crc32c::value(b.data(), id::kFixedCrcAt) != get32(b, id::kFixedCrcAt))
        return std::unexpected("checksum mismatch of the fixed part");
    // Version 0 and the older version stop here, before the layout is relied on. A version above
    // `kVersion` is not refused by this method; `decode_graph_copies` does that.
    const std::uint32_t version = get32(b, id::kVersionAt);
    if (version == 0) return std::unexpected("unknown format version 0");
    if (version == id::kOlderVersion) return std::unexpected(fmt::format("older format version {}", version));
    const std::uint32_t n = get32(b, id::kCountAt);
    // Two entries need 2 * 32 + 260 = 324 bytes. The product is taken in 64 bits, because in 32
    // bits a count of 134217728 would wrap to 0 and fit a 260-byte file. Past this test, the count
    // keeps the entry reads within the buffer.
    if (b.size() != static_cast<std::uint64_t>(n) * id::kEntryBytes + id::kMinBytes)
        return std::unexpected(fmt::format("{} lineage entries do not match the file size of {} bytes", n, b.size()));
    if (base::crc32c::value(b.data() + id::kFixedBytes, b.size() - id::kMinBytes) != get32(b, b.size() - 4))
        return std::unexpected("checksum mismatch of the lineage entries");
    const std::uint32_t state = get32(b, id::kStateAt);
    if (state > id::kStateOpen) return std::unexpected(fmt::format("unknown state {}", state));
    GraphFile f;
    f.format_version = version;
    f.closed_cleanly = state == id::kStateClosed;
    f.graph_id = get_id(b, id::kGraphIdAt);
    f.created_at = static_cast<std::int64_t>(get64(b, id::kCreatedAt));
    f.chunk_bytes = get32(b, id::kChunkBytesAt);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t at = id::kFixedBytes + i * id::kEntryBytes;
        f.lineage.push_back({get_id(b, at), get64(b, at + 16), static_cast<std::int64_t>(get64(b, at + 24))});
    }
    // The count is tested first, since `front()` needs an entry.
    if (n == 0 || f.lineage.front().graph_id != f.graph_id)
        return std::unexpected("the first lineage entry is not the graph's lineage");
    f.store_id = get_id(b, id::kStoreIdAt);
    if (f.store_id == value::Uuid{}) return std::unexpected("no store id (offset 100 is zero)");
    const std::uint32_t flags = get32(b, id::kFlagsAt);
    if (flags & id::kFlagWalCut) f.wal_cut = WalCut{get64(b, id::kWalCutSegmentAt), get64(b, id::kWalCutOffsetAt)};
    if (flags & id::kFlagBackupMarker)
        f.backup_marker =
            BackupMarker{get64(b, id::kBackupCommitAt), static_cast<std::int64_t>(get64(b, id::kBackupTakenAt))};
    if (flags & id::kFlagWalHead) f.wal_head = get64(b, id::kWalHeadAt);
    if (flags & id::kFlagCleanClose) f.clean_close_commit = get64(b, id::kCleanCloseAt);
    f.damage_policy = (flags & id::kFlagContinue) ? DamagePolicy::keep_going() : DamagePolicy::maintenance();
    f.other_flags = flags & ~id::kOwnedFlags;
    return f;
}

std::vector<std::pair<value::Uuid, std::uint64_t>> GraphFile::chain() const {
    std::vector<std::pair<value::Uuid, std::uint64_t>> out;
    // A lineage ends where the next newer one branched off, and the newest has no end yet. Bases
    // 90, 40 and 0 give the last commits UINT64_MAX, 90 and 40.
    for (std::size_t k = 0; k < lineage.size(); ++k)
        out.emplace_back(lineage[k].graph_id, k == 0 ? UINT64_MAX : lineage[k - 1].base_commit);
    return out;
}

Result<std::pair<CopyResult, CopyResult>> decode_graph_copies(const DirPath& store) {
    std::optional<std::uint32_t> newer;
    bool older = false;
    CopyResult results[2] = {std::unexpected(std::string()), std::unexpected(std::string())};
    const char* names[2] = {kGraphFile, kGraphCopyFile};
    for (int i = 0; i < 2; ++i) {
        auto bytes = store.dir().read(store.join(names[i]).rel(), kSmallFileLimit);
        // An unreadable copy is kept as a reason, not returned as an error, so that the other copy
        // can still serve.
        if (!bytes) {
            results[i] = std::unexpected(bytes.error().display());
            continue;
        }
        const std::string_view b = *bytes;
        if (intact_fixed(b)) {
            const std::uint32_t v = get32(b, id::kVersionAt);
            // The version counts only when the fixed part is intact, so a damaged field is not
            // taken for a newer format.
            if (v > id::kVersion) newer = std::max(newer.value_or(0), v);
        }
        results[i] = GraphFile::decode(b);
        if (!results[i] && intact_fixed(b) && get32(b, id::kVersionAt) == id::kOlderVersion) older = true;
    }
    // One intact copy of a newer format refuses the store, even if the other copy decodes.
    if (newer)
        return std::unexpected(PersistError::unsupported_version(
            fmt::format("store {} (store format version)", store.display()), *newer, id::kVersion));
    // An older copy matters only when neither decodes; beside a usable copy it is just an unusable
    // one.
    if (!results[0] && !results[1] && older)
        return std::unexpected(older_format(store.display(), id::kOlderVersion, id::kVersion));
    return std::pair<CopyResult, CopyResult>{std::move(results[0]), std::move(results[1])};
}

Result<GraphFileRead> read_graph_file(const DirPath& store) {
    auto copies = decode_graph_copies(store);
    if (!copies) return std::unexpected(copies.error());
    auto& [graph, copy] = *copies;
    if (graph && copy) {
        if (*graph == *copy) return GraphFileRead{std::move(*graph), std::nullopt};
        // GRAPH.copy is written first, so after an interrupted rewrite it holds the newer state
        // and wins, also when the lineages are equally long. GRAPH wins only with more entries,
        // such as 3 against 2.
        const bool use_graph = graph->lineage.size() > copy->lineage.size();
        return GraphFileRead{use_graph ? std::move(*graph) : std::move(*copy),
                             fmt::format("GRAPH and GRAPH.copy differ (an interrupted rewrite); {} is used",
                                         use_graph ? "GRAPH" : "GRAPH.copy"),
                             true};
    }
    if (graph)
        return GraphFileRead{std::move(*graph),
                             fmt::format("GRAPH.copy is not usable ({}); GRAPH is used", copy.error())};
    if (copy)
        return GraphFileRead{std::move(*copy),
                             fmt::format("GRAPH is not usable ({}); GRAPH.copy is used", graph.error())};
    return std::unexpected(not_a_store(store.display(), fmt::format("no valid GRAPH file ({})", graph.error())));
}

Result<void> write_graph_file(const DirPath& store, const GraphFile& file) {
    const std::string bytes = file.encode();
    // A stop between the two writes leaves a new GRAPH.copy beside a whole old GRAPH, which
    // `read_graph_file` resolves towards the copy. In the reverse order it could pick the old
    // state.
    if (auto w = write_atomic(store, kGraphCopyFile, bytes); !w) return w;
    return write_atomic(store, kGraphFile, bytes);
}

Result<void> guard_version(const DirPath& store, std::uint32_t version) {
    // Only newer versions are refused here; older ones pass.
    if (version <= id::kVersion) return {};
    return std::unexpected(
        PersistError::unsupported_version(fmt::format("store {}", store.display()), version, id::kVersion));
}

}  // namespace marrowvine::persist::store
