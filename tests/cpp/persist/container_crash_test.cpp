// Power cuts and failing system calls during container writes: reopening must
// give exactly the operations that were acknowledged, plus possibly later
// ones, and a torn tail is never damage.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <set>

#include "crash/crash_engine.hpp"
#include "crash/recording_fs.hpp"
#include "dir/scratch.hpp"
#include "persist/dir/container.hpp"
#include "persist/dir/single_file_dir.hpp"

namespace container_crash_test {

using namespace marrowvine::persist;
using crash::CrashEngine;
using crash::OpKind;
using dir_test::Scratch;
using single_file::Container;
using single_file::SingleFileDir;

// Everything a store sees of a container: files with their content and
// directories; `exists` is false when there is no container file.
struct View {
    // Set by view_of only when the root has an entry kind. same_content leaves it out of the
    // comparison, while the defaulted operator== includes it.
    bool exists = false;
    std::map<std::string, std::string> files;
    std::set<std::string> dirs;
    bool operator==(const View&) const = default;
};

// Recurses with paths built from the store root, so "wal" and "1" become "wal/1". A failed ASSERT
// returns from this call only and the caller's loop goes on, which is why the crash test asks
// HasFatalFailure itself.
void walk(const dir::StoreDir& d, const std::string& name, View& v) {
    auto entries = d.list(name);
    ASSERT_TRUE(entries) << entries.error().display();
    for (const auto& e : *entries) {
        std::string full = name.empty() ? e.name : name + "/" + e.name;
        if (e.kind == dir::EntryKind::Dir) {
            v.dirs.insert(full);
            walk(d, full, v);
        } else {
            auto content = d.read(full, 1 << 30);
            ASSERT_TRUE(content) << full << ": " << content.error().display();
            v.files[full] = *content;
        }
    }
}

// A root that is absent or can't be examined gives the default View, with exists false and nothing
// in it. Only an existing root is walked, as walk treats a failing list as a test failure.
View view_of(const dir::StoreDir& d) {
    View v;
    auto root = d.entry_kind("");
    if (!root || !*root) return v;
    v.exists = true;
    walk(d, "", v);
    return v;
}

// The same up to the container's existence: no file and an empty one hold
// the same (nothing).
bool same_content(const View& a, const View& b) { return a.files == b.files && a.dirs == b.dirs; }

// Contents are cut to 20 characters to keep failure messages readable: the 3000-byte "seg" shows
// as 20 letters and "...".
std::string describe(const View& v) {
    std::string out = v.exists ? "{" : "{no file ";
    for (const auto& d : v.dirs) out += d + "/ ";
    for (const auto& [n, c] : v.files) out += n + "=" + c.substr(0, 20) + (c.size() > 20 ? "..." : "") + " ";
    return out + "}";
}

// The directory is passed to run instead of being captured, so a sequence isn't tied to one
// container. The durable flag only decides what run_steps records for the step; it doesn't change
// how the step is run.
struct Step {
    const char* what;
    bool durable;  // acknowledged as durable when it returns
    std::function<dir::IoResult<void>(const dir::StoreDir&)> run;
};

// The order matters, because later steps use what earlier ones left: "seg" is created, filled,
// renamed to "wal/seg" and then removed, and "wal/1" goes from "first-part" through
// "first-part+second" to "first" after the truncate, ending as "first!?".
std::vector<Step> write_sequence() {
    // A file written in two flushes before one sync: two unsynced appends.
    auto held = std::make_shared<std::unique_ptr<dir::StoreFile>>();
    // Makes a step that writes 300 copies of c to the held file and flushes without a sync. It
    // captures held by value, so the shared slot lives as long as the returned steps do, and it
    // works only after the step that creates "wal/2" has filled the slot.
    auto flush = [held](char c) {
        return [held, c](const dir::StoreDir&) -> dir::IoResult<void> {
            if (auto r = (*held)->write_all(std::string(300, c)); !r) return r;
            return (*held)->flush();
        };
    };
    return {
        {"directory", false, [](const dir::StoreDir& d) { return d.create_dir_all("wal"); }},
        {"append", true, [](const dir::StoreDir& d) { return d.append("wal/1", "first-part"); }},
        {"replace", true, [](const dir::StoreDir& d) { return d.write_atomic("GRAPH", "graph-1"); }},
        {"create", false,
         [](const dir::StoreDir& d) -> dir::IoResult<void> {
             // The handle is dropped as soon as the step returns, so this step leaves an empty
             // "seg" for the file sync step to open again.
             auto f = d.create("seg", true);
             if (!f) return std::unexpected(f.error());
             return {};
         }},
        {"file sync", true,
         [](const dir::StoreDir& d) -> dir::IoResult<void> {
             auto f = d.open_write("seg", 0);
             if (!f) return std::unexpected(f.error());
             if (auto r = (*f)->write_all(std::string(3000, 's')); !r) return r;
             return (*f)->sync();
         }},
        {"append", true, [](const dir::StoreDir& d) { return d.append("wal/1", "+second"); }},
        {"rename", false, [](const dir::StoreDir& d) { return d.rename("seg", "wal/seg"); }},
        {"truncate", true, [](const dir::StoreDir& d) { return d.truncate("wal/1", 5); }},
        {"replace", true, [](const dir::StoreDir& d) { return d.write_atomic("GRAPH", "graph-2-longer"); }},
        {"remove", false, [](const dir::StoreDir& d) { return d.remove_file("wal/seg"); }},
        {"append", true, [](const dir::StoreDir& d) { return d.append("wal/1", "!"); }},
        {"compact", true,
         [](const dir::StoreDir& d) -> dir::IoResult<void> {
             auto r = d.compact();
             if (!r) return std::unexpected(r.error());
             return {};
         }},
        {"append", true, [](const dir::StoreDir& d) { return d.append("wal/1", "?"); }},
        {"create", false,
         [held](const dir::StoreDir& d) -> dir::IoResult<void> {
             // Unlike the "seg" step, this one moves the handle into the shared slot, so the file
             // stays open across the sync_dir and both flush steps until the last step syncs it.
             auto f = d.create("wal/2", true);
             if (!f) return std::unexpected(f.error());
             *held = std::move(*f);
             return {};
         }},
        {"sync", true, [](const dir::StoreDir& d) { return d.sync_dir(""); }},
        {"flush", false, flush('p')},
        {"flush", false, flush('q')},
        {"sync", true,
         [held](const dir::StoreDir&) -> dir::IoResult<void> {
             // The result is kept first, because the slot is emptied whether or not the sync
             // worked. The file is thus closed before run_steps takes its next view.
             auto r = (*held)->sync();
             held->reset();
             return r;
         }},
    };
}

// A container that already holds a record and ends in a torn piece of
// another, so the first write cuts a tail.
void seed(const std::string& path) {
    {
        // The inner scope closes the container before the raw bytes are added behind its back.
        SingleFileDir d(std::make_shared<Container>(path, dir::FsOps::real()));
        ASSERT_TRUE(d.write_atomic("seed", "s"));
    }
    // The tail is five bytes, the record magic and a kind byte, far short of the 44 bytes a
    // record's fixed fields and checksums take. The explicit length 5 sets how much of the literal
    // is used.
    std::string b = dir_test::get_file(path);
    dir_test::put_file(path, b + std::string("MSFR\x03", 5));
}

// With no failure, after has one entry more than acknowledged_at: after[i + 1] is the view that
// step i left. A failed step adds a view but no acknowledgement, so after then has two entries
// more. If the lock can't be had, only after[0] exists.
struct Outcome {
    std::vector<View> after;                   // the view after each step (index 0: before any; last: after a failure)
    std::vector<std::size_t> acknowledged_at;  // change count when a durable step returned; SIZE_MAX otherwise
    std::size_t failed = SIZE_MAX;             // the step that failed
    std::string failed_what;
    dir::IoError error;
};

// Runs the sequence until a step fails and records a view and a change count per step. The result
// is what first_allowed and check_reopened judge a reopened container against.
Outcome run_steps(const dir::StoreDir& d, CrashEngine& engine, bool hold_writer_lock) {
    Outcome run;
    run.after.push_back(view_of(d));
    std::unique_ptr<dir::LockToken> lock;
    if (hold_writer_lock) {
        auto l = d.lock(dir::LockKind::Writer);
        // Failing to get the lock counts as failing at step 0 with an empty failed_what. The
        // single view taken before the lock is then the only state allowed.
        if (!l || !*l) {
            run.failed = 0;
            if (!l) run.error = l.error();
            return run;
        }
        // The lock is declared ahead of the steps and so is destroyed after them: a file that a
        // step still holds open goes away while the lock is held.
        lock = std::move(*l);
    }
    auto steps = write_sequence();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto r = steps[i].run(d);
        if (!r) {
            run.failed = i;
            run.failed_what = steps[i].what;
            run.error = r.error();
            // Destroying the steps drops the last references to the held file. This has to come
            // before the view below, or bytes written as the file closes would be missing from it.
            steps.clear();  // a file still open flushes what it holds
            // A failed step may still stand in the file (its sync failed, or a
            // file flushed its bytes when it was dropped): memory shows whether.
            run.after.push_back(view_of(d));
            break;
        }
        // The count is taken right after the step returns, so a crash at that count or later must
        // keep the step. SIZE_MAX exceeds every real change count, so first_allowed passes over
        // steps that promised nothing.
        run.acknowledged_at.push_back(steps[i].durable ? engine.change_count() : SIZE_MAX);
        run.after.push_back(view_of(d));
    }
    return run;
}

