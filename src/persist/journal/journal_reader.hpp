// JournalReader: walks one journal file or WAL segment record by record and
// decides how it ends: cleanly, in a torn tail (the incomplete last record of an
// interrupted write), or in damage reported with the journal and byte offset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "persist/journal/wal.hpp"
#include "persist/snapshot.hpp"

namespace marrowvine::persist::journal {

using snapshot::ByteSource;

struct TornTail {
    std::uint64_t journal = 0;
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    friend bool operator==(const TornTail&, const TornTail&) = default;
};

struct CheckpointRecord {
    std::uint64_t commit_seq = 0;
    std::int64_t time = 0;
};

using JournalRecord = std::variant<graph::ChangeSet, graph::Mark, CheckpointRecord>;

struct ReadRecord {
    std::uint64_t offset = 0;      // where the record begins
    std::uint64_t commit_seq = 0;  // from its frame head
    JournalRecord record;
};

class JournalReader {
 public:
    static std::expected<JournalReader, PersistError> open(std::unique_ptr<ByteSource> source, std::uint64_t number,
                                                           std::uint64_t value_depth);

    // A record; none when the journal has ended (see torn_tail()); or the failure.
    std::expected<std::optional<ReadRecord>, PersistError> next_record();

    const wal::WalHeader& header() const noexcept { return header_; }
    std::uint64_t number() const noexcept { return number_; }
    // The offset of the next record: past the last good one once the journal has ended.
    std::uint64_t position() const noexcept { return position_; }
    const std::optional<TornTail>& torn_tail() const noexcept { return torn_tail_; }
    bool done() const noexcept { return done_; }
    // Hands back the mutation list of a commit record once the caller is done with it: the next
    // commit record is decoded into it, so a long journal does not allocate one list per record.
    // A list grown for a very large commit is let go rather than kept for the rest of the journal.
    void recycle(std::vector<graph::Mutation>&& list) noexcept {
        if (list.capacity() <= wal::kSpareMutationsMax) spare_mutations_ = std::move(list);
    }

 private:
    JournalReader(std::unique_ptr<ByteSource> source, wal::WalHeader header, std::uint64_t number, std::uint64_t depth)
        : source_(std::move(source)), header_(header), number_(number), value_depth_(depth) {}
    PersistError corrupt(std::uint64_t offset, std::string reason);
    std::optional<ReadRecord> end_torn(std::uint64_t start, std::uint64_t bytes);

    std::unique_ptr<ByteSource> source_;
    wal::WalHeader header_;
    std::uint64_t number_ = 0;
    std::uint64_t position_ = wal::kHeaderBytes;
    std::uint64_t value_depth_ = wal::kDefaultValueDepth;
    std::optional<TornTail> torn_tail_;
    bool done_ = false;
    std::string payload_;
    std::vector<graph::Mutation> spare_mutations_;
};

// Reads into `buffer` until it is full or the source ends: the count read, or the source's failure.
std::expected<std::size_t, std::string> read_full(ByteSource& source, char* buffer, std::size_t size);

struct ZeroScan {
    bool all_zero = true;
    std::uint64_t count = 0;
};
// Reads the rest of the source in 8192-byte chunks.
std::expected<ZeroScan, std::string> zeros_to_end(ByteSource& source);

}  // namespace marrowvine::persist::journal
