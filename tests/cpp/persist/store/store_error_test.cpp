/*
 * Checks how persistence errors are worded, classified and carried, using error values built in
 * memory without opening a store. One error value is read in several ways: display() gives the
 * message, help() the advice, debug() the field-by-field form, and diagnostic_text() joins
 * message, cause and help. The later tests check which errors carry store fields, which ones count
 * as damage, and how an error becomes a verify problem relative to the store root. Most
 * expectations are literal strings, so rewording an error means changing them here too.
 */
#include <gtest/gtest.h>

#include "error/diagnostic.hpp"
#include "error/graph_error.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

TEST(StoreErrors, Messages) {
    EXPECT_EQ(ps::store_refused("write a checkpoint", marrowvine::persist::StoreFailure::Closed, "the store is closed")
                  .display(),
              "Cannot write a checkpoint: the store is closed");
    // rfind with start position 0 can match only at the front, so this is a prefix test. The rest
    // of the message comes from errno and is left unchecked.
    EXPECT_EQ(ps::io_error("syncing a store directory", pd::IoError::from_errno(EIO))
                  .display()
                  .rfind("I/O error while syncing a store directory: ", 0),
              0u);
    EXPECT_EQ(ps::damage_found("/s", "checkpoint", 2).display(),
              "The store /s is read-only: checkpoint found damage on disk (2 problem(s)) and its damage policy is "
              "\"maintenance\"");
    EXPECT_EQ(ps::is_backup("/b", 7).display(), "/b is a backup (up to commit 7): it opens read-only");
    EXPECT_EQ(
        ps::maintenance("/s", 3).display(),
        "The store /s is in maintenance mode: 3 damaged item(s) were found when it was opened, so it is read-only");
    // The needed size comes first and the limit second; swapped arguments would still compile and
    // would show here as "about 5 bytes".
    EXPECT_EQ(marrowvine::persist::PersistError::memory_budget(10, 5).display(),
              "The snapshot needs about 10 bytes in memory, more than the memory limit of 5 bytes");
}

// The operation and the reason make up the message, while the StoreFailure value selects the help.
// Two refusals that differ in nothing but their cause must therefore read alike and advise
// differently.
TEST(StoreErrors, CauseChoosesTheHelpNotTheMessage) {
    using marrowvine::persist::StoreFailure;
    auto a = ps::store_refused("x", StoreFailure::NameTaken, "r");
    auto b = ps::store_refused("x", StoreFailure::NameTooLong, "r");
    EXPECT_EQ(a.display(), b.display());
    EXPECT_NE(*a.help(), *b.help());
    EXPECT_EQ(*b.help(), "Use a snapshot name of at most 255 bytes (UTF-8).");
}

TEST(StoreErrors, DiagnosticText) {
    // A fixed message instead of an errno lets the whole diagnostic be compared, cause line
    // included.
    auto e = ps::io_error("syncing a store directory", pd::IoError::with_message(pd::IoKind::Other, "disk gone"));
    const std::string text = ps::diagnostic_text(e);
    EXPECT_EQ(text,
              "Error: I/O error while syncing a store directory: disk gone\nCaused by: disk gone\nHelp: Check that the "
              "file or stream is readable and writable, and that the disk is not full; then repeat the operation.");
    // An I/O error built from its activity names its cause too, and counts as an I/O error.
    const auto read = PersistError::io_while("reading the snapshot", "Input/output error");
    EXPECT_EQ(read.kind, PersistError::Kind::Io);
    EXPECT_TRUE(ps::diagnostic_text(read).starts_with(
        "Error: I/O error while reading the snapshot: Input/output error\nCaused by: Input/output error\nHelp: "));
    // The boxed form carried through commit hooks renders the same text.
    marrowvine::persist::BoxedError boxed(e);
    // The cast picks the formatter that takes the DynError base, so message, cause and help must
    // all come through that interface.
    EXPECT_EQ(marrowvine::error::format_diagnostic(static_cast<const marrowvine::error::DynError&>(boxed)), text);
}

