// The journal's byte format: header, record frame, commit, mark and checkpoint payloads.
#include <gtest/gtest.h>

#include "journal_support.hpp"
#include "persist/codec.hpp"
#include "persist/journal/wal.hpp"

namespace journal_format_test {

namespace mg = marrowvine::graph;
namespace wal = marrowvine::persist::wal;
namespace codec = marrowvine::persist::codec;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

std::span<const std::uint8_t> bytes_of(const std::string& s) { return codec::as_bytes(s); }

// Writes the low byte first, so 2 at offset 8 becomes the bytes 02 00 00 00. The string must
// already hold four bytes from that offset, as nothing here grows it.
void put_u32_at(std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}
// The checksum covers bytes 0 to 59. After a change to the version or the reserved bytes this must
// run last, otherwise decoding stops at the checksum.
void reseal(std::string& h) { put_u32_at(h, 60, codec::crc(std::string_view(h).substr(0, 60))); }

// The sixteen bytes of the graph id all differ, 01 up to 10 in hexadecimal, so swapped or reversed
// bytes show. The negative time checks that the sign survives.
wal::WalHeader sample_header() {
    wal::WalHeader h;
    h.graph_id = (static_cast<wal::Uint128>(0x0102030405060708ull) << 64) | 0x090a0b0c0d0e0f10ull;
    h.first_commit = 42;
    h.created_at = -5;
    return h;
}

// The order counts: the round trip test reads index 4, which must stay the SetProperty without a
// before value, so further mutations belong at the end.
mg::ChangeSet every_kind() {
    namespace mu = mg::mutation;
    mg::ChangeSet cs;
    cs.commit_seq = 7;
    cs.committed_at = 1700000000000001;
    cs.node_sequence = 3;
    cs.edge_sequence = 4;
    cs.metadata.principal = "ana";
    cs.metadata.attributes = PropertyMap{{"why", ElementProperty::string("test")}};
    PropertyMap p{{"n", ElementProperty::integer(-3)}, {"f", ElementProperty::floating(0.5)}};
    cs.mutations.emplace_back(mu::AddVertex{"a", {"x", "y"}, p});
    cs.mutations.emplace_back(mu::DropVertex{"b", {"x"}, p});
    cs.mutations.emplace_back(mu::AddEdge{"e", std::string("knows"), "a", "b", p});
    cs.mutations.emplace_back(mu::DropEdge{"f", mg::EdgeState{std::nullopt, "a", "b", {}}});
    // This change has no before value at all, while the next one has a before value of null.
    // Decoding must keep an absent property and a null one apart.
    cs.mutations.emplace_back(mu::SetProperty{mg::ElementRef{mg::ElementRefKind::Edge, "e"}, "k", std::nullopt,
                                              ElementProperty::boolean(true)});
    cs.mutations.emplace_back(mu::SetProperty{mg::ElementRef{mg::ElementRefKind::Vertex, "a"}, "k",
                                              ElementProperty::null(), ElementProperty::string("v")});
    cs.mutations.emplace_back(
        mu::RemoveProperty{mg::ElementRef{mg::ElementRefKind::Vertex, "a"}, "k", ElementProperty::uuid({1, 2})});
    cs.mutations.emplace_back(mu::AddLabel{"a", "z"});
    cs.mutations.emplace_back(mu::RemoveLabel{"a", "x"});
    cs.mutations.emplace_back(mu::SetEdgeLabel{"e", std::nullopt, "likes"});
    cs.mutations.emplace_back(mu::SetSchema{mg::schema::GraphSchema{}, mg::schema::GraphSchema{}});
    cs.mutations.emplace_back(mu::SetDefinition{
        mg::definition::DefinitionKind::Query, "q1", std::nullopt,
        mg::definition::Definition{
            mg::definition::DefinitionKind::Query, "q1",
            ElementProperty::property_map(PropertyMap{{"source", ElementProperty::string("g.V()")}})}});
    return cs;
}

// A commit payload with a stored body.
std::string stored_payload(std::uint64_t seq, const std::string& body) {
    // The four fixed fields take 8 bytes each, so the codec byte sits at offset 32 and the body
    // starts at 33. The decoding tests rely on both offsets.
    std::string p;
    codec::put_u64(p, seq);
    codec::put_i64(p, 1);
    codec::put_u64(p, 0);
    codec::put_u64(p, 0);
    codec::put_u8(p, 0);
    return p + body;
}

// Offset 12 holds the most significant byte of the id and offset 27 the least significant one,
// whereas the version is written low byte first.
TEST(JournalHeader, RoundTripsAndKeepsTheIdBigEndian) {
    const std::string h = sample_header().encode();
    ASSERT_EQ(h.size(), 64u);
    EXPECT_EQ(h.substr(0, 8), "MRVNWALS");
    EXPECT_EQ(static_cast<std::uint8_t>(h[12]), 0x01);
    EXPECT_EQ(static_cast<std::uint8_t>(h[27]), 0x10);
    auto d = wal::WalHeader::decode(bytes_of(h));
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_TRUE(d->graph_id == sample_header().graph_id);
    EXPECT_EQ(d->first_commit, 42u);
    EXPECT_EQ(d->created_at, -5);
}

// The checks run in the order length, magic, checksum, version, and the first to fail decides the
// message. An unsealed version 2 may be mere damage, so it must not be reported as a newer format.
// The position is the offset of the field at fault: 0 for the magic, 60 for the checksum, 8 for
// the version.
TEST(JournalHeader, RefusalsInOrder) {
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        const char* message;
        std::uint64_t position;
        bool newer;
    };
    const std::vector<Case> cases = {
        {"short", [](std::string& h) { h.resize(63); }, "journal header truncated", 0, false},
        {"magic",
         [](std::string& h) {
             h[0] = 'X';
             reseal(h);
         },
         "not a journal (bad magic)", 0, false},
        {"magic beats checksum",
         [](std::string& h) {
             h[0] = 'X';
             // Flipping a bit of the stored checksum makes both checks fail, so the message shows
             // which one runs first.
             h[61] ^= 1;
         },
         "not a journal (bad magic)", 0, false},
        {"checksum", [](std::string& h) { h[30] ^= 1; }, "journal header checksum mismatch", 60, false},
        {"checksum beats newer version", [](std::string& h) { put_u32_at(h, 8, 2); },
         "journal header checksum mismatch", 60, false},
        {"newer",
         [](std::string& h) {
             put_u32_at(h, 8, 2);
             reseal(h);
         },
         "journal format version 2: written by a newer Marrowvine (this build reads up to version 1)", 8, true},
        {"zero",
         [](std::string& h) {
             // Version 0 is refused as well, but without the newer flag, since no later program is
             // behind it.
             put_u32_at(h, 8, 0);
             reseal(h);
         },
         "journal format version 0", 8, false},
    };
    for (const auto& c : cases) {
        std::string h = sample_header().encode();
        c.damage(h);
        auto d = wal::WalHeader::decode(bytes_of(h));
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error().message, c.message) << c.name;
        EXPECT_EQ(d.error().position, c.position) << c.name;
        EXPECT_EQ(d.error().newer, c.newer) << c.name;
    }
}

