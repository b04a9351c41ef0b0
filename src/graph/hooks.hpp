// Commit hooks: how the journal and the store follow a graph's commits, marks
// and checkpoints without the graph knowing them.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/graph_error.hpp"
#include "graph/change.hpp"

namespace marrowvine::graph {

// Why a unit was rolled back.
class RollbackReason {
 public:
  struct HookRejected {
    std::string hook;
    std::string message;
  };
  struct Failed {
    std::string text;
  };

  // A hook's refusal keeps the hook's name and its own message; any other error its full text.
  static RollbackReason from_error(const error::GraphError& error);
  template <class T>
    requires requires(const T& t) { t.message(); }
  static RollbackReason failed(const T& value) {
    return RollbackReason(Failed{value.message()});
  }
  static RollbackReason failed(std::string_view text) { return RollbackReason(Failed{std::string(text)}); }
  // An exception unwound through the open unit.
  static RollbackReason panic() {
    return failed("a panic unwound through the unit (an engine bug); its changes were rolled back");
  }

  const std::variant<HookRejected, Failed>& kind() const noexcept { return kind_; }
  // The hook's "{hook}: {message}", or the failure's text.
  std::string text() const;

 private:
  explicit RollbackReason(std::variant<HookRejected, Failed> kind) : kind_(std::move(kind)) {}
  std::variant<HookRejected, Failed> kind_;
};

// A named journal position that recovery can stop at.
struct Mark {
  std::string name;
  std::uint64_t commit_seq = 0;
  std::int64_t time = 0;
  friend bool operator==(const Mark&, const Mark&) = default;
};

class CommitHook {
 public:
  virtual ~CommitHook() = default;
  virtual std::string name() const = 0;
  // Nothing to accept; an error object to refuse.
  virtual error::BoxedDynError before_commit(const ChangeSet& change_set) = 0;
  virtual void after_commit(const ChangeSet&) {}
  virtual void after_rollback(const RollbackReason&) {}
};

class JournalHook : public CommitHook {
 public:
  virtual error::BoxedDynError record_mark(const Mark& mark) = 0;
  virtual error::BoxedDynError record_checkpoint(std::uint64_t commit_seq, std::uint64_t other) = 0;
  virtual error::BoxedDynError sync_now() = 0;
};

struct CommitHooks {
  std::vector<std::unique_ptr<CommitHook>> hooks;
  std::unique_ptr<JournalHook> journal;

  bool empty() const noexcept { return hooks.empty() && !journal; }
  void register_hook(std::unique_ptr<CommitHook> hook) { hooks.push_back(std::move(hook)); }

  // Every plain hook in registration order, then the journal; the first refusal stops.
  std::expected<void, error::GraphError> before_commit(const ChangeSet& change_set);
  void after_commit(const ChangeSet& change_set);
  void after_rollback(const RollbackReason& reason);
  std::expected<Mark, error::GraphError> mark(std::string_view name, std::uint64_t commit_seq,
                                              std::int64_t last_commit_at);
};

// Microseconds since the Unix epoch from the system clock: saturating, 0 before the epoch.
std::int64_t clock_micros();

}  // namespace marrowvine::graph
