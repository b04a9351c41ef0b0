/*
 * Copies a closed store to a new place and checks the result. convert_store locks the source,
 * copies the tree, writes identity files with a fresh store id, syncs, and then verifies the
 * target; a failure after copying starts undoes the target. The check is the function set through
 * convert_verifier, or scrub_store when none is set.
 */
#include "persist/store/convert.hpp"

#include <fmt/format.h>

#include "persist/journal/marks_file.hpp"
#include "persist/journal/segments.hpp"
#include "persist/store/backup_check.hpp"
#include "persist/store/identity.hpp"
#include "persist/store/version_refusal.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store {

StoreVerifier& convert_verifier() {
  static StoreVerifier verifier;
  return verifier;
}

// Damage goes into the findings and the scan continues; an error is returned only when the
// identity copies, snapshots or WAL cannot be listed or loaded at all.
Result<std::vector<VerifyProblem>> scrub_store(const DirPath& root) {
  Findings f;
  auto copies = decode_graph_copies(root);
  if (!copies) return std::unexpected(std::move(copies.error()));
  std::optional<GraphFile> identity;
  for (auto [name, copy] : {std::pair<const char*, CopyResult*>{kGraphFile, &copies->first},
                              std::pair<const char*, CopyResult*>{kGraphCopyFile, &copies->second}}) {
    // The usable copy with the longer lineage becomes the identity for the WAL checks, and a tie
    // goes to the second copy. With lineage sizes 3 and 2 the first stays; with 2 and 2 the second
    // replaces it.
    if (!*copy) f.problem(name, std::nullopt, fmt::format("not usable: {}", copy->error()));
    else if (!identity || identity->lineage.size() <= (*copy)->lineage.size()) identity = **copy;
  }
  auto snapshots = list_snapshots(root);
  if (!snapshots) return std::unexpected(std::move(snapshots.error()));
  for (const auto& [s, path] : *snapshots) backup_check::check_snapshot(root, path, false, f);
  auto wal = list_wal(root);
  if (!wal) return std::unexpected(std::move(wal.error()));
  for (auto& p : journal::wal_files::wal_set_problems(root, *wal, identity ? identity->wal_head : std::nullopt))
    f.problem(p.file, std::nullopt, p.reason);
  for (std::size_t i = 0; i < wal->size(); ++i) {
    const auto& [first, path] = (*wal)[i];
    const bool last = i + 1 == wal->size();
    // An empty newest segment is one whose header a crash cut; the store's open removes it.
    if (last) {
      // The short segment is skipped only if the identity does not already count on it. With
      // wal_head 40, a 10-byte newest segment starting at 41 is skipped, but one starting at 40 is
      // checked. If the length cannot be read, the segment is checked too.
      auto len = path.dir().file_len(path.rel());
      if (len && *len < 64 && !(identity && identity->wal_head && first <= *identity->wal_head)) continue;
    }
    backup_check::check_segment(root, first, path, std::nullopt, last, identity ? &*identity : nullptr, f);
  }
  const DirPath marks = root.join(kMarksFile);
  if (marks.exists()) {
    auto bytes = marks.dir().read(marks.rel(), backup_check::kBigFileLimit);
    if (!bytes) f.problem(kMarksFile, std::nullopt, bytes.error().display());
    else if (!journal::wal_files::decode_marks(*bytes)) f.problem(kMarksFile, std::nullopt, "a damaged frame");
  }
  return std::move(f.problems);
}

Result<CopyTotals> convert_store(const DirPath& source, const DirPath& target) {
  if (auto r = refuse_other_version(source); !r) return std::unexpected(std::move(r.error()));
  const bool is_store = source.is_dir() && (source.join(kGraphFile).is_file() || source.join(kGraphCopyFile).is_file());
  if (!is_store) return std::unexpected(not_a_store(source.display(), "it has no GRAPH file"));
  // Held in a local until the function returns, so the lock covers the copy, the verification and
  // any undo.
  auto lock = DirLock::exclusive(source);
  if (!lock) return std::unexpected(std::move(lock.error()));
  if (has_entries(target)) return std::unexpected(directory_not_empty(target.display()));
  // Must be read before the copy creates anything, since the undo needs to know whether the target
  // was there beforehand.
  const bool existed = target.exists();
  CopyTotals totals;
  // Gathering the steps in a lambda gives every failure inside it a single exit, where the undo
  // runs.
  auto run = [&]() -> Result<void> {
    std::vector<std::string> identity_names;
    if (auto c = copy_tree(source, target, source, totals, identity_names); !c) return c;
    if (!identity_names.empty()) {
      auto read = read_graph_file(source);
      if (!read) return std::unexpected(std::move(read.error()));
      GraphFile file = std::move(read->file);
      file.store_id = value::uuid::new_v7();
      const std::string bytes = file.encode();
      // Each name gets the same encoded bytes, so the identity copies agree on the new id. Two
      // names with 300 bytes of encoding add 2 files and 600 bytes to the totals.
      for (const auto& name : identity_names) {
        if (auto w = write_atomic(target, name, bytes); !w) return w;
        totals.files += 1;
        totals.bytes += bytes.size();
      }
    }
    if (auto s = sync_dir(target); !s) return s;
    auto& verifier = convert_verifier();
    auto problems = verifier ? verifier(target) : scrub_store(target);
    if (!problems) return std::unexpected(std::move(problems.error()));
    // Findings count as failure just as a verification that could not run does, so a copy with any
    // reported problem is undone.
    if (!problems->empty()) {
      std::string list = "[";
      for (std::size_t i = 0; i < problems->size(); ++i) list += (i ? ", " : "") + (*problems)[i].debug();
      list += "]";
      return std::unexpected(store_refused("convert the store", StoreFailure::CopyDoesNotVerify,
                                           fmt::format("the copy in {} does not verify: {}", target.display(), list)));
    }
    return {};
  };
  if (auto r = run(); !r) {
    undo_create(target, existed);
    return std::unexpected(std::move(r.error()));
  }
  return totals;
}

}  // namespace marrowvine::persist::store
