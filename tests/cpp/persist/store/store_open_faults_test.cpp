// File calls failing in turn (EIO once, EIO from then on, a full disk once), in both store
// forms, under two kinds of operation:
//   - the open of a store that has something to finish first (a WAL to replay, an operation
//     whose INTENT it carries out): the failed open is reported or the store it gives is whole;
//     the next open without faults gives the same store (or, after a refused open, one of the
//     states the operation may leave), finishes the operation and keeps every commit
//     acknowledged after the faulty open;
//   - an operation that makes another store or a backup from a store (fork, conversion,
//     repair, full backup, increment): the source is as it was, and the target is no store,
//     or the whole one, or (a refused increment) a backup the next increment finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup_support.hpp"
#include "fault_support.hpp"
#include "persist/store/core/layout_names.hpp"
#include "persist/store/core/store_convert.hpp"
#include "store_driver_support.hpp"

namespace store_open_faults {
namespace {

using namespace store_faults;
namespace fs = std::filesystem;
namespace sd = store_driver_support;
using marrowvine::persist::journal::RecoveryTarget;

ps::StoreOptions options() {
    ps::StoreOptions o = quiet_options();
    o.checkpoint_on_close = false;
    return o;
}

// Pairs 0..9, a mark "m" after pair 3, snapshots after pairs 6 and 8.
constexpr std::uint32_t kPairs = 10;
constexpr std::uint32_t kAtMark = 4;

std::string path_in(const fs::path& dir, Form form) {
    return (dir / (form == Form::Directory ? "store" : "store.mstore")).string();
}

void make_plain(const std::string& path, Form form) {
    auto created = sd::create_store_at(store_root(form, path), options());
    ASSERT_TRUE(created) << created.error();
    auto s = ps::StoreCore::open_at(store_root(form, path), options());
    ASSERT_TRUE(s) << s.error().display();
    for (std::uint32_t i = 0; i < kPairs; ++i) {
        ASSERT_TRUE(sd::commit_pair(*(*s)->graph(), i));
        if (i + 1 == kAtMark) {
            ASSERT_TRUE((*s)->mark("m"));
        }
        if (i == 6 || i == 8) {
            ASSERT_TRUE((*s)->checkpoint(std::nullopt));
        }
    }
    ASSERT_TRUE((*s)->shutdown());
}

bool has_intent(const std::string& path, Form form) { return store_root(form, path).join(ps::kIntentFile).is_file(); }

// An operation on the open store; true when it was acknowledged.
using Operation = std::function<bool(ps::StoreCore&)>;

// The state an open starts from, made on a copy of the plain store.
struct OpenCase {
    const char* name;
    // Leaves the state in `path`; false when it could not.
    std::function<bool(const std::string& path, Form form)> prepare;
    // The pair counts the store may hold once the open has finished what was pending.
    std::vector<std::uint32_t> allowed;
};

// Runs `op` with its n-th file call failing, for n = 1, 2, ..., until a
// failure leaves its INTENT behind; that store is the state.
bool leave_intent(const std::string& path, Form form, const Operation& op) {
    const std::string attempt = path + ".attempt";
    for (std::uint64_t n = 1; n < 2000; ++n) {
        fs::remove_all(attempt);
        fs::copy(path, attempt, fs::copy_options::recursive);
        FaultOps ops;
        bool acknowledged = false;
        {
            auto s = ps::StoreCore::open_at(store_root(form, attempt, &ops), options());
            if (!s) return false;
            ops.arm(n, EIO, true, false);
            acknowledged = op(**s);
            ops.disarm();
            (*s)->abandon();
        }
        if (acknowledged && !ops.fired()) break;  // the operation ran to its end: no call left to fail
        if (!acknowledged && has_intent(attempt, form)) {
            fs::remove_all(path);
            fs::rename(attempt, path);
            return true;
        }
    }
    fs::remove_all(attempt);
    return false;
}

std::vector<OpenCase> open_cases() {
    return {
        {"unreplayed_wal",
         [](const std::string& path, Form form) {
             auto s = ps::StoreCore::open_at(store_root(form, path), options());
             if (!s) return false;
             for (std::uint32_t i = kPairs; i < kPairs + 3; ++i)
                 if (!sd::commit_pair(*(*s)->graph(), i)) return false;
             // No clean close: the next open replays the WAL.
             (*s)->abandon();
             return true;
         },
         {kPairs + 3}},
        {"pending_rollback",
         [](const std::string& path, Form form) {
             return leave_intent(path, form, [](ps::StoreCore& s) {
                 return s.rollback_to(RecoveryTarget::mark("m"), false).has_value();
             });
         },
         {kPairs, kAtMark}},
        {"pending_rollback_delete",
         [](const std::string& path, Form form) {
             return leave_intent(path, form, [](ps::StoreCore& s) {
                 return s.rollback_to(RecoveryTarget::mark("m"), true).has_value();
             });
         },
         {kPairs, kAtMark}},
        {"pending_attic_restore",
         [](const std::string& path, Form form) {
             {
                 auto s = ps::StoreCore::open_at(store_root(form, path), options());
                 if (!s || !(*s)->rollback_to(RecoveryTarget::mark("m"), false) || !(*s)->shutdown()) return false;
             }
             return leave_intent(path, form, [](ps::StoreCore& s) {
                 auto entries = s.attic_list();
                 return entries && !entries->empty() && s.attic_restore(entries->front().id).has_value();
             });
         },
         {kAtMark, kPairs}},
        {"pending_prune",
         [](const std::string& path, Form form) {
             return leave_intent(path, form, [](ps::StoreCore& s) { return s.prune(7).has_value(); });
         },
         {kPairs}},
    };
}

// EIO once at every call in the list; EIO from then on at each call that changes the disk; a
// full disk once at every other one of those (the failures take the same paths as EIO).
struct Mode {
    int err;
    bool sticky;
    bool disk_only;
    bool odd_only;
};
constexpr Mode kModes[] = {{EIO, false, false, false}, {EIO, true, true, false}, {ENOSPC, false, true, true}};

// The calls of a run to fail, by their number among all calls, and whether each changes the
// disk: every one that does, and every third other one.
struct Numbered {
    std::uint64_t n;
    bool disk;
    std::uint64_t disk_ordinal;
};
std::vector<Numbered> calls_of(const std::vector<std::pair<Call, bool>>& log) {
    std::vector<Numbered> out;
    std::uint64_t others = 0, disk = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].second)
            out.push_back({i + 1, true, disk++});
        else if (others++ % 3 == 0)
            out.push_back({i + 1, false, 0});
    }
    return out;
}
bool in_mode(const Mode& mode, const Numbered& c) {
    if (mode.disk_only && !c.disk) return false;
    return !mode.odd_only || c.disk_ordinal % 2 == 1;
}