TEST(StoreErrors, AWrappedGraphErrorKeepsItsTextAndHelp) {
    namespace me = marrowvine::error;
    const auto e = PersistError::graph(me::GraphError(me::GraphError::SequenceOverflow{"commit sequence number"}));
    // Built separately from the wrapped one, so the comparisons below are by content and not by
    // identity.
    const me::GraphError same(me::GraphError::SequenceOverflow{"commit sequence number"});
    EXPECT_EQ(e.display(), same.message());
    // Checked first because two empty optionals compare equal: the next line would pass if both
    // helps were missing.
    ASSERT_TRUE(e.help().has_value());
    EXPECT_EQ(e.help(), same.help());
    EXPECT_EQ(ps::diagnostic_text(e), me::format_diagnostic(same));
    marrowvine::persist::BoxedError boxed(e);
    EXPECT_EQ(boxed.help(), same.help());
}

TEST(StoreErrors, DebugForms) {
    using marrowvine::persist::StoreFailure;
    // Quotes inside a text field come out escaped, and an optional offset that is set prints as
    // Some(4), unlike the plain offset of Corrupt.
    const std::pair<PersistError, std::string> cases[] = {
        {PersistError::corrupt("manifest", 12, "bad \"crc\""),
         R"(Corrupt { location: "manifest", offset: 12, reason: "bad \"crc\"" })"},
        {PersistError::io_while("syncing a store directory", "disk gone"),
         R"(Io { context: "syncing a store directory", source: "disk gone" })"},
        {PersistError::memory_budget(10, 5), "MemoryBudget { needed: 10, limit: 5 }"},
        {PersistError::gap(1, 64, 3, 5), "Gap { journal: 1, offset: 64, expected: 3, found: 5 }"},
        {ps::store_refused("write a checkpoint", StoreFailure::Closed, "the store is closed"),
         R"(Store { operation: "write a checkpoint", cause: Closed, reason: "the store is closed" })"},
        {ps::maintenance("/s", 3), R"(Maintenance { path: "/s", damage: 3 })"},
        {ps::backup_damaged(ps::BackupDamage{ps::DamageSide::Backup, "/s", "/b", {{"GRAPH", 4, "bad"}}, true}),
         R"(BackupDamaged(BackupDamage { side: Backup, store: "/s", backup: "/b", problems: [VerifyProblem { path: "GRAPH", offset: Some(4), reason: "bad" }], from_memory: true }))"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.debug(), text);
    EXPECT_EQ(marrowvine::persist::debug_name(StoreFailure::ChangedSinceRollback), "ChangedSinceRollback");
    EXPECT_EQ(marrowvine::persist::debug_name(StoreFailure::Stopped), "Stopped");
    EXPECT_EQ(ps::debug_name(ps::DamageSide::Store), "Store");
}

// The store's fields travel with the store kinds only, and a copy keeps them: the backup's
// damage of a copied error is the same, the refusal's cause is read from the store's part.
TEST(StoreErrors, StoreFieldsBelongToTheStoreKinds) {
    using marrowvine::persist::StoreFailure;
    ps::BackupDamage damage;
    damage.side = ps::DamageSide::Backup;
    damage.backup = "/b";
    // The order matters: cases[6] is picked below as the backup damage, so a row inserted before
    // it would shift that index.
    const std::vector<std::pair<PersistError, bool>> cases = {
        {PersistError::corrupt("manifest", 3, "bad"), false},
        {PersistError::io_while("reading a journal", "gone"), false},
        {PersistError::memory_budget(10, 5), false},
        {PersistError::gap(1, 64, 3, 5), false},
        {ps::locked("/s"), true},
        {ps::older_format("/s", 1, 2), true},
        {ps::backup_damaged(damage), true},
        {ps::store_refused("prune the store", StoreFailure::BackupRunning, "busy"), true},
    };
    for (const auto& [e, store_kind] : cases) {
        EXPECT_EQ(ps::store_error_of(e) != nullptr, store_kind) << e.debug();
        // Carrying store fields is not the same as being a refusal: locked, older_format and
        // backup_damaged have the fields but must yield no StoreFailure. A further refusal row
        // would need the BackupRunning cause, which the next check expects of every refusal.
        const bool refusal = e.kind == PersistError::Kind::Store;
        EXPECT_EQ(ps::store_failure(e), refusal ? std::optional(StoreFailure::BackupRunning) : std::nullopt)
            << e.debug();
    }
    // The copy is taken through in_file, so adding a file to an error must also leave its damage
    // and help intact.
    const PersistError copy = cases[6].first.in_file("x");
    ASSERT_NE(ps::store_error_of(copy), nullptr);
    ASSERT_TRUE(ps::store_error_of(copy)->damage);
    EXPECT_EQ(ps::store_error_of(copy)->damage->side, ps::DamageSide::Backup);
    EXPECT_EQ(copy.help(), damage.help());
}

