#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.hpp"

namespace afile = marrowvine::base::atomic_file;

namespace {
std::string atomic_file_read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
  ASSERT_TRUE(afile::replace(target.string(), std::string_view("first")).has_value());
  ASSERT_TRUE(afile::replace(target.string(), std::string_view("second, longer")).has_value());
  EXPECT_EQ(atomic_file_read(target), "second, longer");
  EXPECT_FALSE(std::filesystem::exists(afile::temporary_path(target.string())));
  std::filesystem::remove_all(dir);
}

TEST(AtomicFile, FailureKeepsTheOldFileWholeAndRemovesTheTemporary) {
  auto dir = atomic_file_tmpdir();
  // The target is a non-empty directory: the rename fails after the temporary was written.
  auto target = dir / "occupied";
  std::filesystem::create_directories(target / "inner");
  auto r = afile::replace(target.string(), std::string_view("data"));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("renaming"), std::string::npos) << r.error();
  EXPECT_TRUE(std::filesystem::is_directory(target / "inner"));
  EXPECT_FALSE(std::filesystem::exists(afile::temporary_path(target.string())));

  // The temporary cannot be created: an existing file is untouched.
  auto file = dir / "keep.txt";
  ASSERT_TRUE(afile::replace(file.string(), std::string_view("old")).has_value());
  std::filesystem::create_directories(afile::temporary_path(file.string()) + "/blocker");
  auto r2 = afile::replace(file.string(), std::string_view("new"));
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(atomic_file_read(file), "old");
  EXPECT_TRUE(std::filesystem::is_directory(afile::temporary_path(file.string())));  // not ours: left alone
  std::filesystem::remove_all(dir);
}
