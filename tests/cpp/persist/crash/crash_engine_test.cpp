/*
 * Checks the states CrashEngine lists after a power cut against small sets worked out by hand, and
 * then its fault injection and its disk round trip. The crash-model tests fill a scratch
 * directory, construct an engine on it, report changes to the engine and compare what states_after
 * or all_crash_states answers. The reported changes are not carried out on the real directory, so
 * the results rest on the engine's record alone. Whatever must count as durable from the start has
 * to be on disk before the engine is constructed. Syncs are recorded changes too, so a literal
 * crash point has to count them.
 */
#include "crash_engine.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "../dir/scratch.hpp"

namespace marrowvine::persist::crash {
namespace crash_engine_test {

using dir_test::Scratch;

// The file contents at `name` over all states; "-" marks a state without it.
std::set<std::string> contents_of(const std::vector<DiskState>& states, const std::string& name) {
    std::set<std::string> out;
    // A directory at this name also reads as "-", because file() answers none for it. Being a set,
    // the result drops duplicates, so tests that care about the number of states check the
    // vector's size as well.
    for (const auto& s : states) out.insert(s.file(name).value_or("-"));
    return out;
}

TEST(CrashEngine, UnsyncedCreationAndAppendMayBeLostCutOrZeros) {
    Scratch scratch;
    CrashEngine e(scratch.path());
    auto f = e.opened("f", true, false);
    e.wrote(f, 0, "abcd");
    // The name belongs to the root's stream and the bytes to the file's. Losing the creation gives
    // "-"; keeping it gives the empty file, the cuts at 1, 2 and 3, the full write, or length 4
    // filled with zeros.
    EXPECT_EQ(contents_of(e.states_after(2), "f"),
              (std::set<std::string>{"-", "", "a", "ab", "abc", "abcd", std::string(4, '\0')}));
    // An earlier crash point can be asked for after later changes were recorded: the write is
    // change 2, so at point 1 only the creation is in doubt.
    EXPECT_EQ(contents_of(e.states_after(1), "f"), (std::set<std::string>{"-", ""}));
    EXPECT_EQ(contents_of(e.states_after(0), "f"), (std::set<std::string>{"-"}));
}

TEST(CrashEngine, FileSyncKeepsDataButNotTheName) {
    Scratch scratch;
    CrashEngine e(scratch.path());
    auto f = e.opened("f", true, false);
    e.wrote(f, 0, "abcd");
    e.synced(f);
    // The sync is change 3 and rules out every cut and the zeros, but the creation in the root's
    // stream is still unsynced, so the file is either whole or absent.
    EXPECT_EQ(contents_of(e.states_after(3), "f"), (std::set<std::string>{"-", "abcd"}));
    e.synced_dir("");
    EXPECT_EQ(contents_of(e.states_after(4), "f"), (std::set<std::string>{"abcd"}));
}

TEST(CrashEngine, DirectorySyncKeepsOnlyItsOwnEntries) {
    Scratch scratch;
    ::mkdir((scratch / "sub").c_str(), 0777);
    // The scan in the constructor takes "sub" as durable, so the directory itself cannot vanish
    // and only the two new names are in question.
    CrashEngine e(scratch.path());
    auto top = e.opened("top", true, false);
    auto low = e.opened("sub/low", true, false);
    e.synced(top);
    e.synced(low);
    e.synced_dir("sub");
    const auto states = e.states_after(e.change_count());
    EXPECT_EQ(contents_of(states, "sub/low"), (std::set<std::string>{""}));
    EXPECT_EQ(contents_of(states, "top"), (std::set<std::string>{"-", ""}));
}

TEST(CrashEngine, RenameIsAllOrNothingAndNeedsItsSource) {
    Scratch scratch;
    dir_test::put_file(scratch / "a", "A");
    CrashEngine e(scratch.path());
    e.renamed("a", "b");
    const auto states = e.states_after(1);
    ASSERT_EQ(states.size(), 2u);
    // Inequality of the two flags means exactly one name exists, so a state with both names or
    // with neither fails.
    for (const auto& s : states) EXPECT_NE(s.has_file("a"), s.has_file("b")) << s.description;

    // A rename of a file whose creation was lost is no state at all.
    Scratch scratch2;
    CrashEngine e2(scratch2.path());
    e2.opened("x", true, false);
    e2.renamed("x", "y");
    for (const auto& s : e2.states_after(2)) EXPECT_LE(s.entries.size(), 1u) << s.description;
    // Both changes are in the root's stream, so its prefixes of length 0, 1 and 2 give exactly
    // these three states.
    EXPECT_EQ(e2.states_after(2).size(), 3u);  // nothing, x, y
}

TEST(CrashEngine, ADirectoryWhoseEntryIsNotDurableMayVanishWithWhatItHolds) {
    Scratch scratch;
    CrashEngine e(scratch.path());
    e.made_dir("d");
    auto f = e.opened("d/x", true, false);
    e.wrote(f, 0, "X");
    e.synced(f);
    e.synced_dir("d");
    const auto states = e.states_after(e.change_count());
    EXPECT_EQ(contents_of(states, "d/x"), (std::set<std::string>{"-", "X"}));
    // The file and d's own entries are synced, which leaves only d's name in the root in doubt.
    // The two counts are therefore both 0 or both 1.
    for (const auto& s : states) EXPECT_EQ(s.entries.count("d"), s.entries.count("d/x")) << s.description;
    e.synced_dir("");
    EXPECT_EQ(contents_of(e.states_after(e.change_count()), "d/x"), (std::set<std::string>{"X"}));
}

TEST(CrashEngine, ADurableRenameKeepsTheCreationOfItsSource) {
    Scratch scratch;
    ::mkdir((scratch / "sub").c_str(), 0777);
    CrashEngine e(scratch.path());
    auto f = e.opened("a", true, false);
    e.wrote(f, 0, "A");
    e.synced(f);
    e.renamed("a", "sub/b");
    // Syncing "sub" makes the rename durable in the root's stream too, and with it the earlier
    // creation of "a". Were that creation still allowed to drop out, the rename would have no
    // source and "sub/b" could be missing.
    e.synced_dir("sub");
    const auto states = e.states_after(e.change_count());
    ASSERT_FALSE(states.empty());
    for (const auto& s : states) EXPECT_EQ(s.file("sub/b"), "A") << s.description;
}

TEST(CrashEngine, RenamedDirectoryCarriesItsEntries) {
    Scratch scratch;
    ::mkdir((scratch / "d").c_str(), 0777);
    dir_test::put_file(scratch / "d/f", "F");
    CrashEngine e(scratch.path());
    // Only the directory is renamed, yet the path of the file below it has to change from "d/f" to
    // "e/f".
    e.renamed("d", "e");
    e.synced_dir("");
    const auto states = e.states_after(2);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].file("e/f"), "F");
    EXPECT_FALSE(states[0].entries.count("d"));
}

