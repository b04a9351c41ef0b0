// JournalReader: walks one journal file or WAL segment record by record and
// decides how it ends: cleanly, in a torn tail (the incomplete last record of an
// interrupted write), or in damage reported with the journal and byte offset.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The damage a reader can meet at a record.
enum class RecordDamage : std::uint8_t {
    Incomplete,   // fewer bytes left than a frame head
    HeadBad,      // no sync word, or the head checksum differs
    PastEnd,      // the payload runs past the end of the journal
    PayloadBad,   // the payload checksum differs
    Undecodable,  // an intact frame whose payload does not decode or names another commit
    UnknownType,  // an intact frame of a record type this build does not know
};

struct DamageMet {
    RecordDamage kind = RecordDamage::HeadBad;
    std::uint64_t offset = 0;  // where the damaged record begins
    // What skipping on passes over: the bytes up to the next intact record (or the end), or
    // the damaged record whole when its frame is intact.
    std::uint64_t bytes = 0;
    bool torn = false;             // the bytes read as an interrupted last write
    std::uint8_t record_type = 0;  // Undecodable, UnknownType: the frame's type
};

enum class AfterDamage : std::uint8_t { Stop, SkipOn };

// Told of each damage a reader meets; it decides whether the reader stops there (with the
// failure, or the torn tail, it would end with anyway) or skips on past it.
class DamageReporter {
 public:
    virtual ~DamageReporter() = default;
    virtual AfterDamage damage(const DamageMet& met) = 0;
};

struct ReadRecord {
    std::uint64_t offset = 0;      // where the record begins
    std::uint64_t commit_seq = 0;  // from its frame head
    JournalRecord record;
};

class JournalReader {
 public:
    static std::expected<JournalReader, PersistError> open(std::unique_ptr<ByteSource> source, std::uint64_t number,
                                                           std::uint64_t value_depth);

    // The records of a journal held in memory, read from just past its header whether or not the
    // header is intact (header() is then empty): the caller has judged it. `reporter` is told of
    // every damage met and decides whether to stop or skip on; `bytes` and `reporter` outlive the
    // reader.
    static JournalReader over_bytes(std::string_view bytes, std::uint64_t number, std::uint64_t value_depth,
                                    DamageReporter& reporter);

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
    using Next = std::expected<std::optional<ReadRecord>, PersistError>;
    Next read_one();
    // Damage to a frame at `start`: a torn tail of `torn_bytes` when it reads as one, else `failure`.
    Next frame_damage(RecordDamage kind, std::uint64_t start, std::optional<std::uint64_t> torn_bytes,
                      PersistError failure);
    // Damage to the payload of an intact frame of `length` bytes at `start`.
    Next record_damage(RecordDamage kind, std::uint64_t start, std::uint64_t length, std::uint8_t type,
                       PersistError failure);
    // Ends the reader with `failure`, or with the torn tail when `torn_bytes` holds one, unless
    // the reporter skips on past `met`.
    Next met_damage(const DamageMet& met, std::optional<std::uint64_t> torn_bytes, PersistError failure);
    PersistError corrupt(std::uint64_t offset, std::string reason) const;

    std::unique_ptr<ByteSource> source_;
    wal::WalHeader header_;
    std::uint64_t number_ = 0;
    std::uint64_t position_ = wal::kHeaderBytes;
    std::uint64_t value_depth_ = wal::kDefaultValueDepth;
    std::optional<TornTail> torn_tail_;
    bool done_ = false;
    std::string payload_;
    std::vector<graph::Mutation> spare_mutations_;
    // A reader over memory: the journal's bytes, to skip on through, and who decides on damage.
    std::optional<std::string_view> whole_;
    DamageReporter* reporter_ = nullptr;
    bool skipped_ = false;
};

// Whether an intact record (frame head, whole payload and its checksum) begins at `offset`.
bool intact_record_at(std::string_view bytes, std::uint64_t offset);

// Reads into `buffer` until it is full or the source ends: the count read, or the source's failure.
std::expected<std::size_t, std::string> read_full(ByteSource& source, char* buffer, std::size_t size);

struct ZeroScan {
    bool all_zero = true;
    std::uint64_t count = 0;
};
// Reads the rest of the source in 8192-byte chunks.
std::expected<ZeroScan, std::string> zeros_to_end(ByteSource& source);

}  // namespace marrowvine::persist::journal
