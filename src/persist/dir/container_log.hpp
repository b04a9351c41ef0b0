// The open state of a single-file container: its tree, the log end where the
// next record goes, the durable mark, and the writers and scanner of records.
// Everything here runs under the container's mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persist/dir/container_io.hpp"
#include "persist/dir/container_record.hpp"
#include "persist/dir/container_tree.hpp"

namespace marrowvine::persist::single_file {

// Process-wide counter: load stamps and temporary-file tokens.
extern std::atomic<std::uint64_t> EPOCH;

// What a compaction wrote, to become the new open state.
struct Compacted {
    Tree tree;
    std::uint64_t log_end = 0;
    std::uint64_t next_seq = 0;
    std::uint64_t table_pos = 0;
    std::uint64_t table_len = 0;
};

struct Open {
    std::vector<std::string> problems;  // damage: while any, no writes
    std::vector<std::string> notes;     // faults a new table repairs
    std::shared_ptr<SharedFile> file;
    std::uint64_t load_stamp = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::uint64_t phys_len = 0;
    std::uint64_t log_end = 0;
    std::uint64_t durable = 0;
    std::uint64_t next_seq = 1;
    std::uint64_t generation = 0;
    std::uint64_t table_pos = 0;
    std::uint64_t table_len = 0;
    std::uint64_t since_table = 0;
    Tree tree;
    std::uint64_t tail_len = 0;
    bool table_needed = false;
    // Set when syncing after a record failed: the file may not hold what the
    // tree says, so the container takes no further write until the writer lock
    // is taken again, which loads the file afresh.
    std::optional<std::string> sync_failed;

    // Appends one record at the log end; the data position.
    Io<std::uint64_t> write_record(const Op& op, std::string_view data);
    // Writes a table record, syncs it and points the next header slot at it.
    Io<void> write_table();
    // Checks, writes and applies one operation.
    Io<void> log(const Op& op, std::string_view data);
    // Before each group of `log` calls: refuses a damaged state, cuts a torn
    // tail, writes a table the state owes.
    Io<void> prepare_write(std::string_view location);
    // After a store operation that logged: writes a table when enough was logged.
    void maybe_table();
    // Syncs the data when the durable mark lies below the log end; a failure
    // refuses every later write of this state.
    Io<void> make_durable();
    // Replays the records from `off` up to the physical length.
    Io<void> scan_from(std::uint64_t off, std::uint64_t expected_seq);

    static Open from_compacted(std::shared_ptr<SharedFile> file, Compacted image);
};

// The first valid record head in [from, end), if any.
Io<std::optional<std::uint64_t>> resync(const SharedFile& file, std::uint64_t from, std::uint64_t end);

// Writes a new, empty container into an empty file and syncs it.
Io<void> write_empty(const SharedFile& file);

// Writes the records of a container being built from scratch.
class LogWriter {
 public:
    explicit LogWriter(const SharedFile& file);
    Io<void> put(const Op& op, std::string_view data);
    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t next_seq() const noexcept { return seq_; }
    Tree& tree() noexcept { return tree_; }

 private:
    const SharedFile& file_;
    std::uint64_t pos_;
    std::uint64_t seq_ = 1;
    Tree tree_;
};

// The refusal of a container whose sync failed.
IoError unsynced(std::string_view location, std::string_view reason);

// The 12288 bytes of a new container's header block.
std::string header_block();

}  // namespace marrowvine::persist::single_file
