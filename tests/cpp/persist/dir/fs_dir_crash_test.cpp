// FsDir's durability promises checked in every state a power cut could leave
// and with each file-system call failing in turn.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "persist/dir/fs_dir.hpp"
#include "scratch.hpp"

namespace marrowvine::persist::dir {
namespace fs_dir_crash_test {

using crash::CrashEngine;
using crash::DiskState;
using crash::OpKind;
using dir_test::Scratch;

struct ReplaceCase {
    const char* what;
    std::string name;
    std::optional<std::string> old_content;  // none: the name does not exist yet
    std::string new_content;
};

const ReplaceCase kReplaceCases[] = {
    {"over an existing file", "GRAPH", std::string("old graph record"), "the new graph record, longer"},
    {"a new file", "GRAPH", std::nullopt, "first"},
    {"with a shorter content", "GRAPH", std::string("0123456789"), "ab"},
    {"inside a snapshot directory", "snapshots/7/manifest", std::string("m1"), "m2"},
    {"to empty", "marks", std::string("x"), ""},
};

void prepare(const Scratch& scratch, const ReplaceCase& c) {
    ::mkdir((scratch / "store").c_str(), 0777);
    ::mkdir((scratch / "store/snapshots").c_str(), 0777);
    ::mkdir((scratch / "store/snapshots/7").c_str(), 0777);
    if (c.old_content) dir_test::put_file(scratch / ("store/" + c.name), *c.old_content);
}

// The name holds the old content or the new one, never a mixture, never
// nothing (unless there was nothing before).
void expect_old_or_new(const DiskState& state, const ReplaceCase& c) {
    auto got = state.file(c.name);
    if (!got) {
        EXPECT_FALSE(c.old_content.has_value()) << "the name vanished: " << state.description;
        return;
    }
    EXPECT_TRUE(*got == c.new_content || (c.old_content && *got == *c.old_content))
        << "mixed content \"" << *got << "\": " << state.description;
}

TEST(FsDirCrash, ReplaceHoldsOldOrNewInEveryCrashState) {
    for (const auto& c : kReplaceCases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        prepare(scratch, c);
        CrashEngine engine(scratch / "store");
        auto d = crash::crash_dir(scratch / "store", engine);
        ASSERT_TRUE(d->write_atomic(c.name, c.new_content));
        EXPECT_GE(engine.all_crash_states().size(), 2u);
        const auto failed =
            crash::for_each_crash_state(engine, scratch.path(), [&](const std::string& there, const DiskState& state) {
                expect_old_or_new(state, c);
                // Reopened where it was left, through the store directory itself.
                FsDir reopened(there);
                auto read = reopened.read(c.name, 1 << 20);
                if (read) {
                    EXPECT_TRUE(*read == c.new_content || (c.old_content && *read == *c.old_content))
                        << state.description;
                } else {
                    EXPECT_EQ(read.error().kind, IoKind::NotFound) << state.description;
                }
            });
        EXPECT_EQ(failed, std::nullopt);
        // Once the call has returned, only the new content can survive.
        for (const auto& state : engine.states_after(engine.change_count()))
            EXPECT_EQ(state.file(c.name), c.new_content) << state.description;
    }
}

TEST(FsDirCrash, ReplaceWithEachCallFailingInTurn) {
    const std::pair<OpKind, int> faults[] = {
        {OpKind::Open, EACCES}, {OpKind::Write, ENOSPC}, {OpKind::Sync, EIO},
        {OpKind::Rename, EIO},  {OpKind::SyncDir, EIO},
    };
    for (const auto& c : kReplaceCases) {
        for (const auto& [kind, err] : faults) {
            SCOPED_TRACE(std::string(c.what) + ", failing " + std::string(crash::op_kind_name(kind)));
            const auto fired = crash::fault_series([&, kind = kind, err = err](std::uint64_t nth) {
                Scratch scratch;
                prepare(scratch, c);
                CrashEngine engine(scratch / "store");
                auto d = crash::crash_dir(scratch / "store", engine);
                engine.inject(kind, nth, err);
                auto r = d->write_atomic(c.name, c.new_content);
                if (!engine.fault_fired()) {
                    EXPECT_TRUE(r) << r.error().display();
                    return false;
                }
                EXPECT_FALSE(r) << "a failed call was reported as success";
                if (!r) {
                    EXPECT_EQ(r.error().os_errno, err);
                }
                const DiskState now = CrashEngine::scan(scratch / "store");
                // Only the final directory sync (its open or its fsync) fails after
                // the new content is in place; any earlier failure leaves the old.
                const auto log = engine.change_log();
                const bool renamed =
                    std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("rename", 0) == 0; });
                EXPECT_EQ(renamed, kind == OpKind::SyncDir || (kind == OpKind::Open && nth == 2));
                EXPECT_EQ(now.file(c.name), renamed ? std::optional<std::string>(c.new_content) : c.old_content);
                EXPECT_FALSE(now.has_file(c.name + ".tmp")) << "the temporary file stayed";
                for (const auto& state : engine.all_crash_states()) expect_old_or_new(state, c);
                return true;
            });
            // An empty content makes no write call to fail.
            EXPECT_EQ(fired, kind == OpKind::Write && c.new_content.empty() ? 0u : kind == OpKind::Open ? 2u : 1u);
        }
    }
}

