/*
 * Builds the persistence failures and turns each into three texts: a message, a debug form and
 * optional advice. The factories fill one flat struct whose generic fields are reused from kind to
 * kind, so the meaning of a slot depends on the kind. The three text methods then switch on the
 * kind and must read each slot as its factory filled it. Graph and store failures also keep their
 * original object in a shared variant, which the accessors probe by type and which supplies help,
 * causes and store texts. A boxed error forwards to these same methods.
 */
#include "persist/persist_error.hpp"

#include <fmt/format.h>

#include "error/debug_form.hpp"
#include "error/graph_error.hpp"

namespace marrowvine::persist {

namespace {
// The kinds shown with an offset are built with one.
std::uint64_t located_at(const PersistError& e) { return e.offset.value_or(0); }

// Most kinds carry a subject and a reason (Corrupt adds where, LineageMismatch its journal).
PersistError with_reason(PersistError::Kind kind, std::string what, std::string reason) {
    // Everything not passed in keeps its default: no offset, no file, zero numbers and an empty
    // details variant. Callers add what their kind needs to the returned value.
    PersistError e;
    e.kind = kind;
    e.what = std::move(what);
    e.reason = std::move(reason);
    return e;
}
// The limit kinds carry a number found against the one allowed.
PersistError with_numbers(PersistError::Kind kind, std::uint64_t found, std::uint64_t supported) {
    // The two numbers go into the slots named for format versions, whatever they measure: bytes
    // needed and bytes allowed land here too. The text methods relabel them by kind.
    PersistError e;
    e.kind = kind;
    e.found = found;
    e.supported = supported;
    return e;
}
}  // namespace

// For example, corrupt("manifest", 12, "bad length") displays as "Corrupt manifest at byte 12: bad
// length". An offset of 0 is stored as a real position, distinct from the empty optional of kinds
// without one.
PersistError PersistError::corrupt(std::string what, std::uint64_t offset, std::string reason) {
    PersistError e = with_reason(Kind::Corrupt, std::move(what), std::move(reason));
    e.offset = offset;
    return e;
}

// Found 5 with supported 4 reads "Unsupported format version 5 of the ...", followed by "up to
// version 4". The order of the two integers matters, since swapping them still compiles.
PersistError PersistError::unsupported_version(std::string what, std::uint64_t found, std::uint64_t supported) {
    PersistError e = with_numbers(Kind::UnsupportedVersion, found, supported);
    e.what = std::move(what);
    return e;
}

PersistError PersistError::encode(std::string subject, std::string reason) {
    return with_reason(Kind::Encode, std::move(subject), std::move(reason));
}

// The needed bytes sit in the found slot and the limit in the supported slot, which is the order
// display() and debug() read them in.
PersistError PersistError::memory_budget(std::uint64_t needed, std::uint64_t limit) {
    return with_numbers(Kind::MemoryBudget, needed, limit);
}

// Both views are copied into owned strings, so the error may outlive the caller's buffers. The
// details variant stays empty, so io_kind() returns nothing for an error built here, although its
// kind is Io.
PersistError PersistError::io_while(std::string_view activity, std::string_view error) {
    return with_reason(Kind::Io, std::string(activity), std::string(error));
}

// The arguments cross over: the found lineage goes into what and the expected one into reason.
// With journal 2, expected A and found B, display() gives "Journal 2 belongs to graph B, not to
// graph A". Any new reader of these fields has to keep that pairing.
PersistError PersistError::lineage_mismatch(std::uint64_t journal, std::string expected, std::string found) {
    PersistError e = with_reason(Kind::LineageMismatch, std::move(found), std::move(expected));
    e.journal = journal;
    return e;
}

// This kind uses neither text slot, so it is filled by hand. Journal 3, offset 4096, expected 17
// and found 19 display as "Journal 3 at byte 4096: expected commit 17, found commit 19".
PersistError PersistError::gap(std::uint64_t journal, std::uint64_t offset, std::uint64_t expected,
                               std::uint64_t found) {
    PersistError e;
    e.kind = Kind::Gap;
    e.journal = journal;
    e.offset = offset;
    e.expected = expected;
    e.found = found;
    return e;
}

PersistError PersistError::target_not_reached(std::string target, std::string reason) {
    return with_reason(Kind::TargetNotReached, std::move(target), std::move(reason));
}

PersistError PersistError::commit_too_large(std::uint64_t commit_seq, std::uint64_t bytes, std::uint64_t limit) {
    PersistError e = with_numbers(Kind::CommitTooLarge, bytes, limit);
    // The journal slot holds the commit's sequence number for this kind, not a journal number.
    // Code that reads the field without checking the kind would mistake one for the other.
    e.journal = commit_seq;
    return e;
}

// The subject is left empty because neither text form of this kind prints one.
PersistError PersistError::poisoned(std::string reason) { return with_reason(Kind::Poisoned, {}, std::move(reason)); }

PersistError PersistError::graph(error::GraphError wrapped) {
    PersistError e;
    e.kind = Kind::Graph;
    // The message has to be taken before the next statement moves the wrapped error away. Keeping
    // it in reason also lets display() and debug() work without looking into the details.
    e.reason = wrapped.message();
    // The error is held as a shared pointer to const, so copies of this PersistError, such as
    // those in_file() makes, refer to one unchanging graph error.
    e.details = std::make_shared<const error::GraphError>(std::move(wrapped));
    return e;
}

std::optional<error::ErrorRef> BoxedError::source() const {
    // The constructor fills the cause for the Io kind only, so this branch never hides a graph
    // error's own cause.
    if (cause_) return error::ErrorRef(*cause_);
    // The kind is tested before the pointer, and a Graph error that carries no wrapped object
    // falls through to having no cause.
    if (const error::GraphError* g = e_.kind == PersistError::Kind::Graph ? e_.graph_error() : nullptr)
        return g->source();
    return std::nullopt;
}

// The answer depends on which alternative the variant holds, not on the error's kind. Callers must
// therefore expect an empty result even from an Io error.
std::optional<dir::IoKind> PersistError::io_kind() const {
    if (const auto* k = std::get_if<dir::IoKind>(&details)) return *k;
    return std::nullopt;
}

// Null comes back when the variant holds another alternative, and also when the held shared
// pointer is itself empty. The result is a borrowed pointer, valid only while some copy of the
// error keeps the object alive.
const error::GraphError* PersistError::graph_error() const {
    const auto* g = std::get_if<std::shared_ptr<const error::GraphError>>(&details);
    return g ? g->get() : nullptr;
}

// Follows the same pattern as graph_error(), including the borrowed lifetime. The text methods
// test the result before each use, because a store kind can exist without these details.
const StoreDetails* PersistError::store() const {
    const auto* s = std::get_if<std::shared_ptr<const StoreDetails>>(&details);
    return s ? s->get() : nullptr;
}

// Works on a copy and leaves this error untouched. A path set earlier is replaced rather than
// nested, so the last caller to name a file wins.
PersistError PersistError::in_file(std::string path) const {
    PersistError e = *this;
    e.file = std::move(path);
    return e;
}

std::string PersistError::display() const {
    std::string text;
    // The switch has no default, which lets compilers that check enum coverage point out a newly
    // added kind. A kind without a case would leave the text empty.
    switch (kind) {
        case Kind::Corrupt: text = fmt::format("Corrupt {} at byte {}: {}", what, located_at(*this), reason); break;
        case Kind::UnsupportedVersion:
            text = fmt::format(
                "Unsupported format version {} of the {}: written by a newer Marrowvine (this build reads up to "
                "version {})",
                found, what, supported);
            break;
        case Kind::Encode: text = fmt::format("Cannot encode {}: {}", what, reason); break;
        case Kind::Io: text = fmt::format("I/O error while {}: {}", what, reason); break;
        // The wrapped error's message stands alone here, with no prefix to mark it as a
        // persistence failure.
        case Kind::Graph: text = reason; break;
        case Kind::LineageMismatch:
            text = fmt::format("Journal {} belongs to graph {}, not to graph {}", journal, what, reason);
            break;
        case Kind::Gap:
            text = fmt::format("Journal {} at byte {}: expected commit {}, found commit {}", journal, located_at(*this),
                               expected, found);
            break;
        case Kind::TargetNotReached: text = fmt::format("Recovery target {} not reached: {}", what, reason); break;
        case Kind::CommitTooLarge:
            text = fmt::format(
                "Commit {} is too large for the journal: its uncompressed record body is {} bytes, more than the limit "
                "of {} "
                "bytes per commit",
                journal, found, supported);
            break;
        case Kind::Poisoned: text = fmt::format("The journal is poisoned by an earlier failure: {}", reason); break;
        case Kind::MemoryBudget:
            text = fmt::format("The snapshot needs about {} bytes in memory, more than the memory limit of {} bytes",
                               found, supported);
            break;
        case Kind::Locked:
        case Kind::NotAStore:
        case Kind::DirectoryNotEmpty:
        case Kind::OlderFormat:
        case Kind::Store:
        case Kind::Maintenance:
        case Kind::ReadOnly:
        case Kind::IsBackup:
        case Kind::BackupRefused:
        case Kind::BackupDamaged:
        // The store's own details compose the message from the whole error. Without them the plain
        // reason is shown.
        case Kind::DamageFound: text = store() ? store()->message(*this) : reason; break;
    }
    // The prefix applies to every kind once in_file() has set a path. With "a.snap" the earlier
    // example becomes "Snapshot 'a.snap': Corrupt manifest at byte 12: bad length".
    if (file.empty()) return text;
    return fmt::format("Snapshot '{}': {}", file, text);
}

// The labels follow the meaning a slot has for its kind, not the member names: what prints as
// context, location, target or found. The file path is not part of this form, so only display()
// shows it.
std::string PersistError::debug() const {
    using K = PersistError::Kind;
    using error::debug_form::Record;
    std::string out;
    switch (kind) {
        case K::Io: Record(out, "Io").field("context", what).field("source", reason); break;
        case K::Corrupt:
            Record(out, "Corrupt").field("location", what).field("offset", located_at(*this)).field("reason", reason);
            break;
        case K::UnsupportedVersion:
            Record(out, "UnsupportedVersion")
                .field("location", what)
                .field("found", found)
                .field("supported", supported);
            break;
        case K::MemoryBudget: Record(out, "MemoryBudget").field("needed", found).field("limit", supported); break;
        case K::LineageMismatch:
            // Undoes the crossing made in lineage_mismatch(): reason is the expected lineage and
            // what is the found one.
            Record(out, "LineageMismatch").field("journal", journal).field("expected", reason).field("found", what);
            break;
        case K::Gap:
            Record(out, "Gap")
                .field("journal", journal)
                .field("offset", located_at(*this))
                .field("expected", expected)
                .field("found", found);
            break;
        case K::TargetNotReached: Record(out, "TargetNotReached").field("target", what).field("reason", reason); break;
        case K::Encode: Record(out, "Encode").field("what", what).field("reason", reason); break;
        case K::CommitTooLarge:
            Record(out, "CommitTooLarge").field("commit_seq", journal).field("bytes", found).field("limit", supported);
            break;
        case K::Poisoned: Record(out, "Poisoned").field("reason", reason); break;
        // These kinds share one fallback word when no details are attached, so the output then
        // does not tell them apart.
        case K::Locked:
        case K::NotAStore:
        case K::DirectoryNotEmpty:
        case K::OlderFormat:
        case K::Store:
        case K::Maintenance:
        case K::ReadOnly:
        case K::IsBackup:
        case K::BackupRefused:
        case K::BackupDamaged:
        case K::DamageFound:
            // The store kinds show their own fields.
            out = store() ? store()->debug(*this) : "Store";
            break;
        case K::Graph: {
            // The graph error shows through its message.
            std::string inner;
            // The message is written through the debug writer into a separate string first, so
            // that it can be wrapped in "Graph(...)" afterwards.
            error::debug_form::debug_write(inner, reason);
            out = "Graph(" + inner + ")";
            break;
        }
    }
    return out;
}

std::optional<std::string> PersistError::help() const {
    using K = PersistError::Kind;
    // Each case returns directly. The advice is fixed text for the journal and format kinds, while
    // the store and graph kinds ask the object they carry.
    switch (kind) {
        case K::Io:
            return "Check that the file or stream is readable and writable, and that the disk is not full; then repeat "
                   "the "
                   "operation.";
        case K::Corrupt:
            return "The bytes were damaged or are not a Marrowvine snapshot or journal. Load an older copy (another "
                   "snapshot, a backup); a damaged journal record is never skipped silently, because the commits after "
                   "it "
                   "depend on it. A Store with damage opens read-only in maintenance mode; build a repaired copy with "
                   "Store::repair_to (CLI: marrowvine store repair <dir> --to <new_dir>).";
        case K::UnsupportedVersion:
            return "The store or file was written by a newer Marrowvine; open it with that version (or a later one). "
                   "It is "
                   "not damaged: this build refuses it without reading further or changing anything, and it is never "
                   "opened in maintenance mode or repaired here (a repair by this build would lose what it cannot "
                   "read).";
        case K::MemoryBudget:
            return "Raise the memory limit of the load (ReadOptions::with_memory_limit, Python memory_limit=...) or "
                   "load "
                   "the graph on a machine with more memory.";
        case K::LineageMismatch:
            return "Recover each graph from its own snapshot and journals: a journal is replayed only onto a snapshot "
                   "of "
                   "the same graph lineage (graph_id).";
        case K::Gap:
            return "Pass every journal written since the snapshot, in order; when a journal file is lost, recover to a "
                   "target before the gap (RecoveryTarget::CommitSeq).";
        case K::TargetNotReached:
            return "Choose a target between the snapshot's position and the end of the journals (RecoveryReport lists "
                   "the "
                   "marks and the last commit), or pass an older snapshot for an earlier target.";
        case K::Encode:
            return "Only storable property values (null, booleans, numbers, strings, uuids, arrays and string-keyed "
                   "objects) can be persisted.";
        // The 1 GiB here is literal text, whereas display() prints the limit given to
        // commit_too_large(). A change to that limit has to be carried into this wording by hand.
        case K::CommitTooLarge:
            return "The journal writes every commit as one record of at most 1 GiB before compression, and a unit's "
                   "record "
                   "holds all its changes, dropped elements with their full properties included. The whole unit was "
                   "rolled back and nothing was written; the journal keeps working. Split the work into several "
                   "smaller "
                   "units: in the web playground, which runs a whole script as one unit, drop the old data in a run of "
                   "its "
                   "own (for example \"g.v().drop().iterate()\") and create the new data over several runs (for "
                   "example a "
                   "part of the input per run); in the command-line tool, in Python and in the library's native API "
                   "each "
                   "traversal is already its own unit, so split a single huge traversal (drop or load in batches), and "
                   "in "
                   "the native API keep transaction blocks and whole-script units (\"script::eval_value_atomic\") "
                   "below "
                   "the limit.";
        case K::Poisoned:
            return "Recover the graph from its snapshot and journal (persist::recover) and attach a new journal; the "
                   "poisoned one accepts no more commits. A Store: reopen it (the refused record was cut off, or its "
                   "position recorded, so it is never replayed); check the disk first.";
        case K::Locked:
        case K::NotAStore:
        case K::DirectoryNotEmpty:
        case K::OlderFormat:
        case K::Store:
        case K::Maintenance:
        case K::ReadOnly:
        case K::IsBackup:
        case K::BackupRefused:
        case K::BackupDamaged:
        case K::DamageFound:
            // Unlike display(), there is no fallback to the reason: without store details the
            // caller gets no advice at all.
            if (store()) return store()->help(*this);
            return std::nullopt;
        case K::Graph:
            // The graph error may itself have no help to give, so an empty result does not mean
            // that the wrapped error is absent.
            if (const error::GraphError* g = graph_error()) return g->help();
            return std::nullopt;
    }
    // Reached only if the kind holds a value outside the listed enumerators, since every case
    // above returns.
    return std::nullopt;
}

}  // namespace marrowvine::persist
