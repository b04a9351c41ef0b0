/*
 * Refuses commits while a store may not change, and turns errors into damage records that can make
 * a running store start refusing. A hook's before_commit lets a commit through by returning null
 * and rejects it by returning an error. Three hooks reject unconditionally; the damage guard
 * rejects once the shared WAL state is frozen. That freeze comes from report_damage, which drops
 * problems in the attic, emits an event, logs the rest and freezes unless the policy is to
 * continue. Checkpoint errors reach it through is_damage as the filter and problem_of as the
 * converter.
 */
#include "persist/store/core/store_hooks.hpp"

#include <fmt/format.h>

#include "graph/events.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"

namespace marrowvine::persist::store {

namespace {

error::BoxedDynError boxed(PersistError e) { return std::make_unique<BoxedError>(std::move(e)); }

bool in_attic(std::string_view path) {
    return path == kAtticDir || path.substr(0, std::string_view(kAtticDir).size() + 1) == "attic/";
}

}  // namespace

error::BoxedDynError MaintenanceHook::before_commit(const graph::ChangeSet&) {
    // The damage that caused maintenance mode was reported at open; every refused
    // commit repeating it would flood the error-level event sink.
    return boxed(maintenance(path_, damage_));
}

error::BoxedDynError ReadOnlyHook::before_commit(const graph::ChangeSet&) { return boxed(read_only(path_, reason_)); }

error::BoxedDynError BackupHook::before_commit(const graph::ChangeSet&) { return boxed(is_backup(path_, commit_seq_)); }

error::BoxedDynError DamageGuard::before_commit(const graph::ChangeSet&) {
    if (auto f = shared_->frozen()) return boxed(damage_found(path_, f->found_by, f->problems));
    return nullptr;
}

void DamageState::report_damage(const std::string& found_by, std::vector<VerifyProblem> problems) {
    std::erase_if(problems, [](const VerifyProblem& p) { return in_attic(p.path); });
    if (problems.empty()) return;
    DamagePolicy policy;
    {
        // The policy is copied once and used for both the event and the freeze, so the two agree
        // even if it changes meanwhile. The mutex is not recursive, so callers must not hold it.
        std::lock_guard lock(graph_->mutex);
        policy = graph_->file.damage_policy;
    }
    graph::events::emit(
        fmt::format("{} found damage in the store {} ({} problem(s), first: {}: {}); damage policy {}: {}", found_by,
                    root_.display(), problems.size(), problems.front().path, problems.front().reason, policy.display(),
                    policy.is_continue() ? "the store keeps committing" : "the store is read-only from now on"));
    // Taken here because the move into the log empties the vector.
    const std::size_t count = problems.size();
    {
        std::lock_guard lock(mutex_);
        log_.push_back(FoundDamage{found_by, std::move(problems), now()});
    }
    if (!policy.is_continue()) shared_->freeze(found_by, count);
}

void DamageState::report_checkpoint_damage(const PersistError& error) {
    if (!is_damage(error)) return;
    report_damage("checkpoint", {problem_of(root_, error)});
}

std::vector<FoundDamage> DamageState::log() const {
    std::lock_guard lock(mutex_);
    return log_;
}

bool is_damage(const PersistError& e) {
    using K = PersistError::Kind;
    switch (e.kind) {
        case K::Corrupt:
        case K::LineageMismatch:
        case K::Gap:
        case K::Graph: return true;
        // Missing, malformed or truncated files count as damage; other I/O errors, or one without
        // a kind, do not.
        case K::Io: {
            const auto io = e.io_kind();
            return io && (*io == dir::IoKind::NotFound || *io == dir::IoKind::InvalidData ||
                          *io == dir::IoKind::UnexpectedEof);
        }
        // Matched by text, so rewording that reason where it is raised would change what counts as
        // damage.
        case K::NotAStore: return e.reason.find("no snapshot") != std::string::npos;
        default: return false;
    }
}

VerifyProblem problem_of(const DirPath& root, const PersistError& e) {
    const std::string root_text = root.display();
    if (e.kind == PersistError::Kind::Corrupt) {
        std::string_view loc = e.what;
        // With root "/data/s", the location "/data/s/wal/x" becomes "wal/x"; a location that does
        // not begin with the root is kept whole.
        if (loc.substr(0, root_text.size()) == root_text) {
            loc.remove_prefix(root_text.size());
            while (!loc.empty() && loc.front() == '/') loc.remove_prefix(1);
        }
        return VerifyProblem{std::string(loc), e.offset, e.reason};
    }
    return VerifyProblem{".", std::nullopt, e.display()};
}

}  // namespace marrowvine::persist::store
