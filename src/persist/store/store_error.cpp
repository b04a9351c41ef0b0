/*
 * Builds the persistence layer's errors and turns them into text. A factory sets the kind and
 * stores its values in general-purpose fields of PersistError such as what, reason, found and
 * count, whose meaning depends on the kind. store_message(), debug() and help() switch on that
 * kind and read the same fields back, so a factory and its readers have to agree on which field
 * holds what. diagnostic_text() joins message, cause and help into the report for a user. A
 * StoreFailure cause also serves as index into two tables, one of help texts and one of names.
 */
#include "persist/store/store_error.hpp"

#include <fmt/format.h>

#include <array>

#include "error/debug_form.hpp"
#include "error/diagnostic.hpp"
#include "error/graph_error.hpp"

namespace marrowvine::persist::store {

namespace {

using Kind = PersistError::Kind;

// Starts the error for a factory below. Fields the factory does not set keep their defaults, so a
// reader of a kind may rely on just those its factory fills.
PersistError with_kind(Kind kind) {
  PersistError e;
  e.kind = kind;
  return e;
}

// Help for Kind::Store, looked up by the numeric value of the cause, so the order has to follow
// StoreFailure and the name table in debug_name(): index 5 is NoSnapshot in that table and the
// text on naming a commit that has a snapshot here. Neighbouring literals join into one entry
// until a comma ends it. A forgotten comma therefore merges two texts, moves the later ones up by
// one and leaves the last slot empty, and it still compiles, because an array of 21 accepts fewer
// initializers.
constexpr std::array<std::string_view, 21> kFailureHelp = {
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
};

// Put in front of the repair advice in BackupDamage::help(), hence the space at its end: the
// repair sentence follows directly.
constexpr std::string_view kFromMemory =
    "The store is open in this process and its graph in memory is intact (it was verified when it was loaded and "
    "changed only by commits): save it first with a backup from memory into a new directory "
    "(Store::backup_from_memory; the dev server's Store menu, Back up from memory; Python store.backup(path, "
    "from_memory=True)), which writes nothing to the damaged store. ";

}  // namespace

// An offset prints as Some(12) and a missing one as None. Doubled braces in the format string come
// out as single ones.
std::string VerifyProblem::debug() const {
  return fmt::format("VerifyProblem {{ path: {}, offset: {}, reason: {} }}", dir::quoted(path),
                     offset ? fmt::format("Some({})", *offset) : std::string("None"), dir::quoted(reason));
}

// Spells out the first problem and counts the others, so a long list stays one sentence. With
// three problems the text names the first and adds (and 2 more problem(s)); with none both parts
// are empty and the sentence still reads whole.
std::string BackupDamage::display() const {
  std::string first;
  if (!problems.empty()) {
    const auto& p = problems.front();
    first = fmt::format(": {}{}: {}", p.path, p.offset ? fmt::format(" at byte {}", *p.offset) : std::string(),
                        p.reason);
  }
  // The size test also guards the subtraction: size() is unsigned, so 0 - 1 would wrap to a huge
  // count.
  std::string more = problems.size() >= 2 ? fmt::format(" (and {} more problem(s))", problems.size() - 1) : "";
  // Which copy failed decides what the reader may rely on: a bad backup leaves the store
  // unaffected, whereas for a damaged store the backup appears just as the target of which nothing
  // was kept.
  if (side == DamageSide::Backup)
    return fmt::format(
        "The backup stopped: the backup {} does not verify{}{}; nothing of this backup was kept, the store is not "
        "affected",
        backup, first, more);
  return fmt::format("The backup stopped: the store {} is damaged{}{}; nothing of the backup into {} was kept", store,
                     first, more, backup);
}

std::string BackupDamage::help() const {
  if (side == DamageSide::Backup)
    return fmt::format(
        "The store verified; the copy written to {0} did not read back intact (or the backup an increment continues "
        "is damaged: marrowvine store verify {0}). Check the backup's disk, then back up again, into a new, empty "
        "directory when the old backup is damaged (CLI: marrowvine store backup <dir> <new_dir> --full; "
        "BackupMode::Full).",
        backup);
  // Argument 0 is the optional lead-in and argument 1 the store path, used twice. As arguments
  // they are inserted as they are, so braces in a path are not read as placeholders. When
  // from_memory is false the lead-in is empty and the text begins at Repair.
  return fmt::format(
      "{0}Repair the MAIN store, never the backup: marrowvine store repair {1} --to <new_dir> (Store::repair_dir) "
      "builds a verified, repaired copy in a new directory and reports what was repaired, lost and diverged; the "
      "damaged files are never changed. The full damage report: marrowvine store verify {1}. Existing backups stay "
      "valid: keep them until the repaired store is backed up.",
      from_memory ? kFromMemory : std::string_view(), store);
}

// Keeps the activity in what and the error's own text in reason, which diagnostic_text() later
// prints on its Caused by line. io_kind carries the category over unchanged, so it need not be
// read out of the text.
PersistError io_error(std::string_view activity, const dir::IoError& error) {
  PersistError e = with_kind(Kind::Io);
  e.what = std::string(activity);
  e.reason = error.display();
  e.io_kind = error.kind;
  return e;
}

// The needed size travels in found and the limit in supported, the pair also used for format
// versions. Both are plain 64-bit numbers, so swapping them would compile and turn the message
// around.
PersistError memory_budget(std::uint64_t needed, std::uint64_t limit) {
  PersistError e = with_kind(Kind::MemoryBudget);
  e.found = needed;
  e.supported = limit;
  return e;
}

PersistError locked(std::string path) {
  PersistError e = with_kind(Kind::Locked);
  e.path = std::move(path);
  return e;
}

PersistError not_a_store(std::string path, std::string reason) {
  PersistError e = with_kind(Kind::NotAStore);
  e.path = std::move(path);
  e.reason = std::move(reason);
  return e;
}

PersistError directory_not_empty(std::string path) {
  PersistError e = with_kind(Kind::DirectoryNotEmpty);
  e.path = std::move(path);
  return e;
}

PersistError older_format(std::string path, std::uint64_t found, std::uint64_t supported) {
  PersistError e = with_kind(Kind::OlderFormat);
  e.path = std::move(path);
  e.found = found;
  e.supported = supported;
  return e;
}

// The operation has to read on after Cannot, since store_message() builds the sentence from it:
// prune with the reason a backup is running gives Cannot prune: a backup is running. The cause is
// not part of that sentence; it selects the help text and the name in debug().
PersistError store_refused(std::string_view operation, StoreFailure cause, std::string reason) {
  PersistError e = with_kind(Kind::Store);
  e.what = std::string(operation);
  e.cause = cause;
  e.reason = std::move(reason);
  return e;
}

PersistError lock_poisoned(std::string_view operation) {
  return store_refused(operation, StoreFailure::LockPoisoned, "a store lock is poisoned");
}

// The number of damaged items goes into count, which is_backup() uses for a commit number and
// damage_found() for a number of problems; the kind tells them apart.
PersistError maintenance(std::string path, std::uint64_t damage) {
  PersistError e = with_kind(Kind::Maintenance);
  e.path = std::move(path);
  e.count = damage;
  return e;
}

PersistError read_only(std::string path, std::string reason) {
  PersistError e = with_kind(Kind::ReadOnly);
  e.path = std::move(path);
  e.reason = std::move(reason);
  return e;
}

PersistError is_backup(std::string path, std::uint64_t commit_seq) {
  PersistError e = with_kind(Kind::IsBackup);
  e.path = std::move(path);
  e.count = commit_seq;
  return e;
}

PersistError backup_refused(std::string reason) {
  PersistError e = with_kind(Kind::BackupRefused);
  e.reason = std::move(reason);
  return e;
}

// Holds the report behind a shared pointer to const, so copies of the error refer to one
// unchangeable report. The readers test the pointer first and fall back to a short text, or to no
// help, when an error of this kind carries no report.
PersistError backup_damaged(BackupDamage damage) {
  PersistError e = with_kind(Kind::BackupDamaged);
  e.backup_damage = std::make_shared<const BackupDamage>(std::move(damage));
  return e;
}

// The finder becomes the subject of the message, so it has to be a noun phrase: a checkpoint with
// 3 problems gives a checkpoint found damage on disk (3 problem(s)).
PersistError damage_found(std::string path, std::string found_by, std::uint64_t problems) {
  PersistError e = with_kind(Kind::DamageFound);
  e.path = std::move(path);
  e.what = std::move(found_by);
  e.count = problems;
  return e;
}

// Gives one sentence without help or cause. Kinds that have no case, Io among them, come out as
// their bare reason, so a new kind with values in other fields needs a case here for those to
// show.
std::string store_message(const PersistError& e) {
  switch (e.kind) {
    case Kind::MemoryBudget:
      return fmt::format("The snapshot needs about {} bytes in memory, more than the memory limit of {} bytes",
                         e.found, e.supported);
    case Kind::Locked:
      return fmt::format("The store {} is in use: another writer holds its lock", e.path);
    case Kind::NotAStore:
      return fmt::format("{} is not a Marrowvine store: {}", e.path, e.reason);
    case Kind::DirectoryNotEmpty:
      return fmt::format("Cannot create a store in {}: the directory is not empty", e.path);
    case Kind::OlderFormat:
      return fmt::format("The store {} has the older format version {}; this build reads and writes only version {}",
                         e.path, e.found, e.supported);
    case Kind::Store:
      return fmt::format("Cannot {}: {}", e.what, e.reason);
    case Kind::Maintenance:
      return fmt::format(
          "The store {} is in maintenance mode: {} damaged item(s) were found when it was opened, so it is read-only",
          e.path, e.count);
    case Kind::ReadOnly:
      return fmt::format("The store {} is read-only: {}", e.path, e.reason);
    case Kind::IsBackup:
      return fmt::format("{} is a backup (up to commit {}): it opens read-only", e.path, e.count);
    case Kind::BackupRefused:
      return fmt::format("Cannot back up the store: {}", e.reason);
    case Kind::BackupDamaged:
      return e.backup_damage ? e.backup_damage->display() : std::string("The backup stopped");
    case Kind::DamageFound:
      return fmt::format(
          "The store {} is read-only: {} found damage on disk ({} problem(s)) and its damage policy is "
          "\"maintenance\"",
          e.path, e.what, e.count);
    default:
      return e.reason;
  }
}

// Assembles the headline, for Io its cause, and the help if there is any. A graph error whose file
// field is set does not take the shortcut: it goes through the general path, with the message from
// display().
std::string diagnostic_text(const PersistError& e) {
  // A wrapped graph error is shown as itself: its own causes and help.
  if (e.kind == Kind::Graph && e.graph_error && e.file.empty()) return error::format_diagnostic(*e.graph_error);
  std::string out = "Error: " + e.display();
  if (e.kind == Kind::Io) out += "\nCaused by: " + e.reason;
  if (auto help = e.help()) {
    std::string_view rest = *help;
    bool first = true;
    while (true) {
      auto nl = rest.find('\n');
      // Six spaces match the width of the Help: label with its blank, so a help of two lines, a
      // and b, prints b straight below a.
      out += first ? "\nHelp: " : "\n      ";
      out += rest.substr(0, nl);
      first = false;
      // Has to come before the cut below: on the last line nl is npos, and npos + 1 wraps to 0, so
      // nothing would be removed and the loop would repeat that line forever.
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
  }
  return out;
}

std::string_view debug_name(DamageSide side) { return side == DamageSide::Backup ? "Backup" : "Store"; }

// Nests the debug form of the problems in a list, in their stored order; an empty one prints as
// problems: []. The flag prints as true or false.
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

// The names in the order of StoreFailure, parallel to kFailureHelp: a new cause needs an entry at
// the same index in both, and both array sizes raised. Closed, at 0, pairs with the text on a
// closed store, and Stopped, at 20, with the last one. A value past the end gives Unknown.
std::string_view debug_name(StoreFailure cause) {
  static constexpr std::array<std::string_view, 21> names = {
      "Closed",           "LockPoisoned",        "NameTaken",           "NameTooLong",
      "SnapshotExists",   "NoSnapshot",          "BackupRunning",       "PruneRunning",
      "NothingAfterTarget", "UnknownAtticEntry", "AtticLineageChanged", "ChangedSinceRollback",
      "AtticBaseMissing", "NotABackup",          "KeptSnapshotDamaged", "CopyDoesNotVerify",
      "ChangedConcurrently", "JournalSyncFailed", "MissingCapability",  "ReloadFailed",
      "Stopped",
  };
  const auto i = static_cast<std::size_t>(cause);
  return i < names.size() ? names[i] : std::string_view("Unknown");
}

namespace {

// A field value in the debug notation: texts quoted, numbers plain, names bare.
struct Bare {
  std::string_view name;
};
void debug_write(std::string& out, Bare b) { out.append(b.name); }

}  // namespace

// Prints the kind and its fields under names that fit the kind, not the member names: found
// appears as needed for MemoryBudget and as bytes for CommitTooLarge. There is no default case, so
// a compiler that checks switches over enums can report a missing kind; at run time such a kind
// gives an empty string.
std::string PersistError::debug() const {
  using K = PersistError::Kind;
  using error::debug_form::Record;
  std::string out;
  switch (kind) {
    case K::Io: Record(out, "Io").field("context", what).field("source", reason); break;
    case K::Corrupt: Record(out, "Corrupt").field("location", what).field("offset", offset).field("reason", reason); break;
    case K::UnsupportedVersion:
      Record(out, "UnsupportedVersion").field("location", what).field("found", found).field("supported", supported);
      break;
    case K::MemoryBudget: Record(out, "MemoryBudget").field("needed", found).field("limit", supported); break;
    case K::LineageMismatch:
      // Both lineages are texts here and sit in reason (expected) and what (found). The members
      // named expected and found are left alone; Gap below prints those two.
      Record(out, "LineageMismatch").field("journal", journal).field("expected", reason).field("found", what);
      break;
    case K::Gap:
      Record(out, "Gap").field("journal", journal).field("offset", offset).field("expected", expected).field("found", found);
      break;
    case K::TargetNotReached: Record(out, "TargetNotReached").field("target", what).field("reason", reason); break;
    case K::Encode: Record(out, "Encode").field("what", what).field("reason", reason); break;
    case K::CommitTooLarge:
      // The journal member carries the commit number for this kind, while in LineageMismatch and
      // Gap it is printed as the journal.
      Record(out, "CommitTooLarge").field("commit_seq", journal).field("bytes", found).field("limit", supported);
      break;
    case K::Poisoned: Record(out, "Poisoned").field("reason", reason); break;
    case K::Locked: Record(out, "Locked").field("path", path); break;
    case K::NotAStore: Record(out, "NotAStore").field("path", path).field("reason", reason); break;
    case K::DirectoryNotEmpty: Record(out, "DirectoryNotEmpty").field("path", path); break;
    case K::OlderFormat:
      Record(out, "OlderFormat").field("path", path).field("found", found).field("supported", supported);
      break;
    case K::Store:
      // Without the Bare wrapper the name would be an ordinary text and come out in quotes.
      Record(out, "Store").field("operation", what).field("cause", Bare{debug_name(cause)}).field("reason", reason);
      break;
    case K::Maintenance: Record(out, "Maintenance").field("path", path).field("damage", count); break;
    case K::ReadOnly: Record(out, "ReadOnly").field("path", path).field("reason", reason); break;
    case K::IsBackup: Record(out, "IsBackup").field("path", path).field("commit_seq", count); break;
    case K::BackupRefused: Record(out, "BackupRefused").field("reason", reason); break;
    case K::BackupDamaged:
      // Written as a wrapper around the report's own debug form, BackupDamaged(BackupDamage { ...
      // }). Without a report just the type name stands between the parentheses.
      out = "BackupDamaged(" + (backup_damage ? backup_damage->debug() : std::string("BackupDamage")) + ")";
      break;
    case K::DamageFound:
      Record(out, "DamageFound").field("path", path).field("found_by", what).field("problems", count);
      break;
    case K::Graph: {
      // The graph error shows through its message.
      std::string inner;
      error::debug_form::debug_write(inner, reason);
      out = "Graph(" + inner + ")";
      break;
    }
  }
  return out;
}

// Returns advice on what to do next, or nullopt when there is none, in which case
// diagnostic_text() prints no Help line. Plain literals are returned as they stand; texts that
// mention the store's path pass through fmt::format, where a literal brace would have to be
// doubled.
std::optional<std::string> PersistError::help() const {
  using K = PersistError::Kind;
  switch (kind) {
    case K::Io:
      return "Check that the file or stream is readable and writable, and that the disk is not full; then repeat the "
             "operation.";
    case K::Corrupt:
      return "The bytes were damaged or are not a Marrowvine snapshot or journal. Load an older copy (another "
             "snapshot, a backup); a damaged journal record is never skipped silently, because the commits after it "
             "depend on it. A Store with damage opens read-only in maintenance mode; build a repaired copy with "
             "Store::repair_to (CLI: marrowvine store repair <dir> --to <new_dir>).";
    // The reverse of OlderFormat: here the file is newer than this build and the way out is a
    // newer program; there it is older and has to be migrated through an exported snapshot.
    case K::UnsupportedVersion:
      return "The store or file was written by a newer Marrowvine; open it with that version (or a later one). It is "
             "not damaged: this build refuses it without reading further or changing anything, and it is never "
             "opened in maintenance mode or repaired here (a repair by this build would lose what it cannot read).";
    case K::MemoryBudget:
      return "Raise the memory limit of the load (ReadOptions::with_memory_limit, Python memory_limit=...) or load "
             "the graph on a machine with more memory.";
    case K::LineageMismatch:
      return "Recover each graph from its own snapshot and journals: a journal is replayed only onto a snapshot of "
             "the same graph lineage (graph_id).";
    case K::Gap:
      return "Pass every journal written since the snapshot, in order; when a journal file is lost, recover to a "
             "target before the gap (RecoveryTarget::CommitSeq).";
    case K::TargetNotReached:
      return "Choose a target between the snapshot's position and the end of the journals (RecoveryReport lists the "
             "marks and the last commit), or pass an older snapshot for an earlier target.";
    case K::Encode:
      return "Only storable property values (null, booleans, numbers, strings, uuids, arrays and string-keyed "
             "objects) can be persisted.";
    // The 1 GiB is written into the text, whereas debug() prints the limit from the error, so a
    // change of the limit has to be carried over by hand.
    case K::CommitTooLarge:
      return "The journal writes every commit as one record of at most 1 GiB before compression, and a unit's record "
             "holds all its changes, dropped elements with their full properties included. The whole unit was "
             "rolled back and nothing was written; the journal keeps working. Split the work into several smaller "
             "units: in the web playground, which runs a whole script as one unit, drop the old data in a run of its "
             "own (for example \"g.v().drop().iterate()\") and create the new data over several runs (for example a "
             "part of the input per run); in the command-line tool, in Python and in the library's native API each "
             "traversal is already its own unit, so split a single huge traversal (drop or load in batches), and in "
             "the native API keep transaction blocks and whole-script units (\"script::eval_value_atomic\") below "
             "the limit.";
    case K::Poisoned:
      return "Recover the graph from its snapshot and journal (persist::recover) and attach a new journal; the "
             "poisoned one accepts no more commits. A Store: reopen it (the refused record was cut off, or its "
             "position recorded, so it is never replayed); check the disk first.";
    case K::Locked:
      return "Close the other writer first (stop the server or the program that has the store open). To only read "
             "the data while it runs, use Store::open_read_only (CLI: marrowvine store info / list / backup work on a "
             "store in use).";
    case K::NotAStore:
      return "Create a store with Store::create (CLI: marrowvine store create <dir>, or --graph <dir> "
             "--create-store), or name the directory of an existing store (it holds a GRAPH file).";
    case K::DirectoryNotEmpty:
      return fmt::format(
          "Choose an empty or new directory for the new store, or open the existing store if it is one (Store::open; "
          "CLI: marrowvine store info {0} shows what it holds, marrowvine --graph {0} opens it).",
          path);
    case K::OlderFormat:
      return fmt::format(
          "Migrate it through a packed snapshot. With the Marrowvine that wrote the store (the older binary; the "
          "store closed), export its current state: marrowvine --graph {} -e 'g.export_snapshot(\"graph.msnap\")'. "
          "Then create a new store from it with this build: marrowvine store create <new_dir> --from graph.msnap (a "
          "<new_file>.mstore path or --single-file for one file). The new store has the graph, its schema and its "
          "catalog; marks, attic entries and backups are not carried, so keep the old store until the new one is "
          "verified and backed up.",
          path);
    case K::Store:
      // The view from the table is copied, because the result owns its string. Lookup with at()
      // checks the index and throws std::out_of_range for a cause beyond the table.
      return std::string(store::kFailureHelp.at(static_cast<std::size_t>(cause)));
    case K::Maintenance:
      return fmt::format(
          "Read what is intact (the data stays queryable). The damage report lists the damaged files, chunks and "
          "records and their donors (Store::maintenance; CLI: marrowvine store verify {0}). Build a repaired copy in "
          "ANOTHER directory with Store::repair_to (CLI: marrowvine store repair {0} --to <new_dir>): it reports "
          "what was repaired, lost and diverged; the damaged files are never changed. Then use the repaired store, "
          "or restore a backup.",
          path);
    case K::ReadOnly:
      return fmt::format(
          "The store was written by a newer Marrowvine that maintains something this version does not know; a write "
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
      return "The backup directory is left as it was (a refused or interrupted increment is rolled back; the backup "
             "stays readable). Back up into a new, empty directory for a full backup (CLI: marrowvine store backup "
             "<dir> <new_dir> --full; BackupMode::Full), or name the backup directory of this store: a fork, repair "
             "or copy is a different store and never continues the original's backups, and after a rollback behind "
             "the backup the old backup stays as the archive of the abandoned history. An increment needs the "
             "store's WAL since the backup's position: back up more often than you prune (store prune --up-to).";
    case K::BackupDamaged:
      // The report chooses its own advice by the damaged side. Without one there is no general
      // text to offer, so the result is nullopt.
      if (backup_damage) return backup_damage->help();
      return std::nullopt;
    case K::DamageFound:
      // Unlike Maintenance, where the damage was found on opening, this damage turned up with the
      // graph already loaded, so the advice starts with saving the copy in memory and goes on to
      // the repair.
      return fmt::format(
          "The data in memory is intact and stays queryable. Save it first with a backup from memory into a new "
          "directory (Store::backup_from_memory; the dev server's Store menu, Back up from memory; Python "
          "store.backup(path, from_memory=True)): it writes nothing to the damaged store. Then build a repaired copy "
          "of the store in another directory: marrowvine store repair {} --to <new_dir> (Store::repair_dir), and "
          "continue with it. A store created with --on-damage continue keeps committing instead (the policy is fixed "
          "when a store is created).",
          path);
    case K::Graph:
      // Passes on the graph error's own help; a Graph kind without the object has none.
      if (graph_error) return graph_error->help();
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace marrowvine::persist
