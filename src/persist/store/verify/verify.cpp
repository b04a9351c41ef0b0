/*
 * Reads a whole store and gathers what it finds in one VerifyReport: problems make ok() false,
 * notes do not. The identity file is read early because its lineage, WAL cut and clean-close
 * commit are what the snapshots and the WAL are later compared with. Snapshots, then WAL segments,
 * are loaded one after another, and the commit range and marks collected from the WAL feed the
 * checks after it: coverage of the oldest snapshot, the clean close and the marks file. The attic
 * is checked in between with the same record-reading helpers. An error result means the run could
 * not continue, not that it found damage.
 */
#include "persist/store/verify/verify.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "graph/traversal_graph.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/manifest.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/prune/prune.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::maintenance {

using namespace marrowvine::persist::store;

namespace verify_walk {

constexpr std::uint64_t kIdentityReadLimit = 67108864;
constexpr std::uint64_t kWholeReadLimit = 268435456;
// Snapshot loads, attic rebuilds and WAL records share this depth limit, so a value is not
// accepted in one place and refused in another for its nesting alone.
constexpr std::size_t kVerifyValueDepth = 4096;
// Five rereads 20 ms apart add at most about 100 ms of sleep before a difference counts as
// lasting.
constexpr int kIdentityRereads = 5;
constexpr int kIdentityRereadMillis = 20;

// The position in the lineage does not matter: files written under an earlier id of this store
// pass as well as those under the current one.
bool on_chain(const GraphFile& file, value::Uuid id) {
    return std::any_of(file.lineage.begin(), file.lineage.end(),
                       [&](const LineageEntry& e) { return e.graph_id == id; });
}

// The vertex and edge segment files a snapshot's manifest uses, store-relative, in manifest order.
std::optional<std::vector<std::string>> segment_files(const DirPath& root, const DirPath& dir) {
    // An unreadable manifest gives no list at all rather than an empty one, so the caller can tell
    // "unknown" from "uses no files" and skip its comparison.
    auto read = read_manifest(dir);
    if (!read) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& row : read->manifest.segments) {
        if (row.kind != 1 && row.kind != 2) continue;
        if (auto p = segment_path(dir, row.file)) out.push_back(p->relative_to(root));
    }
    return out;
}

void manifest_copies(VerifyReport& report, const std::string& dir_name, const std::string& bytes) {
    // The copies sit at the two ends of the manifest, so a file shorter than both together would
    // make them overlap; it gets no finding here.
    if (bytes.size() < 2 * manifest::kFixedBytes) return;
    const auto all = bytes_of(bytes);
    auto head = manifest::ManifestFixed::decode(all.subspan(0, manifest::kFixedBytes));
    // Tail errors are shifted by this start to become file offsets. With a fixed part of 100 bytes
    // in a file of 1000, the tail starts at 900 and an error at its byte 8 is reported at 908.
    const std::size_t tail_at = bytes.size() - manifest::kFixedBytes;
    auto tail = manifest::ManifestFixed::decode(all.subspan(tail_at, manifest::kFixedBytes));
    const std::string path = dir_name + "/" + kManifestFile;
    if (!head) problem(report, path, head.error().position, fmt::format("head copy: {}", head.error().message));
    if (!tail)
        problem(report, path, tail_at + tail.error().position, fmt::format("tail copy: {}", tail.error().message));
    // Compared only when both decode; a copy that does not decode already has its own problem.
    if (head && tail && !(*head == *tail))
        problem(report, path, std::nullopt, "the two copies of the fixed part differ");
}

// The entry's final state rebuilt with the limits the snapshot check loads with; the graph is dropped.
Result<void> attic_state(const DirPath& root, const std::string& id) {
    snapshot::LoadLimits limits;
    limits.depth_limit = kVerifyValueDepth;
    auto state = rollback::attic_state(root, id, limits);
    if (!state) return std::unexpected(std::move(state.error()));
    return {};
}