// The views a reopening may give after a crash at `changes`: those from the
// last acknowledged step on.
std::size_t first_allowed(const Outcome& run, std::size_t changes) {
    // With acknowledged_at {SIZE_MAX, 7, 12} and a crash at 9 changes, only index 1 qualifies and
    // first becomes 2, the view after the second step. That view includes the first step too,
    // though it was not durable by itself. With nothing acknowledged the result is 0, the view
    // before any step.
    std::size_t first = 0;
    for (std::size_t i = 0; i < run.acknowledged_at.size(); ++i) {
        if (run.acknowledged_at[i] <= changes) first = i + 1;
    }
    return first;
}

// The real system calls without the syncs: what reopening after a crash may
// write is not under test, and the disk need not wait for it.
class UnsyncedOps final : public dir::FsOps {
 public:
    dir::SysResult<int> open(const std::string& p, int f, mode_t m) const override { return real().open(p, f, m); }
    void close(int fd) const override { real().close(fd); }
    dir::SysResult<std::size_t> read(int fd, char* b, std::size_t n) const override { return real().read(fd, b, n); }
    dir::SysResult<std::size_t> write(int fd, const char* b, std::size_t n) const override {
        return real().write(fd, b, n);
    }
    dir::SysResult<std::size_t> pread(int fd, char* b, std::size_t n, std::uint64_t o) const override {
        return real().pread(fd, b, n, o);
    }
    dir::SysResult<std::size_t> pwrite(int fd, const char* b, std::size_t n, std::uint64_t o) const override {
        return real().pwrite(fd, b, n, o);
    }
    dir::SysResult<std::uint64_t> lseek(int fd, std::int64_t o, int w) const override { return real().lseek(fd, o, w); }
    // Both sync calls report success and do nothing; the other calls are passed on to the real
    // ones.
    dir::SysResult<void> fsync(int) const override { return {}; }
    dir::SysResult<void> fdatasync(int) const override { return {}; }
    dir::SysResult<void> ftruncate(int fd, std::uint64_t n) const override { return real().ftruncate(fd, n); }
    dir::SysResult<void> fchmod(int fd, mode_t m) const override { return real().fchmod(fd, m); }
    dir::SysResult<void> flock(int fd, int op) const override { return real().flock(fd, op); }
    dir::SysResult<void> rename(const std::string& a, const std::string& b) const override {
        return real().rename(a, b);
    }
    dir::SysResult<void> link(const std::string& a, const std::string& b) const override { return real().link(a, b); }
    dir::SysResult<void> unlink(const std::string& p) const override { return real().unlink(p); }
    dir::SysResult<void> mkdir(const std::string& p, mode_t m) const override { return real().mkdir(p, m); }
    dir::SysResult<void> rmdir(const std::string& p) const override { return real().rmdir(p); }
    dir::SysResult<struct stat> stat(const std::string& p) const override { return real().stat(p); }
    dir::SysResult<struct stat> lstat(const std::string& p) const override { return real().lstat(p); }
    dir::SysResult<struct stat> fstat(int fd) const override { return real().fstat(fd); }
    dir::SysResult<std::vector<std::string>> list_dir(const std::string& p) const override {
        return real().list_dir(p);
    }
};