TEST(FsDirCrash, AppendIsDurableOnReturnAndOnlyItsTailCanTearBefore) {
    Scratch scratch;
    ::mkdir((scratch / "store").c_str(), 0777);
    ::mkdir((scratch / "store/wal").c_str(), 0777);
    dir_test::put_file(scratch / "store/wal/1.wal", "head");
    CrashEngine engine(scratch / "store");
    auto d = crash::crash_dir(scratch / "store", engine);
    ASSERT_TRUE(d->append("wal/1.wal", "rec1"));
    ASSERT_TRUE(d->append("wal/1.wal", "rec2"));
    std::set<std::string> seen;
    for (const auto& state : engine.all_crash_states()) {
        auto got = state.file("wal/1.wal");
        ASSERT_TRUE(got) << state.description;
        // A prefix of what was appended, whose length may have run ahead of its data.
        const std::string data = got->substr(0, got->find_last_not_of('\0') + 1);
        EXPECT_LE(got->size(), 12u) << state.description;
        EXPECT_GE(data.size(), 4u) << state.description;
        EXPECT_EQ(std::string("headrec1rec2").substr(0, data.size()), data) << state.description;
        seen.insert(*got);
    }
    EXPECT_TRUE(seen.count(std::string("headrec1\0\0\0\0", 12)));
    EXPECT_TRUE(seen.count("head"));
    EXPECT_TRUE(seen.count("headre"));
    EXPECT_TRUE(seen.count("headrec1"));
    EXPECT_TRUE(seen.count("headrec1rec2"));
    // After the second append returned, nothing of either can be lost.
    for (const auto& state : engine.states_after(engine.change_count()))
        EXPECT_EQ(state.file("wal/1.wal"), "headrec1rec2");
}

TEST(FsDirCrash, TruncateIsDurableOnReturn) {
    Scratch scratch;
    ::mkdir((scratch / "store").c_str(), 0777);
    dir_test::put_file(scratch / "store/seg", "0123456789");
    CrashEngine engine(scratch / "store");
    auto d = crash::crash_dir(scratch / "store", engine);
    ASSERT_TRUE(d->truncate("seg", 4));
    for (const auto& state : engine.states_after(engine.change_count())) EXPECT_EQ(state.file("seg"), "0123");
    std::set<std::string> before;
    for (const auto& state : engine.all_crash_states()) before.insert(state.file("seg").value_or("-"));
    EXPECT_EQ(before, (std::set<std::string>{"0123456789", "0123"}));
}

// The content of version v: its number, then a filler whose length and byte
// change with v, so that a mixture of two versions shows.
std::string version_content(std::uint32_t v) {
    return std::to_string(v) + ";" + std::string(1000 + v % 7 * 900, static_cast<char>('a' + v % 26));
}

// A writer killed between any two of its replaces leaves one whole version, at
// least the last one it saw acknowledged.
TEST(FsDirCrash, KilledWriterLeavesAWholeAcknowledgedVersion) {
    std::mt19937 random(51);
    for (int round = 0; round < 6; ++round) {
        Scratch scratch;
        int acks[2];
        ASSERT_EQ(::pipe(acks), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(acks[0]);
            FsDir d(scratch.path());
            for (std::uint32_t v = 1;; ++v) {
                if (!d.write_atomic("GRAPH", version_content(v))) ::_exit(3);
                if (::write(acks[1], &v, sizeof v) != sizeof v) ::_exit(4);
            }
        }
        ::close(acks[1]);
        const std::uint32_t kill_after = 1 + random() % 20;
        std::uint32_t acked = 0;
        while (acked < kill_after) {
            std::uint32_t v = 0;
            ASSERT_EQ(::read(acks[0], &v, sizeof v), static_cast<ssize_t>(sizeof v));
            acked = v;
        }
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(acks[0]);
        const std::string got = dir_test::get_file(scratch / "GRAPH");
        const std::uint32_t v = static_cast<std::uint32_t>(std::strtoul(got.c_str(), nullptr, 10));
        EXPECT_GE(v, acked);
        EXPECT_EQ(got, version_content(v)) << "not one whole version";
    }
}

}  // namespace fs_dir_crash_test
}  // namespace marrowvine::persist::dir
