// The journal reader: clean ends, torn tails and damage with byte offsets, over
// hand-made files, a corruption table and random mutations.
#include <gtest/gtest.h>

#include <random>

#include <fmt/format.h>

#include "journal_support.hpp"
#include "persist/codec.hpp"
#include "persist/journal/journal_reader.hpp"

namespace journal_reader_test {

namespace mg = marrowvine::graph;
namespace wal = marrowvine::persist::wal;
namespace pj = marrowvine::persist::journal;
namespace codec = marrowvine::persist::codec;
using journal_support::source;
using marrowvine::persist::PersistError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// Builds an intact 64-byte journal header. The tests rely on its layout: magic in bytes 0 to 7,
// version from byte 8, and a checksum in bytes 60 to 63 over the 60 bytes before it.
std::string header(std::uint64_t first = 1) {
    wal::WalHeader h;
    h.graph_id = 77;
    h.first_commit = first;
    h.created_at = 1;
    return h.encode();
}

// One added vertex per commit, with everything derived from the sequence number: seq 2 gives
// vertex "v2" and committed_at 20. Equal arguments therefore describe equal commits, which lets
// tests compute offsets from a record built separately.
std::string commit_payload(std::uint64_t seq) {
    mg::ChangeSet cs;
    cs.commit_seq = seq;
    cs.committed_at = static_cast<std::int64_t>(seq) * 10;
    cs.mutations.emplace_back(
        mg::mutation::AddVertex{"v" + std::to_string(seq), {"n"}, PropertyMap{{"k", ElementProperty::integer(1)}}});
    return *wal::encode_commit(cs, true);
}

// Type and sequence number go into the frame without being matched to the payload, so a test can
// frame contents that disagree with their frame or use a type the reader does not know.
std::string record(std::uint8_t type, std::uint64_t seq, const std::string& payload) {
    std::string out;
    // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_TRUE(wal::frame_record(out, type, seq, payload));
    return out;
}

std::string commit_record(std::uint64_t seq) { return record(wal::kRecordCommit, seq, commit_payload(seq)); }

// How reading a whole journal came out.
struct Outcome {
    std::vector<std::uint64_t> offsets;  // of the records read
    std::optional<pj::TornTail> torn;
    std::optional<PersistError> error;
};

// Drives a streamed reader until it reports an end or an error, then asks once more. An error from
// open ends the run with no offsets. The step goes to the source unchanged.
Outcome read_all(const std::string& bytes, std::size_t step = SIZE_MAX) {
    Outcome out;
    auto r = pj::JournalReader::open(std::make_unique<journal_support::OwnedSource>(bytes, step), 0, 128);
    if (!r) {
        out.error = r.error();
        return out;
    }
    // The bound turns a reader that stops making progress into a test failure instead of a hang.
    for (int guard = 0; guard < 100000; ++guard) {
        auto next = r->next_record();
        if (!next) {
            out.error = next.error();
            // value_or folds a repeated error and a plain end into the same empty value, so only a
            // further record fails here. This holds for damage; a failed read can be retried, as
            // AReadFailureDoesNotEndTheReader shows.
            EXPECT_FALSE(r->next_record().value_or(std::nullopt).has_value()) << "records after a refusal";
            return out;
        }
        if (!*next) {
            // The torn tail is asked for only after the reader has ended without an error. It
            // stays empty when the journal ends cleanly.
            out.torn = r->torn_tail();
            EXPECT_FALSE(r->next_record().value_or(std::nullopt).has_value());
            return out;
        }
        out.offsets.push_back((*next)->offset);
    }
    ADD_FAILURE() << "the reader never ended";
    return out;
}

// A small journal: two commits and a mark between them; the record offsets.
struct Small {
    std::string bytes;
    std::vector<std::size_t> starts;  // record starts, then the end
    std::vector<std::uint64_t> seqs;
};

// Three records give four starts, the first at 64 and the last equal to the file size. seqs is {1,
// 1, 2}, because the mark carries the number of the commit it follows.
Small small_journal() {
    Small s;
    s.bytes = header();
    auto add = [&](const std::string& rec, std::uint64_t seq) {
        // The size before appending is the new record's offset, so this has to come before the
        // bytes are added.
        s.starts.push_back(s.bytes.size());
        s.seqs.push_back(seq);
        s.bytes += rec;
    };
    add(commit_record(1), 1);
    add(record(wal::kRecordMark, 1, wal::encode_mark(mg::Mark{"m", 1, 15})), 1);
    add(commit_record(2), 2);
    s.starts.push_back(s.bytes.size());
    return s;
}

TEST(JournalReaderEdges, Table) {
    const std::string one = commit_record(1);
    // Framed as commit 7 around a payload that says 8. Both checksums are right, so only comparing
    // the two numbers can reveal the mismatch.
    std::string wrong_seq = record(wal::kRecordCommit, 7, commit_payload(8));
    std::string damaged = one;
    // The payload is the last part of a record, so flipping its final byte leaves the record head
    // intact and breaks only the payload checksum.
    damaged.back() ^= 0x01;
    std::string cp;
    // Two 8-byte fields make a 16-byte checkpoint payload. Framed as commit 3 it is accepted
    // although it names commit 99, unlike a commit or a mark; cut to 15 bytes it is malformed.
    codec::put_u64(cp, 99);
    codec::put_i64(cp, 5);
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t records;
        std::optional<pj::TornTail> torn;
        // An empty string means that no error is expected.
        std::string error;
    };
    const std::size_t h = 64;
    const std::size_t n1 = one.size();
    // An incomplete record, a run of zeros or a prefix of the sync marker counts as torn only if
    // it reaches the end of the file. Once "x" follows 9000 zeros it is damage, reported where the
    // zeros start. Offsets can point inside a record: an unknown type is reported at its type
    // byte, 64 + 16 = 80, and a malformed checkpoint at its payload, 64 + 25 = 89.
    const std::vector<Case> cases = {
        {"header only", header(), 0, std::nullopt, ""},
        {"40 bytes", header().substr(0, 40), 0, std::nullopt, "Corrupt journal 0 at byte 40: journal header truncated"},
        {"empty file", "", 0, std::nullopt, "Corrupt journal 0 at byte 0: journal header truncated"},
        {"ten zeros", header() + one + std::string(10, '\0'), 1, pj::TornTail{0, h + n1, 10}, ""},
        {"sync prefix", header() + one + "WVR", 1, pj::TornTail{0, h + n1, 3}, ""},
        {"other bytes", header() + one + "abc", 1, std::nullopt,
         fmt::format("Corrupt journal 0 at byte {}: bytes at the end that are not a record", h + n1)},
        {"zeros to the end", header() + one + std::string(10000, '\0'), 1, pj::TornTail{0, h + n1, 10000}, ""},
        {"zeros then data", header() + one + std::string(9000, '\0') + "x", 1, std::nullopt,
         fmt::format("Corrupt journal 0 at byte {}: sync marker missing", h + n1)},
        {"half a payload", header() + one.substr(0, 25 + (n1 - 25) / 2), 0, pj::TornTail{0, h, 25 + (n1 - 25) / 2}, ""},
        {"damaged last payload", header() + damaged, 0, std::nullopt,
         "Corrupt journal 0 at byte 64: record of commit 1: checksum mismatch"},
        {"type 4", header() + record(4, 1, "x"), 0, std::nullopt,
         "Corrupt journal 0 at byte 80: unknown record type 4"},
        {"frame and payload differ", header() + wrong_seq, 0, std::nullopt,
         "Corrupt journal 0 at byte 64: frame and payload commit_seq differ"},
        {"checkpoint of another commit", header() + record(wal::kRecordCheckpoint, 3, cp), 1, std::nullopt, ""},
        {"malformed checkpoint", header() + record(wal::kRecordCheckpoint, 3, cp.substr(0, 15)), 0, std::nullopt,
         "Corrupt journal 0 at byte 89: malformed checkpoint record"},
        {"mark of another commit", header() + record(wal::kRecordMark, 3, wal::encode_mark(mg::Mark{"m", 4, 1})), 0,
         std::nullopt, "Corrupt journal 0 at byte 64: frame and payload commit_seq differ"},
    };
    for (const auto& c : cases) {
        // Both steps must give the same records, torn tail and error, so the result may not depend
        // on how the source hands out its bytes.
        for (std::size_t step : {SIZE_MAX, std::size_t{7}}) {
            Outcome o = read_all(c.bytes, step);
            EXPECT_EQ(o.offsets.size(), c.records) << c.name;
            EXPECT_EQ(o.torn, c.torn) << c.name;
            EXPECT_EQ(o.error ? o.error->display() : "", c.error) << c.name;
        }
    }
}