class OpenFaultSeries : public ::testing::TestWithParam<std::tuple<std::size_t, Form>> {};

TEST_P(OpenFaultSeries, AFailedOpenIsReportedAndTheNextOneFinishes) {
    const OpenCase c = open_cases()[std::get<0>(GetParam())];
    const Form form = std::get<1>(GetParam());
    const fs::path dir = memory_scratch(std::string("openfaults_") + c.name + "_" + form_name(form));
    const std::string source = path_in(dir / "source", form);
    fs::create_directories(dir / "source");
    ASSERT_NO_FATAL_FAILURE(make_plain(source, form));
    ASSERT_TRUE(c.prepare(source, form)) << c.name << ": the state could not be made";
    const std::string path = path_in(dir / "run", form);
    auto fresh_copy = [&] {
        fs::remove_all(dir / "run");
        fs::create_directories(dir / "run");
        fs::copy(source, path, fs::copy_options::recursive);
    };

    // The calls of a clean open.
    std::vector<Numbered> calls;
    {
        fresh_copy();
        FaultOps ops;
        ops.count_only(false);
        auto s = ps::StoreCore::open_at(store_root(form, path, &ops), options());
        ASSERT_TRUE(s) << s.error().display();
        const auto log = ops.log();
        ops.disarm();
        (*s)->abandon();
        calls = calls_of(log);
    }
    ASSERT_FALSE(calls.empty());

    std::uint64_t refused = 0;
    for (const Mode mode : kModes) {
        for (const Numbered& call : calls) {
            if (!in_mode(mode, call)) continue;
            const std::uint64_t k = call.n;
            std::string where = fmt::format("{} {}, {} {} at call {}", c.name, form_name(form),
                                            mode.err == EIO ? "EIO" : "ENOSPC", mode.sticky ? "sticky" : "once", k);
            fresh_copy();
            FaultOps ops;
            std::optional<std::uint32_t> live;
            std::string said;
            {
                ops.arm(k, mode.err, mode.sticky, false);
                auto s = ps::StoreCore::open_at(store_root(form, path, &ops), options());
                if (!ops.fired()) continue;  // this open made fewer calls
                where += fmt::format(" ({})", ops.first_failed());
                if (!s) {
                    ++refused;
                    said = s.error().display();
                    EXPECT_FALSE(said.empty()) << where;
                } else if (!(*s)->maintenance()) {
                    // The store it gave takes a commit or refuses it; what it acknowledged stays.
                    auto pairs = sd::pairs_in(*(*s)->graph());
                    ASSERT_TRUE(pairs) << where << ": " << pairs.error();
                    ops.disarm();
                    live = *pairs;
                    if (sd::commit_pair(*(*s)->graph(), *pairs)) live = *pairs + 1;
                    (void)(*s)->shutdown();
                } else {
                    said = (*s)->maintenance()->text();
                    (*s)->abandon();
                }
                ops.disarm();
            }
            auto again = ps::StoreCore::open_at(store_root(form, path), options());
            ASSERT_TRUE(again) << where << ": " << again.error().display() << " (the faulty open said: " << said
                               << ")";
            ASSERT_FALSE((*again)->maintenance())
                << where << ": " << (*again)->maintenance()->text() << " (the faulty open said: " << said << ")";
            auto pairs = sd::pairs_in(*(*again)->graph());
            ASSERT_TRUE(pairs) << where << ": " << pairs.error();
            if (live) {
                EXPECT_EQ(*pairs, *live) << where << ": the store the faulty open gave is not what reopens";
            } else {
                EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), *pairs), c.allowed.end())
                    << where << ": " << *pairs << " pairs (the faulty open said: " << said << ")";
            }
            EXPECT_FALSE(has_intent(path, form)) << where << ": the open left the operation unfinished";
            (void)(*again)->shutdown();
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(refused, 0u) << "no fault failed the open";
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(dir.parent_path(), ec);
}

