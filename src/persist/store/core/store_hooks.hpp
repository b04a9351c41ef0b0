// The commit hooks that keep an open store's graph from changing (maintenance,
// read-only, backup, damage), and the damage state behind the damage guard.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graph/hooks.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store {

// The refusal carries the path and the damage count; the text of the original cause is kept only
// for message() and is not part of the refusal.
class MaintenanceHook final : public graph::CommitHook {
 public:
    MaintenanceHook(std::string message, std::string path, std::uint64_t damage)
        : message_(std::move(message)), path_(std::move(path)), damage_(damage) {}
    std::string name() const override { return "maintenance"; }
    error::BoxedDynError before_commit(const graph::ChangeSet&) override;
    // The display text of the damage error that put the store into maintenance mode.
    const std::string& message() const noexcept { return message_; }

 private:
    std::string message_;
    std::string path_;
    std::uint64_t damage_ = 0;
};

// Reloading in place registers this hook when the loaded state carries a refusal. Path and reason
// are held by value, so the hook does not depend on the caller's strings.
class ReadOnlyHook final : public graph::CommitHook {
 public:
    ReadOnlyHook(std::string path, std::string reason) : path_(std::move(path)), reason_(std::move(reason)) {}
    std::string name() const override { return "read-only"; }
    error::BoxedDynError before_commit(const graph::ChangeSet&) override;

 private:
    std::string path_;
    std::string reason_;
};

// The commit number is only reported in the refusal; it is not compared with the commit being
// tried.
class BackupHook final : public graph::CommitHook {
 public:
    BackupHook(std::string path, std::uint64_t commit_seq) : path_(std::move(path)), commit_seq_(commit_seq) {}
    std::string name() const override { return "backup"; }
    error::BoxedDynError before_commit(const graph::ChangeSet&) override;

 private:
    std::string path_;
    std::uint64_t commit_seq_ = 0;
};

// Holds no verdict of its own: it asks the shared WAL state at each commit, so a freeze that
// happens after registration takes effect without changing the graph's hooks.
class DamageGuard final : public graph::CommitHook {
 public:
    DamageGuard(std::string path, std::shared_ptr<wal::WalShared> shared)
        : path_(std::move(path)), shared_(std::move(shared)) {}
    std::string name() const override { return "damage"; }
    error::BoxedDynError before_commit(const graph::ChangeSet&) override;

 private:
    std::string path_;
    std::shared_ptr<wal::WalShared> shared_;
};

// One report makes one entry, whose problems are never empty and leave out attic paths; the time
// is that of logging.
struct FoundDamage {
    std::string found_by;
    std::vector<VerifyProblem> problems;
    std::int64_t at = 0;
};

// The damage found while a store is open, and what it does to the store.
class DamageState {
 public:
    // Neither pointer may be null, since report_damage dereferences them without a test.
    DamageState(DirPath root, std::shared_ptr<SharedGraphFile> graph, std::shared_ptr<wal::WalShared> shared)
        : root_(std::move(root)), graph_(std::move(graph)), shared_(std::move(shared)) {}
    // An empty list, or one with attic paths only, has no effect at all. Under a policy that does
    // not continue, found_by reappears in the refusals of later commits.
    void report_damage(const std::string& found_by, std::vector<VerifyProblem> problems);
    void report_checkpoint_damage(const PersistError& error);
    std::vector<FoundDamage> log() const;

 private:
    DirPath root_;
    std::shared_ptr<SharedGraphFile> graph_;
    std::shared_ptr<wal::WalShared> shared_;
    // Guards log_ alone; mutable so that the const log() can lock it while copying.
    mutable std::mutex mutex_;
    std::vector<FoundDamage> log_;
};

bool is_damage(const PersistError& error);
VerifyProblem problem_of(const DirPath& root, const PersistError& error);

}  // namespace marrowvine::persist::store