TEST(JournalReaderEdges, NewerVersionIsNotDamage) {
    std::string h = header();
    // Byte 8 is the low byte of the version. The checksum is judged before the version, as the
    // flipped bit test shows for bytes 8 to 11, so the header has to be sealed again or the result
    // would be a checksum mismatch.
    h[8] = 2;
    const std::uint32_t crc = codec::crc(std::string_view(h).substr(0, 60));
    // Stores the checksum with its lowest byte first: 0x11223344 becomes 44 33 22 11 in bytes 60
    // to 63.
    for (int i = 0; i < 4; ++i) h[60 + i] = static_cast<char>(crc >> (8 * i));
    Outcome o = read_all(h);
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->kind, PersistError::Kind::UnsupportedVersion);
    EXPECT_EQ(o.error->display(),
              "Unsupported format version 2 of the journal 0: written by a newer Marrowvine (this build reads up to "
              "version 1)");
}

TEST(JournalReaderEdges, AReadFailureDoesNotEndTheReader) {
    // Delivers its bytes normally but fails one call, the first one made after at least 64 bytes
    // have been handed out. Opening can thus succeed and the failure falls on reading a record.
    class Flaky final : public pj::ByteSource {
     public:
        explicit Flaky(std::string b) : b_(std::move(b)) {}
        std::expected<std::size_t, std::string> read(char* buf, std::size_t n) override {
            if (pos_ >= 64 && !failed_) {
                // Set before failing so that the next call goes through. pos_ has not moved and
                // nothing was copied, so a retry loses no bytes.
                failed_ = true;
                return std::unexpected(std::string("device gone"));
            }
            // At the end of the data this is 0, and a read of 0 bytes tells the reader that the
            // source is exhausted.
            const std::size_t k = std::min(n, b_.size() - pos_);
            std::copy_n(b_.data() + pos_, k, buf);
            pos_ += k;
            return k;
        }

     private:
        std::string b_;
        std::size_t pos_ = 0;
        bool failed_ = false;
    };
    auto r = pj::JournalReader::open(std::make_unique<Flaky>(header() + commit_record(1)), 0, 128);
    ASSERT_TRUE(r);
    auto first = r->next_record();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().display(), "I/O error while reading a journal: device gone");
    // The reader must not count a failed read as its end, or the retry below would yield nothing.
    EXPECT_FALSE(r->done());
    auto second = r->next_record();
    ASSERT_TRUE(second && *second);
}

