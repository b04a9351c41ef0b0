#include "crash_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../dir/scratch.hpp"

namespace marrowvine::persist::crash {
namespace crash_engine_test {

using dir_test::Scratch;

// The file contents at `name` over all states; "-" marks a state without it.
std::set<std::string> contents_of(const std::vector<DiskState>& states, const std::string& name) {
  std::set<std::string> out;
  for (const auto& s : states) out.insert(s.file(name).value_or("-"));
  return out;
}

TEST(CrashEngine, UnsyncedCreationAndAppendMayBeLostOrCut) {
  Scratch scratch;
  CrashEngine e(scratch.path());
  auto f = e.opened("f", true, false);
  e.wrote(f, 0, "abcd");
  EXPECT_EQ(contents_of(e.states_after(2), "f"), (std::set<std::string>{"-", "", "a", "ab", "abc", "abcd"}));
  EXPECT_EQ(contents_of(e.states_after(1), "f"), (std::set<std::string>{"-", ""}));
  EXPECT_EQ(contents_of(e.states_after(0), "f"), (std::set<std::string>{"-"}));
}

TEST(CrashEngine, FileSyncKeepsDataButNotTheName) {
  Scratch scratch;
  CrashEngine e(scratch.path());
  auto f = e.opened("f", true, false);
  e.wrote(f, 0, "abcd");
  e.synced(f);
  EXPECT_EQ(contents_of(e.states_after(3), "f"), (std::set<std::string>{"-", "abcd"}));
  e.synced_dir("");
  EXPECT_EQ(contents_of(e.states_after(4), "f"), (std::set<std::string>{"abcd"}));
}

TEST(CrashEngine, DirectorySyncKeepsOnlyItsOwnEntries) {
  Scratch scratch;
  ::mkdir((scratch / "sub").c_str(), 0777);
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
  for (const auto& s : states) EXPECT_NE(s.has_file("a"), s.has_file("b")) << s.description;

  // A rename of a file whose creation was lost is no state at all.
  Scratch scratch2;
  CrashEngine e2(scratch2.path());
  e2.opened("x", true, false);
  e2.renamed("x", "y");
  for (const auto& s : e2.states_after(2)) EXPECT_LE(s.entries.size(), 1u) << s.description;
  EXPECT_EQ(e2.states_after(2).size(), 3u);  // nothing, x, y
}

TEST(CrashEngine, RenamedDirectoryCarriesItsEntries) {
  Scratch scratch;
  ::mkdir((scratch / "d").c_str(), 0777);
  dir_test::put_file(scratch / "d/f", "F");
  CrashEngine e(scratch.path());
  e.renamed("d", "e");
  e.synced_dir("");
  const auto states = e.states_after(2);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].file("e/f"), "F");
  EXPECT_FALSE(states[0].entries.count("d"));
}

TEST(CrashEngine, ALaterAppendOverALostOneLeavesZeros) {
  Scratch scratch;
  dir_test::put_file(scratch / "f", "");
  CrashEngine e(scratch.path());
  auto f = e.opened("f", false, false);
  e.wrote(f, 0, "ab");
  e.wrote(f, 2, "cd");
  const auto seen = contents_of(e.states_after(2), "f");
  EXPECT_TRUE(seen.count(std::string("\0\0cd", 4)));
  EXPECT_TRUE(seen.count("a"));
  EXPECT_TRUE(seen.count("abc"));
  EXPECT_TRUE(seen.count(""));
}

TEST(CrashEngine, TruncationOnOpenAndUnsyncedTruncate) {
  Scratch scratch;
  dir_test::put_file(scratch / "f", "old");
  CrashEngine e(scratch.path());
  auto f = e.opened("f", true, true);
  e.wrote(f, 0, "n");
  EXPECT_EQ(contents_of(e.states_after(e.change_count()), "f"), (std::set<std::string>{"old", "", "n", "nld"}));
  e.synced(f);
  EXPECT_EQ(contents_of(e.states_after(e.change_count()), "f"), (std::set<std::string>{"n"}));
  e.truncated(f, 0);
  EXPECT_EQ(contents_of(e.states_after(e.change_count()), "f"), (std::set<std::string>{"n", ""}));
}

