/*
 * Answers which marks a store has, preferring the marks file and falling back to a scan of the WAL
 * segments. The listing functions build on each other: all marks, then those the snapshots still
 * reach, then those up to a given commit. They write nothing; only sync_marks changes the marks
 * file.
 */
#include "persist/store/wal/marks.hpp"

#include <algorithm>

#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/marks_file.hpp"

namespace marrowvine::persist::store {

namespace {

std::vector<DirPath> paths_of(const std::vector<Numbered>& segments) {
    std::vector<DirPath> out;
    for (const auto& [n, p] : segments) out.push_back(p);
    return out;
}

}  // namespace

Result<std::vector<graph::Mark>> all_marks(const DirPath& store, std::uint64_t value_depth) {
    // A marks file that is present but empty decodes to an empty list, which counts as an answer,
    // so the WAL is not scanned then.
    if (auto marks = wal::read_marks(store)) return std::move(*marks);
    auto segments = list_wal(store);
    if (!segments) return std::unexpected(segments.error());
    return wal::scan_marks(paths_of(*segments), value_depth);
}

Result<std::vector<graph::Mark>> list_marks(const DirPath& store, std::uint64_t value_depth) {
    auto marks = all_marks(store, value_depth);
    if (!marks) return marks;
    auto snapshots = list_snapshots(store);
    if (!snapshots) return std::unexpected(snapshots.error());
    if (!snapshots->empty()) {
        const std::uint64_t oldest = snapshots->front().first;
        // Marks older than the first listed snapshot are dropped, and one exactly at it stays:
        // with the first snapshot at 40, marks at 39, 40 and 55 leave 40 and 55. This relies on
        // list_snapshots giving the lowest number first. Without snapshots nothing is dropped.
        std::erase_if(*marks, [&](const graph::Mark& m) { return m.commit_seq < oldest; });
    }
    return marks;
}

std::vector<graph::Mark> marks_up_to(const DirPath& store, std::uint64_t commit, std::uint64_t value_depth) {
    // An error becomes an empty list, so the caller can't tell it from a store without marks.
    auto marks = list_marks(store, value_depth);
    if (!marks) return {};
    std::erase_if(*marks, [&](const graph::Mark& m) { return m.commit_seq > commit; });
    return std::move(*marks);
}

Result<std::vector<graph::Mark>> sync_marks(const DirPath& store, const LoadedFiles& loaded, std::uint64_t value_depth,
                                            OpenReport& report) {
    std::vector<graph::Mark> list;
    if (auto marks = wal::read_marks(store)) {
        list = std::move(*marks);
    } else {
        report.marks_rebuilt = true;
        list = wal::scan_marks(paths_of(loaded.wal_segments), value_depth);
        if (auto w = wal::write_marks(store, list); !w) return std::unexpected(w.error());
    }
    for (const auto& m : loaded.marks) {
        // Marks are matched by name alone, and the entry already in the list wins even if its
        // commit differs.
        if (std::any_of(list.begin(), list.end(), [&](const graph::Mark& x) { return x.name == m.name; })) continue;
        // The file is extended before the list, so the returned list holds no loaded mark whose
        // append failed.
        if (auto a = wal::append_mark(store, m); !a) return std::unexpected(a.error());
        list.push_back(m);
    }
    return list;
}

}  // namespace marrowvine::persist::store
