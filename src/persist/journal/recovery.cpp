/*
 * Turns a starting graph and a list of journals into a graph at a chosen target, with a report of
 * how far the replay came. Recovery collects the inputs, and run() picks the starting graph and
 * hands it with the journals to replay_journals. That function reads the journals in list order
 * through JournalReader and carries `position`, the last commit the graph holds, across journal
 * borders. A commit the base already has is skipped, one that does not follow `position` is
 * refused, and the others are replayed until the target or the end. The text helpers serve the
 * error messages.
 */
#include "persist/journal/recovery.hpp"

#include <fmt/format.h>

#include "base/quoting.hpp"
#include "error/graph_error.hpp"
#include "error/overloaded.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::journal {

namespace {

// The canonical form fills all 36 characters and leaves no terminator, so the length is passed to
// the string explicitly.
std::string uuid_text(Uint128 id) {
    char out[36];
    value::uuid::format_canonical_into(
        value::Uuid{static_cast<std::uint64_t>(id >> 64), static_cast<std::uint64_t>(id)}, out);
    return std::string(out, 36);
}

// C++ division cuts toward zero, which would put times before 1970 in the wrong second and day.
// One is taken off when there is a remainder and the signs differ: floor_div(-1, 1000000) first
// gets 0, then returns -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

// Both remainders stay at or above 0 before 1970 too: -1 gives s = -1, us = 999999, days = -1 and
// sod = 86399.
std::string utc_text(std::int64_t t) {
    const std::int64_t s = floor_div(t, 1000000);
    const std::int64_t us = t - s * 1000000;
    const std::int64_t days = floor_div(s, 86400);
    const std::int64_t sod = s - days * 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    const std::int64_t z = days + 719468;
    // Counts in 400-year blocks of 146097 days, with years that begin on 1 March so that a leap
    // day comes last. Day 0 gives z = 719468, era 4, doe 135080 and yoe 369, so y = 1969 and doy =
    // 306; then mp = 10, d = 1 and m = 1, and the step for January and February makes the year
    // 1970.
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t y = yoe + era * 400;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y, m, d, sod / 3600, sod / 60 % 60, sod % 60);
    if (us != 0) out += fmt::format(".{:06}", us);
    out += 'Z';
    return out;
}

std::string RecoveryTarget::display() const {
    return std::visit(error::Overloaded{
                          [](const Latest&) { return std::string("latest"); },
                          [](const Commit& c) { return fmt::format("commit {}", c.commit_seq); },
                          [](const Time& t) { return fmt::format("time {}", utc_text(t.micros)); },
                          [](const Mark& m) { return fmt::format("mark {}", base::quoting::quoted_name(m.name)); },
                      },
                      kind);
}

PersistError target_missed(const RecoveryTarget& target, std::string reason) {
    return PersistError::target_not_reached(target.display(), std::move(reason));
}