TEST(CrashEngine, SiblingsThatSortBetweenADirectoryAndItsEntriesStayPut) {
    Scratch scratch;
    ::mkdir((scratch / "d").c_str(), 0777);
    dir_test::put_file(scratch / "d/f", "F");
    // In byte order '-' comes before '/', so the names sort as "d", "d-x", "d/f". Moving a
    // directory's entries must therefore match the prefix "d/"; neither the prefix "d" alone nor a
    // run that stops at the first other name would do.
    dir_test::put_file(scratch / "d-x", "X");
    ::mkdir((scratch / "e").c_str(), 0777);
    CrashEngine e2(scratch.path());
    // The target "e" already exists as an empty directory, which a rename may replace.
    e2.renamed("d", "e");
    e2.synced_dir("");
    const auto moved = e2.states_after(e2.change_count());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].file("e/f"), "F");
    EXPECT_EQ(moved[0].file("d-x"), "X");
    EXPECT_FALSE(moved[0].entries.count("d/f"));
}

TEST(CrashEngine, AFileKeepsItsWritesInOrderAndItsLengthMayRunAheadWithZeros) {
    Scratch scratch;
    dir_test::put_file(scratch / "f", "");
    CrashEngine e(scratch.path());
    auto f = e.opened("f", false, false);
    e.wrote(f, 0, "ab");
    e.wrote(f, 2, "cd");
    // Dropping the second write leaves "ab", and cutting it at 1 leaves "abc". Zeros for the last
    // write alone give "ab" and two zeros, while zeros for the whole run give four. The file was
    // durable from the start, so "-" cannot occur. Strings holding zeros need an explicit length,
    // or they would end at the first one.
    EXPECT_EQ(contents_of(e.states_after(2), "f"),
              (std::set<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\0", 2), std::string("ab\0\0", 4),
                                     std::string("\0\0\0\0", 4)}));
    // An overwrite inside the length keeps the old bytes or the new, never zeros.
    e.synced(f);
    // The write ends at offset 2, within the synced length of 4, so the file does not grow.
    e.wrote(f, 1, "X");
    EXPECT_EQ(contents_of(e.states_after(e.change_count()), "f"), (std::set<std::string>{"abcd", "aXcd"}));
}

