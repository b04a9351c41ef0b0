/*
 * Turns a journal's bytes into commit, mark and checkpoint records, and separates a torn tail from
 * damage. Control runs from next_record to read_one, which checks the frame head, then the payload
 * checksum, then decodes the payload by type. Damage found on the way goes through frame_damage or
 * record_damage into met_damage, where a reporter may choose to skip on; otherwise reading ends,
 * either quietly with the torn tail noted or with an error. The position, the source and the done
 * and skipped flags are shared by these steps and must move together.
 */
#include "persist/journal/journal_reader.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace marrowvine::persist::journal {

namespace {
constexpr const char* kReading = "reading a journal";

std::string journal_name(std::uint64_t number) { return fmt::format("journal {}", number); }
}  // namespace

// Loops because a source may return fewer bytes than asked for. A result below `size` therefore
// means the source ended, which callers rely on to tell a cut-off record from a complete one; zero
// means it was already at its end.
std::expected<std::size_t, std::string> read_full(ByteSource& source, char* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        auto n = source.read(buffer + got, size - got);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) break;
        got += *n;
    }
    return got;
}

// Consumes the source. The count is complete only when `all_zero` holds: at the first nonzero byte
// the scan stops without counting the chunk it is in.
std::expected<ZeroScan, std::string> zeros_to_end(ByteSource& source) {
    ZeroScan scan;
    char chunk[wal::kZeroScanChunk];
    for (;;) {
        auto n = source.read(chunk, sizeof chunk);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0) return scan;
        for (std::size_t i = 0; i < *n; ++i) {
            if (chunk[i] != 0) {
                scan.all_zero = false;
                return scan;
            }
        }
        scan.count += *n;
    }
}

std::expected<JournalReader, PersistError> JournalReader::open(std::unique_ptr<ByteSource> source, std::uint64_t number,
                                                               std::uint64_t value_depth) {
    std::uint8_t bytes[wal::kHeaderBytes];
    auto n = read_full(*source, reinterpret_cast<char*>(bytes), sizeof bytes);
    if (!n) return std::unexpected(PersistError::io_while(kReading, n.error()));
    // The error's offset is the number of bytes that did arrive, so a 10-byte file is reported as
    // corrupt at 10.
    if (*n < wal::kHeaderBytes)
        return std::unexpected(PersistError::corrupt(journal_name(number), *n, "journal header truncated"));
    auto header = wal::WalHeader::decode(std::span<const std::uint8_t>(bytes, sizeof bytes));
    if (!header) {
        const auto& e = header.error();
        if (e.newer)
            return std::unexpected(
                PersistError::unsupported_version(journal_name(number), e.found_version, wal::kVersion));
        return std::unexpected(PersistError::corrupt(journal_name(number), e.position, e.message));
    }
    return JournalReader(std::move(source), *header, number, value_depth);
}

// Reads a journal already in memory and reports its damage to `reporter`. The header is stepped
// over without being decoded, so a damaged header does not prevent reading the records after it.
// Input shorter than 64 bytes leaves an empty source, and the first read then finds the end.
JournalReader JournalReader::over_bytes(std::string_view bytes, std::uint64_t number, std::uint64_t value_depth,
                                        DamageReporter& reporter) {
    const std::size_t at = std::min<std::size_t>(bytes.size(), wal::kHeaderBytes);
    JournalReader reader(std::make_unique<snapshot::MemorySource>(bytes.substr(at)), wal::WalHeader{}, number,
                         value_depth);
    reader.position_ = at;
    reader.whole_ = bytes;
    reader.reporter_ = &reporter;
    return reader;
}

bool intact_record_at(std::string_view bytes, std::uint64_t offset) {
    // The first test keeps the unsigned subtraction from wrapping; the length test below subtracts
    // for the same reason instead of adding to `offset`.
    if (offset > bytes.size() || bytes.size() - offset < wal::kFrameHeadBytes) return false;
    const auto frame = wal::decode_frame_header(codec::as_bytes(bytes.substr(offset, wal::kFrameHeadBytes)));
    if (!frame) return false;
    if (frame->length > bytes.size() - offset - wal::kFrameHeadBytes) return false;
    return codec::crc(bytes.substr(offset + wal::kFrameHeadBytes, frame->length)) == frame->payload_crc;
}

PersistError JournalReader::corrupt(std::uint64_t offset, std::string reason) const {
    return PersistError::corrupt(journal_name(number_), offset, std::move(reason));
}

