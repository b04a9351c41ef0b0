// Every writing operation of a store, in both store forms (a plain directory
// and one container file), under the crash simulator: each state a power cut
// could leave opens without damage to what the operation had acknowledged, or
// to what came after it, and its files verify; a target the operation creates
// is no store yet, or the whole one.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <unordered_map>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "backup_support.hpp"
#include "merge_support.hpp"
#include "persist/dir/container.hpp"
#include "persist/dir/single_file_dir.hpp"
#include "persist/store/core/store_convert.hpp"
#include "persist/store/verify/verify.hpp"
#include "rollback_support.hpp"

namespace store_forms_crash_test {

using namespace rollback_support;
namespace crash = marrowvine::persist::crash;
namespace fs = std::filesystem;
namespace pm = marrowvine::persist::maintenance;
using marrowvine::persist::PersistError;
// These runs write hundreds of small stores; in memory where the system offers it.
using Scratch = merge_support::FastScratch;

struct Form {
    const char* name;
    bool container;
};
void PrintTo(const Form& form, std::ostream* os) { *os << form.name; }

// The store `name` in `dir`: the directory dir/name or the container file dir/name.mstore;
// recorded by `engine` when one is given.
ps::DirPath store_at(const Form& form, const std::string& dir, const std::string& name,
                     crash::CrashEngine* engine = nullptr) {
    if (form.container) {
        const std::string path = dir + "/" + name + ".mstore";
        if (engine) return ps::DirPath::root(crash::crash_container(path, *engine, no_sync_ops()));
        return ps::DirPath::root(std::make_shared<marrowvine::persist::single_file::SingleFileDir>(
            std::make_shared<marrowvine::persist::single_file::Container>(path, no_sync_ops())));
    }
    const std::string path = dir + "/" + name;
    if (engine) return ps::DirPath::root(fast_crash_dir(path, *engine));
    return fs_root(path);
}

// What a store shows when opened: its graph, or why it is no store or damaged. A store that
// opens must also verify.
std::string outcome(const ps::DirPath& root, const std::string& label) {
    auto store = ps::Store::open_at(root, history_options());
    if (!store) {
        if (store.error().kind == PersistError::Kind::NotAStore) return "no store";
        return "error: " + store.error().display();
    }
    if (const auto& m = store->core->maintenance()) return "maintenance: " + m->text();
    std::string text = live_text(*store);
    auto report = store->core->verify();
    EXPECT_TRUE(report && report->ok()) << label << ": "
                                        << (!report                    ? report.error().display()
                                            : report->problems.empty() ? ""
                                                                       : report->problems[0].debug());
    store->core->abandon();
    return text;
}

// The outcomes an operation acknowledged, each from the change count at which it was.
using Acked = std::vector<std::pair<std::size_t, std::string>>;

struct Recorded {
    const Form& form;
    const std::string& dir;
    crash::CrashEngine& engine;
    Acked& acked;
    ps::DirPath store() const { return store_at(form, dir, "store", &engine); }
    // The live graph of an open store is acknowledged now.
    void ack(const ps::Store& s) const { acked.emplace_back(engine.change_count(), live_text(s)); }
};

struct Scenario {
    const char* name;
    // Which store's outcome is checked: "store" or the target the operation makes.
    const char* watched;
    // Runs on the base copy before the recording starts.
    std::function<void(const Form&, const std::string& dir)> prepare;
    // The operation under the recording; false when it failed.
    std::function<bool(const Recorded&)> run;
};

ps::Store open_or_throw(const ps::DirPath& root) {
    auto s = ps::Store::open_at(root, history_options());
    if (!s) throw std::runtime_error(s.error().display());
    return std::move(*s);
}

// Commits 1..10 with a checkpoint after 6 and marks after 6 and 9, closed cleanly.
void build_base(const Form& form, const std::string& dir) {
    mg::TraversalGraph empty;
    auto root = store_at(form, dir, "store");
    auto created =
        ps::StoreCore::create_lineage(root, empty, {ps::LineageEntry{ps::narrow_id(empty.graph_id()), 0, ps::now()}},
                                      marrowvine::persist::snapshot::WriteOptions{}, history_options());
    if (!created) throw std::runtime_error(created.error().display());
    ps::Store store = open_or_throw(root);
    for (std::uint32_t i = 1; i <= 10; ++i) {
        history_commit(*store.graph, i);
        if (i == 6 && !store.core->checkpoint(std::nullopt)) throw std::runtime_error("checkpoint");
        if ((i == 6 || i == 9) && !store.core->mark("m" + std::to_string(i))) throw std::runtime_error("mark");
    }
    if (auto r = store.core->shutdown(); !r) throw std::runtime_error(r.error().display());
}

// An operation on the open store, acknowledged when it returns.
std::function<bool(const Recorded&)> on_store(std::function<bool(ps::Store&)> op) {
    return [op](const Recorded& r) {
        auto s = ps::Store::open_at(r.store(), history_options());
        EXPECT_TRUE(s) << s.error().display();
        if (!s) return false;
        const bool ok = op(*s);
        if (ok) r.ack(*s);
        s->core->abandon();
        return ok;
    };
}

auto rollback_to(std::uint64_t t, bool del) {
    return [t, del](ps::Store& s) { return s.core->rollback_to(pj::RecoveryTarget::commit(t), del).has_value(); };
}

auto no_prepare = [](const Form&, const std::string&) {};

// A store holding one attic entry (a rollback to 7).
auto with_attic = [](const Form& form, const std::string& dir) {
    ps::Store s = open_or_throw(store_at(form, dir, "store"));
    if (!s.core->rollback_to(pj::RecoveryTarget::commit(7), false)) throw std::runtime_error("rollback");
    if (!s.core->shutdown()) throw std::runtime_error("close");
};

// A store with a rollback pending: the rollback failed at its n-th write for the first n
// that leaves its INTENT behind.
std::function<void(const Form&, const std::string&)> with_pending_rollback(bool del) {
    return [del](const Form& form, const std::string& dir) {
        for (std::uint64_t nth = 1; nth < 400; ++nth) {
            const std::string attempt = dir + "-attempt";
            copy_tree(dir, attempt);
            {
                crash::CrashEngine engine(attempt);
                ps::Store s = open_or_throw(store_at(form, attempt, "store", &engine));
                engine.inject(crash::OpKind::Write, nth, EIO);
                const bool ok = s.core->rollback_to(pj::RecoveryTarget::commit(4), del).has_value();
                s.core->abandon();
                if (ok) break;
            }
            if (store_at(form, attempt, "store").join(ps::kIntentFile).is_file()) {
                fs::remove_all(dir);
                fs::rename(attempt, dir);
                return;
            }
            fs::remove_all(attempt);
        }
        throw std::runtime_error("no write left the rollback pending");
    };
}

// A backup directory of the store beside it, taken before the recording.
void backup_of(const Form& form, const std::string& dir) {
    ps::Store s = open_or_throw(store_at(form, dir, "store"));
    auto b = backup_support::take_backup(s, fs_root(dir + "/backup"), true);
    if (!b) throw std::runtime_error(b.error().display());
    for (std::uint32_t i = 11; i <= 13; ++i) history_commit(*s.graph, i);
    if (!s.core->shutdown()) throw std::runtime_error("close");
}

// What a backup directory restores to (a restored one opens as it is).
std::string restored(const std::string& path, const std::string& label) {
    (void)ps::backup::restore(fs_root(path));
    return outcome(fs_root(path), label);
}

// A backup of the store into the directory "backup" beside it, as Store.backup takes it.
std::function<bool(const Recorded&)> backup_run(bool full) {
    return [full](const Recorded& r) {
        ps::Store s = open_or_throw(store_at(r.form, r.dir, "store"));
        auto b = backup_support::take_backup(s, store_at({"", false}, r.dir, "backup", &r.engine), full);
        s.core->abandon();
        return b.has_value();
    };
}

std::vector<Scenario> scenarios() {
    return {
        {"a new store", "new", no_prepare,
         [](const Recorded& r) {
             return store_driver_support::create_store_at(store_at(r.form, r.dir, "new", &r.engine), history_options())
                 .has_value();
         }},
        {"commits, a mark, checkpoints and a merge checkpoint", "store", no_prepare,
         [](const Recorded& r) {
             auto s = ps::Store::open_at(r.store(), history_options());
             EXPECT_TRUE(s) << s.error().display();
             if (!s) return false;
             for (std::uint32_t i = 11; i <= 14; ++i) {
                 history_commit(*s->graph, i);
                 r.ack(*s);
                 if (i == 11 && !s->core->mark("m11")) return false;
                 if (i == 12 && !s->core->checkpoint(std::nullopt)) return false;
                 if (i == 13 && !s->core->shared()->checkpoint(std::nullopt, true)) return false;
             }
             return s->core->shutdown().has_value();
         }},
        {"a rollback moving the history", "store", no_prepare, on_store(rollback_to(6, false))},
        {"a rollback deleting the history", "store", no_prepare, on_store(rollback_to(4, true))},
        {"a rollback's completion at open, moving", "store", with_pending_rollback(false),
         on_store([](ps::Store&) { return true; })},
        {"a rollback's completion at open, deleting", "store", with_pending_rollback(true),
         on_store([](ps::Store&) { return true; })},
        {"an attic restore", "store", with_attic, on_store([](ps::Store& s) {
             auto entries = s.core->attic_list();
             return entries && entries->size() == 1 && s.core->attic_restore(entries->front().id).has_value();
         })},
        {"a prune", "store", no_prepare, on_store([](ps::Store& s) { return s.core->prune(10).has_value(); })},
        {"a compaction", "store", no_prepare, on_store([](ps::Store& s) { return s.core->compact().has_value(); })},
        {"a fork", "fork", no_prepare,
         [](const Recorded& r) {
             return ps::StoreCore::fork_at(store_at(r.form, r.dir, "store"), pj::RecoveryTarget::commit(8),
                                           store_at(r.form, r.dir, "fork", &r.engine))
                 .has_value();
         }},
        {"a conversion to the other form", "other", no_prepare,
         [](const Recorded& r) {
             const Form other{"", !r.form.container};
             return ps::convert_store(store_at(r.form, r.dir, "store"), store_at(other, r.dir, "other", &r.engine))
                 .has_value();
         }},
        {"a full backup", "backup", no_prepare, backup_run(true)},
        {"a backup increment", "backup", backup_of, backup_run(false)},
        {"a restore", "backup", backup_of,
         [](const Recorded& r) {
             return ps::backup::restore(store_at({"", false}, r.dir, "backup", &r.engine)).has_value();
         }},
    };
}

std::size_t fingerprint(const crash::DiskState& state) {
    std::size_t h = 0;
    for (const auto& [name, e] : state.entries)
        h = (h * 1000003u) ^ std::hash<std::string>{}(name) ^ (std::hash<std::string>{}(e.content) * 31u) ^ e.dir;
    return h;
}

class StoreForms : public ::testing::TestWithParam<Form> {};

TEST_P(StoreForms, EveryPowerCutStateOpensToWhatWasAcknowledgedOrLater) {
    const Form form = GetParam();
    Scratch base;
    build_base(form, base.path());
    for (const auto& s : scenarios()) {
        SCOPED_TRACE(s.name);
        // Backups are directories, whichever form the store has.
        const std::string watched = s.watched;
        const bool backup = watched == "backup";
        Scratch scratch;
        const std::string dir = scratch / "run";
        copy_tree(base.path(), dir);
        s.prepare(form, dir);
        auto show = [&](const std::string& at, const std::string& label) {
            if (backup) return restored(at + "/backup", label);
            const Form f = watched == "other" ? Form{"", !form.container} : form;
            return outcome(store_at(f, at, watched), label);
        };
        Acked acked;
        {
            const std::string copy = scratch / "before";
            copy_tree(dir, copy);
            acked.emplace_back(0, show(copy, "before"));
            fs::remove_all(copy);
        }
        crash::CrashEngine engine(dir);
        ASSERT_TRUE(s.run(Recorded{form, dir, engine, acked}));
        const std::size_t end = engine.change_count();
        acked.emplace_back(end, show(dir, "after"));
        crash::CrashLimits limits;
        limits.max_combinations = 8;
        limits.max_cuts_per_append = 1;
        limits.samples = 2;
        std::size_t states = 0;
        std::unordered_map<std::size_t, std::string> seen;
        for (std::size_t n = 0; n <= end; ++n) {
            std::size_t from = 0;
            for (std::size_t i = 0; i < acked.size(); ++i)
                if (acked[i].first <= n && i + 1 < acked.size()) from = i;
            // After the operation returned, only its result.
            if (n == end) from = acked.size() - 1;
            for (const auto& state : engine.states_after(n, limits)) {
                // A state met at an earlier crash point opens the same way again.
                auto [known, fresh] = seen.try_emplace(fingerprint(state));
                if (fresh) {
                    const std::string there = scratch / ("state" + std::to_string(states++));
                    ASSERT_EQ(crash::CrashEngine::materialise(state, there), std::nullopt);
                    known->second = show(there, state.description);
                    fs::remove_all(there);
                }
                const std::string& got = known->second;
                bool found = false;
                for (std::size_t i = from; i < acked.size() && !found; ++i) found = acked[i].second == got;
                EXPECT_TRUE(found) << state.description << "\n got: " << got.substr(0, 400)
                                   << "\n acknowledged: " << acked[from].second.substr(0, 400);
                if (::testing::Test::HasFailure()) return;
            }
        }
        EXPECT_GT(states, 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, StoreForms, ::testing::Values(Form{"Directory", false}, Form{"Container", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace store_forms_crash_test