// Truncation at every length: torn only inside a record or its head, damage nowhere.
TEST(JournalCorruption, TruncationAtEveryLength) {
    const Small s = small_journal();
    for (std::size_t len = 0; len <= s.bytes.size(); ++len) {
        Outcome o = read_all(s.bytes.substr(0, len));
        // Below 64 bytes not even the header is whole. That is an error and not a torn tail, and
        // its offset is the length of the file, so 40 bytes are reported at byte 40.
        if (len < 64) {
            ASSERT_TRUE(o.error) << len;
            EXPECT_EQ(o.error->display(), fmt::format("Corrupt journal 0 at byte {}: journal header truncated", len));
            continue;
        }
        ASSERT_FALSE(o.error) << len << ": " << o.error->display();
        // Counts the records that end at or before len. If len equals starts[1] the first record
        // is whole and the count is 1. The bound in the loop keeps starts[whole + 1] inside the
        // list when the file is complete.
        std::size_t whole = 0;
        while (whole + 1 < s.starts.size() && s.starts[whole + 1] <= len) ++whole;
        EXPECT_EQ(o.offsets.size(), whole) << len;
        const bool at_boundary = len == 64 || std::find(s.starts.begin(), s.starts.end(), len) != s.starts.end();
        if (at_boundary) {
            EXPECT_FALSE(o.torn) << len;
        } else {
            ASSERT_TRUE(o.torn) << len;
            // The tail must begin where the first incomplete record begins and, with the next
            // check, cover everything up to the cut.
            EXPECT_EQ(o.torn->offset, s.starts[whole]) << len;
            EXPECT_EQ(o.torn->offset + o.torn->bytes, len) << len;
        }
    }
}

