/*
 * Checks that AtomicFileWriter replaces a file as a whole or leaves the old one as it was, looking
 * at both the target and the temporary beside it. Each test works in a directory that it clears
 * first and removes at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "base/atomic_file.hpp"

using marrowvine::base::AtomicFileWriter;

namespace {
// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string atomic_file_read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes `bytes` over `target`; the error is an errno value.
std::expected<void, int> atomic_file_replace(const std::filesystem::path& target, std::string_view bytes) {
  auto w = AtomicFileWriter::open(target.string());
  if (!w) return std::unexpected(w.error());
  // Returning here destroys the writer without a commit.
  if (auto r = w->write(bytes); !r) return r;
  return w->commit();
}

// Has to match the name the writer uses: with another suffix, the checks that no temporary remains
// would pass without testing anything.
std::string atomic_file_temporary(const std::filesystem::path& target) { return target.string() + ".tmp"; }

// The process id keeps test processes running at the same time apart. Tests within one process
// share the path, so leftovers of a test that stopped early are removed here.
std::filesystem::path atomic_file_tmpdir() {
  auto dir = std::filesystem::temp_directory_path() / ("mv_atomic_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}
}  // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporary) {
  auto dir = atomic_file_tmpdir();
  auto target = dir / "g.msnap";
  ASSERT_TRUE(atomic_file_replace(target, ("first")).has_value());
  ASSERT_TRUE(atomic_file_replace(target, ("second, longer")).has_value());
  EXPECT_EQ(atomic_file_read(target), "second, longer");
  EXPECT_FALSE(std::filesystem::exists(atomic_file_temporary(target)));
  std::filesystem::remove_all(dir);
}

TEST(AtomicFile, FailureKeepsTheOldFileWholeAndRemovesTheTemporary) {
  auto dir = atomic_file_tmpdir();
  // The target is a non-empty directory: the rename fails after the temporary was written.
  auto target = dir / "occupied";
  std::filesystem::create_directories(target / "inner");
  auto r = atomic_file_replace(target, ("data"));
  ASSERT_FALSE(r.has_value());
  // The directory that blocked the rename must still hold its content.
  EXPECT_TRUE(std::filesystem::is_directory(target / "inner"));
  EXPECT_FALSE(std::filesystem::exists(atomic_file_temporary(target)));

  // The temporary cannot be created: an existing file is untouched.
  auto file = dir / "keep.txt";
  ASSERT_TRUE(atomic_file_replace(file, ("old")).has_value());
  // A directory now occupies the temporary's path, so no file can be opened there for writing.
  std::filesystem::create_directories(atomic_file_temporary(file) + "/blocker");
  auto r2 = atomic_file_replace(file, ("new"));
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(atomic_file_read(file), "old");
  EXPECT_TRUE(std::filesystem::is_directory(atomic_file_temporary(file)));  // not ours: left alone
  std::filesystem::remove_all(dir);
}
