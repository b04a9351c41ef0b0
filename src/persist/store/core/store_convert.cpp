/*
 * Copies a store in a fixed order: refusals first, then the files, then the identity files under a
 * fresh id, then syncing and a verification of the result. The refusals come before anything is
 * written, so they leave the target as it was. Everything that writes runs inside one lambda,
 * whose failures all lead to the same undo.
 */
#include "persist/store/core/store_convert.hpp"

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "persist/store/core/identity.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/verify/verify.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store {

namespace {

// A path at the root of its store directory has no parent to sync through, so the directory is
// asked to sync its own entry.
Result<void> sync_entry_in_parent(const DirPath& path) {
    if (auto parent = path.parent()) return sync_dir(*parent);
    if (auto s = path.dir().sync_root_entry(); !s)
        return std::unexpected(io_error("syncing a store directory", s.error()));
    return {};
}

// Where a store path lives on disk, symbolic links resolved as far as the path exists.
std::optional<std::filesystem::path> on_disk(const DirPath& path) {
    // Without a local path there is no place to compare, and the caller then skips its containment
    // check.
    auto local = path.dir().local_path();
    if (!local) return std::nullopt;
    std::filesystem::path out(*local);
    if (!path.rel().empty()) out /= path.rel();
    std::error_code ec;
    // The target may not exist yet; weakly_canonical resolves the part that does and normalizes
    // the rest.
    out = std::filesystem::weakly_canonical(std::filesystem::absolute(out, ec), ec);
    if (ec) return std::nullopt;
    return out;
}

// Whether `inner` is `outer` or lies below it.
bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compares whole components and not text, so /a/bc does not count as lying within /a/b, while
    // /a/b/c does.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

Result<CopyTotals> convert_store(const DirPath& source, const DirPath& target) {
    if (auto r = refuse_other_version(source); !r) return std::unexpected(std::move(r.error()));
    // Either of the two graph files is enough, so a store that has lost one of them is still
    // accepted.
    const bool is_store =
        source.is_dir() && (source.join(kGraphFile).is_file() || source.join(kGraphCopyFile).is_file());
    if (!is_store) return std::unexpected(not_a_store(source.display(), "it has no GRAPH file"));
    // Held until the function returns, so the source stays locked through copying and
    // verification.
    auto lock = DirLock::exclusive(source);
    if (!lock) return std::unexpected(std::move(lock.error()));
    if (has_entries(target)) return std::unexpected(directory_not_empty(target.display()));
    // A target inside the source would be copied into itself, deeper on every round, until the
    // disk is full.
    if (auto from = on_disk(source), to = on_disk(target); from && to && within(*to, *from))
        return std::unexpected(store_refused(
            "convert the store", StoreFailure::TargetInsideStore,
            fmt::format("the target {} is the store itself or lies inside it", target.display())));
    // Must be taken before copying, which creates the target; both the parent sync and the undo
    // depend on it.
    const bool existed = target.exists();
    CopyTotals totals;
    auto run = [&]() -> Result<void> {
        std::vector<std::string> identity_names;
        if (auto c = copy_tree(source, target, source, totals, identity_names); !c) return c;
        // The names copy_tree hands back are written here instead, all with the same bytes, so the
        // copies agree on the new id. They are added to the totals here as well.
        if (!identity_names.empty()) {
            auto read = read_graph_file(source);
            if (!read) return std::unexpected(std::move(read.error()));
            GraphFile file = std::move(read->file);
            file.store_id = value::uuid::new_v7();
            const std::string bytes = file.encode();
            for (const auto& name : identity_names) {
                if (auto w = write_atomic(target, name, bytes); !w) return w;
                totals.files += 1;
                totals.bytes += bytes.size();
            }
        }
        if (auto s = sync_dir(target); !s) return s;
        // A target directory this conversion made is durable only with its entry in the directory
        // that holds it; without that the whole copy may vanish after the conversion returned.
        if (!existed)
            if (auto s = sync_entry_in_parent(target); !s) return s;
        // Any problem found, however small, fails the conversion, and the error lists all of them.
        auto report = maintenance::verify(target);
        if (!report) return std::unexpected(std::move(report.error()));
        const auto* problems = &report->problems;
        if (!problems->empty()) {
            std::string list = "[";
            for (std::size_t i = 0; i < problems->size(); ++i) list += (i ? ", " : "") + (*problems)[i].debug();
            list += "]";
            return std::unexpected(
                store_refused("convert the store", StoreFailure::CopyDoesNotVerify,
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