// Kept at namespace scope so that it outlives the containers that use it.
const UnsyncedOps unsynced_ops;

// Opens the container at path and requires its content to equal one of run.after[first] and later.
// It also appends a file, so path must be a copy or a container the caller has finished comparing.
void check_reopened(const std::string& path, const Outcome& run, std::size_t first, const std::string& label) {
    SingleFileDir d(std::make_shared<Container>(path, unsynced_ops));
    auto check = d.check();
    // A crash state may lack the container file altogether, and then the result of check is not
    // judged. The message may call front() because gtest evaluates it only when the expectation
    // fails, which means the list has an entry.
    if (std::filesystem::exists(path)) {
        EXPECT_TRUE(check.problems.empty()) << label << ": " << check.problems.front();
    }
    const View got = view_of(d);
    bool matched = false;
    // Any later view will do, since unacknowledged work may have reached the disk as well. Two
    // views can be equal in content, so the search asks for a match and not for a certain index.
    for (std::size_t j = first; j < run.after.size() && !matched; ++j) matched = same_content(got, run.after[j]);
    EXPECT_TRUE(matched) << label << ": reopened to " << describe(got) << ", acknowledged up to step " << first;
    // The reopened container takes writes again, over whatever tail it had.
    if (std::filesystem::exists(path)) {
        // The append must work on whatever state was found. A second container then opens the same
        // path, so the text is read through a fresh object and not from the first one's memory.
        ASSERT_TRUE(d.append("after-crash", "ok")) << label;
        SingleFileDir again(std::make_shared<Container>(path, unsynced_ops));
        EXPECT_EQ(again.read("after-crash", 10).value_or("-"), "ok") << label;
        EXPECT_TRUE(again.check().problems.empty()) << label;
    }
}