TEST(CrashEngine, TruncationOnOpenAndUnsyncedTruncate) {
    Scratch scratch;
    dir_test::put_file(scratch / "f", "old");
    CrashEngine e(scratch.path());
    // The file exists, so this open records no creation, only a truncation in the file's data
    // stream. That is why "old" can survive and "-" cannot appear.
    auto f = e.opened("f", true, true);
    e.wrote(f, 0, "n");
    EXPECT_EQ(contents_of(e.states_after(e.change_count()), "f"),
              (std::set<std::string>{"old", "", "n", std::string(1, '\0')}));
    e.synced(f);
    EXPECT_EQ(contents_of(e.states_after(e.change_count()), "f"), (std::set<std::string>{"n"}));
    e.truncated(f, 0);
    // A truncation is kept or lost whole, so no length in between is tried.
    EXPECT_EQ(contents_of(e.states_after(e.change_count()), "f"), (std::set<std::string>{"n", ""}));
}

TEST(CrashEngine, LinksAndRemovals) {
    Scratch scratch;
    dir_test::put_file(scratch / "a", "A");
    ::mkdir((scratch / "d").c_str(), 0777);
    CrashEngine e(scratch.path());
    // Content follows the file and not the name: "b" still reads "A" after "a" is removed.
    e.linked("a", "b");
    e.unlinked("a");
    e.removed_dir("d");
    e.made_dir("n");
    e.synced_dir("");
    const auto states = e.states_after(e.change_count());
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].file("b"), "A");
    EXPECT_FALSE(states[0].entries.count("a"));
    EXPECT_FALSE(states[0].entries.count("d"));
    EXPECT_TRUE(states[0].entries.at("n").dir);
}

TEST(CrashEngine, TooManyChoicesFallBackToABoundedSetDeterministically) {
    Scratch scratch;
    CrashEngine e(scratch.path());
    // Twelve files, each created, synced and named durably, then appended to
    // without a sync: 2^12 and more combinations.
    std::vector<CrashEngine::FileId> files;
    for (int i = 0; i < 12; ++i) {
        const auto f = e.opened("f" + std::to_string(i), true, false);
        e.synced(f);
        files.push_back(f);
    }
    e.synced_dir("");
    // Each write has four outcomes: lost, cut to "a", whole, or two zeros. Twelve files make 4^12
    // = 16777216 combinations, far above the limit of 64 set below.
    for (std::size_t i = 0; i < files.size(); ++i) e.wrote(files[i], 0, "ab");
    CrashLimits limits;
    limits.max_combinations = 64;
    const auto a = e.states_after(e.change_count(), limits);
    const auto b = e.states_after(e.change_count(), limits);
    // Stops the test on a mismatch, since the loop below indexes both lists by the same position.
    // Comparing position by position also checks the order of the states, not just which ones
    // occur.
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].entries, b[i].entries);
    EXPECT_LT(a.size(), 400u);
    // Each file falls behind alone, and shows its length ahead of its data while
    // every other file holds its data.
    for (std::size_t i = 0; i < files.size(); ++i) {
        bool behind = false, zeros = false;
        for (const auto& s : a) {
            bool others = true;
            for (std::size_t j = 0; j < files.size(); ++j)
                if (j != i) others = others && s.file("f" + std::to_string(j)) == "ab";
            // Only states in which the other eleven files hold "ab" count, so a state where
            // several files lag together cannot satisfy the check. The two flags may come from
            // different states.
            if (!others) continue;
            behind = behind || s.file("f" + std::to_string(i)) == "";
            zeros = zeros || s.file("f" + std::to_string(i)) == std::string(2, '\0');
        }
        EXPECT_TRUE(behind && zeros) << "f" << i;
    }
}

