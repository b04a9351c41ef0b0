// The file calls of each store operation failed in turn, in both store forms:
// EIO once (every call that changes the disk, and every third read or look),
// EIO from then on at every call that changes the disk, and a full disk once
// or from then on at every other one. After the failure the test commits once more, then closes,
// reopens without faults and checks: the store opens, the graph is the state
// before the operation or after it, and every commit that was acknowledged is
// there.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "fault_support.hpp"
#include "store_driver_support.hpp"

namespace store_faults {
namespace {

namespace fs = std::filesystem;
namespace sd = store_driver_support;
using marrowvine::persist::journal::RecoveryTarget;

// The quiet options, and no checkpoint at close (a close is one of the operations).
ps::StoreOptions series_options() {
    ps::StoreOptions o = quiet_options();
    o.checkpoint_on_close = false;
    return o;
}

// What an operation answered.
struct Outcome {
    bool acknowledged = false;
    // A refusal that promises the files are as before.
    bool promised_old = false;
    std::string text;
    // For an operation of several commits that failed midway: the pairs acknowledged
    // before the refused one.
    std::optional<std::uint32_t> acked_pairs;
};

struct Operation {
    const char* name;
    bool rolled_back;  // runs on the store that has an attic entry
    std::uint32_t old_pairs;
    std::uint32_t new_pairs;
    std::function<Outcome(ps::StoreCore&, marrowvine::graph::shared::Graph&)> run;
};

template <class R>
Outcome outcome_of(const R& r) {
    if (r) return Outcome{true, false, {}, std::nullopt};
    return Outcome{false, false, r.error().display(), std::nullopt};
}

// Commits pair `n` as one unit.
Outcome commit_next(marrowvine::graph::shared::Graph& g, std::uint32_t n) {
    auto w = g.write();
    if (!w) return Outcome{false, false, "no write access", std::nullopt};
    auto& tg = w->graph();
    const auto pos = tg.begin_undo_unit();
    const std::string id = std::to_string(n);
    auto a = tg.add_vertex("a" + id, {"a"}, sd::PropertyMap{});
    auto b = tg.add_vertex("b" + id, {"b"}, sd::PropertyMap{});
    if (!a || !b || !tg.add_edge("e" + id, std::string("pair"), *a, *b, sd::PropertyMap{}))
        return Outcome{false, false, "the unit could not be built", std::nullopt};
    auto c = tg.commit_undo_unit(pos);
    if (c) return Outcome{true, false, {}, std::nullopt};
    const std::string text = c.error().message();
    // A refused commit is cut off again, or its position recorded, unless the message says otherwise.
    const bool may_replay =
        text.find("would replay") != std::string::npos || text.find("may replay") != std::string::npos;
    return Outcome{false, !may_replay, text, std::nullopt};
}

// Pairs 0..9, a mark "m" after pair 3 and snapshots after pairs 6 and 8 (a prune keeps the
// two newest snapshots, so one up to the first of them has the oldest to remove); the rolled
// back template is the same store rolled back to "m" (an attic entry holding
// pairs 4..9).
constexpr std::uint32_t kPairs = 10;
constexpr std::uint32_t kAtMark = 4;
constexpr std::uint32_t kRotating = 24;

std::vector<Operation> operations() {
    return {
        {"commit", false, kPairs, kPairs + 1,
         [](ps::StoreCore&, marrowvine::graph::shared::Graph& g) { return commit_next(g, kPairs); }},
        // Enough commits to cross WAL segments: the journal rotates under the fault.
        {"commits_rotating", false, kPairs, kPairs + kRotating,
         [](ps::StoreCore&, marrowvine::graph::shared::Graph& g) {
             for (std::uint32_t i = 0; i < kRotating; ++i) {
                 Outcome o = commit_next(g, kPairs + i);
                 if (!o.acknowledged) {
                     o.acked_pairs = kPairs + i;
                     return o;
                 }
             }
             return Outcome{true, false, {}, std::nullopt};
         }},
        {"checkpoint", false, kPairs, kPairs,
         [](ps::StoreCore& s, auto&) { return outcome_of(s.checkpoint(std::nullopt)); }},
        {"named_checkpoint", false, kPairs, kPairs,
         [](ps::StoreCore& s, auto&) { return outcome_of(s.checkpoint(std::string("named"))); }},
        {"merge_checkpoint", false, kPairs, kPairs,
         [](ps::StoreCore& s, auto&) { return outcome_of(s.shared()->checkpoint(std::nullopt, true)); }},
        {"mark", false, kPairs, kPairs, [](ps::StoreCore& s, auto&) { return outcome_of(s.mark("later")); }},
        {"rollback", false, kPairs, kAtMark,
         [](ps::StoreCore& s, auto&) { return outcome_of(s.rollback_to(RecoveryTarget::mark("m"), false)); }},
        {"rollback_delete", false, kPairs, kAtMark,
         [](ps::StoreCore& s, auto&) { return outcome_of(s.rollback_to(RecoveryTarget::mark("m"), true)); }},
        {"attic_restore", true, kAtMark, kPairs,
         [](ps::StoreCore& s, auto&) {
             auto entries = s.attic_list();
             if (!entries || entries->empty()) return Outcome{false, false, "no attic entry", std::nullopt};
             return outcome_of(s.attic_restore(entries->front().id));
         }},
        {"prune", false, kPairs, kPairs,
         [](ps::StoreCore& s, auto&) {
             auto r = s.prune(7);
             // The prune has old history to remove (when no fault takes it away from it).
             if (r && r->snapshots_removed.empty() && r->segments_removed.empty())
                 ADD_FAILURE() << "the prune had nothing to remove";
             return outcome_of(r);
         }},
        {"compact", false, kPairs, kPairs, [](ps::StoreCore& s, auto&) { return outcome_of(s.compact()); }},
        {"verify", false, kPairs, kPairs, [](ps::StoreCore& s, auto&) { return outcome_of(s.verify()); }},
        {"close", false, kPairs, kPairs, [](ps::StoreCore& s, auto&) { return outcome_of(s.shutdown()); }},
    };
}

std::string path_in(const fs::path& dir, Form form) {
    return (dir / (form == Form::Directory ? "store" : "store.mstore")).string();
}

// The two templates of a form, made once per test.
void make_templates(const fs::path& dir, Form form) {
    const std::string plain = path_in(dir / "plain", form);
    fs::create_directories(dir / "plain");
    auto created = sd::create_store_at(store_root(form, plain), series_options());
    ASSERT_TRUE(created) << created.error();
    {
        auto s = ps::StoreCore::open_at(store_root(form, plain), series_options());
        ASSERT_TRUE(s) << s.error().display();
        auto& core = **s;
        for (std::uint32_t i = 0; i < kPairs; ++i) {
            ASSERT_TRUE(sd::commit_pair(*core.graph(), i));
            if (i + 1 == kAtMark) {
                ASSERT_TRUE(core.mark("m"));
            }
            if (i == 6 || i == 8) {
                ASSERT_TRUE(core.checkpoint(std::nullopt));
            }
        }
        ASSERT_TRUE(core.shutdown());
    }
    fs::create_directories(dir / "rolled");
    fs::copy(plain, path_in(dir / "rolled", form), fs::copy_options::recursive);
    auto s = ps::StoreCore::open_at(store_root(form, path_in(dir / "rolled", form)), series_options());
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE((*s)->rollback_to(RecoveryTarget::mark("m"), false));
    ASSERT_TRUE((*s)->shutdown());
}

// A read that fails once is in the first series; the others fail the calls
// that change the disk, which is where a failure can leave files half-changed.
// The store treats a full disk as any other failed call, so the two full-disk
// series share the disk calls between them: odd ones once, even ones sticky.
struct Mode {
    int err;
    bool sticky;
    bool disk_only;
    int parity;  // -1: every call; 0, 1: the even or odd ones
};

// The calls of the operation to fail, counted from its start (1-based): every
// call that changes the disk, and every third of the others, which are reads
// and looks whose failures take the same few paths.
std::vector<std::uint64_t> calls_to_fail(const Operation& op, Form form, const std::string& source,
                                         const std::string& path, const fs::path& dir, bool disk_only) {
    fs::remove_all(dir / "run");
    fs::create_directories(dir / "run");
    fs::copy(source, path, fs::copy_options::recursive);
    FaultOps ops;
    auto opened = ps::StoreCore::open_at(store_root(form, path, &ops), series_options());
    EXPECT_TRUE(opened) << opened.error().display();
    if (!opened) return {};
    ops.count_only(disk_only);
    (void)op.run(**opened, *(*opened)->graph());
    const auto log = ops.log();
    ops.disarm();
    (void)(*opened)->shutdown();
    std::vector<std::uint64_t> out;
    std::uint64_t reads = 0;
    for (std::size_t i = 0; i < log.size(); ++i)
        if (log[i].second || reads++ % 3 == 0) out.push_back(i + 1);
    return out;
}

class StoreFaultSeries : public ::testing::TestWithParam<std::tuple<std::size_t, Form>> {};

TEST_P(StoreFaultSeries, OldOrNewStateWithEveryAcknowledgedCommit) {
    const Operation op = operations()[std::get<0>(GetParam())];
    const Form form = std::get<1>(GetParam());
    const fs::path dir = memory_scratch(std::string("faults_") + op.name + "_" + form_name(form));
    ASSERT_NO_FATAL_FAILURE(make_templates(dir, form));
    const std::string source = path_in(dir / (op.rolled_back ? "rolled" : "plain"), form);
    const std::string path = path_in(dir / "run", form);
    std::uint64_t cases = 0;

    for (const Mode mode : {Mode{EIO, false, false, -1}, Mode{EIO, true, true, -1}, Mode{ENOSPC, false, true, 1},
                            Mode{ENOSPC, true, true, 0}}) {
        for (const std::uint64_t k : calls_to_fail(op, form, source, path, dir, mode.disk_only)) {
            if (mode.parity >= 0 && static_cast<int>(k % 2) != mode.parity) continue;
            std::string where = fmt::format("{} {}, {} {} at counted call {}", op.name, form_name(form),
                                            mode.err == EIO ? "EIO" : "ENOSPC", mode.sticky ? "sticky" : "once", k);
            fs::remove_all(dir / "run");
            fs::create_directories(dir / "run");
            fs::copy(source, path, fs::copy_options::recursive);
            FaultOps ops;
            Outcome outcome;
            bool followed_up = false;
            std::expected<std::uint32_t, std::string> live = std::unexpected(std::string("not read"));
            {
                auto opened = ps::StoreCore::open_at(store_root(form, path, &ops), series_options());
                ASSERT_TRUE(opened) << where << ": " << opened.error().display();
                ps::StoreCore& core = **opened;
                ops.arm(k, mode.err, mode.sticky, mode.disk_only);
                outcome = op.run(core, *core.graph());
                if (!ops.fired()) {
                    // The operation made fewer calls this time (a name or a size differs).
                    ops.disarm();
                    (void)core.shutdown();
                    continue;
                }
                ++cases;
                where += fmt::format(" ({})", ops.first_failed());
                // One more commit after the failure: when acknowledged it must survive.
                auto now = sd::pairs_in(*core.graph());
                if (now && sd::commit_pair(*core.graph(), *now)) followed_up = true;
                live = sd::pairs_in(*core.graph());
                ops.disarm();
                (void)core.shutdown();
            }
            auto reopened = ps::StoreCore::open_at(store_root(form, path), series_options());
            ASSERT_TRUE(reopened) << where << ": " << reopened.error().display()
                                  << " (the operation said: " << outcome.text << ")";
            ASSERT_FALSE((*reopened)->maintenance()) << where << ": " << (*reopened)->maintenance()->text()
                                                     << " (the operation said: " << outcome.text << ")";
            auto pairs = sd::pairs_in(*(*reopened)->graph());
            ASSERT_TRUE(pairs) << where << ": " << pairs.error();
            if (followed_up) {
                ASSERT_TRUE(live) << where;
                EXPECT_EQ(*pairs, *live) << where
                                         << ": a commit acknowledged after the failure is lost or the state changed"
                                         << " (the operation said: " << outcome.text << ")";
            } else if (outcome.acked_pairs) {
                const std::uint32_t acked = *outcome.acked_pairs;
                EXPECT_TRUE(*pairs == acked || (!outcome.promised_old && *pairs == acked + 1))
                    << where << ": " << *pairs << " pairs after " << acked << " acknowledged (the operation said: "
                    << outcome.text << ")";
            } else if (outcome.acknowledged) {
                EXPECT_EQ(*pairs, op.new_pairs) << where;
            } else if (outcome.promised_old) {
                EXPECT_EQ(*pairs, op.old_pairs) << where << ": the refused change reappeared (" << outcome.text << ")";
            } else {
                EXPECT_TRUE(*pairs == op.old_pairs || *pairs == op.new_pairs)
                    << where << ": " << *pairs << " pairs (the operation said: " << outcome.text << ")";
            }
            (void)(*reopened)->shutdown();
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(cases, 0u);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(dir.parent_path(), ec);  // only when no other test of this process left anything there
}

INSTANTIATE_TEST_SUITE_P(EachOperationAndForm, StoreFaultSeries,
                         ::testing::Combine(::testing::Range<std::size_t>(0, operations().size()),
                                            ::testing::Values(Form::Directory, Form::SingleFile)),
                         [](const auto& info) {
                             return std::string(operations()[std::get<0>(info.param)].name) + "_" +
                                    form_name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace store_faults