// One flipped bit at every byte: always damage, at the offset the format implies, never a torn tail.
TEST(JournalCorruption, FlippedBitAtEveryByte) {
    const Small s = small_journal();
    for (std::size_t at = 0; at < s.bytes.size(); ++at) {
        std::string b = s.bytes;
        // The bit position rotates with the offset, so all eight positions get used while each
        // copy of the file differs from the intact one by a single bit.
        b[at] ^= static_cast<char>(1u << (at % 8));
        Outcome o = read_all(b);
        ASSERT_TRUE(o.error) << "byte " << at;
        EXPECT_FALSE(o.torn) << at;
        std::string expected;
        if (at < 8) {
            expected = "Corrupt journal 0 at byte 0: not a journal (bad magic)";
        } else if (at < 64) {
            // Covers the checksum field itself too: a flip in bytes 60 to 63 gives the same report
            // as one in bytes 8 to 59.
            expected = "Corrupt journal 0 at byte 60: journal header checksum mismatch";
        } else {
            // Finds the record holding the flipped byte. The search needs no bound, since the last
            // start is the file size and at is smaller.
            std::size_t r = 0;
            while (s.starts[r + 1] <= at) ++r;
            const std::size_t start = s.starts[r];
            const std::size_t in = at - start;
            // Bytes 0 to 3 of a record are the sync marker, 4 to 20 are guarded by the head
            // checksum, and the rest is judged by the payload checksum. Because the head has its
            // own checksum, a flipped length in the last record is reported as damage instead of
            // looking like a record that runs past the end.
            if (in < 4)
                expected = fmt::format("Corrupt journal 0 at byte {}: sync marker missing", start);
            else if (in < 21)
                expected = fmt::format(
                    "Corrupt journal 0 at byte {}: record header checksum mismatch (a damaged length, commit_seq or "
                    "type)",
                    start);
            else
                expected = fmt::format("Corrupt journal 0 at byte {}: record of commit {}: checksum mismatch", start,
                                       s.seqs[r]);
            // The r records before the damaged one must still have been returned.
            EXPECT_EQ(o.offsets.size(), r) << at;
        }
        EXPECT_EQ(o.error->display(), expected) << "byte " << at;
    }
}