// Bytes 44 to 59 may hold anything, but the checksum covers them, so the header has to be sealed
// again after they change.
TEST(JournalHeader, ReservedBytesAreNotExamined) {
    std::string h = sample_header().encode();
    for (int i = 44; i < 60; ++i) h[i] = static_cast<char>(0xAB);
    reseal(h);
    EXPECT_TRUE(wal::WalHeader::decode(bytes_of(h)));
}

// A record takes 25 bytes plus its payload: the first ends at 25, and the second, with three bytes
// of payload, adds 28 for 53 in total. frame_record appends, so the second head is found by
// skipping the first record.
TEST(JournalFrame, EmptyPayloadAndTwoRecordsInOneBuffer) {
    std::string buf;
    ASSERT_TRUE(wal::frame_record(buf, wal::kRecordCommit, 5, ""));
    ASSERT_EQ(buf.size(), 25u);
    auto h = wal::decode_frame_header(bytes_of(buf));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->length, 0u);
    EXPECT_EQ(h->payload_crc, 0u);
    EXPECT_EQ(h->commit_seq, 5u);
    ASSERT_TRUE(wal::frame_record(buf, wal::kRecordMark, 6, "abc"));
    ASSERT_EQ(buf.size(), 25u + 28u);
    auto h2 = wal::decode_frame_header(bytes_of(buf).subspan(25));
    ASSERT_TRUE(h2);
    EXPECT_EQ(h2->record_type, wal::kRecordMark);
    EXPECT_EQ(h2->length, 3u);
    EXPECT_EQ(h2->commit_seq, 6u);
}

