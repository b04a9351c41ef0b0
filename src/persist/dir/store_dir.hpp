// The one door through which a store reaches its files. A store names its
// files by relative store names ("GRAPH", "wal/<n>.wal", "snapshots/<n>/manifest");
// a `StoreDir` maps those names onto a plain directory or onto a single
// container file. Every operation may be called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowvine::persist::dir {

// What went wrong, coarsely; the operating system's error number or a message
// of our own says the rest.
enum class IoKind : std::uint8_t {
    NotFound,
    AlreadyExists,
    WouldBlock,
    InvalidInput,
    InvalidData,
    CrossesDevices,
    Interrupted,
    UnexpectedEof,
    WriteZero,
    Other,
};

struct IoError {
    IoKind kind = IoKind::Other;
    int os_errno = 0;     // 0 when `message` carries the failure
    std::string message;  // empty for an operating-system error

    // An operating-system failure; its kind follows from the number.
    static IoError from_errno(int err);
    // A failure of our own with its text.
    static IoError with_message(IoKind kind, std::string message);

    // The message, or the system's text for the error number with the number.
    std::string display() const;
    // As `display`, without the number: the journal's messages have always read so.
    std::string display_short() const;
};

template <class T>
using IoResult = std::expected<T, IoError>;

enum class EntryKind : std::uint8_t { File = 0, Dir = 1 };

struct DirEntry {
    std::string name;  // one component, no "/"
    EntryKind kind = EntryKind::File;
    bool operator==(const DirEntry&) const = default;
};

// Which store lock to take. Writer: "LOCK", exclusive, never waits.
// BackupShared: "BACKUP", shared, waits for an exclusive holder.
// BackupExclusive: "BACKUP", exclusive, never waits.
enum class LockKind : std::uint8_t { Writer = 0, BackupShared = 1, BackupExclusive = 2 };

// A lock that is held; destroying the token releases it.
class LockToken {
 public:
    LockToken() = default;
    LockToken(const LockToken&) = delete;
    LockToken& operator=(const LockToken&) = delete;
    virtual ~LockToken() = default;
};

// An open, writable store file; closed when destroyed.
class StoreFile {
 public:
    StoreFile() = default;
    StoreFile(const StoreFile&) = delete;
    StoreFile& operator=(const StoreFile&) = delete;
    virtual ~StoreFile() = default;

    // Writes a prefix of `bytes` and says how long it was.
    virtual IoResult<std::size_t> write(std::string_view bytes) = 0;
    // Writes all of `bytes`; a write that takes nothing fails with WriteZero.
    IoResult<void> write_all(std::string_view bytes);
    virtual IoResult<void> flush() = 0;
    // Makes everything written so far durable.
    virtual IoResult<void> sync() = 0;
    // Gives the file the length `len`, makes that durable and goes on writing
    // at the new end.
    virtual IoResult<void> set_len(std::uint64_t len) = 0;
};

// A forward reader over a file's content, from its first byte.
class StoreReader {
 public:
    StoreReader() = default;
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;
    virtual ~StoreReader() = default;
    // Fills a prefix of the buffer; 0 only at the end of the file.
    virtual IoResult<std::size_t> read(char* buffer, std::size_t size) = 0;
    // The same, with an interrupted read repeated.
    IoResult<std::size_t> read_retrying(char* buffer, std::size_t size);
};

// What `check` found in the implementation's own storage.
struct CheckResult {
    std::vector<std::string> problems;
    std::vector<std::string> notes;
};

struct SpaceUsage {
    std::uint64_t total = 0;
    std::uint64_t live = 0;
};

struct CompactResult {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
};

class StoreDir {
 public:
    StoreDir() = default;
    StoreDir(const StoreDir&) = delete;
    StoreDir& operator=(const StoreDir&) = delete;
    virtual ~StoreDir() = default;