TEST(CrashEngine, EachDirectoryIsItsOwnOrderedStream) {
    Scratch scratch;
    ::mkdir((scratch / "a").c_str(), 0777);
    ::mkdir((scratch / "b").c_str(), 0777);
    CrashEngine e(scratch.path());
    e.opened("a/1", true, false);
    e.opened("a/2", true, false);
    e.opened("b/1", true, false);
    std::set<std::string> seen;
    for (const auto& s : e.states_after(e.change_count())) {
        // Within a directory the later name never stays without the earlier.
        EXPECT_FALSE(s.has_file("a/2") && !s.has_file("a/1")) << s.description;
        // fmt prints a bool as "true" or "false", so each key is three such words run together.
        // Directory a has three prefixes and b has two, which gives the six keys expected below.
        seen.insert(fmt::format("{}{}{}", s.has_file("a/1"), s.has_file("a/2"), s.has_file("b/1")));
    }
    // Across directories every combination.
    EXPECT_EQ(seen, (std::set<std::string>{"falsefalsefalse", "falsefalsetrue", "truefalsefalse", "truefalsetrue",
                                           "truetruefalse", "truetruetrue"}));
    // A sync of one directory keeps its stream, not the other's.
    e.synced_dir("b");
    for (const auto& s : e.states_after(e.change_count())) EXPECT_TRUE(s.has_file("b/1")) << s.description;
}

TEST(CrashEngine, ANewDirectorysEntriesNeedItsOwnSync) {
    Scratch scratch;
    CrashEngine e(scratch.path());
    e.made_dir("d");
    e.opened("d/x", true, false);
    // This makes the name "d" durable in the root but leaves "d/x" pending in d's own stream, so
    // both values must turn up in the set.
    e.synced_dir("");
    const auto states = e.states_after(e.change_count());
    std::set<bool> held;
    for (const auto& s : states) {
        ASSERT_TRUE(s.entries.count("d")) << s.description;
        held.insert(s.has_file("d/x"));
    }
    EXPECT_EQ(held, (std::set<bool>{false, true}));
    e.synced_dir("d");
    for (const auto& s : e.states_after(e.change_count())) EXPECT_TRUE(s.has_file("d/x")) << s.description;
}

TEST(CrashEngine, ARenameIsAtomicInBothDirectoriesAndEitherSyncKeepsIt) {
    // Runs the same history twice, syncing the source directory in one pass and the target in the
    // other.
    for (const char* synced : {"from", "to"}) {
        Scratch scratch;
        ::mkdir((scratch / "from").c_str(), 0777);
        ::mkdir((scratch / "to").c_str(), 0777);
        dir_test::put_file(scratch / "from/f", "F");
        CrashEngine e(scratch.path());
        e.renamed("from/f", "to/f");
        // Recorded after the rename in the target's stream, so no state may hold "to/later" while
        // the file is still under "from".
        e.opened("to/later", true, false);
        std::set<bool> moved;
        for (const auto& s : e.states_after(e.change_count())) {
            EXPECT_NE(s.has_file("from/f"), s.has_file("to/f")) << s.description;
            EXPECT_FALSE(s.has_file("to/later") && !s.has_file("to/f")) << s.description;
            moved.insert(s.has_file("to/f"));
        }
        EXPECT_EQ(moved, (std::set<bool>{false, true}));
        e.synced_dir(synced);
        for (const auto& s : e.states_after(e.change_count())) {
            EXPECT_EQ(s.file("to/f"), "F") << synced << ": " << s.description;
            EXPECT_FALSE(s.has_file("from/f")) << synced << ": " << s.description;
        }
    }
}

