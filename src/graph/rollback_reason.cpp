/*
 * Turns errors into rollback reasons and passes each commit, rollback and mark to the registered
 * hooks and the optional journal. Before a commit the hooks are asked in order and the journal
 * last, so the journal is asked only about a change set that no hook refused. The first refusal
 * ends the asking and becomes the error, which from_error can later turn into a reason naming the
 * refuser.
 */
#include "graph/hooks.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "error/overloaded.hpp"

namespace marrowvine::graph {

RollbackReason RollbackReason::from_error(const error::GraphError& error) {
  if (const auto* rejected = error.as<error::GraphError::CommitRejected>()) {
    // A rejection without a source keeps an empty message, so text() then gives the hook's name
    // followed by a colon and a space.
    return RollbackReason(
        HookRejected{rejected->hook, rejected->source ? rejected->source->message() : std::string()});
  }
  return RollbackReason(Failed{error.message()});
}

std::string RollbackReason::text() const {
  return std::visit(error::Overloaded{
                        [](const HookRejected& h) { return fmt::format("{}: {}", h.hook, h.message); },
                        [](const Failed& f) { return f.text; },
                    },
                    kind_);
}

std::int64_t clock_micros() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  constexpr std::int64_t kMax = INT64_MAX;
  const auto secs = static_cast<unsigned __int128>(ts.tv_sec);
  // Widened to 128 bits so the multiplication cannot overflow before the clamp below; 2 s and 5999
  // ns give 2000005.
  const unsigned __int128 us = secs * 1000000u + static_cast<unsigned __int128>(ts.tv_nsec) / 1000u;
  return us > static_cast<unsigned __int128>(kMax) ? kMax : static_cast<std::int64_t>(us);
}

std::expected<void, error::GraphError> CommitHooks::before_commit(const ChangeSet& change_set) {
  for (auto& hook : hooks) {
    if (error::BoxedDynError refusal = hook->before_commit(change_set)) {
      return std::unexpected(error::GraphError(error::GraphError::CommitRejected{hook->name(), std::move(refusal)}));
    }
  }
  if (journal) {
    if (error::BoxedDynError refusal = journal->before_commit(change_set)) {
      return std::unexpected(
          error::GraphError(error::GraphError::CommitRejected{journal->name(), std::move(refusal)}));
    }
  }
  return {};
}

void CommitHooks::after_commit(const ChangeSet& change_set) {
  for (auto& hook : hooks) hook->after_commit(change_set);
  if (journal) journal->after_commit(change_set);
}

// Every hook is told, including those before_commit never reached because an earlier one refused.
void CommitHooks::after_rollback(const RollbackReason& reason) {
  for (auto& hook : hooks) hook->after_rollback(reason);
  if (journal) journal->after_rollback(reason);
}

std::expected<Mark, error::GraphError> CommitHooks::mark(std::string_view name, std::uint64_t commit_seq,
                                                         std::int64_t last_commit_at) {
  if (name.empty() || name.size() > 255) {
    return std::unexpected(error::GraphError(error::GraphError::MarkUnavailable{"a mark name must have 1 to 255 bytes"}));
  }
  if (!journal) {
    return std::unexpected(
        error::GraphError(error::GraphError::MarkUnavailable{"no journal is registered on this graph"}));
  }
  const std::int64_t now = clock_micros();
  // A mark is never stamped earlier than the last commit: with last_commit_at 500, a clock reading
  // of 400, or 0 from a failed read, gives 500.
  Mark mark{std::string(name), commit_seq, now > last_commit_at ? now : last_commit_at};
  if (error::BoxedDynError refusal = journal->record_mark(mark)) {
    return std::unexpected(error::GraphError(error::GraphError::MarkRejected{journal->name(), std::move(refusal)}));
  }
  return mark;
}

}  // namespace marrowvine::graph
