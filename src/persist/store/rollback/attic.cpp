// The read side of the attic: entry names, one entry's ATTIC file and its own
// snapshots and WAL segments, the listing of all entries.
#include <fmt/format.h>

#include <algorithm>

#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::store::rollback {

namespace {

// Turns an entry name into a checked path and an entry directory into an AtticEntry. entry_path is
// the gate for names: read_entry goes through it before it opens the ATTIC file, lists the entry's
// snapshots and WAL, and parses the fields. attic_list repeats that for the directories in the
// attic, and attic_segments and attic_snapshot_dirs build on these to return paths, which
// AtticEntry does not keep. Nothing is held between calls, so a function that needs paths lists
// the directory again.
constexpr char kUseEntry[] = "use the attic entry";

bool at_starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

PersistError at_name_refusal(std::string_view name) {
    return store_refused(kUseEntry, StoreFailure::UnknownAtticEntry,
                         fmt::format("{} is not an attic entry name", dir::quoted(name)));
}

// The child `sub` of an entry directory treated as a store root; an absent child lists nothing.
template <class List>
Result<std::vector<Numbered>> at_listing(const DirPath& entry_dir, const char* sub, List list) {
    auto kind = entry_dir.dir().entry_kind(entry_dir.join(sub).rel());
    // A lookup that fails ends here too, with the same empty list as an absent child.
    if (!kind || !kind->has_value()) return std::vector<Numbered>{};
    return list(entry_dir);
}

// Keeps the order of the listing. The rollback planning takes the front of wal_segments as the
// entry's first segment, so reordering here would change its result.
std::vector<std::uint64_t> at_numbers(const std::vector<Numbered>& items) {
    std::vector<std::uint64_t> out;
    out.reserve(items.size());
    for (const auto& [n, p] : items) out.push_back(n);
    return out;
}

}  // namespace

// Names come from the user as well as from listings, so the checks run from text to disk: first a
// slash or the removing prefix, then safe_relative, then whether a directory of that name exists.
// The first two refuse the name itself, the last reports that the store has no such entry.
Result<DirPath> entry_path(const DirPath& root, std::string_view name) {
    if (name.find('/') != std::string_view::npos || at_starts_with(name, kRemovingAtticPrefix))
        return std::unexpected(at_name_refusal(name));
    auto path = safe_relative(root.join(kAtticDir), name);
    if (!path) return std::unexpected(at_name_refusal(name));
    auto kind = root.dir().entry_kind(path->rel());
    // A failed lookup, a missing path and a plain file all end in the same refusal.
    if (!kind || !kind->has_value() || **kind != dir::EntryKind::Dir)
        return std::unexpected(store_refused(
            kUseEntry, StoreFailure::UnknownAtticEntry,
            fmt::format("the store has no attic entry {} (marrowvine store attic <dir> lists them)", name)));
    return std::move(*path);
}

Result<std::vector<Numbered>> entry_snapshots(const DirPath& entry_dir) {
    return at_listing(entry_dir, kSnapshotsDir, [](const DirPath& d) { return list_snapshots(d); });
}

// Goes through list_snapshot_dirs where entry_snapshots goes through list_snapshots. The planning
// code that moves or drops whole directories uses this one.
Result<std::vector<Numbered>> entry_snapshot_dirs(const DirPath& entry_dir) {
    return at_listing(entry_dir, kSnapshotsDir, [](const DirPath& d) { return list_snapshot_dirs(d); });
}

Result<std::vector<Numbered>> entry_wal(const DirPath& entry_dir) {
    return at_listing(entry_dir, kWalDir, [](const DirPath& d) { return list_wal(d); });
}