// A reader of one WAL segment whose header names its own first commit; none
// (the problem recorded) when its header cannot be read.
Result<std::optional<journal::JournalReader>> segment_reader(VerifyReport& report, const std::string& seg,
                                                             const DirPath& path, std::uint64_t first,
                                                             std::optional<std::uint64_t> limit, std::size_t index) {
    // There are two kinds of failure here. A segment that cannot be opened is an error, which
    // verify returns and attic_wal records; an unreadable header is recorded here and gives an
    // empty optional, which both callers skip.
    auto source = store::wal::open_segment_reader(path, limit);
    if (!source) return std::unexpected(source.error());
    auto reader = journal::JournalReader::open(std::move(*source), index, kVerifyValueDepth);
    if (!reader) {
        problem(report, seg, 0, reader.error().display());
        return std::optional<journal::JournalReader>();
    }
    // A wrong first commit is recorded but the reader is still handed out, so the records of the
    // segment are checked too.
    if (reader->header().first_commit != first)
        problem(report, seg, 28, fmt::format("its header says first commit {}", reader->header().first_commit));
    return std::optional<journal::JournalReader>(std::move(*reader));
}

// The segment's next record; none at its end, or after a read failure (the
// problem recorded).
std::optional<journal::ReadRecord> next_record(VerifyReport& report, const std::string& seg,
                                               journal::JournalReader& reader) {
    // A read failure looks like the end to the caller's loop, so the records behind it are not
    // read; it must be recorded here or it would be lost.
    auto rec = reader.next_record();
    if (!rec) {
        problem(report, seg, std::nullopt, rec.error().display());
        return std::nullopt;
    }
    return std::move(*rec);
}

// Every record of an entry's WAL segments read, those before the entry's
// snapshot too: the rebuild of its state replays only the ones after it, and
// a restore brings them all back into the store.
void attic_wal(VerifyReport& report, const DirPath& root, const DirPath& entry_dir) {
    auto wal = rollback::entry_wal(entry_dir);
    if (!wal) {
        problem(report, entry_dir.relative_to(root), std::nullopt, wal.error().display());
        return;
    }
    for (std::size_t i = 0; i < wal->size(); ++i) {
        const auto& [first, path] = (*wal)[i];
        const std::string seg = path.relative_to(root);
        // No limit is passed: neither the live tail nor the WAL cut applies to segments in the
        // attic.
        auto opened = verify_walk::segment_reader(report, seg, path, first, std::nullopt, i);
        if (!opened) {
            problem(report, seg, std::nullopt, opened.error().display());
            continue;
        }
        if (!*opened) continue;
        auto& reader = **opened;
        // The body is empty because reading is the check: next_record decodes each record and
        // reports what fails.
        while (verify_walk::next_record(report, seg, reader)) {}
        // Even in the entry's last segment this is a problem, unlike the last segment of the
        // store's own WAL, where an interrupted write is expected and only noted.
        if (const auto& torn = reader.torn_tail())
            problem(report, seg, torn->offset, "an incomplete record in a segment of the attic");
    }
}

}  // namespace verify_walk

// An empty offset means the finding concerns the file or directory as a whole, not one byte
// position.
void problem(VerifyReport& report, std::string_view path, std::optional<std::uint64_t> offset, std::string reason) {
    report.problems.push_back(VerifyProblem{std::string(path), offset, std::move(reason)});
}