// A wrong first byte means that no record starts here, while a flipped bit in byte 5 leaves the
// sync word intact and fails the checksum of the head. The two failures must stay distinguishable.
TEST(JournalFrame, HeadFailures) {
    std::string buf;
    ASSERT_TRUE(wal::frame_record(buf, wal::kRecordCommit, 5, "xyz"));
    std::string no_sync = buf;
    no_sync[0] = 'X';
    EXPECT_EQ(wal::decode_frame_header(bytes_of(no_sync)).error(), wal::FrameFailure::NoSyncWord);
    std::string bad_len = buf;
    bad_len[5] ^= 1;
    EXPECT_EQ(wal::decode_frame_header(bytes_of(bad_len)).error(), wal::FrameFailure::HeadChecksum);
}

// A size of 2^32 is one more than 32 bits can hold, so exactly 4 GiB is refused too. The buffer
// may already hold earlier records and must keep them.
TEST(JournalFrame, FourGibPayloadIsRefusedAndLeavesTheBufferAlone) {
    std::string buf = "keep";
    const char c = 0;
    // Only the length is looked at before the refusal.
    std::string_view huge(&c, std::size_t{1} << 32);
    auto r = wal::frame_record(buf, wal::kRecordCommit, 9, huge);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Cannot encode journal record of commit 9: larger than 4 GiB");
    EXPECT_EQ(buf, "keep");
}

// Compares the contents of the mutations through the serialised form of both change sets, so a
// serialised value that is lost or altered shows as a difference in the text.
TEST(JournalCommit, EveryMutationKindRoundTrips) {
    const mg::ChangeSet cs = every_kind();
    auto payload = wal::encode_commit(cs, true);
    ASSERT_TRUE(payload) << payload.error().display();
    auto back = wal::decode_commit(bytes_of(*payload), 128);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->commit_seq, 7u);
    EXPECT_EQ(back->committed_at, cs.committed_at);
    EXPECT_EQ(back->node_sequence, 3u);
    EXPECT_EQ(back->edge_sequence, 4u);
    EXPECT_EQ(back->metadata.principal, cs.metadata.principal);
    ASSERT_EQ(back->mutations.size(), cs.mutations.size());
    std::string a, b;
    ASSERT_TRUE(cs.serialize(a));
    ASSERT_TRUE(back->serialize(b));
    EXPECT_EQ(a, b);
    // The absent before value is the byte 255; it decodes as absent.
    const auto* sp = back->mutations[4].as<mg::mutation::SetProperty>();
    ASSERT_NE(sp, nullptr);
    EXPECT_FALSE(sp->before.has_value());
}

// frame_commit must give the same bytes as encode_commit followed by frame_record. The small set
// stays stored even when compression is allowed, and a principal of 9000 equal characters takes
// the other past the threshold, so both body forms are compared.
TEST(JournalCommit, FramingInPlaceGivesTheSameRecord) {
    mg::ChangeSet big = every_kind();
    big.metadata.principal = std::string(9000, 'b');
    for (const mg::ChangeSet& cs : {every_kind(), big}) {
        for (bool compress : {false, true}) {
            // Text ahead of the record shows that lengths and checksums are counted from the start
            // of the record, not of the buffer.
            std::string a = "prefix", b = "prefix";
            ASSERT_TRUE(wal::frame_record(a, wal::kRecordCommit, cs.commit_seq, *wal::encode_commit(cs, compress)));
            ASSERT_TRUE(wal::frame_commit(b, cs, compress));
            EXPECT_EQ(a, b);
        }
    }
    // Encoding this change set fails because its definition change has no image. The buffer must
    // end as it began, without part of a record after earlier contents.
    mg::ChangeSet refused;
    refused.commit_seq = 3;
    refused.mutations.emplace_back(
        mg::mutation::SetDefinition{mg::definition::DefinitionKind::Query, "q", std::nullopt, std::nullopt});
    std::string out = "keep";
    EXPECT_FALSE(wal::frame_commit(out, refused, true));
    EXPECT_EQ(out, "keep");
}