    // The type's name and its fields, for diagnostics.
    virtual std::string debug() const = 0;
    // Names the store in messages, exactly as the caller gave it.
    virtual std::string location() const = 0;
    // Where the store lives on disk, when it lives on disk.
    virtual std::optional<std::string> local_path() const = 0;

    // None when nothing is at the name; absence is not an error.
    virtual IoResult<std::optional<EntryKind>> entry_kind(std::string_view name) const = 0;
    // Direct children of a directory, in no particular order.
    virtual IoResult<std::vector<DirEntry>> list(std::string_view name) const = 0;
    virtual IoResult<std::uint64_t> file_len(std::string_view name) const = 0;
    // The whole content; a file longer than `limit` fails with InvalidData.
    virtual IoResult<std::string> read(std::string_view name, std::uint64_t limit) const = 0;
    // Exactly `len` bytes from `offset`; a file that ends first is an error.
    virtual IoResult<std::string> read_range(std::string_view name, std::uint64_t offset, std::uint64_t len) const = 0;
    virtual IoResult<std::unique_ptr<StoreReader>> open_read(std::string_view name) const = 0;

    virtual IoResult<void> create_dir_all(std::string_view name) const = 0;
    // A new empty file; with `exclusive` a taken name fails with AlreadyExists,
    // without it an existing file is emptied.
    virtual IoResult<std::unique_ptr<StoreFile>> create(std::string_view name, bool exclusive) const = 0;
    // An existing file opened for writing at `offset`. What becomes of old bytes
    // after the offset that are not overwritten is the implementation's; no
    // caller may rely on it.
    virtual IoResult<std::unique_ptr<StoreFile>> open_write(std::string_view name, std::uint64_t offset) const = 0;
    // Appends and makes the bytes durable; creates a missing file.
    virtual IoResult<void> append(std::string_view name, std::string_view bytes) const = 0;
    // Replaces the whole content. After success it is durable; after a failure
    // or a crash the name holds the old content (nothing when there was none)
    // or the complete new one.
    virtual IoResult<void> write_atomic(std::string_view name, std::string_view bytes) const = 0;
    // Moves a file or a directory tree. Not durable until `sync_dir`.
    virtual IoResult<void> rename(std::string_view from, std::string_view to) const = 0;
    // Cuts the file to `len` and makes that durable. Callers only shorten.
    virtual IoResult<void> truncate(std::string_view name, std::uint64_t len) const = 0;
    virtual IoResult<void> remove_file(std::string_view name) const = 0;
    // A missing name is no error.
    virtual IoResult<void> remove_tree(std::string_view name) const = 0;
    // Makes the directory's entries (creations, renames, removals) durable.
    virtual IoResult<void> sync_dir(std::string_view name) const = 0;
    // Makes the root's own entry durable in the directory that holds it. Only a plain directory's root is
    // such an entry; every other kind has nothing to sync.
    virtual IoResult<void> sync_root_entry() const { return {}; }
    // The exclusive kinds never wait: null means another holder has the lock.
    virtual IoResult<std::unique_ptr<LockToken>> lock(LockKind kind) const = 0;

    // Total and live bytes, when the implementation can tell them apart.
    virtual std::optional<SpaceUsage> space_usage() const { return std::nullopt; }
    // Rewrites the storage without garbage; none when there is nothing to do.
    virtual IoResult<std::optional<CompactResult>> compact() const { return std::nullopt; }
    // Free bytes on the device, when known.
    virtual std::optional<std::uint64_t> free_space() const { return std::nullopt; }
    // Examines the implementation's own storage (not the store's files).
    virtual CheckResult check() const = 0;
};

using SharedStoreDir = std::shared_ptr<const StoreDir>;

// Refuses a malformed store name with InvalidInput "not a store name: {}".
// The empty name (the root) passes.
IoResult<void> check_name(std::string_view name);

// A text in double quotes with quotes, backslashes and control characters
// escaped, as names are shown in messages.
std::string quoted(std::string_view text);

}  // namespace marrowvine::persist::dir
