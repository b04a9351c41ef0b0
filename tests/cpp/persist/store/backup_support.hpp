// Fixtures of the backup tests: a store that takes commits of pairs, backups
// taken the way the binding takes them, and the state a backup opens to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "persist/dir/fs_dir.hpp"
#include "persist/store/backup.hpp"
#include "persist/store/store_core.hpp"
#include "store_driver_support.hpp"

namespace backup_support {

namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
using marrowvine::persist::PersistError;

inline ps::StoreOptions quiet_options() {
  ps::StoreOptions o = store_driver_support::small_options();
  o.checkpoint_threshold = 0;
  return o;
}

inline ps::DirPath plain(const std::string& path) { return ps::DirPath::root(std::make_shared<pd::FsDir>(path)); }

inline ps::Store open_store(const std::string& path, const ps::StoreOptions& o = quiet_options()) {
  auto s = ps::Store::open_at(plain(path), o);
  if (!s) throw std::runtime_error(s.error().display());
  return std::move(*s);
}

// A new store at `path` holding `pairs` committed pairs.
inline ps::Store new_store(const std::string& path, std::uint32_t pairs) {
  std::filesystem::create_directories(path);
  auto c = store_driver_support::create_store_at(plain(path), quiet_options());
  if (!c) throw std::runtime_error(c.error());
  ps::Store s = open_store(path);
  for (std::uint32_t i = 0; i < pairs; ++i)
    if (!store_driver_support::commit_pair(*s.graph, i)) throw std::runtime_error("commit failed");
  return s;
}

inline void commit_more(ps::Store& s, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t i = from; i < to; ++i) ASSERT_TRUE(store_driver_support::commit_pair(*s.graph, i));
}

// A backup of the open store as Store.backup takes it.
inline ps::Result<ps::BackupReport> take_backup(ps::Store& s, const ps::DirPath& target, bool full = false) {
  return s.core->after_backup(
      ps::backup::backup_into(s.core->shared()->dir, s.core->backup_durable_position(), target, full));
}

struct Opened {
  std::uint64_t marker = 0;
  std::uint32_t pairs = 0;
  std::uint64_t last_commit = 0;
};

// What the backup in `path` opens to; an error text when it does not open or holds a partial commit.
inline std::expected<Opened, std::string> open_backup(const ps::DirPath& root) {
  auto core = ps::StoreCore::open_backup_at(root, quiet_options());
  if (!core) return std::unexpected(core.error().display());
  Opened o;
  o.marker = (*core)->backup_marker()->commit_seq;
  auto pairs = store_driver_support::pairs_in(*(*core)->graph());
  if (!pairs) return std::unexpected(pairs.error());
  o.pairs = *pairs;
  auto r = (*core)->graph()->read();
  o.last_commit = r->graph().undo_log().commit_seq;
  return o;
}

inline std::string kind_text(const PersistError& e) { return e.display(); }

}  // namespace backup_support