// New vertices with scalar values take a shortcut through the encoder; their bytes must stay
// those of the general mutation encoder, whatever the lengths and values.
TEST(JournalCommit, NewVerticesEncodeAsTheGeneralEncoderDoes) {
    namespace mu = mg::mutation;
    const std::string long_text(300, 'w');
    const struct {
        const char* name;
        mu::AddVertex vertex;
    } cases[] = {
        {"bare", mu::AddVertex{"", {}, {}}},
        {"long id and labels", mu::AddVertex{long_text, {long_text, "b", ""}, {}}},
        {"scalars", mu::AddVertex{"v",
                                  {"l"},
                                  PropertyMap{{"null", ElementProperty::null()},
                                              {"yes", ElementProperty::boolean(true)},
                                              {"no", ElementProperty::boolean(false)},
                                              {"zero", ElementProperty::integer(0)},
                                              {"min", ElementProperty::integer(INT64_MIN)},
                                              {"max", ElementProperty::integer(INT64_MAX)},
                                              {"neg", ElementProperty::integer(-65)},
                                              {"float", ElementProperty::floating(-0.0)},
                                              {"empty", ElementProperty::string("")},
                                              {long_text, ElementProperty::string(long_text)}}}},
        {"a uuid goes the general way",
         mu::AddVertex{
             "u", {"l"}, PropertyMap{{"s", ElementProperty::string("x")}, {"u", ElementProperty::uuid({1, 2})}}}},
        {"an array goes the general way",
         mu::AddVertex{"a", {}, PropertyMap{{"a", ElementProperty::array({ElementProperty::integer(1)})}}}},
    };
    // Collects the vertices of all cases, so the last check has vertices that take the shortcut
    // next to ones that do not, within one body.
    mg::ChangeSet all;
    all.commit_seq = 9;
    for (const auto& c : cases) {
        mg::ChangeSet cs;
        cs.commit_seq = 9;
        cs.mutations.emplace_back(c.vertex);
        all.mutations.emplace_back(c.vertex);
        std::string general, fast = "prefix";
        ASSERT_TRUE(wal::frame_record(general, wal::kRecordCommit, 9, *wal::encode_commit(cs, false))) << c.name;
        ASSERT_TRUE(wal::frame_commit(fast, cs, false)) << c.name;
        // Comparing bytes also catches a lost sign of -0.0, which a comparison by number would
        // miss because -0.0 equals 0.0.
        EXPECT_EQ("prefix" + general, fast) << c.name;
        auto back = wal::decode_commit(bytes_of(*wal::encode_commit(cs, false)), 128);
        ASSERT_TRUE(back) << c.name;
        const auto* v = back->mutations.at(0).as<mu::AddVertex>();
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->id, c.vertex.id) << c.name;
        EXPECT_EQ(v->labels, c.vertex.labels) << c.name;
        EXPECT_EQ(v->properties, c.vertex.properties) << c.name;
    }
    std::string general, fast;
    ASSERT_TRUE(wal::frame_record(general, wal::kRecordCommit, 9, *wal::encode_commit(all, false)));
    ASSERT_TRUE(wal::frame_commit(fast, all, false));
    EXPECT_EQ(general, fast);
}

// A reader decodes each commit into the emptied list of the one before: nothing of it may remain.
TEST(JournalCommit, DecodingIntoAReusedListKeepsNothingOfIt) {
    const mg::ChangeSet cs = every_kind();
    auto payload = wal::encode_commit(cs, false);
    ASSERT_TRUE(payload);
    // The stale entries sit where the decoded list has an AddVertex and a DropVertex. Both are of
    // another kind than their replacement, so an entry kept or added to would show.
    std::vector<mg::Mutation> used;
    used.emplace_back(mg::mutation::AddLabel{"old", "stale"});
    used.emplace_back(mg::mutation::AddVertex{"old", {}, {}});
    auto fresh = wal::decode_commit(bytes_of(*payload), 128);
    auto reused = wal::decode_commit(bytes_of(*payload), 128, std::move(used));
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(reused);
    ASSERT_EQ(reused->mutations.size(), cs.mutations.size());
    std::string a, b;
    ASSERT_TRUE(wal::frame_commit(a, *fresh, false));
    ASSERT_TRUE(wal::frame_commit(b, *reused, false));
    EXPECT_EQ(a, b);
}

