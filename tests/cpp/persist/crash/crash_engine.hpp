// A model of what a power cut leaves on disk, for tests.
//
// The engine watches one real directory. Whoever changes that directory (the
// recording file-system layer of recording_fs.hpp, or a test's own code) tells
// the engine about each change after it succeeded: file opens and creations,
// writes at an offset, truncations, file syncs, renames, links, removals,
// directory creations and directory syncs. From that record the engine lists
// every state the directory could hold after a power cut at any point, under
// this model (which POSIX allows, and which file systems that delay
// allocation or journal each directory apart show):
//   - the data of each file (its writes and truncations) is one ordered
//     stream; a sync of the file (fsync or fdatasync) makes that stream
//     durable up to the sync: the file's data and length, not its name;
//   - the entries of each directory (names created, removed, linked or renamed
//     into or out of it) are one ordered stream of their own; only a sync of
//     that directory makes them durable. A new directory's own entries need
//     the new directory's sync; its name in the parent needs the parent's. A
//     name whose directory's own entry was lost is unreachable, so it vanishes
//     with that directory;
//   - a rename is one step of both directories' streams, atomic: either
//     directory's sync makes it durable in both, and with it whatever came
//     before it in either stream;
//   - nothing else orders two streams: a power cut keeps some prefix of each
//     stream's unsynced changes, independently of the other streams;
//   - a write that grows a file may also arrive cut at a length, or as the
//     new length with zeros where its data was (the length persisted ahead of
//     the data; for the last write, or for the whole run of trailing writes).
// When the combinations at one crash point exceed the limit, the engine keeps
// a bounded set instead: every prefix of the unsynced changes in the order
// they were made; each stream falling behind, at each of its unsynced
// changes, while every other stream keeps all it may; and a fixed-seed random
// sample of per-stream prefixes. States are produced in a fixed order and
// deduplicated, so a failing test names the same state on every run.
//
// The engine also injects faults: the N-th operation of a chosen kind fails
// with a chosen errno, without being carried out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowvine::persist::crash {

// The kinds of operation that can be counted and failed.
enum class OpKind : std::uint8_t {
    Open,  // opening or creating a file
    Read,
    Write,  // a write at an offset or an append
    Truncate,
    Sync,  // fsync or fdatasync of a file
    Rename,
    Link,
    Unlink,
    Mkdir,
    Rmdir,
    SyncDir,  // fsync of a directory
    Lock,
};

std::string_view op_kind_name(OpKind kind);

// One state of the directory after a power cut: every entry below the root by
// its relative name ("a", "a/b"); directories have no content.
struct DiskState {
    struct Entry {
        bool dir = false;
        std::string content;
        bool operator==(const Entry&) const = default;
    };
    std::map<std::string, Entry> entries;
    // Which unsynced changes this state keeps, drops or cuts, for messages.
    std::string description;

    bool has_file(const std::string& name) const;
    // The file's content; none when the name is missing or a directory.
    std::optional<std::string> file(const std::string& name) const;
};

struct CrashLimits {
    // More combinations than this at one crash point: the in-order fallback.
    std::size_t max_combinations = 4096;
    // Cut lengths tried for one unsynced growing write (every length when it is
    // not longer than this, else an even spread including 1 and length - 1).
    std::size_t max_cuts_per_append = 16;
    // Random per-stream prefixes added at a crash point past the limit, and
    // the seed they are drawn with (mixed with the crash point).
    std::size_t samples = 32;
    std::uint64_t seed = 0x6d61727276696e65ull;
};

class CrashEngine {
 public:
    // Takes the directory's current tree (files, directories; symbolic links
    // are not followed and not kept) as durable. `root` is made absolute.
    explicit CrashEngine(std::string root);
    ~CrashEngine();
    CrashEngine(const CrashEngine&) = delete;
    CrashEngine& operator=(const CrashEngine&) = delete;

    const std::string& root() const;

    // ---- fault injection ----
    // From now on, the `nth` (1-based) operation of `kind` fails with `err`.
    // Faults add up: several may stand at once, each firing once.
    void inject(OpKind kind, std::uint64_t nth, int err);
    // Withdraws every standing fault.
    void clear_fault();
    // Whether an injected fault has failed an operation.
    bool fault_fired() const;
    // Asked before each operation is carried out: counts it and answers the
    // errno to fail it with, or 0 to go ahead.
    int before(OpKind kind);
    // How many operations of the kind were asked about.
    std::uint64_t count(OpKind kind) const;

    // ---- recording (after the change succeeded) ----
    // Paths are absolute or relative to the root; changes outside the root are
    // ignored. A file is followed by its id across renames.
    using FileId = std::uint64_t;
    static constexpr FileId kNoFile = 0;
    // A file opened for writing; `create` when the open may create it,
    // `truncate` when it empties it. kNoFile when outside the root or unknown.
    FileId opened(const std::string& path, bool create, bool truncate);
    void wrote(FileId file, std::uint64_t offset, std::string_view bytes);
    void truncated(FileId file, std::uint64_t len);
    // fsync or fdatasync of the file.
    void synced(FileId file);
    void renamed(const std::string& from, const std::string& to);
    void linked(const std::string& from, const std::string& to);
    void unlinked(const std::string& path);
    void made_dir(const std::string& path);
    void removed_dir(const std::string& path);
    void synced_dir(const std::string& path);
    // The file's current length as the engine sees it (every change kept).
    std::uint64_t size_of(FileId file) const;

    // ---- crash states ----
    // Recorded changes so far; crash points run from 0 (before the first) to this.
    std::size_t change_count() const;
    // Every distinct state a power cut after the first `changes` changes leaves.
    std::vector<DiskState> states_after(std::size_t changes, const CrashLimits& limits = {}) const;
    // Every distinct state over all crash points, in crash-point order.
    std::vector<DiskState> all_crash_states(const CrashLimits& limits = {}) const;
    // The state with every change kept: what the real directory holds now.
    DiskState current() const;
    // The recorded changes as text, one line each ("create GRAPH.tmp",
    // "write #3 @0+5", "sync #3", "rename GRAPH.tmp -> GRAPH", "sync dir ."),
    // files named "#<id>"; the root is ".".
    std::vector<std::string> change_log() const;

    // Writes the state into `dir`, which must not exist yet (its parent must).
    // Answers an error text on failure.
    static std::optional<std::string> materialise(const DiskState& state, const std::string& dir);
    // Reads a real directory's tree the way the engine records it.
    static DiskState scan(const std::string& dir);

 private:
    struct Impl;
    Impl* impl_;
};

// Writes every crash state of `engine` (all crash points), one at a time, into
// a fresh directory below `work` (which must exist) and calls `check(dir,
// state)`, where the test reopens the store in `dir`; the directory is removed
// after the call. Answers an error text when a state could not be written or
// removed, none otherwise.
std::optional<std::string> for_each_crash_state(
    const CrashEngine& engine, const std::string& work,
    const std::function<void(const std::string& dir, const DiskState& state)>& check, const CrashLimits& limits = {});

// Runs `attempt(n)` for n = 1, 2, ...: each attempt prepares a fresh directory
// and engine, injects its fault as the n-th operation of its kind, runs the
// operation under test, checks what it must, and answers whether the fault
// fired. Stops after the first attempt in which it did not (the operation ran
// to its end) and answers how many attempts had a fault; `limit` attempts at
// most.
std::size_t fault_series(const std::function<bool(std::uint64_t nth)>& attempt, std::uint64_t limit = 10000);

}  // namespace marrowvine::persist::crash