// Works on the caller's graph in place: when a record fails, the commits replayed before it stay
// in the graph.
std::expected<RecoveryReport, PersistError> replay_journals(graph::TraversalGraph& graph, bool has_base,
                                                            std::vector<std::unique_ptr<ByteSource>> journals,
                                                            RecoveryTarget target, std::uint64_t value_depth,
                                                            const std::optional<std::vector<LineageItem>>& lineage,
                                                            bool check_before_images) {
    const std::uint64_t base_commit = has_base ? graph.undo_log().commit_seq : 0;
    const std::int64_t base_time = has_base ? graph.undo_log().last_commit_at : 0;
    RecoveryReport report;
    report.snapshot_commit_seq = base_commit;
    report.commit_seq = base_commit;
    report.committed_at = base_time;
    std::uint64_t position = base_commit;
    bool stopped = false;
    bool mark_found = false;
    const auto* commit_target = std::get_if<RecoveryTarget::Commit>(&target.kind);
    const auto* time_target = std::get_if<RecoveryTarget::Time>(&target.kind);
    const auto* mark_target = std::get_if<RecoveryTarget::Mark>(&target.kind);

    // Replay goes forward only, so a base past the target cannot be brought back to it.
    if (commit_target && commit_target->commit_seq < base_commit)
        return std::unexpected(
            target_missed(target, fmt::format("the snapshot is at commit {}, after the target", base_commit)));
    if (time_target && base_commit != 0 && time_target->micros < base_time)
        return std::unexpected(
            target_missed(target, fmt::format("the snapshot's last commit is at {}, after the target", base_time)));
    // The base is the target: no journal is opened, and reached_end comes out false.
    if (commit_target && commit_target->commit_seq == base_commit) stopped = true;

    const std::uint64_t count = journals.size();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::unique_ptr<ByteSource> source = std::move(journals[i]);
        if (stopped) continue;
        auto opened = JournalReader::open(std::move(source), i, value_depth);
        if (!opened) return std::unexpected(std::move(opened.error()));
        JournalReader reader = std::move(*opened);
        const wal::WalHeader& header = reader.header();
        if (!has_base) {
            // An empty graph needs the history from commit 1 on. It then takes the first journal's
            // id, so that journal always passes the lineage test below.
            if (header.first_commit > 1) return std::unexpected(PersistError::gap(i, 0, 1, header.first_commit));
            graph.set_graph_id(header.graph_id);
        }
        const Uint128 g = graph.graph_id();
        const Uint128 l = header.graph_id;
        std::uint64_t limit = UINT64_MAX;
        if (l == g) {
            if (lineage && !lineage->empty()) {
                for (const auto& item : *lineage)
                    if (item.id == l) {
                        limit = std::min(limit, item.limit);
                        break;
                    }
            }
        } else {
            if (!lineage || lineage->empty())
                return std::unexpected(PersistError::lineage_mismatch(i, uuid_text(g), uuid_text(l)));
            // The first entry of each id counts. Both ids must be listed, or the order of the two
            // histories is unknown.
            std::optional<std::size_t> j, gi;
            for (std::size_t k = 0; k < lineage->size(); ++k) {
                if (!j && (*lineage)[k].id == l) j = k;
                if (!gi && (*lineage)[k].id == g) gi = k;
            }
            if (!j || !gi) return std::unexpected(PersistError::lineage_mismatch(i, uuid_text(g), uuid_text(l)));
            if (*j < *gi) {
                // The journal's lineage stands ahead of the graph's in the list, so the graph
                // moves over to it, and the next journal is compared with this new id.
                graph.set_graph_id(l);
                limit = (*lineage)[*j].limit;
            } else {
                // The journal's lineage stands behind the graph's, so it may add nothing new: its
                // commits up to the base are skipped below, and a later one fails the limit test.
                limit = std::min(base_commit, (*lineage)[*j].limit);
            }
        }
        const std::string name = fmt::format("journal {}", i);
        while (!stopped) {
            auto next = reader.next_record();
            if (!next) return std::unexpected(std::move(next.error()));
            if (!*next) {
                if (const auto& torn = reader.torn_tail()) {
                    // A torn tail is accepted in the last journal of the list alone; with three
                    // journals, one in journal 1 is corruption, one in journal 2 is reported.
                    if (i + 1 != count)
                        return std::unexpected(PersistError::corrupt(
                            name, torn->offset, "incomplete record in a journal that is not the last one"));
                    report.torn_tail = *torn;
                }
                break;
            }
            ReadRecord& rec = **next;
            if (auto* cs = std::get_if<graph::ChangeSet>(&rec.record)) {
                const std::uint64_t c = cs->commit_seq;
                // This comes before the limit and gap tests, so a journal may overlap the base:
                // with a base at 40 and records 38 to 45, replay begins at 41.
                if (c <= base_commit) continue;
                if (c > limit)
                    return std::unexpected(PersistError::corrupt(
                        name, rec.offset,
                        fmt::format("commit {} lies beyond the branch point (commit {}) of its lineage", c, limit)));
                // At UINT64_MAX the next number would wrap to 0. A repeated commit also ends here:
                // after 45, a second 44 is not 46.
                if (position == UINT64_MAX || c != position + 1)
                    return std::unexpected(PersistError::gap(i, rec.offset, position + 1, c));
                // Tested before the replay, so the commit past the target stays out. A commit at
                // exactly the target time is still replayed.
                if ((commit_target && c > commit_target->commit_seq) ||
                    (time_target && cs->committed_at > time_target->micros)) {
                    stopped = true;
                    break;
                }
                // Copied out first, because the replay takes the change set by move.
                const std::int64_t committed_at = cs->committed_at;
                // The record is this loop's own: its labels and values move into the graph.
                if (auto applied = graph.replay(std::move(*cs), check_before_images); !applied) {
                    return std::unexpected(PersistError::corrupt(
                        name, rec.offset,
                        check_before_images
                            ? fmt::format("commit {} does not continue the state it is replayed onto: {}", c,
                                          applied.error())
                            : fmt::format("commit {} cannot be replayed: {}", c, applied.error())));
                }
                reader.recycle(std::move(cs->mutations));
                position = c;
                report.committed_at = committed_at;
                ++report.commits_replayed;
                // Stops without reading on, so damage behind the target commit does not fail the
                // recovery.
                if (commit_target && c == commit_target->commit_seq) stopped = true;
            } else if (auto* mark = std::get_if<graph::Mark>(&rec.record)) {
                report.marks.push_back(*mark);
                if (mark_target && mark_target->name == mark->name) {
                    if (mark->commit_seq < base_commit)
                        return std::unexpected(target_missed(
                            target, fmt::format("the mark points at commit {}, before the snapshot (commit {})",
                                                mark->commit_seq, base_commit)));
                    // A mark is reached only if the graph stands exactly at its commit; the first
                    // mark of the wanted name decides.
                    if (mark->commit_seq != position)
                        return std::unexpected(PersistError::corrupt(
                            name, rec.offset,
                            fmt::format("the mark points at commit {}, but the journal is at commit {}",
                                        mark->commit_seq, position)));
                    mark_found = true;
                    stopped = true;
                }
            }
        }
        // From the second journal on, the graph has an id to compare with, and `position` catches
        // missing commits.
        has_base = true;
    }
    report.commit_seq = position;
    report.reached_end = !stopped;
    // A commit or mark that was not reached is a failure. A time target past the last commit is
    // not: the graph simply ends at that commit.
    if (commit_target && position < commit_target->commit_seq)
        return std::unexpected(target_missed(target, fmt::format("the journals end at commit {}", position)));
    if (mark_target && !mark_found) return std::unexpected(target_missed(target, "no such mark in the journals"));
    return report;
}