// Byte 32 of the payload names the form of the body, 0 for stored and 1 for compressed.
// Compression must be asked for, the body must have at least 4096 bytes, and the result must be
// shorter. Three of the checks each break one of these conditions.
TEST(JournalCommit, CompressionThresholds) {
    auto with_body_text = [](std::size_t n) {
        mg::ChangeSet cs;
        cs.commit_seq = 1;
        cs.metadata.principal = std::string(n, 'a');
        return cs;
    };
    // Measures the body before compression, the size the threshold applies to. The loops below
    // start from a guess of 4 bytes besides the principal and correct it one character at a time.
    auto body_size = [](const mg::ChangeSet& cs) { return wal::encode_body(cs)->size(); };
    // Find principal lengths that make bodies of 4095 and 4096 bytes.
    mg::ChangeSet small = with_body_text(4095 - 4);
    while (body_size(small) < 4095) small.metadata.principal->push_back('a');
    while (body_size(small) > 4095) small.metadata.principal->pop_back();
    ASSERT_EQ(body_size(small), 4095u);
    EXPECT_EQ((*wal::encode_commit(small, true))[32], 0);
    mg::ChangeSet big = small;
    big.metadata.principal->push_back('a');
    ASSERT_EQ(body_size(big), 4096u);
    auto compressed = wal::encode_commit(big, true);
    EXPECT_EQ((*compressed)[32], 1);
    auto back = wal::decode_commit(bytes_of(*compressed), 128);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->metadata.principal, big.metadata.principal);
    EXPECT_EQ((*wal::encode_commit(big, false))[32], 0);
    // Bytes LZ4 cannot shorten stay stored.
    mg::ChangeSet noise;
    noise.commit_seq = 1;
    std::string text;
    // A fixed start gives the same text in each run, with unsigned arithmetic wrapping at 2^32.
    // The higher bits are used because the low bits of such a generator repeat quickly, and LZ4
    // gains from repeats. At 5000 characters the size is not what prevents compression.
    std::uint32_t x = 12345;
    while (text.size() < 5000) {
        x = x * 1103515245 + 12345;
        text.push_back(static_cast<char>('!' + (x >> 16) % 90));
    }
    noise.metadata.principal = text;
    EXPECT_EQ((*wal::encode_commit(noise, true))[32], 0);
}

// The compression of a property value in memory is separate from that of a commit body. With the
// body stored, the reader must still get the full text of 300 characters.
TEST(JournalCommit, CompressedTextIsWrittenPlain) {
    auto text = marrowvine::value::CompressedText::compress(std::string(300, 'q'));
    ASSERT_TRUE(text);
    mg::ChangeSet cs;
    cs.commit_seq = 1;
    cs.mutations.emplace_back(mg::mutation::AddVertex{"a", {}, PropertyMap{{"t", ElementProperty::compressed(*text)}}});
    auto back = wal::decode_commit(bytes_of(*wal::encode_commit(cs, false)), 128);
    ASSERT_TRUE(back);
    const auto& props = back->mutations[0].as<mg::mutation::AddVertex>()->properties;
    ASSERT_TRUE(props.get("t")->as_str());
    EXPECT_EQ(*props.get("t")->as_str(), std::string(300, 'q'));
}

TEST(JournalCommit, EncodingRefusals) {
    mg::ChangeSet neither;
    neither.commit_seq = 4;
    neither.mutations.emplace_back(
        mg::mutation::SetDefinition{mg::definition::DefinitionKind::Query, "q", std::nullopt, std::nullopt});
    EXPECT_EQ(wal::encode_commit(neither, true).error().display(),
              "Cannot encode the change set of commit 4: the change of the query 'q' has neither a before nor an after "
              "image");
    mg::ChangeSet critical;
    critical.commit_seq = 5;
    // A definition of an unknown kind is refused when it is critical, instead of being written as
    // opaque data.
    mg::definition::Definition unknown{static_cast<mg::definition::DefinitionKind>(9), "x", ElementProperty::null(), 1,
                                       std::string("opaque")};
    critical.mutations.emplace_back(
        mg::mutation::SetDefinition{static_cast<mg::definition::DefinitionKind>(9), "x", std::nullopt, unknown});
    EXPECT_EQ(wal::encode_commit(critical, true).error().display(),
              "Cannot encode the change set of commit 5: it stores the critical definition 'x' of kind 9, which this "
              "version does not know and so cannot keep consistent");
    // The error is built directly, so only its text is checked, without a body of that size. The
    // limit is 2^30 bytes, and the size is one byte more.
    EXPECT_EQ(marrowvine::persist::PersistError::commit_too_large(3, 1073741825, 1073741824).display(),
              "Commit 3 is too large for the journal: its uncompressed record body is 1073741825 bytes, more than the "
              "limit of 1073741824 bytes per commit");
}