// Decides what follows any damage. Without a skip, `done_` is set first, so an error is returned
// once and later calls report the end. `torn_bytes` holds a value only where the damage looks like
// an unfinished write; that ends the journal normally and leaves the details in `torn_tail_`.
JournalReader::Next JournalReader::met_damage(const DamageMet& met, std::optional<std::uint64_t> torn_bytes,
                                              PersistError failure) {
    if (reporter_ && reporter_->damage(met) == AfterDamage::SkipOn) {
        position_ = met.offset + met.bytes;
        // The old source has already been read beyond the damage's start, possibly past the resume
        // point, so a new one is opened exactly at `position_`.
        if (whole_) source_ = std::make_unique<snapshot::MemorySource>(whole_->substr(position_));
        // An empty result also means the end of the journal; this flag is what tells next_record
        // to read on instead.
        skipped_ = true;
        return std::optional<ReadRecord>();
    }
    done_ = true;
    if (!torn_bytes) return std::unexpected(std::move(failure));
    torn_tail_ = TornTail{number_, met.offset, *torn_bytes};
    return std::optional<ReadRecord>();
}

// For damage where the record's extent can't be relied on. The resume point is searched for byte
// by byte: with damage at 100 and the next intact record at 180, `bytes` is 80. If none follows,
// the damage reaches to the end of the data.
JournalReader::Next JournalReader::frame_damage(RecordDamage kind, std::uint64_t start,
                                                std::optional<std::uint64_t> torn_bytes, PersistError failure) {
    DamageMet met{kind, start, 0, torn_bytes.has_value(), 0};
    // Only a reader over memory can look ahead for the next intact record.
    if (whole_) {
        // Starting one byte on guarantees that a skip makes progress.
        std::uint64_t next = start + 1;
        while (next < whole_->size() && !intact_record_at(*whole_, next)) ++next;
        met.bytes = next - start;
    }
    return met_damage(met, torn_bytes, std::move(failure));
}

// For records whose two checksums passed but whose content can't be used. The length is reliable
// here, so no search is needed: a 16-byte payload gives 41 bytes to step over. It is never treated
// as a torn tail, since the whole record is present.
JournalReader::Next JournalReader::record_damage(RecordDamage kind, std::uint64_t start, std::uint64_t length,
                                                 std::uint8_t type, PersistError failure) {
    return met_damage(DamageMet{kind, start, wal::kFrameHeadBytes + length, false, type}, std::nullopt,
                      std::move(failure));
}

std::expected<std::optional<ReadRecord>, PersistError> JournalReader::next_record() {
    for (;;) {
        // Cleared before each attempt, so a skip from an earlier round can't cause another one.
        skipped_ = false;
        auto r = read_one();
        if (!skipped_) return r;
    }
}

