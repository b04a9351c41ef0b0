// The record of a pending multi-file store operation, kept in "INTENT" at the
// store's root from before its first change until after its last.
// Layout in ../FORMAT.md, "Store intent file".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"

namespace marrowvine::persist::store {

inline constexpr std::uint64_t kIntentReadLimit = 67108864;

struct Intent {
    std::string op;
    std::vector<std::string> files;
    std::int64_t started_at = 0;
    std::vector<std::pair<std::string, std::string>> params;

    friend bool operator==(const Intent&, const Intent&) = default;

    // What a failed write left: the error, and whether INTENT is surely gone again.
    struct WriteFailure {
        PersistError error;
        bool withdrawn = false;
    };
    // A write that fails takes INTENT away again (removed, the removal synced),
    // so that no later open carries out an operation its caller was told had
    // failed; a caller that cannot be sure of that must not go on writing.
    static std::expected<void, WriteFailure> write_or_withdraw(const Intent& intent, const DirPath& store);
    static Result<void> write(const Intent& intent, const DirPath& store);
    // No intent when there is no INTENT file. An INTENT that is there but cannot be
    // read or understood is an error, never "no intent".
    static Result<std::optional<Intent>> read(const DirPath& store);
    static Result<void> clear(const DirPath& store);
    static std::optional<std::string> param(const Intent& intent, std::string_view name);

    // The JSON text written to the file (before its checksum line).
    std::string to_json() const;
    // The intent in the file's text, or the Corrupt error naming INTENT.
    static Result<Intent> parse(std::string_view text);
};

}  // namespace marrowvine::persist::store