// Faults in the fixed part are reported at their own offset, those inside the body at 33, where it
// begins, with the body offset in the message. A body may be compressed, so an offset into it need
// not match one in the payload.
TEST(JournalCommit, DecodingRefusals) {
    struct Case {
        const char* name;
        std::string payload;
        std::string message;
        std::uint64_t position;
    };
    std::string empty_body;
    // An absent principal and an empty attribute map take one byte each, so the mutation count is
    // body byte 2 and the first mutation starts at body byte 3.
    codec::put_opt_str(empty_body, std::nullopt);
    codec::put_uvar(empty_body, 0);  // attributes
    std::string zstd = stored_payload(1, empty_body);
    zstd[32] = 2;
    codec::put_u32(zstd, 0);
    // A mutation needs at least two bytes, so ten would need 20 and only 19 follow. The refusal
    // points at the count, not at an entry.
    std::string ten = empty_body;
    codec::put_uvar(ten, 10);
    ten += std::string(19, '\x07');
    std::string unknown_op = empty_body;
    codec::put_uvar(unknown_op, 1);
    unknown_op.push_back(12);
    unknown_op.push_back(0);
    const std::vector<Case> cases = {
        {"short", std::string(20, '\0'), "8 bytes needed, 4 left (truncated)", 16},
        {"zstd", zstd, "zstd block (codec 2), but this build has no `persist-zstd` feature", 32},
        {"trailing", stored_payload(1, empty_body + std::string(1, '\0') + "x"),
         "trailing bytes after the last mutation (body byte 3)", 33},
        {"ten in nineteen", stored_payload(1, ten), "count 10 exceeds what the remaining bytes can hold (body byte 2)",
         33},
        {"unknown op", stored_payload(1, unknown_op), "unknown mutation op 12 (body byte 3)", 33},
    };
    for (const auto& c : cases) {
        auto d = wal::decode_commit(bytes_of(c.payload), 128);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error().message, c.message) << c.name;
        EXPECT_EQ(d.error().position, c.position) << c.name;
    }
    // This is the payload of the trailing case without its last byte: a commit with no mutations
    // is valid.
    std::string none = stored_payload(1, empty_body + std::string(1, '\0'));
    auto ok = wal::decode_commit(bytes_of(none), 128);
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_TRUE(ok->mutations.empty());
}

TEST(JournalCommit, DefinitionImages) {
    mg::ChangeSet cs;
    cs.commit_seq = 2;
    mg::definition::Definition d{mg::definition::DefinitionKind::Query, "q1",
                                 ElementProperty::property_map(PropertyMap{{"source", ElementProperty::string("x")}})};
    cs.mutations.emplace_back(
        mg::mutation::SetDefinition{mg::definition::DefinitionKind::Query, "q1", std::nullopt, d});
    std::string payload = *wal::encode_commit(cs, false);
    auto back = wal::decode_commit(bytes_of(payload), 128);
    ASSERT_TRUE(back);
    const auto* sd = back->mutations[0].as<mg::mutation::SetDefinition>();
    EXPECT_FALSE(sd->before.has_value());
    ASSERT_TRUE(sd->after.has_value());
    EXPECT_TRUE(*sd->after == d);
    // The record's name must be the change's: rename the change's "q1" (the first occurrence) to "q2".
    const auto at = payload.find("q1");
    // Changing one character keeps the lengths valid, so decoding gets as far as comparing the
    // name of the change with that of its image.
    payload[at + 1] = '2';
    auto refused = wal::decode_commit(bytes_of(payload), 128);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("a definition image of another kind or name than its change"),
              std::string::npos);
}

// A mark has 16 fixed bytes, then the length of the name, which takes 2 bytes for 255, then the
// name. The added byte is therefore found at 16 + 2 + 255 = 273. The name of 300 characters shows
// that 255 is not a limit.
TEST(JournalMark, PayloadsRoundTripAndRefuseTrailingBytes) {
    const mg::Mark m{std::string(255, 'n'), 12, -7};
    auto back = wal::decode_mark(bytes_of(wal::encode_mark(m)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    const mg::Mark long_name{std::string(300, 'l'), 1, 1};
    EXPECT_TRUE(wal::decode_mark(bytes_of(wal::encode_mark(long_name))));
    auto trailing = wal::decode_mark(bytes_of(wal::encode_mark(m) + "x"));
    ASSERT_FALSE(trailing);
    EXPECT_EQ(trailing.error().message, "trailing bytes after the mark");
    EXPECT_EQ(trailing.error().position, 16u + 2u + 255u);
    EXPECT_EQ(wal::encode_checkpoint(5, 6).size(), 16u);
}

}  // namespace journal_format_test