// The parameter says whether run_steps holds the writer lock over the whole sequence.
class ContainerCrash : public ::testing::TestWithParam<bool> {};

TEST_P(ContainerCrash, EveryCrashStateReopensToAnAcknowledgedPrefix) {
    Scratch scratch;
    const std::string root = scratch / "disk";
    ASSERT_TRUE(std::filesystem::create_directory(root));
    seed(root + "/s.mstore");
    // Created after seed, so the seeding is not among the recorded changes and each crash state
    // starts from a container that already has a torn tail.
    CrashEngine engine(root);
    crash::RecordingFsOps ops(engine);
    Outcome run;
    {
        // Closed before the states are listed, so that changes made while closing are counted as
        // well.
        SingleFileDir d(std::make_shared<Container>(root + "/s.mstore", ops));
        run = run_steps(d, engine, GetParam());
    }
    ASSERT_EQ(run.failed, SIZE_MAX) << run.error.display();
    std::size_t states = 0;
    // Both ends are included: k = 0 is a crash before the first change and k = change_count() one
    // after the last. One k may give several states, and they share the same first allowed view.
    for (std::size_t k = 0; k <= engine.change_count(); ++k) {
        const std::size_t first = first_allowed(run, k);
        for (const auto& state : engine.states_after(k)) {
            const std::string dir = scratch / ("s" + std::to_string(states++));
            ASSERT_FALSE(CrashEngine::materialise(state, dir).has_value());
            check_reopened(dir + "/s.mstore", run, first,
                           "after " + std::to_string(k) + " changes, " + state.description);
            std::filesystem::remove_all(dir);
            // An ASSERT inside check_reopened leaves only that function. Without this line the
            // loop would go on through the remaining states after a fatal failure.
            if (HasFatalFailure()) return;
        }
    }
    // Guards against an empty run: with 40 changes, k takes 41 values, so one state for each
    // already passes.
    EXPECT_GT(states, engine.change_count());
}