// Reads one record at `position_`, which stays at the record's start until the payload checksum
// has passed; frame damage is thus reported from there. Failures of the source itself are returned
// directly and never offered to the reporter.
JournalReader::Next JournalReader::read_one() {
    if (done_) return std::optional<ReadRecord>();
    const std::uint64_t start = position_;
    std::uint8_t head[wal::kFrameHeadBytes];
    auto n = read_full(*source_, reinterpret_cast<char*>(head), sizeof head);
    if (!n) return std::unexpected(PersistError::io_while(kReading, n.error()));
    if (*n == 0) {
        done_ = true;
        return std::optional<ReadRecord>();
    }
    if (*n < wal::kFrameHeadBytes) {
        // Fewer than 25 bytes remain. All zeros, or a beginning that matches the sync word as far
        // as it goes (two bytes "WV", say), count as a torn write; anything else is corruption.
        const bool zeros = std::all_of(head, head + *n, [](std::uint8_t b) { return b == 0; });
        const bool sync_prefix = std::memcmp(head, wal::kSyncWord, std::min<std::size_t>(*n, 4)) == 0;
        return frame_damage(RecordDamage::Incomplete, start,
                            zeros || sync_prefix ? std::optional<std::uint64_t>(*n) : std::nullopt,
                            corrupt(start, "bytes at the end that are not a record"));
    }
    auto frame = wal::decode_frame_header(std::span<const std::uint8_t>(head, sizeof head));
    if (!frame) {
        if (frame.error() == wal::FrameFailure::HeadChecksum)
            return frame_damage(
                RecordDamage::HeadBad, start, std::nullopt,
                corrupt(start, "record header checksum mismatch (a damaged length, commit_seq or type)"));
        // A zeroed head counts as a torn tail only if zeros continue to the very end: 100 zero
        // bytes give 25 + 75. A later nonzero byte leaves `torn` empty, making it corruption.
        std::optional<std::uint64_t> torn;
        if (std::all_of(head, head + sizeof head, [](std::uint8_t b) { return b == 0; })) {
            auto scan = zeros_to_end(*source_);
            if (!scan) return std::unexpected(PersistError::io_while(kReading, scan.error()));
            if (scan->all_zero) torn = wal::kFrameHeadBytes + scan->count;
        }
        return frame_damage(RecordDamage::HeadBad, start, torn, corrupt(start, "sync marker missing"));
    }
    // The payload buffer grows only as bytes arrive, so a damaged length cannot force a huge allocation.
    const std::size_t length = frame->length;
    payload_.clear();
    try {
        payload_.reserve(std::min<std::size_t>(length, wal::kPayloadInitialCapacity));
        while (payload_.size() < length) {
            const std::size_t have = payload_.size();
            // Reads at least 64 KiB at a time and at most doubles what has arrived. A length of
            // 200000 is read as 65536, 65536 and 68928 bytes.
            const std::size_t want = std::min<std::size_t>(length - have, std::max<std::size_t>(have, 65536));
            payload_.resize(have + want);
            auto got = read_full(*source_, payload_.data() + have, want);
            if (!got) {
                payload_.resize(have);
                return std::unexpected(PersistError::io_while(kReading, got.error()));
            }
            // Drops the unfilled part of the buffer, so its size is again the number of bytes
            // really read; the length check after the loop depends on that.
            payload_.resize(have + *got);
            if (*got < want) break;
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(PersistError::io_while(kReading, "out of memory for a record's payload"));
    }
    // The head checksum passed, so the length is believed and the missing bytes mean an unfinished
    // write. With a length of 100 and 40 bytes present, the torn tail is 65 bytes.
    if (payload_.size() < length)
        return frame_damage(RecordDamage::PastEnd, start, wal::kFrameHeadBytes + payload_.size(),
                            corrupt(start, "the record runs past the end"));
    const auto bytes = codec::as_bytes(payload_);
    // All payload bytes are present but wrong, so this is corruption even in the last record.
    if (codec::crc(bytes) != frame->payload_crc)
        return frame_damage(RecordDamage::PayloadBad, start, std::nullopt,
                            corrupt(start, fmt::format("record of commit {}: checksum mismatch", frame->commit_seq)));
    position_ = start + wal::kFrameHeadBytes + length;
    const std::uint64_t payload_at = start + wal::kFrameHeadBytes;
    auto undecodable = [&](PersistError failure) {
        return record_damage(RecordDamage::Undecodable, start, length, frame->record_type, std::move(failure));
    };
    switch (frame->record_type) {
        case wal::kRecordCommit: {
            // Lends the spare mutation list to the decoder for reuse; clearing it afterwards puts
            // the moved-from member back into a known empty state.
            auto cs = wal::decode_commit(bytes, value_depth_, std::move(spare_mutations_));
            spare_mutations_.clear();
            if (!cs) return undecodable(corrupt(payload_at + cs.error().position, cs.error().message));
            // The two numbers are covered by separate checksums, so both can pass and still
            // disagree.
            if (cs->commit_seq != frame->commit_seq) {
                recycle(std::move(cs->mutations));
                return undecodable(corrupt(start, "frame and payload commit_seq differ"));
            }
            return std::optional<ReadRecord>(ReadRecord{start, frame->commit_seq, std::move(*cs)});
        }
        case wal::kRecordMark: {
            auto mark = wal::decode_mark(bytes);
            if (!mark) return undecodable(corrupt(payload_at + mark.error().position, mark.error().message));
            if (mark->commit_seq != frame->commit_seq)
                return undecodable(corrupt(start, "frame and payload commit_seq differ"));
            return std::optional<ReadRecord>(ReadRecord{start, frame->commit_seq, std::move(*mark)});
        }
        case wal::kRecordCheckpoint: {
            // The exact size check is what allows both 8-byte reads below to be dereferenced
            // without a test.
            if (length != wal::kCheckpointPayloadBytes)
                return undecodable(corrupt(payload_at, "malformed checkpoint record"));
            codec::Reader r(bytes);
            CheckpointRecord c{*r.u64(), *r.i64()};
            return std::optional<ReadRecord>(ReadRecord{start, frame->commit_seq, c});
        }
        default:
            // The frame is intact, so a reporter can step over just this record. The error points
            // at the type byte, 16 bytes into the record.
            return record_damage(
                RecordDamage::UnknownType, start, length, frame->record_type,
                corrupt(start + wal::kFrameTypeAt, fmt::format("unknown record type {}", frame->record_type)));
    }
}

}  // namespace marrowvine::persist::journal