TEST(CrashEngine, AFileMovedIntoANewDirectoryWhoseNameIsLostIsGone) {
    Scratch scratch;
    ::mkdir((scratch / "old").c_str(), 0777);
    dir_test::put_file(scratch / "old/f", "F");
    CrashEngine e(scratch.path());
    e.made_dir("new");
    e.renamed("old/f", "new/f");
    // With both directories synced the move itself is durable, but the name "new" is still pending
    // in the root. If it is lost, the file is reachable under neither path.
    e.synced_dir("old");
    e.synced_dir("new");
    bool lost = false;
    for (const auto& s : e.states_after(e.change_count())) {
        EXPECT_FALSE(s.has_file("old/f")) << s.description;
        lost = lost || !s.has_file("new/f");
    }
    EXPECT_TRUE(lost);
    e.synced_dir("");
    for (const auto& s : e.states_after(e.change_count())) EXPECT_EQ(s.file("new/f"), "F") << s.description;
}

TEST(CrashEngine, AllCrashStatesCoverEveryPointOnce) {
    Scratch scratch;
    CrashEngine e(scratch.path());
    auto f = e.opened("f", true, false);
    e.wrote(f, 0, "xy");
    e.synced(f);
    e.synced_dir("");
    const auto all = e.all_crash_states();
    EXPECT_EQ(contents_of(all, "f"), (std::set<std::string>{"-", "", "x", "xy", std::string(2, '\0')}));
    // The five crash points, 0 to 4, share many states. As many states as distinct contents means
    // each one is listed once.
    EXPECT_EQ(all.size(), 5u);
}

TEST(CrashEngine, PathsOutsideTheRootAreIgnored) {
    Scratch scratch;
    ::mkdir((scratch / "root").c_str(), 0777);
    // The root is a subdirectory, so that paths directly below the scratch directory lie outside
    // it.
    CrashEngine e(scratch / "root");
    EXPECT_EQ(e.opened(scratch / "elsewhere", true, false), CrashEngine::kNoFile);
    e.renamed(scratch / "x", scratch / "y");
    // The "./" is normalised away, so the log below shows the plain name "in".
    auto f = e.opened(scratch / "root/./in", true, false);
    EXPECT_NE(f, CrashEngine::kNoFile);
    EXPECT_EQ(e.change_log(), (std::vector<std::string>{"create in"}));
}

TEST(CrashEngine, FaultsFireOnceOnTheChosenOperation) {
    Scratch scratch;
    CrashEngine e(scratch.path());
    EXPECT_EQ(e.before(OpKind::Write), 0);
    // The count towards nth starts here: the write asked about earlier does not use it up, nor
    // does the sync below. The fault hits the third write overall.
    e.inject(OpKind::Write, 2, EIO);
    EXPECT_EQ(e.before(OpKind::Sync), 0);
    EXPECT_EQ(e.before(OpKind::Write), 0);
    EXPECT_FALSE(e.fault_fired());
    EXPECT_EQ(e.before(OpKind::Write), EIO);
    EXPECT_TRUE(e.fault_fired());
    EXPECT_EQ(e.before(OpKind::Write), 0);
    // The failed write is counted as well as the three that were let through.
    EXPECT_EQ(e.count(OpKind::Write), 4u);
    EXPECT_EQ(e.count(OpKind::Sync), 1u);
}

TEST(CrashEngine, FaultSeriesStopsWhenTheOperationCompletes) {
    std::vector<std::uint64_t> tried;
    const auto fired = fault_series([&](std::uint64_t n) {
        tried.push_back(n);
        return n < 4;
    });
    // The fourth attempt reports no fault, so it is run but not counted.
    EXPECT_EQ(fired, 3u);
    EXPECT_EQ(tried, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(CrashEngine, MaterialiseAndScanAgree) {
    Scratch scratch;
    DiskState s;
    s.entries["d"] = {true, {}};
    // The embedded zero byte needs the explicit length 3 and shows that content is written and
    // read back by length, not as a C string.
    s.entries["d/f"] = {false, std::string("a\0b", 3)};
    s.entries["g"] = {false, ""};
    ASSERT_EQ(CrashEngine::materialise(s, scratch / "m"), std::nullopt);
    EXPECT_EQ(CrashEngine::scan(scratch / "m").entries, s.entries);
    EXPECT_NE(CrashEngine::materialise(s, scratch / "m"), std::nullopt);  // exists already
}

}  // namespace crash_engine_test
}  // namespace marrowvine::persist::crash
