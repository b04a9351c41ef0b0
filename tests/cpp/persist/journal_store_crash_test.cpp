// A journal whose records go to a file of a store directory (a plain directory
// and a single-file container), under the crash simulator: in every state a
// power cut can leave, recovery gives every acknowledged commit, in order, and
// nothing partial; with each write, sync and truncate failing in turn, and with
// a chosen commit's sync (and its cut) failing, the commit is refused, the graph is unchanged, the
// journal is poisoned with a reason that says what became of the record, and
// recovery from the disk gives exactly what that reason allows.
#include <gtest/gtest.h>

#include <cerrno>

#include "crash/crash_engine.hpp"
#include "crash/recording_fs.hpp"
#include "dir/scratch.hpp"
#include "journal_support.hpp"
#include "persist/dir/container.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/dir/single_file_dir.hpp"

namespace journal_store_crash_test {

namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
namespace wal = marrowvine::persist::wal;
namespace dir = marrowvine::persist::dir;
namespace crash = marrowvine::persist::crash;
namespace single_file = marrowvine::persist::single_file;
using crash::CrashEngine;
using crash::OpKind;
using marrowvine::persist::dir_test::Scratch;

constexpr const char* kSegment = "wal/seg";
constexpr int kCommits = 4;

// The journal's file is one open StoreFile.
class StoreFileJournal final : public pj::JournalFile {
 public:
    explicit StoreFileJournal(std::unique_ptr<dir::StoreFile> file) : file_(std::move(file)) {}
    dir::IoResult<void> append(std::string_view bytes) override { return file_->write_all(bytes); }
    dir::IoResult<void> flush() override { return file_->flush(); }
    dir::IoResult<void> sync() override { return file_->sync(); }
    dir::IoResult<void> truncate(std::uint64_t length) override { return file_->set_len(length); }

 private:
    std::unique_ptr<dir::StoreFile> file_;
};

// A file set with one segment: it cuts a refused record with the file's truncate and has no place
// to record a record it could not cut.
class OneSegment final : public pj::JournalFiles {
 public:
    std::expected<std::optional<pj::NewSegment>, dir::IoError> before_record(pj::JournalFile&, std::uint64_t,
                                                                             std::uint64_t) override {
        return std::optional<pj::NewSegment>();
    }
    void record_written(std::uint64_t) override {}
    std::optional<marrowvine::persist::PersistError> mark_written(const mg::Mark&) override {
        return std::nullopt;
    }
    std::expected<void, pj::DiscardFailure> discard(pj::JournalFile& file, std::uint64_t,
                                                    std::uint64_t start) override {
        if (auto r = file.truncate(start); !r) return std::unexpected(pj::DiscardFailure{r.error(), false});
        return {};
    }
};

// Either kind of store directory over a scratch directory watched by the engine.
struct Kind {
    const char* name;
    bool container;
};
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

struct StoreUnderTest {
    Scratch scratch;
    std::unique_ptr<CrashEngine> engine;
    std::unique_ptr<crash::RecordingFsOps> ops;
    std::shared_ptr<const dir::StoreDir> dir;

