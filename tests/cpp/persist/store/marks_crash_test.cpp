// Marks under power cuts and failing calls: a writer that commits, sets marks,
// lists them, checkpoints, rolls back to a mark and sets a mark on the new
// lineage is cut off at every point a power cut could leave, and has each write,
// sync, rename, truncate, directory sync and removal fail in turn. Reopened, the
// store always shows the graph and the marks of the last step acknowledged, or
// of the step under way: a mark reported as set is listed, a failure that
// changed the files is reported, and nothing else is lost.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "rollback_support.hpp"

namespace marks_crash_test {

using namespace rollback_support;
namespace crash = marrowvine::persist::crash;
using marrowvine::persist::dir_test::Scratch;

// Commits 1..14, a checkpoint after 6, marks "m6" and "m9".
const std::string& base_store() {
    static Scratch scratch;
    static const std::string path = [] {
        const std::string p = scratch / "base";
        build_history(p, 14, {6}, {6, 9});
        return p;
    }();
    return path;
}

// What a reopened store shows.
struct Seen {
    std::string graph;
    std::vector<std::string> marks;
    bool operator==(const Seen&) const = default;
};

Seen seen_of(const ps::Store& store) { return Seen{live_text(store), mark_names(store)}; }

std::string describe(const Seen& s) {
    std::string out = "commit line: ";
    const auto at = s.graph.rfind("commit ");
    out += at == std::string::npos ? s.graph.substr(0, 80) : s.graph.substr(at);
    out += " marks:";
    for (const auto& m : s.marks) out += " " + m;
    return out;
}

// The marks the writer has been told are set and not rolled back since.
struct Acked {
    std::vector<std::string> marks{"m6", "m9"};
};

struct Step {
    const char* name;
    std::function<bool(ps::Store&, Acked&)> run;
};

bool set_mark(ps::Store& s, Acked& acked, const std::string& name) {
    if (!s.core->mark(name)) return false;
    acked.marks.push_back(name);
    return true;
}

// Listing the marks right after setting them shows every acknowledged one, in order.
bool list_marks(ps::Store& s, const Acked& acked) {
    auto listed = s.core->marks();
    if (!listed) return false;
    std::vector<std::string> names;
    for (const auto& m : *listed) names.push_back(m.name);
    EXPECT_EQ(names, acked.marks) << "a mark reported as set is not listed";
    return true;
}

std::vector<Step> steps() {
    auto commit = [](std::uint32_t i) {
        return [i](ps::Store& s, Acked&) {
            try {
                history_commit(*s.graph, i);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        };
    };
    auto mark = [](std::string name) { return [name](ps::Store& s, Acked& a) { return set_mark(s, a, name); }; };
    return {
        {"commit 15", commit(15)},
        {"mark s15", mark("s15")},
        {"list", [](ps::Store& s, Acked& a) { return list_marks(s, a); }},
        // A new snapshot and a new segment: the records of s15 are no longer replayed at open.
        {"checkpoint", [](ps::Store& s, Acked&) { return s.core->checkpoint(std::nullopt).has_value(); }},
        {"commit 16", commit(16)},
        {"mark s16", mark("s16")},
        {"rollback to m9",
         [](ps::Store& s, Acked& a) {
             if (!s.core->rollback_to(pj::RecoveryTarget::mark("m9"), false)) return false;
             a.marks = {"m6", "m9"};
             return true;
         }},
        {"mark after", mark("after")},
        {"list again", [](ps::Store& s, Acked& a) { return list_marks(s, a); }},
        {"commit 17", commit(17)},
        {"close", [](ps::Store& s, Acked&) { return s.core->shutdown().has_value(); }},
    };
}

// The store shows `before` (what the last acknowledged step left) or `after` (what the
// step under way leaves).
void expect_before_or_after(const std::string& path, const Seen& before, const Seen* after, const std::string& what) {
    auto store = ps::Store::open_at(fs_root(path), history_options());
    ASSERT_TRUE(store) << what << ": " << store.error().display();
    EXPECT_FALSE(store->core->maintenance().has_value()) << what << ": " << store->core->maintenance()->text();
    const Seen got = seen_of(*store);
    EXPECT_TRUE(store->core->shutdown()) << what;
    const bool ok = got == before || (after != nullptr && got == *after);
    EXPECT_TRUE(ok) << what << "\n got:    " << describe(got) << "\n before: " << describe(before)
                    << (after ? "\n after:  " + describe(*after) : std::string());
}

// The states the steps leave, from a run without faults: [0] the store as opened.
std::vector<Seen> reference_states(const std::string& dir) {
    const std::string path = dir + "/reference";
    copy_tree(base_store(), path);
    std::vector<Seen> states;
    ps::Store store = open_history(path);
    states.push_back(seen_of(store));
    Acked acked;
    for (const auto& step : steps()) {
        EXPECT_TRUE(step.run(store, acked)) << step.name;
        if (std::string(step.name) == "close") {
            states.push_back(states.back());
        } else {
            states.push_back(seen_of(store));
        }
    }
    std::filesystem::remove_all(path);
    return states;
}

using AfterStep = std::function<void(crash::CrashEngine&, const Step&)>;

// Runs the steps under the crash engine (`after_step` is called after each) and opens every
// state a power cut could leave.
void expect_every_power_cut_state_shows_an_acknowledged_step(const AfterStep& after_step) {
    Scratch scratch;
    const std::vector<Seen> reference = reference_states(scratch.path());
    if (::testing::Test::HasFailure()) return;
    const std::string path = scratch / "store";
    copy_tree(base_store(), path);
    crash::CrashEngine engine(path);
    // acked_at[k]: the recorded changes when step k had been acknowledged (0: the open).
    std::vector<std::size_t> acked_at;
    {
        auto store = ps::Store::open_at(ps::DirPath::root(fast_crash_dir(path, engine)), history_options());
        ASSERT_TRUE(store) << store.error().display();
        acked_at.push_back(engine.change_count());
        Acked acked;
        for (const auto& step : steps()) {
            ASSERT_TRUE(step.run(*store, acked)) << step.name;
            after_step(engine, step);
            acked_at.push_back(engine.change_count());
        }
    }
    crash::CrashLimits limits;
    limits.max_combinations = 256;
    limits.max_cuts_per_append = 3;
    std::size_t states = 0;
    for (std::size_t n = acked_at.front(); n <= engine.change_count(); ++n) {
        std::size_t k = 0;
        while (k + 1 < acked_at.size() && acked_at[k + 1] <= n) ++k;
        const Seen* after = k + 1 < reference.size() ? &reference[k + 1] : nullptr;
        for (const auto& state : engine.states_after(n, limits)) {
            const std::string there = scratch / ("state" + std::to_string(states++));
            ASSERT_EQ(crash::CrashEngine::materialise(state, there), std::nullopt);
            const std::string step = k < steps().size() ? steps()[k].name : "the end";
            expect_before_or_after(there, reference[k], after, "a power cut during " + step + "; " + state.description);
            std::filesystem::remove_all(there);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(states, engine.change_count() - acked_at.front());
}

TEST(MarksCrash, EveryPowerCutStateShowsAnAcknowledgedStep) {
    expect_every_power_cut_state_shows_an_acknowledged_step([](crash::CrashEngine&, const Step&) {});
}

// The marks file's append of s15 fails and the file is removed: the mark is still found after
// every power cut that follows, also once its record is no longer replayed.
TEST(MarksCrash, AMarkWhoseCacheAppendFailedSurvivesEveryPowerCut) {
    bool hit = false;
    expect_every_power_cut_state_shows_an_acknowledged_step([&](crash::CrashEngine& engine, const Step& step) {
        // Armed after commit 15: the next step's writes are the WAL record, then the marks file.
        if (std::string(step.name) == "commit 15") engine.inject(crash::OpKind::Write, 2, EIO);
        if (std::string(step.name) == "mark s15") {
            hit = engine.fault_fired() && !std::filesystem::exists(engine.root() + "/marks");
            engine.clear_fault();
        }
    });
    EXPECT_TRUE(hit) << "the fault did not hit the marks file's append";
}

struct FaultSeries {
    crash::OpKind kind;
    bool removals_fail;  // every removal fails as well
};

std::string series_name(const ::testing::TestParamInfo<FaultSeries>& info) {
    return std::string(crash::op_kind_name(info.param.kind)) + (info.param.removals_fail ? "AndRemovals" : "");
}

class MarksFaults : public ::testing::TestWithParam<FaultSeries> {};

// Each failing call is reported by the step it hits, or changes nothing the store shows; the
// next open shows the last acknowledged step or the one that failed, carried out.
TEST_P(MarksFaults, EachFailingCallIsReportedAndNothingAcknowledgedIsLost) {
    const FaultSeries series = GetParam();
    Scratch scratch;
    const std::vector<Seen> reference = reference_states(scratch.path());
    if (::testing::Test::HasFailure()) return;
    std::size_t refused = 0;
    const std::size_t faults = crash::fault_series([&](std::uint64_t nth) {
        const std::string at = "fault " + std::to_string(nth);
        const std::string path = scratch / "store";
        copy_tree(base_store(), path);
        crash::CrashEngine engine(path);
        std::size_t done = 0;
        bool fired = false;
        {
            auto store = ps::Store::open_at(ps::DirPath::root(fast_crash_dir(path, engine)), history_options());
            EXPECT_TRUE(store) << store.error().display();
            if (!store) return false;
            const std::uint64_t counted = engine.count(series.kind);
            engine.inject(series.kind, nth, EIO);
            if (series.removals_fail)
                for (std::uint64_t u = 1; u <= 64; ++u) engine.inject(crash::OpKind::Unlink, u, EIO);
            Acked acked;
            for (const auto& step : steps()) {
                if (!step.run(*store, acked)) break;
                ++done;
            }
            // Whether the series' own fault fired (the removals' may fire in every attempt).
            fired = engine.count(series.kind) - counted >= nth;
            const bool any_fired = engine.fault_fired();
            engine.clear_fault();
            if (done < steps().size()) {
                ++refused;
                EXPECT_TRUE(any_fired) << at << ": " << steps()[done].name << " failed with no fault";
                store->core->abandon();
            }
        }
        if (done == steps().size()) {
            // Passed over: then it changed nothing the store shows.
            expect_before_or_after(path, reference.back(), nullptr, at + " passed over");
        } else {
            expect_before_or_after(path, reference[done], &reference[done + 1], at + " failing " + steps()[done].name);
        }
        std::filesystem::remove_all(path);
        return fired;
    });
    EXPECT_GT(faults, 0u);
    EXPECT_GT(refused, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, MarksFaults,
    ::testing::Values(FaultSeries{crash::OpKind::Write, false}, FaultSeries{crash::OpKind::Sync, false},
                      FaultSeries{crash::OpKind::Rename, false}, FaultSeries{crash::OpKind::Truncate, false},
                      FaultSeries{crash::OpKind::SyncDir, false}, FaultSeries{crash::OpKind::Unlink, false},
                      FaultSeries{crash::OpKind::Write, true}, FaultSeries{crash::OpKind::Sync, true}),
    series_name);

}  // namespace marks_crash_test