Result<VerifyReport> verify(const DirPath& root, std::optional<LiveTail> live_tail) {
    VerifyReport report;
    const auto& d = root.dir();
    // Comes before any other read, so that a store of another version is refused instead of being
    // reported as damaged.
    if (auto r = refuse_other_version(root); !r) return std::unexpected(r.error());

    auto check = d.check();
    for (auto& p : check.problems) problem(report, ".", std::nullopt, fmt::format("container: {}", p));
    for (auto& n : check.notes) report.notes.push_back(std::move(n));

    auto identity = read_graph_file(root);
    // A writer rewrites GRAPH.copy, then GRAPH: a reader without the lock (a
    // backup opened in place, say) can see the two differ between those writes.
    // Only a difference that stays is a finding.
    for (int attempt = 0; identity && identity->copies_differ && attempt < verify_walk::kIdentityRereads; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(verify_walk::kIdentityRereadMillis));
        // A failed reread ends the loop through its condition and is returned as the error just
        // below.
        identity = read_graph_file(root);
    }
    if (!identity) return std::unexpected(identity.error());
    const GraphFile& gf = identity->file;
    if (identity->note) problem(report, kGraphFile, std::nullopt, *identity->note);
    // The same cut is applied to both listings of the WAL in this function, so the set check and
    // the record check judge the same segments.
    const std::optional<std::uint64_t> cut_segment =
        gf.wal_cut ? std::optional<std::uint64_t>(gf.wal_cut->segment) : std::nullopt;

    {
        auto wal = list_wal(root);
        if (!wal) return std::unexpected(wal.error());
        drop_refused_segments(*wal, cut_segment);
        for (auto& p : store::wal::wal_set_problems(root, *wal, gf.wal_head))
            problem(report, DirPath(root.shared_dir(), p.file).relative_to(root), std::nullopt, std::move(p.reason));
    }

    // A pending operation is only a note, so by itself it leaves ok() true.
    if (auto intent = Intent::read(root); intent && *intent)
        report.notes.push_back(fmt::format(
            "an interrupted operation ({}) is pending: it is completed (or, an incremental backup, rolled back) at the "
            "next open, backup, restore or prune",
            (*intent)->op));

    // Each copy is read on its own here, so an unreadable one is named even if read_graph_file
    // succeeded with the other.
    for (const char* name : {kGraphFile, kGraphCopyFile})
        if (auto r = d.read(root.join(name).rel(), verify_walk::kIdentityReadLimit); !r)
            problem(report, name, std::nullopt, r.error().display());

    // The code below relies on ascending commit order: front() is taken as the oldest snapshot and
    // back() as the newest.
    auto snaps = list_snapshots(root);
    if (!snaps) return std::unexpected(snaps.error());
    for (const auto& [commit, dir] : *snaps) {
        const std::string name = dir.relative_to(root);
        // Counted before opening, so snapshots that turn out to be damaged are included.
        ++report.snapshots_read;
        if (auto bytes = d.read(dir.join(kManifestFile).rel(), verify_walk::kWholeReadLimit))
            verify_walk::manifest_copies(report, name, *bytes);
        auto reader = DirSnapshotReader::open(dir);
        if (!reader) {
            problem(report, name, std::nullopt, reader.error().display());
            continue;
        }
        // A new graph for each snapshot keeps state from leaking between loads, and frees one
        // snapshot before the next is read.
        graph::TraversalGraph scratch;
        snapshot::LoadLimits limits;
        limits.depth_limit = verify_walk::kVerifyValueDepth;
        if (auto l = snapshot::load_snapshot(std::move(*reader), limits, scratch); !l) {
            problem(report, name, std::nullopt, l.error().display());
            continue;
        }
        const std::uint64_t loaded = scratch.undo_log().commit_seq;
        // The directory name and the loaded state must agree: a directory for commit 40 whose data
        // says 41 is a problem. The lineage is still checked after a mismatch.
        if (loaded != commit) problem(report, name, std::nullopt, fmt::format("its manifest says commit {}", loaded));
        if (!verify_walk::on_chain(gf, narrow_id(scratch.graph_id())))
            problem(report, name, std::nullopt, "a lineage not on the store's chain");
    }

    // Only the newest pair is compared: with snapshots 10, 20 and 30, the files of 30 are looked
    // up among those of 20.
    if (snaps->size() >= 2) {
        const auto& prev = (*snaps)[snaps->size() - 2];
        const auto& newest = snaps->back();
        auto prev_files = verify_walk::segment_files(root, prev.second);
        auto new_files = verify_walk::segment_files(root, newest.second);
        if (prev_files && new_files) {
            const std::set<std::string> used(prev_files->begin(), prev_files->end());
            for (const auto& f : *new_files) {
                if (!used.contains(f)) continue;
                report.notes.push_back(fmt::format(
                    "warning: {}: the newest snapshot (commit {}) shares this segment file with the previous snapshot, "
                    "so its "
                    "id range has no independent donor (redundancy, not data loss; the next checkpoint writes a copy)",
                    f, newest.first));
                report.shared_files.push_back(f);
            }
        }
    }

    {
        std::vector<DirPath> dirs;
        for (const auto& s : *snaps) dirs.push_back(s.second);
        // Attic snapshots count as users too, since a file in a holder may be referenced only by
        // one of their manifests.
        if (auto attic = rollback::attic_snapshot_dirs(root)) dirs.insert(dirs.end(), attic->begin(), attic->end());
        auto referenced = referenced_files(root, dirs);
        // Without the set of references a holder still in use would look abandoned, so the check
        // is skipped when the set cannot be built.
        if (referenced) {
            auto holders = list_holders(root);
            if (!holders) return std::unexpected(holders.error());
            for (const auto& [commit, holder] : *holders) {
                const std::string name = holder.relative_to(root);
                const std::string prefix = name + "/";
                // The first path not below the prefix is the only candidate: if any path starts
                // with the prefix, this one does. The trailing slash keeps a holder "s/7" from
                // matching files under "s/70/".
                auto it = referenced->lower_bound(prefix);
                if (it != referenced->end() && it->starts_with(prefix)) continue;
                auto entries = d.list(holder.rel());
                // An empty holder has nothing to lose and is passed over; one that cannot be
                // listed is still reported.
                if (entries && entries->empty()) continue;
                problem(
                    report, name, std::nullopt,
                    "a snapshot directory without a manifest whose files no snapshot uses (its manifest is lost, or an "
                    "interrupted prune left it)");
            }
        }
    }

    if (gf.wal_cut)
        report.notes.push_back(
            fmt::format("a refused WAL record from segment {}, byte {} on is ignored and cut at the next open",
                        gf.wal_cut->segment, gf.wal_cut->offset));

    // Filled while the segments are read and compared with the marks file at the end, so it has to
    // outlive the block below.
    std::vector<graph::Mark> wal_marks;
    {
        auto wal = list_wal(root);
        if (!wal) return std::unexpected(wal.error());
        drop_refused_segments(*wal, cut_segment);
        // An open store's WAL is read as it stood when the verification began: up
        // to the durable end of the segment then being written. Segments started
        // since hold later commits, and reading them would skip the ones written
        // meanwhile to the end of that segment (a false gap).
        if (live_tail) std::erase_if(*wal, [&](const Numbered& n) { return n.first > live_tail->segment; });
        // Kept across segments so that a gap at a boundary shows: a segment ending at commit 20
        // followed by one starting at 22 is reported. Since it moves on after a gap, 8, 9, 12, 13
        // gives one problem, at 12.
        std::optional<std::uint64_t> previous;
        for (std::size_t i = 0; i < wal->size(); ++i) {
            const auto& [first, path] = (*wal)[i];
            const std::string seg = path.relative_to(root);
            // Judged after later segments were dropped, so in an open store the segment being
            // written counts as the last.
            const bool last = i + 1 == wal->size();
            ++report.wal_segments_read;
            // The durable end takes precedence over the cut; a segment that matches neither is
            // read to its end.
            std::optional<std::uint64_t> limit;
            if (live_tail && live_tail->segment == first)
                limit = live_tail->durable;
            else if (gf.wal_cut && gf.wal_cut->segment == first)
                limit = gf.wal_cut->offset;
            auto opened = verify_walk::segment_reader(report, seg, path, first, limit, i);
            if (!opened) return std::unexpected(opened.error());
            // The commits of a skipped segment also show up as a gap in the next one, because the
            // last commit seen stays where it was.
            if (!*opened) continue;
            auto& reader = **opened;
            if (!verify_walk::on_chain(gf, narrow_id(reader.header().graph_id)))
                problem(report, seg, 12, "a lineage not on the store's chain");
            while (auto rec = verify_walk::next_record(report, seg, reader)) {
                ++report.wal_records_read;
                const auto& r = *rec;
                if (std::holds_alternative<graph::ChangeSet>(r.record)) {
                    const std::uint64_t c = std::get<graph::ChangeSet>(r.record).commit_seq;
                    if (c < first)
                        problem(report, seg, r.offset,
                                fmt::format("commit {} before the segment's first commit {}", c, first));
                    if (previous && c != *previous + 1)
                        problem(report, seg, r.offset,
                                fmt::format("commit {} follows commit {} (a gap)", c, *previous));
                    // Set once, at the first commit found; without any commit both ends of the
                    // range stay 0.
                    if (!previous) report.wal_first_commit = c;
                    report.wal_last_commit = c;
                    previous = c;
                } else if (std::holds_alternative<graph::Mark>(r.record)) {
                    wal_marks.push_back(std::get<graph::Mark>(r.record));
                }
            }
            if (const auto& torn = reader.torn_tail()) {
                if (last)
                    report.notes.push_back(
                        fmt::format("{}: an incomplete last record at byte {} ({} bytes): an interrupted or running "
                                    "write, cut at the next open",
                                    seg, torn->offset, torn->bytes));
                else
                    problem(report, seg, torn->offset, "an incomplete record in a segment that is not the last one");
            }
        }
    }

    if (!snaps->empty()) {
        const std::uint64_t s = snaps->front().first;
        // Keeps the largest commit number from wrapping to 0, which would make any WAL seem to
        // start too late.
        const std::uint64_t next = s == UINT64_MAX ? s : s + 1;
        // With the oldest snapshot at 10, a WAL of 15 to 30 leaves 11 to 14 uncovered and is a
        // problem, while 11 to 30 is not. The first condition leaves out a WAL that is empty or
        // ends by the snapshot, as it has nothing to replay.
        if (report.wal_last_commit > s && report.wal_first_commit > next)
            problem(report, snaps->front().second.relative_to(root), std::nullopt,
                    fmt::format("the WAL starts at commit {}, after this snapshot's next commit {}",
                                report.wal_first_commit, next));
    }

    if (gf.closed_cleanly && gf.clean_close_commit) {
        // The furthest commit that either source reaches: a snapshot at 50 and a WAL ending at 48
        // give 50, so a clean close at 52 is a problem. Reaching past the recorded commit is not.
        const std::uint64_t e = std::max(snaps->empty() ? 0 : snaps->back().first, report.wal_last_commit);
        if (e < *gf.clean_close_commit)
            problem(report, kWalDir, std::nullopt,
                    fmt::format("the store was closed cleanly at commit {}, but its files end at commit {}",
                                *gf.clean_close_commit, e));
    }

    if (auto attic = rollback::attic_list(root); !attic) {
        problem(report, kAtticDir, std::nullopt, attic.error().display());
    } else {
        for (const auto& entry : *attic) {
            const std::string entry_name = fmt::format("{}/{}", kAtticDir, entry.id);
            // A history that cannot be rebuilt is the entry's one problem; one that
            // can still has its segments before the entry's snapshot to be read.
            if (auto state = verify_walk::attic_state(root, entry.id); !state)
                problem(report, entry_name, std::nullopt,
                        fmt::format("its history cannot be rebuilt: {}", state.error().display()));
            else
                verify_walk::attic_wal(report, root, root.join(kAtticDir).join(entry.id));
            // The rebuild above yields only the entry's final state, so each of its snapshots is
            // also verified separately.
            auto own = list_snapshots(root.join(kAtticDir).join(entry.id));
            if (!own) continue;
            for (const auto& [commit, dir] : *own)
                if (auto v = verify_snapshot_dir(dir); !v)
                    problem(report, fmt::format("{}/{}/{}", entry_name, kSnapshotsDir, seq_name(commit)), std::nullopt,
                            v.error().display());
        }
    }

    auto marks_bytes = d.read(root.join(kMarksFile).rel(), verify_walk::kWholeReadLimit);
    if (!marks_bytes) {
        // A missing file matters only if the WAL holds marks to put in it. Findings about this
        // file are notes, since it can be rebuilt.
        if (!wal_marks.empty())
            report.notes.push_back(fmt::format("{}: missing; rebuilt from the WAL at the next open", kMarksFile));
    } else if (auto decoded = store::wal::decode_marks(*marks_bytes); !decoded) {
        report.notes.push_back(fmt::format("{}: damaged; rebuilt from the WAL at the next open", kMarksFile));
    } else {
        std::set<std::string> names;
        for (const auto& m : *decoded) names.insert(m.name);
        // Marks are matched by name alone; other differences between the two are not looked at.
        for (const auto& m : wal_marks)
            if (!names.contains(m.name))
                report.notes.push_back(
                    fmt::format("{}: the mark {} of the WAL is missing; added at the next open", kMarksFile, m.name));
    }
    return report;
}

}  // namespace marrowvine::persist::maintenance