INSTANTIATE_TEST_SUITE_P(EachStateAndForm, OpenFaultSeries,
                         ::testing::Combine(::testing::Range<std::size_t>(0, open_cases().size()),
                                            ::testing::Values(Form::Directory, Form::SingleFile)),
                         [](const auto& info) {
                             return std::string(open_cases()[std::get<0>(info.param)].name) + "_" +
                                    form_name(std::get<1>(info.param));
                         });

// An increment that fails with the disk failing from then on cannot roll itself back: its
// INTENT stays in the backup. Opening that backup, which writes nothing, shows whole commits
// up to the marker or past it, never part of one; the next increment finishes the backup.
TEST(PendingIncrement, ABackupOpenedMidwayShowsWholeCommitsAndTheNextIncrementFinishes) {
    namespace bs = backup_support;
    const fs::path dir = memory_scratch("pending_increment");
    constexpr std::uint32_t kOld = 6, kNew = 16;
    const std::string original = (dir / "original").string();
    std::optional<ps::Store> store;
    store.emplace(bs::new_store((dir / "store").string(), kOld));
    ASSERT_TRUE(bs::take_backup(*store, bs::plain(original), true));
    bs::commit_more(*store, kOld, 11);
    ASSERT_TRUE(store->core->checkpoint(std::nullopt));
    bs::commit_more(*store, 11, kNew);
    std::uint64_t pending = 0;
    for (std::uint64_t n = 1; n < 5000; ++n) {
        const std::string path = (dir / "backup").string();
        fs::remove_all(path);
        fs::copy(original, path, fs::copy_options::recursive);
        FaultOps ops;
        ops.arm(n, EIO, true, true);
        auto r = bs::take_backup(*store, store_root(Form::Directory, path, &ops));
        ops.disarm();
        if (r) {
            if (!ops.fired()) break;
            continue;
        }
        if (!has_intent(path, Form::Directory)) continue;
        ++pending;
        const std::string where = fmt::format("disk failing from its call {}: {}", n, r.error().display());
        auto opened = bs::open_backup(bs::plain(path));
        if (opened) {
            // Whole commits only (open_backup checks every pair), at least those the marker names; files
            // the increment already copied may show later ones.
            EXPECT_TRUE(opened->marker == kOld || opened->marker == kNew) << where << ": marker " << opened->marker;
            EXPECT_GE(opened->pairs, opened->marker) << where;
            EXPECT_LE(opened->pairs, kNew) << where;
        }
        // The next increment finishes it.
        auto again = bs::take_backup(*store, bs::plain(path));
        ASSERT_TRUE(again) << where << ": " << again.error().display();
        auto now = bs::open_backup(bs::plain(path));
        ASSERT_TRUE(now) << where << ": " << now.error();
        EXPECT_EQ(now->pairs, kNew) << where;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(pending, 0u) << "no failure left the increment pending";
    store->core->abandon();
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(dir.parent_path(), ec);
}

// ---- operations that make another store or a backup from a store ----

template <class R>
bool answered(const R& r, std::string& text) {
    if (!r) text = r.error().display();
    return r.has_value();
}

// An operation reading the store at `source` and writing `target`, every call of both through
// the same faulty ops; true when acknowledged, `text` the refusal (or a repair's report).
struct MakeOperation {
    const char* name;
    bool other_form;  // the target is in the other store form
    bool backup;      // the target is a backup directory (always a plain directory)
    std::uint32_t pairs;  // what the target holds when it is whole
    std::function<bool(const ps::DirPath& source, const ps::DirPath& target, std::string& text)> run;
    // For an increment: the target is a full backup of the plain store, which then took
    // kMorePairs more commits; a refused increment leaves that backup or the new one.
    bool increment = false;
};

constexpr std::uint32_t kMorePairs = 3;

bool backup_of(const ps::DirPath& source, const ps::DirPath& target, bool full, std::string& text) {
    auto s = ps::Store::open_at(source, options());
    if (!s) return answered(s, text);
    auto r = backup_support::take_backup(*s, target, full);
    s->core->abandon();
    return answered(r, text);
}

std::vector<MakeOperation> make_operations() {
    return {
        {"fork", false, false, 8,
         [](const ps::DirPath& source, const ps::DirPath& target, std::string& text) {
             return answered(ps::StoreCore::fork_at(source, RecoveryTarget::commit(8), target), text);
         }},
        {"convert", true, false, kPairs,
         [](const ps::DirPath& source, const ps::DirPath& target, std::string& text) {
             return answered(ps::convert_store(source, target), text);
         }},
        {"repair", false, false, kPairs,
         [](const ps::DirPath& source, const ps::DirPath& target, std::string& text) {
             auto r = ps::StoreCore::repair_at(source, target);
             if (r) text = ps::damage::display(*r);
             return answered(r, text);
         }},
        {"full_backup", false, true, kPairs,
         [](const ps::DirPath& source, const ps::DirPath& target, std::string& text) {
             return backup_of(source, target, true, text);
         }},
        {"backup_increment", false, true, kPairs + kMorePairs,
         [](const ps::DirPath& source, const ps::DirPath& target, std::string& text) {
             return backup_of(source, target, false, text);
         },
         true},
    };
}

// What the target shows: "none" when it is no store (or no backup) yet, else its pair count or
// why it does not open.
std::string target_state(const MakeOperation& op, Form form, const std::string& path) {
    if (!fs::exists(path)) return "none";
    const Form f = op.backup ? Form::Directory : op.other_form ? (form == Form::Directory ? Form::SingleFile
                                                                                          : Form::Directory)
                                                               : form;
    if (op.backup) {
        auto core = ps::StoreCore::open_backup_at(store_root(f, path), options());
        if (!core) return core.error().kind == marrowvine::persist::PersistError::Kind::NotAStore
                              ? "none"
                              : "error: " + core.error().display();
        auto pairs = sd::pairs_in(*(*core)->graph());
        return pairs ? std::to_string(*pairs) : "partial: " + pairs.error();
    }
    auto s = ps::StoreCore::open_at(store_root(f, path), options());
    if (!s) return s.error().kind == marrowvine::persist::PersistError::Kind::NotAStore
                       ? "none"
                       : "error: " + s.error().display();
    if ((*s)->maintenance()) return "maintenance: " + (*s)->maintenance()->text();
    auto pairs = sd::pairs_in(*(*s)->graph());
    (void)(*s)->shutdown();
    return pairs ? std::to_string(*pairs) : "partial: " + pairs.error();
}

class MakeFaultSeries : public ::testing::TestWithParam<std::tuple<std::size_t, Form>> {};

TEST_P(MakeFaultSeries, AFailureLeavesTheSourceAndNoTargetOrAWholeOne) {
    const MakeOperation op = make_operations()[std::get<0>(GetParam())];
    const Form form = std::get<1>(GetParam());
    const fs::path dir = memory_scratch(std::string("makefaults_") + op.name + "_" + form_name(form));
    const std::string original = path_in(dir / "original", form);
    fs::create_directories(dir / "original");
    ASSERT_NO_FATAL_FAILURE(make_plain(original, form));
    const std::string leaf = std::string("target") +
                             (!op.backup && (form == Form::SingleFile) != op.other_form ? ".mstore" : "");
    const Form target_form = op.backup ? Form::Directory
                             : op.other_form ? (form == Form::Directory ? Form::SingleFile : Form::Directory)
                                             : form;
    std::uint32_t source_pairs = kPairs;
    if (op.increment) {
        std::string text;
        ASSERT_TRUE(backup_of(store_root(form, original), store_root(Form::Directory, (dir / "original" / leaf).string()),
                              true, text))
            << text;
        auto s = ps::StoreCore::open_at(store_root(form, original), options());
        ASSERT_TRUE(s) << s.error().display();
        for (std::uint32_t i = kPairs; i < kPairs + kMorePairs; ++i) ASSERT_TRUE(sd::commit_pair(*(*s)->graph(), i));
        ASSERT_TRUE((*s)->shutdown());
        source_pairs = kPairs + kMorePairs;
    }
    const std::string source = path_in(dir / "run", form);
    const std::string target = (dir / "run" / leaf).string();
    auto fresh_copy = [&] {
        fs::remove_all(dir / "run");
        fs::copy(dir / "original", dir / "run", fs::copy_options::recursive);
    };

    std::vector<Numbered> calls;
    {
        fresh_copy();
        FaultOps ops;
        ops.count_only(false);
        std::string text;
        ASSERT_TRUE(op.run(store_root(form, source, &ops), store_root(target_form, target, &ops), text)) << text;
        const auto log = ops.log();
        ops.disarm();
        ASSERT_EQ(target_state(op, form, target), std::to_string(op.pairs));
        calls = calls_of(log);
    }

    std::uint64_t refused = 0;
    for (const Mode mode : kModes) {
        for (const Numbered& call : calls) {
            if (!in_mode(mode, call)) continue;
            const std::uint64_t k = call.n;
            std::string where = fmt::format("{} {}, {} {} at call {}", op.name, form_name(form),
                                            mode.err == EIO ? "EIO" : "ENOSPC", mode.sticky ? "sticky" : "once", k);
            fresh_copy();
            FaultOps ops;
            ops.arm(k, mode.err, mode.sticky, false);
            std::string text;
            const bool acked = op.run(store_root(form, source, &ops), store_root(target_form, target, &ops), text);
            ops.disarm();
            if (!ops.fired()) continue;
            where += fmt::format(" ({})", ops.first_failed());
            const std::string got = target_state(op, form, target);
            if (acked && text.find("DATA LOST") != std::string::npos) {
                // A repair takes a file it cannot read for damage and says what it lost; the copy it
                // made opens as a store.
                EXPECT_TRUE(got != "none" && !got.starts_with("error") && !got.starts_with("maintenance"))
                    << where << ": the repaired store shows " << got << " (" << text << ")";
            } else if (acked) {
                EXPECT_EQ(got, std::to_string(op.pairs)) << where << ": acknowledged (" << text << ")";
            } else {
                ++refused;
                EXPECT_FALSE(text.empty()) << where;
                // A refused increment whose undo failed too stays pending in the backup, which then
                // opens to whole commits from the old backup up to the new one.
                bool whole = got == "none" || got == std::to_string(op.pairs);
                if (op.increment) {
                    whole = false;
                    for (std::uint32_t n = kPairs; n <= op.pairs; ++n) whole = whole || got == std::to_string(n);
                }
                EXPECT_TRUE(whole) << where << ": the refused target shows " << got << " (the operation said: " << text
                                   << ")";
                if (op.increment) {
                    // The next increment finishes or undoes the refused one and brings the backup up to date.
                    std::string again;
                    EXPECT_TRUE(op.run(store_root(form, source), store_root(target_form, target), again))
                        << where << ": the next increment: " << again;
                    EXPECT_EQ(target_state(op, form, target), std::to_string(op.pairs)) << where;
                }
            }
            // The source is as it was.
            auto again = ps::StoreCore::open_at(store_root(form, source), options());
            ASSERT_TRUE(again) << where << ": the source: " << again.error().display();
            ASSERT_FALSE((*again)->maintenance()) << where << ": the source: " << (*again)->maintenance()->text();
            auto pairs = sd::pairs_in(*(*again)->graph());
            EXPECT_TRUE(pairs && *pairs == source_pairs) << where << ": the source changed";
            (void)(*again)->shutdown();
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(refused, 0u);
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove(dir.parent_path(), ec);
}

INSTANTIATE_TEST_SUITE_P(EachOperationAndForm, MakeFaultSeries,
                         ::testing::Combine(::testing::Range<std::size_t>(0, make_operations().size()),
                                            ::testing::Values(Form::Directory, Form::SingleFile)),
                         [](const auto& info) {
                             return std::string(make_operations()[std::get<0>(info.param)].name) + "_" +
                                    form_name(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace store_open_faults