// The fields are filled in only after the file and both listings have been read, and an error on
// the way returns without a partial entry. The ids, target, last_commit and base_snapshot are
// required.
Result<AtticEntry> read_entry(const DirPath& root, std::string_view name) {
    auto dir_path = entry_path(root, name);
    if (!dir_path) return std::unexpected(std::move(dir_path.error()));
    const DirPath file = dir_path->join(kAtticFile);
    auto bytes = root.dir().read(file.rel(), kAtticReadLimit);
    if (!bytes) return std::unexpected(io_error("reading an attic entry", bytes.error()));
    // Error messages carry the path relative to the store's directory handle.
    const std::string shown = file.rel();
    if (!value::is_valid_utf8(*bytes)) return std::unexpected(PersistError::corrupt(shown, 0, "not UTF-8"));
    auto pairs = read_flat_json(*bytes);
    if (!pairs) return std::unexpected(PersistError::corrupt(shown, 0, pairs.error()));
    auto snaps = entry_snapshots(*dir_path);
    if (!snaps) return std::unexpected(std::move(snaps.error()));
    auto wal = entry_wal(*dir_path);
    if (!wal) return std::unexpected(std::move(wal.error()));

    AtticEntry e;
    e.id = std::string(name);
    e.snapshots = at_numbers(*snaps);
    e.wal_segments = at_numbers(*wal);
    // A missing key and a malformed id give the same corrupt error; number_of below treats numbers
    // the same way.
    auto id_of = [&](const char* key) -> Result<value::Uuid> {
        auto text = get(*pairs, key);
        std::optional<value::Uuid> id;
        if (text) id = parse_id(*text);
        if (!id) return std::unexpected(PersistError::corrupt(shown, 0, fmt::format("no lineage id \"{}\"", key)));
        return *id;
    };
    auto number_of = [&](const char* key) -> Result<std::uint64_t> {
        auto text = get(*pairs, key);
        std::optional<std::uint64_t> n;
        if (text) n = parse_u64(*text);
        if (!n) return std::unexpected(PersistError::corrupt(shown, 0, fmt::format("no number \"{}\"", key)));
        return *n;
    };
    auto graph_id = id_of("graph_id");
    if (!graph_id) return std::unexpected(std::move(graph_id.error()));
    auto new_graph_id = id_of("new_graph_id");
    if (!new_graph_id) return std::unexpected(std::move(new_graph_id.error()));
    auto target = number_of("target");
    if (!target) return std::unexpected(std::move(target.error()));
    auto last = number_of("last_commit");
    if (!last) return std::unexpected(std::move(last.error()));
    e.graph_id = *graph_id;
    e.new_graph_id = *new_graph_id;
    e.target = *target;
    e.last_commit = *last;
    // time and reason are optional: an absent or unparsable time becomes 0 and an absent reason an
    // empty string, so neither can make an entry unreadable.
    if (auto t = get(*pairs, "time")) e.time = parse_i64(*t).value_or(0);
    e.reason = get(*pairs, "reason").value_or(std::string());
    auto base = number_of("base_snapshot");
    if (!base) return std::unexpected(std::move(base.error()));
    e.base_snapshot = *base;
    // Covers the whole entry directory, the ATTIC file included, and is counted anew on each read,
    // so listing the attic walks the tree of each entry.
    e.bytes = tree_bytes(*dir_path);
    return e;
}

// An attic directory that cannot be listed gives an empty list, but one entry that fails to read
// fails the whole call. Directories with the removing prefix are skipped before read_entry, which
// would refuse their names.
Result<std::vector<AtticEntry>> attic_list(const DirPath& root) {
    auto listed = root.dir().list(root.join(kAtticDir).rel());
    if (!listed) return std::vector<AtticEntry>{};
    std::vector<AtticEntry> out;
    for (const auto& item : *listed) {
        if (at_starts_with(item.name, kRemovingAtticPrefix) || item.kind != dir::EntryKind::Dir) continue;
        auto e = read_entry(root, item.name);
        if (!e) return std::unexpected(std::move(e.error()));
        out.push_back(std::move(*e));
    }
    // The order is by the text of the id, character by character, so an id ending in 10 comes
    // before one ending in 9 when the rest is equal.
    std::stable_sort(out.begin(), out.end(), [](const AtticEntry& a, const AtticEntry& b) { return a.id < b.id; });
    return out;
}

// The WAL is listed a second time after read_entry because the entry keeps only the segment
// numbers, and the caller also needs the paths.
Result<std::pair<AtticEntry, std::vector<Numbered>>> attic_segments(const DirPath& root, std::string_view name) {
    auto e = read_entry(root, name);
    if (!e) return std::unexpected(std::move(e.error()));
    auto path = entry_path(root, name);
    if (!path) return std::unexpected(std::move(path.error()));
    auto wal = entry_wal(*path);
    if (!wal) return std::unexpected(std::move(wal.error()));
    return std::pair<AtticEntry, std::vector<Numbered>>(std::move(*e), std::move(*wal));
}

// Entries come in id order, with each entry's snapshots in listing order. The first entry that
// fails ends the call, so a caller never gets a partial list.
Result<std::vector<DirPath>> attic_snapshot_dirs(const DirPath& root) {
    auto entries = attic_list(root);
    if (!entries) return std::unexpected(std::move(entries.error()));
    std::vector<DirPath> out;
    for (const auto& e : *entries) {
        auto path = entry_path(root, e.id);
        if (!path) return std::unexpected(std::move(path.error()));
        auto snaps = entry_snapshots(*path);
        if (!snaps) return std::unexpected(std::move(snaps.error()));
        for (auto& [n, p] : *snaps) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace marrowvine::persist::store::rollback