TEST(CrashEngine, LinksAndRemovals) {
  Scratch scratch;
  dir_test::put_file(scratch / "a", "A");
  ::mkdir((scratch / "d").c_str(), 0777);
  CrashEngine e(scratch.path());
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

TEST(CrashEngine, TooManyChoicesFallBackToPrefixesDeterministically) {
  Scratch scratch;
  CrashEngine e(scratch.path());
  auto f = e.opened("f", true, false);
  e.synced(f);
  e.synced_dir("");
  for (int i = 0; i < 40; ++i) e.wrote(f, static_cast<std::uint64_t>(i), std::string(1, static_cast<char>('a' + i % 26)));
  const auto a = e.states_after(e.change_count());
  const auto b = e.states_after(e.change_count());
  EXPECT_EQ(a.size(), 41u);  // every prefix of the unsynced appends
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].entries, b[i].entries);
  for (const auto& s : a) {
    const std::string c = *s.file("f");
    EXPECT_EQ(c, e.current().file("f")->substr(0, c.size()));
  }
}

TEST(CrashEngine, AllCrashStatesCoverEveryPointOnce) {
  Scratch scratch;
  CrashEngine e(scratch.path());
  auto f = e.opened("f", true, false);
  e.wrote(f, 0, "xy");
  e.synced(f);
  e.synced_dir("");
  const auto all = e.all_crash_states();
  EXPECT_EQ(contents_of(all, "f"), (std::set<std::string>{"-", "", "x", "xy"}));
  EXPECT_EQ(all.size(), 4u);
}

TEST(CrashEngine, PathsOutsideTheRootAreIgnored) {
  Scratch scratch;
  ::mkdir((scratch / "root").c_str(), 0777);
  CrashEngine e(scratch / "root");
  EXPECT_EQ(e.opened(scratch / "elsewhere", true, false), CrashEngine::kNoFile);
  e.renamed(scratch / "x", scratch / "y");
  auto f = e.opened(scratch / "root/./in", true, false);
  EXPECT_NE(f, CrashEngine::kNoFile);
  EXPECT_EQ(e.change_log(), (std::vector<std::string>{"create in"}));
}

TEST(CrashEngine, FaultsFireOnceOnTheChosenOperation) {
  Scratch scratch;
  CrashEngine e(scratch.path());
  EXPECT_EQ(e.before(OpKind::Write), 0);
  e.inject(OpKind::Write, 2, EIO);
  EXPECT_EQ(e.before(OpKind::Sync), 0);
  EXPECT_EQ(e.before(OpKind::Write), 0);
  EXPECT_FALSE(e.fault_fired());
  EXPECT_EQ(e.before(OpKind::Write), EIO);
  EXPECT_TRUE(e.fault_fired());
  EXPECT_EQ(e.before(OpKind::Write), 0);
  EXPECT_EQ(e.count(OpKind::Write), 4u);
  EXPECT_EQ(e.count(OpKind::Sync), 1u);
}

TEST(CrashEngine, FaultSeriesStopsWhenTheOperationCompletes) {
  std::vector<std::uint64_t> tried;
  const auto fired = fault_series([&](std::uint64_t n) {
    tried.push_back(n);
    return n < 4;
  });
  EXPECT_EQ(fired, 3u);
  EXPECT_EQ(tried, (std::vector<std::uint64_t>{1, 2, 3, 4}));
}

TEST(CrashEngine, MaterialiseAndScanAgree) {
  Scratch scratch;
  DiskState s;
  s.entries["d"] = {true, {}};
  s.entries["d/f"] = {false, std::string("a\0b", 3)};
  s.entries["g"] = {false, ""};
  ASSERT_EQ(CrashEngine::materialise(s, scratch / "m"), std::nullopt);
  EXPECT_EQ(CrashEngine::scan(scratch / "m").entries, s.entries);
  EXPECT_NE(CrashEngine::materialise(s, scratch / "m"), std::nullopt);  // exists already
}

}  // namespace crash_engine_test
}  // namespace marrowvine::persist::crash