Recovery::Recovery() : graph_(std::make_unique<graph::TraversalGraph>()) {}

Recovery&& Recovery::start_graph(graph::TraversalGraph graph) && {
    start_.emplace(std::move(graph));
    return std::move(*this);
}

Recovery&& Recovery::snapshot(std::unique_ptr<ByteSource> source) && {
    snapshot_ = std::move(source);
    return std::move(*this);
}

// The order of these calls is the replay order, and the index in it is the journal number that
// errors name.
Recovery&& Recovery::journal(std::unique_ptr<ByteSource> source) && {
    journals_.push_back(std::move(source));
    return std::move(*this);
}

// Consumes the inputs, so it can run once. A graph handed in wins over a snapshot, which is then
// dropped unread.
std::expected<Recovered, PersistError> Recovery::run() && {
    graph::TraversalGraph graph;
    bool has_base = false;
    if (start_) {
        graph = std::move(*start_);
        has_base = true;
        snapshot_.reset();
        graph_.reset();
    } else if (snapshot_) {
        if (graph_->vertex_count() != 0 || graph_->edge_count() != 0) {
            snapshot_.reset();
            return std::unexpected(PersistError::graph(error::GraphError(
                error::GraphError::Unsupported{"loading a snapshot into a storage that holds elements"})));
        }
        snapshot::LoadLimits limits;
        limits.memory_limit = memory_limit;
        limits.depth_limit = static_cast<std::size_t>(value_depth);
        auto loaded = snapshot::load_snapshot(std::move(snapshot_), limits, *graph_);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        graph = std::move(*graph_);
        has_base = true;
    } else {
        if (graph_->vertex_count() != 0 || graph_->edge_count() != 0)
            return std::unexpected(PersistError::graph(
                error::GraphError(error::GraphError::Unsupported{"recovering into a storage that holds elements"})));
        graph = std::move(*graph_);
    }
    auto report = replay_journals(graph, has_base, std::move(journals_), std::move(target), value_depth, lineage,
                                  check_before_images);
    // The partly replayed graph is local and goes away with the failure; the caller gets the error
    // alone.
    if (!report) return std::unexpected(std::move(report.error()));
    return Recovered{std::move(graph), std::move(*report)};
}

}  // namespace marrowvine::persist::journal