// One value is changed step by step, so each expectation depends on the edits above it.
TEST(StoreErrors, BackupDamageDisplay) {
    ps::BackupDamage d{ps::DamageSide::Store, "/s", "/b", {}, false};
    EXPECT_EQ(d.display(), "The backup stopped: the store /s is damaged; nothing of the backup into /b was kept");
    d.problems.push_back({"wal/x", std::nullopt, "bad"});
    EXPECT_EQ(d.display(),
              "The backup stopped: the store /s is damaged: wal/x: bad; nothing of the backup into /b was kept");
    // The message names the first problem and counts the others: with three entries it shows wal/x
    // and "2 more". Offsets do not appear in it.
    d.problems.push_back({"GRAPH", 4, "worse"});
    d.problems.push_back({"GRAPH", 5, "worst"});
    d.side = ps::DamageSide::Backup;
    EXPECT_EQ(d.display(),
              "The backup stopped: the backup /b does not verify: wal/x: bad (and 2 more problem(s)); nothing of this "
              "backup was kept, the store is not affected");
    d.side = ps::DamageSide::Store;
    // from_memory affects the help, which then speaks of the store being open in this process.
    d.from_memory = true;
    EXPECT_TRUE(d.help().starts_with("The store is open in this process"));
    auto e = ps::backup_damaged(d);
    EXPECT_EQ(e.display(), d.display());
    EXPECT_EQ(*e.help(), d.help());
}

TEST(StoreErrors, DamageRules) {
    EXPECT_TRUE(ps::is_damage(PersistError::corrupt("x", 0, "r")));
    // The errno decides for I/O errors: a missing file (ENOENT) counts as damage, a denied access
    // (EACCES) does not.
    EXPECT_TRUE(ps::is_damage(ps::io_error("a", pd::IoError::from_errno(ENOENT))));
    EXPECT_FALSE(ps::is_damage(ps::io_error("a", pd::IoError::from_errno(EACCES))));
    // These two calls differ only in their reason text, so the verdict hangs on that wording;
    // rewording a reason can change what counts as damage.
    EXPECT_TRUE(ps::is_damage(ps::not_a_store("/s", "it has no snapshot")));
    EXPECT_FALSE(ps::is_damage(ps::not_a_store("/s", "no valid GRAPH file (x)")));
    EXPECT_FALSE(ps::is_damage(ps::locked("/s")));
    pd::SharedStoreDir dir = std::make_shared<pd::FsDir>("/s");
    ps::DirPath root(dir);
    // The root's "/s/" is stripped from the error's location, leaving a store-relative path, and
    // the offset is carried over.
    auto p = ps::problem_of(root, PersistError::corrupt("/s/snapshots/1/manifest", 9, "bad"));
    EXPECT_EQ(p.path, "snapshots/1/manifest");
    EXPECT_EQ(p.offset, 9u);
    // A location equal to the root itself leaves an empty path, whereas the lock error below,
    // which is not a corruption at some location, is reported as "." without an offset.
    EXPECT_EQ(ps::problem_of(root, PersistError::corrupt("/s", 0, "bad")).path, "");
    auto o = ps::problem_of(root, ps::locked("/s"));
    EXPECT_EQ(o.path, ".");
    EXPECT_FALSE(o.offset);
}

}  // namespace
}  // namespace store_test