// Random mutations, a fixed count: the reader ends every time, and whatever it reports stays
// inside the file and is consistent with it.
TEST(JournalCorruption, RandomMutations) {
    const Small s = small_journal();
    // The fixed seed makes the rounds repeat from run to run, so the round number in a failure
    // message is enough to find the input again.
    std::mt19937_64 rng(20261218);
    for (int round = 0; round < 4000; ++round) {
        std::string b = s.bytes;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            // An earlier edit may have emptied the string, and a remainder by zero is undefined.
            // Position 0 is still valid for inserting, while overwriting and erasing check for an
            // empty string themselves.
            const std::size_t at = b.empty() ? 0 : rng() % b.size();
            switch (rng() % 5) {
                case 0:
                    if (!b.empty()) b[at] = static_cast<char>(rng());
                    break;
                // Cuts the file at the chosen position, possibly down to nothing.
                case 1: b.resize(at); break;
                case 2: b.insert(at, std::string(1 + rng() % 40, static_cast<char>(rng()))); break;
                case 3:
                    // erase stops at the end of the string, so the count may reach past it.
                    if (!b.empty()) b.erase(at, 1 + rng() % 30);
                    break;
                // Zeros at the end are one form of torn tail, so this edit leads the reader to
                // that outcome and not just to damage.
                default: b.append(std::string(rng() % 100, '\0')); break;
            }
        }
        // Re-seal the header now and then so that the records themselves get exercised.
        if (b.size() >= 64 && rng() % 2 == 0) {
            // Without a valid header the reader refuses at open and the edits further back are
            // never reached. Half of the rounds that are long enough get magic, version 1 and a
            // fresh checksum; the others keep testing the header checks.
            b.replace(0, 8, "MRVNWALS");
            b[8] = 1;
            b[9] = 0;
            b[10] = 0;
            b[11] = 0;
            const std::uint32_t crc = codec::crc(std::string_view(b).substr(0, 60));
            for (int i = 0; i < 4; ++i) b[60 + i] = static_cast<char>(crc >> (8 * i));
        }
        Outcome o = read_all(b, 1 + rng() % 64);
        if (o.error) {
            // Equality is allowed because a truncated header is reported at the length of the
            // file. The only other kind accepted is an unsupported version.
            if (o.error->kind == PersistError::Kind::Corrupt)
                EXPECT_LE(o.error->offset, b.size()) << round;
            else
                EXPECT_EQ(o.error->kind, PersistError::Kind::UnsupportedVersion) << round;
        }
        if (o.torn) {
            // A torn tail reaches exactly to the end of the file and never begins inside the
            // header.
            EXPECT_EQ(o.torn->offset + o.torn->bytes, b.size()) << round;
            EXPECT_GE(o.torn->offset, 64u);
        }
        // Offsets must rise strictly, so no record is returned twice. Starting at 1 leaves nothing
        // to compare when there are fewer than two.
        for (std::size_t i = 1; i < o.offsets.size(); ++i) EXPECT_LT(o.offsets[i - 1], o.offsets[i]);
    }
}

// A reader over memory with a reporter: each damage told with its kind, offset and extent, then
// skipped or stopped at as the reporter decides.
class Recorder final : public pj::DamageReporter {
 public:
    explicit Recorder(pj::AfterDamage answer) : answer_(answer) {}
    // Keeps a copy of each report in the order received and gives the same answer every time.
    pj::AfterDamage damage(const pj::DamageMet& met) override {
        met_.push_back(met);
        return answer_;
    }
    std::vector<pj::DamageMet> met_;

 private:
    pj::AfterDamage answer_;
};

struct Skipped {
    std::vector<std::uint64_t> offsets;
    std::vector<pj::DamageMet> met;
    std::optional<pj::TornTail> torn;
    std::optional<PersistError> error;
};

// Reads with a reporter attached. rec is declared before r and so is destroyed after it.
// over_bytes gives a reader directly, with no failure to check as there is after open.
Skipped read_over(const std::string& bytes, pj::AfterDamage answer) {
    Recorder rec(answer);
    Skipped out;
    auto r = pj::JournalReader::over_bytes(bytes, 0, 128, rec);
    for (int guard = 0; guard < 100000; ++guard) {
        auto next = r.next_record();
        if (!next) {
            out.error = next.error();
            break;
        }
        if (!*next) break;
        out.offsets.push_back((*next)->offset);
    }
    // Taken after the loop, because reports arrive while next_record runs.
    out.met = rec.met_;
    out.torn = r.torn_tail();
    return out;
}

