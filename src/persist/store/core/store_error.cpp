/*
 * Builds the PersistError values that store operations return, and turns them into a message, a
 * help text and a debug form. A builder sets the kind, leaves general facts such as reason and
 * what on the PersistError, and puts store facts such as path, count, cause and damage into a
 * StoreError attached to it. The message, help and debug methods switch on the kind and read both
 * halves, so a builder and these switches must agree on what each field holds. diagnostic_text
 * joins message, cause and help into the text shown to a user. Two tables are indexed by the
 * numeric value of StoreFailure and must keep the same order.
 */
#include "persist/store/core/store_error.hpp"

#include <fmt/format.h>

#include <array>

#include "error/debug_form.hpp"
#include "error/diagnostic.hpp"
#include "error/graph_error.hpp"

namespace marrowvine::persist::store {

namespace {

using Kind = PersistError::Kind;

PersistError with_kind(Kind kind) {
    PersistError e;
    e.kind = kind;
    return e;
}

// Indexed by the numeric value of StoreFailure, in the order of the names in debug_name below:
// index 2 is NameTaken and holds the advice on unique names. The compiler does not check the
// pairing. Adjacent literals join, so a lost comma merges two entries, moves the later ones up and
// leaves an empty text at the end. A new failure needs an entry here, a name there and a larger
// size in both arrays.
constexpr std::array<std::string_view, 22> kFailureHelp = {
    "The store was closed (Store::close or Store::shutdown) and accepts no more operations. Open it again "
    "(Store::open; CLI: marrowvine --graph <dir>) and repeat the operation.",
    "A thread panicked while it held a lock of this open store, so its state in memory cannot be trusted. End the "
    "process (or drop the store) and open the store again: recovery continues from the last durable commit.",
    "Choose another name. Snapshot names are unique in the store (Store::snapshots; CLI: marrowvine store list "
    "<dir>); mark names are unique along the store's whole history, also those of marks a prune made unreachable "
    "(Store::marks; CLI: marrowvine store marks <dir>).",
    "Use a snapshot name of at most 255 bytes (UTF-8).",
    "A commit has at most one snapshot, and the one at the current commit has another name. Commit something first, "
    "or checkpoint without a name (or with that snapshot's name), which returns the existing snapshot (CLI: "
    "marrowvine store list <dir> shows it).",
    "Name a commit that has a snapshot (Store::snapshots; CLI: marrowvine store list <dir>), or write one first "
    "(Store::checkpoint; CLI: marrowvine store checkpoint <dir>).",
    "A backup is copying the store's files, and a prune would delete some of them. Prune again when the backup has "
    "finished (Store::prune; CLI: marrowvine store prune <dir> --up-to <commit>).",
    "A prune is deleting files of the store. Back up again when it has finished (Store::backup; CLI: marrowvine "
    "store backup <dir> <backup_dir>).",
    "A rollback goes back in time: choose a target before the current commit (Store::info, Store::marks; CLI: "
    "marrowvine store info <dir>, marrowvine store marks <dir>).",
    "Name an existing attic entry by its id (Store::attic_list; CLI: marrowvine store attic <dir> lists them).",
    "Another rollback or restore came after this entry's rollback, and attic entries restore newest first: restore "
    "the newer entry first, or fork this one into a new store (Store::attic_fork; CLI: marrowvine store attic <dir> "
    "fork <id> <new_dir>).",
    "A restore would drop what was committed or marked since the rollback. Fork the entry into a new store instead "
    "(Store::attic_fork; CLI: marrowvine store attic <dir> fork <id> <new_dir>).",
    "The snapshot the attic entry continues is gone from the store (removed by hand, or damaged). Check the store "
    "(Store::verify; CLI: marrowvine store verify <dir>); when the entry is needed, take it from a backup of the "
    "store, else remove it (Store::attic_remove; CLI: marrowvine store attic <dir> remove <id>).",
    "The directory is a live store, not a backup: open it as a store (Store::open; CLI: marrowvine --graph <dir>) "
    "and prune it with Store::prune (CLI: marrowvine store prune <dir> --up-to <commit>).",
    "A snapshot the prune would keep is damaged, so nothing was removed (the older snapshots are its donors). Check "
    "the store (Store::verify; CLI: marrowvine store verify <dir>) and build a repaired copy in a new directory "
    "(Store::repair_dir; CLI: marrowvine store repair <dir> --to <new_dir>).",
    "The copy was written but did not read back intact: check the target disk (free space, I/O errors), remove the "
    "copy and repeat the operation into a new directory (marrowvine store verify <new_dir> lists what failed).",
    "A file of the store changed or vanished while the operation read it: never change a store's files by hand or "
    "from another program. Repeat the operation; when it fails again, check the store (Store::verify; CLI: "
    "marrowvine store verify <dir>).",
    "Writing or syncing the journal failed (a full disk, an I/O error), so the journal refuses further commits. Fix "
    "the cause, then reopen the store: recovery continues from the last durable commit.",
    "A Store journals every commit in a commit hook that runs before the commit is final, so the storage must roll "
    "a unit back on a veto and build a change set per commit: it must claim StorageCapabilities::atomic and "
    "change_capture. Keep the graph in a storage that does (TraversalGraph does), or implement both.",
    "The graph in memory was emptied after the failed reload, so queries now read an empty graph, never a partial "
    "one; the store is stopped and writes nothing more. The files on disk are intact. Close the store and open it "
    "again (restart the server; CLI: run the command again): the open completes the rollback or restore (or undoes "
    "it) and loads the full graph. If the open fails too, check the disk and the store (marrowvine store verify "
    "<dir>).",
    "An in-place rollback or attic restore failed part-way, so the store stopped: it writes nothing more (no "
    "commit, mark, checkpoint, prune or rollback). The files on disk are intact. Close the store and open it again "
    "(restart the server): the open completes the change (or undoes it) and the store is writable again.",
    "Convert into a new or empty directory, or a new file, outside the store: a copy made inside the store would "
    "copy itself again and again (Store.convert).",
};

// Ends with a space because BackupDamage::help puts it directly in front of "Repair the MAIN
// store". It is used only when the store is the damaged side and from_memory is set.
constexpr std::string_view kFromMemory =
    "The store is open in this process and its graph in memory is intact (it was verified when it was loaded and "
    "changed only by commits): save it first with a backup from memory into a new directory "
    "(Store::backup_from_memory; the dev server's Store menu, Back up from memory; Python store.backup(path, "
    "from_memory=True)), which writes nothing to the damaged store. ";

}  // namespace

// The doubled braces are fmt's escape for single ones. An offset of 12 appears as Some(12) and a
// missing one as None, so a problem without a position differs from one at byte 0.
std::string VerifyProblem::debug() const {
    return fmt::format("VerifyProblem {{ path: {}, offset: {}, reason: {} }}", dir::quoted(path),
                       offset ? fmt::format("Some({})", *offset) : std::string("None"), dir::quoted(reason));
}

// Spells out the first problem only and counts the others: three problems give the first one's
// path and reason plus "(and 2 more problem(s))". With one problem the count is left out, and with
// an empty list both parts are empty and the sentence still reads whole.
std::string BackupDamage::display() const {
    std::string first;
    if (!problems.empty()) {
        const auto& p = problems.front();
        first = fmt::format(": {}{}: {}", p.path, p.offset ? fmt::format(" at byte {}", *p.offset) : std::string(),
                            p.reason);
    }
    std::string more = problems.size() >= 2 ? fmt::format(" (and {} more problem(s))", problems.size() - 1) : "";
    // The side decides which path is called damaged. For the backup side the store's path is not
    // printed at all, since the text says the store is not affected.
    if (side == DamageSide::Backup)
        return fmt::format(
            "The backup stopped: the backup {} does not verify{}{}; nothing of this backup was kept, the store is not "
            "affected",
            backup, first, more);
    return fmt::format("The backup stopped: the store {} is damaged{}{}; nothing of the backup into {} was kept", store,
                       first, more, backup);
}

// The advice differs by side: a bad copy calls for a look at the backup's disk and another backup,
// a damaged store for a repair into a new directory. from_memory matters only in the second case.
std::string BackupDamage::help() const {
    if (side == DamageSide::Backup)
        return fmt::format(
            "The store verified; the copy written to {0} did not read back intact (or the backup an increment "
            "continues "
            "is damaged: marrowvine store verify {0}). Check the backup's disk, then back up again, into a new, empty "
            "directory when the old backup is damaged (CLI: marrowvine store backup <dir> <new_dir> --full; "
            "BackupMode::Full).",
            backup);
    // Argument 0 is the optional lead-in about the backup from memory, empty when that is not
    // offered; argument 1 is the store path, used twice.
    return fmt::format(
        "{0}Repair the MAIN store, never the backup: marrowvine store repair {1} --to <new_dir> (Store::repair_dir) "
        "builds a verified, repaired copy in a new directory and reports what was repaired, lost and diverged; the "
        "damaged files are never changed. The full damage report: marrowvine store verify {1}. Existing backups stay "
        "valid: keep them until the repaired store is backed up.",
        from_memory ? kFromMemory : std::string_view(), store);
}

// The details hold the I/O error's kind here and not a StoreError, so the texts of StoreError play
// no part. The reason set here is what diagnostic_text prints behind "Caused by".
PersistError io_error(std::string_view activity, const dir::IoError& error) {
    PersistError e = with_kind(Kind::Io);
    e.what = std::string(activity);
    e.reason = error.display();
    e.details = error.kind;
    return e;
}

namespace {

// The details become a shared pointer to const: copies of the error share one object, and nobody
// can fill in a field afterwards. Builders therefore complete the StoreError before calling this
// and set only PersistError fields on the result.
PersistError with_store(Kind kind, StoreError details) {
    PersistError e = with_kind(kind);
    e.details = std::shared_ptr<const StoreDetails>(std::make_shared<const StoreError>(std::move(details)));
    return e;
}

// What count means depends on the kind it is built for: damaged items for Maintenance, problems
// for DamageFound, a commit number for IsBackup. The other kinds leave it at 0 and do not print
// it.
StoreError at_path(std::string path, std::uint64_t count = 0) {
    StoreError d;
    d.path = std::move(path);
    d.count = count;
    return d;
}

// A field value in the debug notation: texts quoted, numbers plain, names bare.
struct Bare {
    // Marks an enumerator name, so that it is not written like a text field. The view owns
    // nothing; debug_name hands out string literals, which outlive it.
    std::string_view name;
};
void debug_write(std::string& out, Bare b) { out.append(b.name); }

}  // namespace

// Gives null when the error carries no store details and also when they are of another type, so a
// caller has to test the result before using it.
const StoreError* store_error_of(const PersistError& e) { return dynamic_cast<const StoreError*>(e.store()); }

// Having a StoreError is not enough. A Locked or IsBackup error has one too, but its cause was
// never set by the builder, so the kind must be Store before the cause counts.
std::optional<StoreFailure> store_failure(const PersistError& e) {
    const StoreError* d = store_error_of(e);
    if (e.kind != Kind::Store || !d) return std::nullopt;
    return d->cause;
}

PersistError locked(std::string path) { return with_store(Kind::Locked, at_path(std::move(path))); }

// The path goes into the StoreError and the reason onto the PersistError, since message and debug
// read each from there.
PersistError not_a_store(std::string path, std::string reason) {
    PersistError e = with_store(Kind::NotAStore, at_path(std::move(path)));
    e.reason = std::move(reason);
    return e;
}

PersistError directory_not_empty(std::string path) {
    return with_store(Kind::DirectoryNotEmpty, at_path(std::move(path)));
}

// Both versions have the same type, so swapping them would compile. With found 1 and supported 2
// the message says that the store has version 1 and that this build handles only version 2.
PersistError older_format(std::string path, std::uint64_t found, std::uint64_t supported) {
    PersistError e = with_store(Kind::OlderFormat, at_path(std::move(path)));
    e.found = found;
    e.supported = supported;
    return e;
}

// The operation is placed into "Cannot {}: {}", so it has to be a verb phrase: "checkpoint" with
// the reason "a store lock is poisoned" reads "Cannot checkpoint: a store lock is poisoned". The
// cause is not part of that message; it selects the help entry and the name in the debug form.
PersistError store_refused(std::string_view operation, StoreFailure cause, std::string reason) {
    StoreError d;
    d.cause = cause;
    PersistError e = with_store(Kind::Store, std::move(d));
    e.what = std::string(operation);
    e.reason = std::move(reason);
    return e;
}

PersistError lock_poisoned(std::string_view operation) {
    return store_refused(operation, StoreFailure::LockPoisoned, "a store lock is poisoned");
}

// The number of damaged items travels in count, where message picks it up for this kind.
PersistError maintenance(std::string path, std::uint64_t damage) {
    return with_store(Kind::Maintenance, at_path(std::move(path), damage));
}

PersistError read_only(std::string path, std::string reason) {
    PersistError e = with_store(Kind::ReadOnly, at_path(std::move(path)));
    e.reason = std::move(reason);
    return e;
}

// Here count carries a commit number and no quantity: 40 is printed as "up to commit 40".
PersistError is_backup(std::string path, std::uint64_t commit_seq) {
    return with_store(Kind::IsBackup, at_path(std::move(path), commit_seq));
}

// The StoreError stays empty because neither the message nor the help of this kind names a path.
// It is attached all the same, like for the other store kinds.
PersistError backup_refused(std::string reason) {
    PersistError e = with_store(Kind::BackupRefused, StoreError{});
    e.reason = std::move(reason);
    return e;
}

// The damage is moved in before with_store, because the details are const from then on. Message,
// help and debug of this kind all go to this one value.
PersistError backup_damaged(BackupDamage damage) {
    StoreError d;
    d.damage = std::move(damage);
    return with_store(Kind::BackupDamaged, std::move(d));
}

// The what field holds who found the damage, while store_refused uses the same field for the
// operation. The kind tells the two uses apart.
PersistError damage_found(std::string path, std::string found_by, std::uint64_t problems) {
    PersistError e = with_store(Kind::DamageFound, at_path(std::move(path), problems));
    e.what = std::move(found_by);
    return e;
}

// The argument must be the error that carries this object: the kind and fields such as reason and
// found come from it, path and count from here. A kind without a case falls back to the bare
// reason.
std::string StoreError::message(const PersistError& e) const {
    switch (e.kind) {
        case Kind::Locked: return fmt::format("The store {} is in use: another writer holds its lock", path);
        case Kind::NotAStore: return fmt::format("{} is not a Marrowvine store: {}", path, e.reason);
        case Kind::DirectoryNotEmpty:
            return fmt::format("Cannot create a store in {}: the directory is not empty", path);
        case Kind::OlderFormat:
            return fmt::format(
                "The store {} has the older format version {}; this build reads and writes only version {}", path,
                e.found, e.supported);
        case Kind::Store: return fmt::format("Cannot {}: {}", e.what, e.reason);
        case Kind::Maintenance:
            return fmt::format(
                "The store {} is in maintenance mode: {} damaged item(s) were found when it was opened, so it is "
                "read-only",
                path, count);
        case Kind::ReadOnly: return fmt::format("The store {} is read-only: {}", path, e.reason);
        case Kind::IsBackup: return fmt::format("{} is a backup (up to commit {}): it opens read-only", path, count);
        case Kind::BackupRefused: return fmt::format("Cannot back up the store: {}", e.reason);
        // backup_damaged always sets the damage. The short sentence covers a StoreError of this
        // kind that was made without it, where reading the optional would be undefined.
        case Kind::BackupDamaged: return damage ? damage->display() : std::string("The backup stopped");
        case Kind::DamageFound:
            return fmt::format(
                "The store {} is read-only: {} found damage on disk ({} problem(s)) and its damage policy is "
                "\"maintenance\"",
                path, e.what, count);
        default: return e.reason;
    }
}

// An empty result means that there is no advice, and diagnostic_text then leaves out the help
// part. Names in angle brackets stay in the text for the user to replace; the path is the only
// value filled in by the cases here.
std::optional<std::string> StoreError::help(const PersistError& e) const {
    using K = PersistError::Kind;
    switch (e.kind) {
        case K::Locked:
            return "Close the other writer first (stop the server or the program that has the store open). To only "
                   "read "
                   "the data while it runs, use Store::open_read_only (CLI: marrowvine store info / list / backup work "
                   "on a "
                   "store in use).";
        case K::NotAStore:
            return "Create a store with Store::create (CLI: marrowvine store create <dir>, or --graph <dir> "
                   "--create-store), or name the directory of an existing store (it holds a GRAPH file).";
        case K::DirectoryNotEmpty:
            return fmt::format(
                "Choose an empty or new directory for the new store, or open the existing store if it is one "
                "(Store::open; "
                "CLI: marrowvine store info {0} shows what it holds, marrowvine --graph {0} opens it).",
                path);
        case K::OlderFormat:
            return fmt::format(
                "Migrate it through a packed snapshot. With the Marrowvine that wrote the store (the older binary; the "
                "store closed), export its current state: marrowvine --graph {} -e "
                "'g.export_snapshot(\"graph.msnap\")'. "
                "Then create a new store from it with this build: marrowvine store create <new_dir> --from graph.msnap "
                "(a "
                "<new_file>.mstore path or --single-file for one file). The new store has the graph, its schema and "
                "its "
                "catalog; marks, attic entries and backups are not carried, so keep the old store until the new one is "
                "verified and backed up.",
                path);
        // The cause was set by store_refused. Access through at() means that a value beyond the
        // table throws std::out_of_range, whereas debug_name answers "Unknown" for it.
        case K::Store: return std::string(kFailureHelp.at(static_cast<std::size_t>(cause)));
        case K::Maintenance:
            return fmt::format(
                "Read what is intact (the data stays queryable). The damage report lists the damaged files, chunks and "
                "records and their donors (Store::maintenance; CLI: marrowvine store verify {0}). Build a repaired "
                "copy in "
                "ANOTHER directory with Store::repair_to (CLI: marrowvine store repair {0} --to <new_dir>): it reports "
                "what was repaired, lost and diverged; the damaged files are never changed. Then use the repaired "
                "store, "
                "or restore a backup.",
                path);
        case K::ReadOnly:
            return fmt::format(
                "The store was written by a newer Marrowvine that maintains something this version does not know; a "
                "write "
                "from this version would leave it inconsistent. Read the data here (queries work), and open the store "
                "read-write with that newer version (marrowvine store info {} shows the store's position). A fork or "
                "backup keeps the definition and stays read-only for this version.",
                path);
        case K::IsBackup:
            return fmt::format(
                "Read it read-only: Store::open_backup or Store::open_read_only (CLI: marrowvine --graph {0} opens it "
                "read-only; store info / list / verify / export work on it). When the original store is lost and you "
                "continue from the backup, make it the live store with the same graph id: marrowvine store restore {0} "
                "(Store::restore_backup). For an independent writable copy: marrowvine store fork {0} <new_dir> "
                "(Store::fork_dir).",
                path);
        case K::BackupRefused:
            return "The backup directory is left as it was (a refused or interrupted increment is rolled back; the "
                   "backup "
                   "stays readable). Back up into a new, empty directory for a full backup (CLI: marrowvine store "
                   "backup "
                   "<dir> <new_dir> --full; BackupMode::Full), or name the backup directory of this store: a fork, "
                   "repair "
                   "or copy is a different store and never continues the original's backups, and after a rollback "
                   "behind "
                   "the backup the old backup stays as the archive of the abandoned history. An increment needs the "
                   "store's WAL since the backup's position: back up more often than you prune (store prune --up-to).";
        case K::BackupDamaged:
            // The damage writes its own advice, because that depends on which side is damaged.
            // Without a damage there is nothing to base it on, so no help is given.
            if (damage) return damage->help();
            return std::nullopt;
        case K::DamageFound:
            return fmt::format(
                "The data in memory is intact and stays queryable. Save it first with a backup from memory into a new "
                "directory (Store::backup_from_memory; the dev server's Store menu, Back up from memory; Python "
                "store.backup(path, from_memory=True)): it writes nothing to the damaged store. Then build a repaired "
                "copy "
                "of the store in another directory: marrowvine store repair {} --to <new_dir> (Store::repair_dir), and "
                "continue with it. A store created with --on-damage continue keeps committing instead (the policy is "
                "fixed "
                "when a store is created).",
                path);
        default: return std::nullopt;
    }
}

// The labels follow the meaning for each kind and not the member names: count appears as damage,
// commit_seq or problems, and what as operation or found_by. Each Record is a temporary that works
// on out and is gone at the end of its statement, before out is returned.
std::string StoreError::debug(const PersistError& e) const {
    using K = PersistError::Kind;
    using error::debug_form::Record;
    std::string out;
    switch (e.kind) {
        case K::Locked: Record(out, "Locked").field("path", path); break;
        case K::NotAStore: Record(out, "NotAStore").field("path", path).field("reason", e.reason); break;
        case K::DirectoryNotEmpty: Record(out, "DirectoryNotEmpty").field("path", path); break;
        case K::OlderFormat:
            Record(out, "OlderFormat").field("path", path).field("found", e.found).field("supported", e.supported);
            break;
        case K::Store:
            // The cause goes through Bare, so NameTaken stands there as a name, while operation
            // and reason are written as texts.
            Record(out, "Store")
                .field("operation", e.what)
                .field("cause", Bare{debug_name(cause)})
                .field("reason", e.reason);
            break;
        case K::Maintenance: Record(out, "Maintenance").field("path", path).field("damage", count); break;
        case K::ReadOnly: Record(out, "ReadOnly").field("path", path).field("reason", e.reason); break;
        case K::IsBackup: Record(out, "IsBackup").field("path", path).field("commit_seq", count); break;
        case K::BackupRefused: Record(out, "BackupRefused").field("reason", e.reason); break;
        case K::BackupDamaged:
            // Put together by hand because this form wraps another debug text in parentheses, as
            // in "BackupDamaged(BackupDamage { ... })", and has no fields of its own.
            out = "BackupDamaged(" + (damage ? damage->debug() : std::string("BackupDamage")) + ")";
            break;
        case K::DamageFound:
            Record(out, "DamageFound").field("path", path).field("found_by", e.what).field("problems", count);
            break;
        // Kinds without a case share the name "Store" but show only the reason; a real Store error
        // also has operation and cause.
        default: Record(out, "Store").field("reason", e.reason); break;
    }
    return out;
}

// Builds up to three parts: the "Error:" line, a "Caused by:" line for I/O errors only, and the
// help if there is any. A graph error that has a file set does not take the shortcut below and
// gets this general form.
std::string diagnostic_text(const PersistError& e) {
    // A wrapped graph error is shown as itself: its own causes and help.
    if (e.kind == Kind::Graph && e.graph_error() && e.file.empty()) return error::format_diagnostic(*e.graph_error());
    std::string out = "Error: " + e.display();
    if (e.kind == Kind::Io) out += "\nCaused by: " + e.reason;
    if (auto help = e.help()) {
        // A view into the help string, which lives until the end of this if statement, so cutting
        // lines off the front copies nothing.
        std::string_view rest = *help;
        bool first = true;
        // Later help lines are indented by six spaces, the width of "Help: ", so "a\nb" puts b
        // right under a. The last line has no newline after it: substr then takes all that is
        // left, and the loop ends only after that line was added.
        while (true) {
            auto nl = rest.find('\n');
            out += first ? "\nHelp: " : "\n      ";
            out += rest.substr(0, nl);
            first = false;
            if (nl == std::string_view::npos) break;
            rest.remove_prefix(nl + 1);
        }
    }
    return out;
}

std::string_view debug_name(DamageSide side) { return side == DamageSide::Backup ? "Backup" : "Store"; }

// The bracket opened in the first piece is closed in the last one, after the loop. An empty list
// gives "problems: []", and two problems are separated by a comma and a space.
std::string BackupDamage::debug() const {
    std::string out = fmt::format("BackupDamage {{ side: {}, store: {}, backup: {}, problems: [", debug_name(side),
                                  dir::quoted(store), dir::quoted(backup));
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i) out += ", ";
        out += problems[i].debug();
    }
    out += fmt::format("], from_memory: {} }}", from_memory);
    return out;
}

}  // namespace marrowvine::persist::store

namespace marrowvine::persist {

// The names follow the numeric order of StoreFailure and pair up with kFailureHelp index by index.
// A name left out would not shrink the array: the later names would move up and the last slot
// would be an empty text.
std::string_view debug_name(StoreFailure cause) {
    static constexpr std::array<std::string_view, 22> names = {
        "Closed",
        "LockPoisoned",
        "NameTaken",
        "NameTooLong",
        "SnapshotExists",
        "NoSnapshot",
        "BackupRunning",
        "PruneRunning",
        "NothingAfterTarget",
        "UnknownAtticEntry",
        "AtticLineageChanged",
        "ChangedSinceRollback",
        "AtticBaseMissing",
        "NotABackup",
        "KeptSnapshotDamaged",
        "CopyDoesNotVerify",
        "ChangedConcurrently",
        "JournalSyncFailed",
        "MissingCapability",
        "ReloadFailed",
        "Stopped",
        "TargetInsideStore",
    };
    const auto i = static_cast<std::size_t>(cause);
    // A value outside the table, for example from a cast, gives "Unknown" instead of a read past
    // the end, so the debug form can be printed for it as well.
    return i < names.size() ? names[i] : std::string_view("Unknown");
}

}  // namespace marrowvine::persist