    explicit StoreUnderTest(const Kind& kind) {
        const std::string root = scratch / "store";
        ::mkdir(root.c_str(), 0777);
        engine = std::make_unique<CrashEngine>(root);
        if (kind.container) {
            ops = std::make_unique<crash::RecordingFsOps>(*engine);
            dir = std::make_shared<single_file::SingleFileDir>(
                std::make_shared<single_file::Container>(root + "/s.mstore", *ops));
        } else {
            dir = crash::crash_dir(root, *engine);
        }
    }
};

// The segment's bytes in a directory holding what the store held: none when there is no segment.
std::optional<std::string> segment_in(const Kind& kind, const std::string& root) {
    std::shared_ptr<const dir::StoreDir> d;
    if (kind.container) {
        d = std::make_shared<single_file::SingleFileDir>(
            std::make_shared<single_file::Container>(root + "/s.mstore", dir::FsOps::real()));
    } else {
        d = std::make_shared<dir::FsDir>(root);
    }
    auto bytes = d->read(kSegment, 1 << 20);
    if (!bytes) return std::nullopt;
    return *bytes;
}

struct CommitRun {
    std::size_t header_at = SIZE_MAX;   // change count when the segment's header was durable
    std::vector<std::size_t> acked_at;  // change count when each acknowledged commit returned
    std::optional<std::string> setup_error;
    std::optional<std::string> refusal;  // the text of the first refused commit
    std::optional<std::string> poison;
    bool later_refused = false;
    bool graph_unchanged = true;
};

// Creates the segment with its header, attaches a journal over it and commits until one is refused.
// `before_commit(i)` runs before commit i (to arm a fault).
CommitRun run_commits(StoreUnderTest& s, const std::function<void(int)>& before_commit = {}) {
    CommitRun run;
    const dir::StoreDir& d = *s.dir;
    auto setup = [&]() -> dir::IoResult<std::unique_ptr<dir::StoreFile>> {
        if (auto r = d.create_dir_all("wal"); !r) return std::unexpected(r.error());
        auto f = d.create(kSegment, true);
        if (!f) return f;
        wal::WalHeader h;
        h.graph_id = 5;
        h.first_commit = 1;
        h.created_at = 1;
        if (auto r = (*f)->write_all(h.encode()); !r) return std::unexpected(r.error());
        if (auto r = (*f)->sync(); !r) return std::unexpected(r.error());
        if (auto r = d.sync_dir("wal"); !r) return std::unexpected(r.error());
        if (auto r = d.sync_dir(""); !r) return std::unexpected(r.error());
        return f;
    };
    auto file = setup();
    if (!file) {
        run.setup_error = file.error().display();
        return run;
    }
    run.header_at = s.engine->change_count();
    auto journal = std::make_unique<pj::Journal>(std::make_unique<StoreFileJournal>(std::move(*file)),
                                                 pj::Durability::every_commit());
    journal->set_files(std::make_unique<OneSegment>());
    journal->set_position(wal::kHeaderBytes, 1, 0);
    pj::Journal* j = journal.get();
    mg::TraversalGraph g;
    EXPECT_TRUE(g.attach_journal(std::move(journal)));
    for (int i = 0; i < kCommits; ++i) {
        if (before_commit) before_commit(i);
        const std::string id = "v" + std::to_string(i);
        auto r = journal_support::commit_vertex(g, id);
        if (!r) {
            run.refusal = r.error().message();
            run.poison = j->poison_reason();
            run.graph_unchanged = !g.find_vertex(id) && g.undo_log().commit_seq == run.acked_at.size();
            run.later_refused = !journal_support::commit_vertex(g, "after");
            break;
        }
        run.acked_at.push_back(s.engine->change_count());
    }
    return run;
}

// Recovery from the segment gives the commits v0 .. v(n-1) for some n in [low, high], never damage.
void expect_recovers(const std::string& bytes, std::size_t low, std::size_t high, const std::string& label) {
    auto r = journal_support::recover({bytes});
    ASSERT_TRUE(r) << label << ": " << r.error().display();
    const std::size_t n = r->report.commits_replayed;
    EXPECT_GE(n, low) << label;
    EXPECT_LE(n, high) << label;
    std::vector<std::string> want;
    for (std::size_t i = 0; i < n; ++i) want.push_back("v" + std::to_string(i));
    EXPECT_EQ(journal_support::present(r->graph, kCommits + 1), want) << label;
}

class JournalOnStore : public ::testing::TestWithParam<Kind> {};

TEST_P(JournalOnStore, EveryCrashStateHoldsEachAcknowledgedCommit) {
    const Kind kind = GetParam();
    StoreUnderTest s(kind);
    const CommitRun run = run_commits(s);
    ASSERT_FALSE(run.setup_error) << *run.setup_error;
    ASSERT_EQ(run.acked_at.size(), static_cast<std::size_t>(kCommits));
    std::size_t states = 0;
    for (std::size_t c = 0; c <= s.engine->change_count(); ++c) {
        std::size_t acked = 0;
        while (acked < run.acked_at.size() && run.acked_at[acked] <= c) ++acked;
        for (const auto& state : s.engine->states_after(c)) {
            const std::string there = s.scratch / ("state" + std::to_string(states++));
            ASSERT_EQ(CrashEngine::materialise(state, there), std::nullopt);
            const auto bytes = segment_in(kind, there);
            const std::string label = "crash after change " + std::to_string(c) + ": " + state.description;
            // Before its sync the header may be missing, short, or zeros where its length came first.
            const bool no_header =
                !bytes || bytes->size() < wal::kHeaderBytes || bytes->find_first_not_of('\0') >= wal::kHeaderBytes;
            if (c < run.header_at && no_header) {
                std::filesystem::remove_all(there);
                continue;  // the segment was not promised yet
            }
            ASSERT_TRUE(bytes.has_value()) << label;
            expect_recovers(*bytes, acked, kCommits, label);
            std::filesystem::remove_all(there);
        }
    }
    EXPECT_GT(states, static_cast<std::size_t>(kCommits));
}

// A refused commit: the graph is unchanged, the journal poisoned, later commits refused, and
// recovery from the disk gives the acknowledged commits, plus the refused one only where the
// reason says the record could not be cut off.
void expect_refusal(const Kind& kind, StoreUnderTest& s, const CommitRun& run, const std::string& label) {
    ASSERT_TRUE(run.refusal) << label;
    ASSERT_TRUE(run.poison) << label;
    EXPECT_TRUE(run.graph_unchanged) << label;
    EXPECT_TRUE(run.later_refused) << label;
    EXPECT_NE(run.refusal->find("The journal is poisoned by an earlier failure: " + *run.poison), std::string::npos)
        << label << ": " << *run.refusal;
    const bool cut = run.poison->ends_with(" (the refused record was cut off again)");
    if (!cut) {
        EXPECT_NE(run.poison->find("; cutting the refused record off failed too ("), std::string::npos) << *run.poison;
        EXPECT_TRUE(run.poison->ends_with(
            " and its position could not be recorded: a recovery may replay that commit although it was refused"))
            << *run.poison;
    }
    const auto bytes = segment_in(kind, s.engine->root());
    ASSERT_TRUE(bytes) << label;
    const std::size_t acked = run.acked_at.size();
    expect_recovers(*bytes, acked, cut ? acked : acked + 1, label);
}

TEST_P(JournalOnStore, EachWriteSyncAndTruncateFailingInTurn) {
    const Kind kind = GetParam();
    struct Series {
        OpKind kind;
        bool with_truncate;  // the cut after the failed sync fails too
    };
    for (const Series series :
         {Series{OpKind::Write, false}, Series{OpKind::Sync, false}, Series{OpKind::Sync, true}}) {
        const std::size_t fired = crash::fault_series([&](std::uint64_t nth) {
            StoreUnderTest s(kind);
            s.engine->inject(series.kind, nth, EIO);
            if (series.with_truncate) s.engine->inject(OpKind::Truncate, 1, EIO);
            const CommitRun run = run_commits(s);
            const bool fault = s.engine->fault_fired();
            s.engine->clear_fault();
            const std::string label = std::string(kind.name) + ", " + std::string(crash::op_kind_name(series.kind)) +
                                      " #" + std::to_string(nth) + (series.with_truncate ? " and its cut" : "");
            if (!fault) {
                EXPECT_FALSE(run.setup_error) << label;
                EXPECT_EQ(run.acked_at.size(), static_cast<std::size_t>(kCommits)) << label;
                return false;
            }
            if (run.setup_error) return true;  // reported before any commit: nothing was promised
            if (run.acked_at.size() == static_cast<std::size_t>(kCommits)) {
                // Only the cut's own truncate can fail without refusing anything: no cut ran.
                EXPECT_TRUE(series.with_truncate) << label << ": a failed call was reported as success";
                return true;
            }
            expect_refusal(kind, s, run, label);
            return true;
        });
        EXPECT_GE(fired, static_cast<std::size_t>(kCommits)) << crash::op_kind_name(series.kind);
    }
}

// The third commit's sync fails (and, in the second round, the cut after it): two commits stay.
TEST_P(JournalOnStore, AChosenCommitsSyncAndCutFail) {
    const Kind kind = GetParam();
    for (const bool truncate : {false, true}) {
        StoreUnderTest s(kind);
        const CommitRun run = run_commits(s, [&](int i) {
            if (i == 2) {
                s.engine->inject(OpKind::Sync, 1, EIO);
                if (truncate) s.engine->inject(OpKind::Truncate, 1, EIO);
            }
        });
        ASSERT_FALSE(run.setup_error) << *run.setup_error;
        EXPECT_EQ(run.acked_at.size(), 2u);
        ASSERT_TRUE(run.poison);
        EXPECT_EQ(run.poison->rfind("syncing the journal failed: ", 0), 0u) << *run.poison;
        if (truncate) {
            EXPECT_NE(run.poison->find("cutting the refused record off failed too ("), std::string::npos)
                << *run.poison;
        }
        s.engine->clear_fault();
        expect_refusal(kind, s, run, std::string(kind.name) + (truncate ? ", sync and cut" : ", sync"));
    }
}

INSTANTIATE_TEST_SUITE_P(Dirs, JournalOnStore, ::testing::Values(Kind{"FsDir", false}, Kind{"SingleFileDir", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace journal_store_crash_test
