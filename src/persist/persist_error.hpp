// PersistError: the failures of the persistence formats, each naming the item
// (file, section or record) it was found in. Damage carries the byte offset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/persist_error_base.hpp"
#include "persist/dir/store_dir.hpp"

namespace marrowvine::error {
class GraphError;
}

namespace marrowvine::persist {

struct PersistError;

// What a store kind adds to its error (the store's StoreError): the fields only the store
// fills, with the message, help and debug form of each store kind.
class StoreDetails {
 public:
    virtual ~StoreDetails() = default;
    virtual std::string message(const PersistError& e) const = 0;
    virtual std::optional<std::string> help(const PersistError& e) const = 0;
    virtual std::string debug(const PersistError& e) const = 0;
};

struct PersistError {
    enum class Kind : std::uint8_t {
        Corrupt,
        UnsupportedVersion,
        Io,
        Encode,
        // The journal's: replay across journals, commits too large to journal, a journal
        // refusing after a failure, and a graph error met while recovering.
        LineageMismatch,
        Gap,
        TargetNotReached,
        CommitTooLarge,
        Poisoned,
        Graph,
        // A snapshot too large for the load's memory limit.
        MemoryBudget,
        // The store's: its locks, identity, modes and backups (persist/store/core/store_error.hpp).
        Locked,
        NotAStore,
        DirectoryNotEmpty,
        OlderFormat,
        Store,
        Maintenance,
        ReadOnly,
        IsBackup,
        BackupRefused,
        BackupDamaged,
        DamageFound,
    };
    Kind kind = Kind::Io;
    std::string what;                     // the item: file name, "manifest", a segment's name; Encode: the subject
    std::optional<std::uint64_t> offset;  // Corrupt, Gap: where it was found; none for the other kinds
    std::string reason;                   // Corrupt: the damage; Io: the I/O error's text; the others: their reason
    std::uint64_t found = 0;              // UnsupportedVersion
    std::uint64_t supported = 0;
    std::string file;            // the snapshot file the failure was found in, when known
    std::uint64_t journal = 0;   // LineageMismatch, Gap: the journal's number; CommitTooLarge: the commit
    std::uint64_t expected = 0;  // Gap: the commit expected (found goes in `found`)
    // Io built with an activity: `what` is the activity, `reason` the I/O error's text.
    // Store: `what` is the operation. DamageFound: `what` is who found it.
    //
    // The details callers branch on: the kind of an Io error built from an I/O error, the graph
    // error a Graph error stands for, the store's own fields of a store kind
    // (persist/store/core/store_error.hpp).
    using Details = std::variant<std::monostate, dir::IoKind, std::shared_ptr<const error::GraphError>,
                                 std::shared_ptr<const StoreDetails>>;
    Details details;

    std::optional<dir::IoKind> io_kind() const;
    const error::GraphError* graph_error() const;
    const StoreDetails* store() const;

    // This failure as found in the file at `path`.
    PersistError in_file(std::string path) const;

    static PersistError corrupt(std::string what, std::uint64_t offset, std::string reason);
    static PersistError unsupported_version(std::string what, std::uint64_t found, std::uint64_t supported);
    static PersistError encode(std::string subject, std::string reason);
    // A snapshot whose memory estimate exceeds the load's limit.
    static PersistError memory_budget(std::uint64_t needed, std::uint64_t limit);
    // "I/O error while {activity}: {error}", the error being its cause.
    static PersistError io_while(std::string_view activity, std::string_view error);
    // Lineages as canonical UUID text.
    static PersistError lineage_mismatch(std::uint64_t journal, std::string expected, std::string found);
    static PersistError gap(std::uint64_t journal, std::uint64_t offset, std::uint64_t expected, std::uint64_t found);
    static PersistError target_not_reached(std::string target, std::string reason);
    static PersistError commit_too_large(std::uint64_t commit_seq, std::uint64_t bytes, std::uint64_t limit);
    static PersistError poisoned(std::string reason);
    // A graph error, wrapped whole: its message, cause and help are the persistence error's.
    static PersistError graph(error::GraphError e);

    std::string display() const;
    // What a user can do about it.
    std::optional<std::string> help() const;
    // "Corrupt { location: \"..\", offset: 3, reason: \"..\" }": the variant and its fields.
    std::string debug() const;
};

// A persistence error carried inside the error area's diagnostics.
class BoxedError final : public error::PersistErrorBase {
 public:
    explicit BoxedError(PersistError e) : e_(std::move(e)) {
        if (e_.kind == PersistError::Kind::Io) cause_.emplace(e_.reason);
    }
    std::string message() const override { return e_.display(); }
    std::optional<std::string> help() const override { return e_.help(); }
    // An I/O error names the operating system's error as its cause; a graph error, its own cause.
    std::optional<error::ErrorRef> source() const override;

 private:
    class Cause final : public error::DynError {
     public:
        explicit Cause(std::string text) : text_(std::move(text)) {}
        std::string message() const override { return text_; }

     private:
        std::string text_;
    };
    PersistError e_;
    std::optional<Cause> cause_;
};

}  // namespace marrowvine::persist