INSTANTIATE_TEST_SUITE_P(WriterLock, ContainerCrash, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Held" : "PerOperation"; });

// Each write, sync and truncate of the sequence fails in turn.
class ContainerFault : public ::testing::TestWithParam<OpKind> {};

TEST_P(ContainerFault, FailuresAreReportedAndLoseNothingAcknowledged) {
    std::vector<std::string> warnings;
    // The sink refers to the local vector, so it has to be removed before the test returns.
    single_file::set_warning_sink([&](std::string_view t) { warnings.emplace_back(t); });
    const OpKind kind = GetParam();
    std::size_t faults = crash::fault_series([&](std::uint64_t nth) {
        Scratch scratch;
        const std::string path = scratch / "s.mstore";
        seed(path);
        CrashEngine engine(scratch.path());
        crash::RecordingFsOps ops(engine);
        // Injected after seed, so the nth call is counted within the container's own work.
        engine.inject(kind, nth, EIO);
        warnings.clear();
        auto container = std::make_shared<Container>(path, ops);
        SingleFileDir d(container);
        // Odd numbers run with a lock per operation and even ones under one writer lock, so fault
        // 3 and fault 4 cover both modes without a second parameter.
        Outcome run = run_steps(d, engine, nth % 2 == 0);
        // Saved before the fault is cleared. Clearing it matters for what follows: a refused
        // append or a problem on reopening must then come from the container and not from the
        // injected error.
        const bool fired = engine.fault_fired();
        engine.clear_fault();
        const std::string label = std::string(crash::op_kind_name(kind)) + " #" + std::to_string(nth);
        if (fired && run.failed == SIZE_MAX) {
            // Only a table write may fail unseen, and then as a warning event.
            EXPECT_FALSE(warnings.empty()) << label;
        }
        if (run.failed != SIZE_MAX) {
            EXPECT_FALSE(run.error.display().empty()) << label;
            // A compaction that fails leaves the container as it was.
            if (kind == OpKind::Sync && run.failed > 0 && run.error.os_errno == EIO && run.failed_what != "compact") {
                // The handle whose sync failed takes no further write.
                auto again = d.append("more", "x");
                EXPECT_FALSE(again) << label;
                if (!again) {
                    EXPECT_NE(again.error().display().find("could not be synced"), std::string::npos)
                        << label << ": " << again.error().display();
                }
            }
        }
        // No crash happens here, so steps that returned count even if they were not durable. If
        // step 4 fails, four steps are acknowledged and after has six views, so reopening may give
        // after[4], without the failed step, or after[5], with what it left.
        std::size_t first = run.acknowledged_at.size();
        check_reopened(path, run, first, label);
        return fired;
    });
    single_file::set_warning_sink(nullptr);
    // Keeps the test from passing with hardly any fault fired; the sequence has to meet at least
    // five writes and five syncs, but just one truncate.
    EXPECT_GE(faults, kind == OpKind::Truncate ? 1u : 5u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContainerFault, ::testing::Values(OpKind::Write, OpKind::Sync, OpKind::Truncate),
                         [](const auto& info) { return std::string(crash::op_kind_name(info.param)); });

TEST(ContainerFault, SyncFailureRefusesUntilTheWriterLockIsTakenAgain) {
    Scratch scratch;
    const std::string path = scratch / "s.mstore";
    seed(path);
    CrashEngine engine(scratch.path());
    crash::RecordingFsOps ops(engine);
    SingleFileDir d(std::make_shared<Container>(path, ops));
    auto lock = d.lock(dir::LockKind::Writer);
    ASSERT_TRUE(lock && *lock);
    ASSERT_TRUE(d.append("f", "data"));  // cuts the seeded tail
    // Comes after a successful append, so the failing sync belongs to the next append and not to
    // the one that cut the tail.
    engine.inject(OpKind::Sync, 1, EIO);
    auto r = d.append("f", "more");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_errno, EIO);
    // From here on the system calls work again, so the refusals below come from the state the
    // container keeps.
    engine.clear_fault();
    auto refused = d.write_atomic("g", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "the single-file store " + path +
                                             " could not be synced (Input/output error (os error 5)); it takes no "
                                             "more writes until it is opened again");
    // Compaction and opening a new file are refused as well, not only direct writes.
    EXPECT_FALSE(d.compact());
    auto via_file = d.create("h", false);
    EXPECT_FALSE(via_file);
    // Giving up the lock does not lift the refusal, as the next append shows; taking the writer
    // lock again does.
    lock->reset();
    EXPECT_FALSE(d.append("f", "still refused"));
    auto reopened = d.lock(dir::LockKind::Writer);
    ASSERT_TRUE(reopened && *reopened);
    // Read afresh from the file, which the failed sync may or may not have kept.
    ASSERT_TRUE(d.append("f", "+x"));
    // All three parts are there: only the sync of "more" failed, its bytes had been written, and
    // the append after the new lock follows them.
    EXPECT_EQ(d.read("f", 100).value_or("-"), "datamore+x");
}

}  // namespace container_crash_test
