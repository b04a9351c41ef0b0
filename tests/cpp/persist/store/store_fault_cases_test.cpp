// Single faults a careful user met: a directory sync failing after INTENT's
// rename, a failed data sync under a commit of a single-file store, a store
// cut short, a creation over a file that is no store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fault_support.hpp"
#include "store_driver_support.hpp"

namespace store_faults {
namespace {

namespace fs = std::filesystem;
namespace sd = store_driver_support;
using marrowvine::persist::journal::RecoveryTarget;

std::string store_path(const fs::path& dir, Form form) {
    return (dir / (form == Form::Directory ? "store" : "store.mstore")).string();
}

class FaultCases : public ::testing::TestWithParam<Form> {
 protected:
    void SetUp() override {
        dir_ = sd::scratch(std::string("fault_cases_") + form_name(GetParam()) + "_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = store_path(dir_, GetParam());
        auto created = sd::create_store_at(store_root(GetParam(), path_), quiet_options());
        ASSERT_TRUE(created) << created.error();
    }
    std::unique_ptr<ps::StoreCore> open(const pd::FsOps* ops = nullptr) {
        auto s = ps::StoreCore::open_at(store_root(GetParam(), path_, ops), quiet_options());
        EXPECT_TRUE(s) << s.error().display();
        return s ? std::move(*s) : nullptr;
    }
    fs::path dir_;
    std::string path_;
};

// Commits 1-10 with mark "m6" after commit 6; the rollback to it fails in the
// directory sync after INTENT's rename (INTENT is then in place although the
// write failed). The commit after it is acknowledged and must survive the
// reopen: the failed rollback must not be completed there. (The single-file
// form fails the sync of INTENT's record instead; the fault series covers it.)
TEST_P(FaultCases, AFailedIntentWriteNeverRollsBackLaterCommits) {
    if (GetParam() != Form::Directory) GTEST_SKIP() << "no rename in the single-file form";
    FaultOps ops;
    ops.fail_sync_after_rename("INTENT", EIO);
    {
        auto s = open(&ops);
        ASSERT_TRUE(s);
        for (std::uint32_t i = 0; i < 10; ++i) {
            ASSERT_TRUE(sd::commit_pair(*s->graph(), i));
            if (i == 5) {
                ASSERT_TRUE(s->mark("m6"));
            }
        }
        EXPECT_FALSE(s->rollback_to(RecoveryTarget::mark("m6"), false));
        ASSERT_TRUE(ops.fired());
        ASSERT_TRUE(sd::commit_pair(*s->graph(), 10));
        (void)s->shutdown();
    }
    auto s = open();
    ASSERT_TRUE(s);
    ASSERT_FALSE(s->maintenance());
    auto pairs = sd::pairs_in(*s->graph());
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(*pairs, 11u);
}

// One failed data sync under a commit: the commit is refused, and a refused
// commit never comes back at the next open.
TEST_P(FaultCases, ARefusedCommitStaysRefusedAfterOneFailedSync) {
    FaultOps ops;
    {
        auto s = open(&ops);
        ASSERT_TRUE(s);
        for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(sd::commit_pair(*s->graph(), i));
        ops.arm_calls(1, EIO, false, false, Call::Fdatasync);
        EXPECT_FALSE(sd::commit_pair(*s->graph(), 3));
        ASSERT_TRUE(ops.fired());
        ops.disarm();
        (void)s->shutdown();
    }
    auto s = open();
    ASSERT_TRUE(s);
    auto pairs = sd::pairs_in(*s->graph());
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(*pairs, 3u);
}

INSTANTIATE_TEST_SUITE_P(BothForms, FaultCases, ::testing::Values(Form::Directory, Form::SingleFile),
                         [](const auto& info) { return std::string(form_name(info.param)); });

// A cleanly closed single-file store cut to half its length: the header shows
// it was longer, so the store opens in maintenance mode instead of opening a
// shorter history as if it were whole.
TEST(SingleFileCut, AStoreCutShortIsDamage) {
    const fs::path dir = sd::scratch("cut_short");
    const std::string path = store_path(dir, Form::SingleFile);
    ASSERT_TRUE(sd::create_store_at(store_root(Form::SingleFile, path), quiet_options()));
    {
        auto s = ps::StoreCore::open_at(store_root(Form::SingleFile, path), quiet_options());
        ASSERT_TRUE(s) << s.error().display();
        for (std::uint32_t i = 0; i < 40; ++i) ASSERT_TRUE(sd::commit_pair(*(*s)->graph(), i));
        ASSERT_TRUE((*s)->shutdown());
    }
    fs::resize_file(path, fs::file_size(path) / 2);
    auto s = ps::StoreCore::open_at(store_root(Form::SingleFile, path), quiet_options());
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE((*s)->maintenance());
    EXPECT_NE((*s)->maintenance()->text().find("cut short"), std::string::npos) << (*s)->maintenance()->text();
}

// A creation over a path that holds something that is no store refuses and
// leaves it as it was.
TEST(StoreCreation, AFileThatIsNoStoreIsRefusedAndKept) {
    const fs::path dir = sd::scratch("create_over_file");
    for (const Form form : {Form::Directory, Form::SingleFile}) {
        for (const std::string& content : {std::string("hello\n"), std::string(20000, 'x')}) {
            const std::string path = store_path(dir, form);
            fs::remove_all(path);
            std::ofstream(path, std::ios::binary) << content;
            auto r = sd::create_store_at(store_root(form, path), quiet_options());
            EXPECT_FALSE(r) << form_name(form);
            ASSERT_TRUE(fs::is_regular_file(path)) << form_name(form) << ": the file is gone";
            std::ifstream in(path, std::ios::binary);
            const std::string back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(back, content) << form_name(form);
        }
    }
}

}  // namespace
}  // namespace store_faults