TEST(JournalReaderDamage, SkipsOnToTheNextIntactRecord) {
    using K = pj::RecordDamage;
    const std::string one = commit_record(1);
    const std::string two = commit_record(2);
    std::string bad_payload = commit_record(5);
    bad_payload.back() ^= 0x01;
    std::string bad_head = commit_record(5);
    // Byte 5 lies in the part guarded by the head checksum, so the record's length can no longer
    // be relied on and the next record has to be found by its own bytes.
    bad_head[5] ^= 0x01;
    const std::string unknown = record(4, 1, "xy");
    const std::string wrong_mark = record(wal::kRecordMark, 3, wal::encode_mark(mg::Mark{"m", 4, 1}));
    const std::uint64_t h = 64;
    const std::uint64_t n1 = one.size();
    struct Case {
        const char* name;
        std::string middle;  // between commit 1 and commit 2
        K kind;
        std::uint64_t bytes;
        // Expected to be 0 where the head or the payload fails its check. The type is reported
        // only for intact records that are of an unknown type or cannot be decoded.
        std::uint8_t type;
    };
    const std::vector<Case> cases = {
        {"garbage", "garbage!", K::HeadBad, 8, 0},
        {"damaged payload", bad_payload, K::PayloadBad, bad_payload.size(), 0},
        {"damaged head", bad_head, K::HeadBad, bad_head.size(), 0},
        {"unknown type", unknown, K::UnknownType, unknown.size(), 4},
        {"mark of another commit", wrong_mark, K::Undecodable, wrong_mark.size(), wal::kRecordMark},
    };
    for (const auto& c : cases) {
        const std::string bytes = header() + one + c.middle + two;
        Skipped s = read_over(bytes, pj::AfterDamage::SkipOn);
        EXPECT_FALSE(s.error) << c.name;
        // Commit 2 must be found directly behind the damage. For "garbage!" that is 8 bytes after
        // the end of commit 1.
        EXPECT_EQ(s.offsets, (std::vector<std::uint64_t>{h, h + n1 + c.middle.size()})) << c.name;
        ASSERT_EQ(s.met.size(), 1u) << c.name;
        EXPECT_EQ(s.met[0].kind, c.kind) << c.name;
        EXPECT_EQ(s.met[0].offset, h + n1) << c.name;
        EXPECT_EQ(s.met[0].bytes, c.bytes) << c.name;
        EXPECT_EQ(s.met[0].record_type, c.type) << c.name;
        EXPECT_FALSE(s.met[0].torn) << c.name;

        // Stopping gives what a streamed reader gives.
        Skipped stopped = read_over(bytes, pj::AfterDamage::Stop);
        Outcome streamed = read_all(bytes);
        EXPECT_EQ(stopped.offsets, streamed.offsets) << c.name;
        ASSERT_TRUE(stopped.error && streamed.error) << c.name;
        EXPECT_EQ(stopped.error->display(), streamed.error->display()) << c.name;
    }
}

TEST(JournalReaderDamage, TornTailIsToldAsTorn) {
    const std::string one = commit_record(1);
    const std::string two = commit_record(2);
    const std::uint64_t at = 64 + one.size();
    // Three ways for a write to break off: a run of zeros, a record cut within its head, and a
    // record missing the last 3 bytes of its payload.
    for (const std::string& tail : {std::string(30, '\0'), two.substr(0, 10), two.substr(0, two.size() - 3)}) {
        const std::string bytes = header() + one + tail;
        Skipped stopped = read_over(bytes, pj::AfterDamage::Stop);
        ASSERT_EQ(stopped.met.size(), 1u);
        EXPECT_TRUE(stopped.met[0].torn);
        EXPECT_EQ(stopped.met[0].bytes, tail.size());
        EXPECT_EQ(stopped.torn, (pj::TornTail{0, at, tail.size()}));
        EXPECT_EQ(stopped.torn, read_all(bytes).torn);

        Skipped skipped = read_over(bytes, pj::AfterDamage::SkipOn);
        // When the reporter skips on, the tail is passed over like other damage, so the reader
        // ends with neither a torn tail nor an error.
        EXPECT_FALSE(skipped.torn);
        EXPECT_FALSE(skipped.error);
        EXPECT_EQ(skipped.offsets.size(), 1u);
    }
}

TEST(JournalReaderDamage, ReadsPastADamagedHeader) {
    std::string bytes = header() + commit_record(1);
    // Breaks the magic. The streamed reader refuses such a file at open, while the reader over
    // bytes goes straight to the records at 64 and reports nothing about the header.
    bytes[3] ^= 0x01;
    ASSERT_TRUE(read_all(bytes).error);
    Skipped s = read_over(bytes, pj::AfterDamage::Stop);
    EXPECT_EQ(s.offsets, (std::vector<std::uint64_t>{64}));
    EXPECT_TRUE(s.met.empty());
    // With fewer bytes than a header there is no place for a record, and the reader simply ends.
    Skipped shorter = read_over(bytes.substr(0, 40), pj::AfterDamage::Stop);
    EXPECT_TRUE(shorter.offsets.empty() && shorter.met.empty() && !shorter.error);
}

}  // namespace journal_reader_test
