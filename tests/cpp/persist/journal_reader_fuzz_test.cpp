// A fuzz target for the journal reader and replay, and a bounded run of it: journals written by
// real commits are mutated (bytes changed, cut, inserted, removed), and their checksums are
// sealed again half of the time so that the payload decoders see the damage too. Whatever the
// bytes, reading ends, never crashes, and reports only what lies inside the file.
//
// The inputs come from a fixed seed, so a run always tries the same sequence; the run stops
// after a time budget (MV_JOURNAL_FUZZ_SECONDS, 2 by default) or a fixed number of inputs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "journal_support.hpp"
#include "persist/codec.hpp"
#include "persist/journal/journal_reader.hpp"

namespace journal_reader_fuzz_test {

namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
namespace wal = marrowvine::persist::wal;
namespace codec = marrowvine::persist::codec;
using marrowvine::persist::PersistError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

// The fuzz target: one input, read record by record with a read size taken from `step`, then
// recovered whole. Answers a text describing a broken promise, or nothing.
std::optional<std::string> fuzz_one(const std::string& bytes, std::size_t step) {
    auto r = pj::JournalReader::open(std::make_unique<journal_support::OwnedSource>(bytes, step), 0, 64);
    std::size_t records = 0;
    if (r) {
        std::uint64_t last = 0;
        for (;;) {
            auto next = r->next_record();
            if (!next) {
                if (next.error().kind == PersistError::Kind::Corrupt && next.error().offset > bytes.size())
                    return "damage reported beyond the end of the file";
                break;
            }
            if (!*next) {
                if (const auto& t = r->torn_tail(); t && (t->offset + t->bytes != bytes.size() || t->offset < 64))
                    return "a torn tail that is not the end of the file";
                break;
            }
            if ((*next)->offset < 64 || (*next)->offset >= bytes.size()) return "a record outside the file";
            if (records > 0 && (*next)->offset <= last) return "records that do not advance";
            last = (*next)->offset;
            if (++records > bytes.size()) return "more records than bytes";
        }
    }
    auto recovered = journal_support::recover({bytes});
    if (recovered && recovered->report.commits_replayed > records) return "recovery replayed records the reader lacks";
    return std::nullopt;
}

// A journal written by the real commit hook: every kind of mutation, a mark, a checkpoint, and a
// commit large enough to be compressed.
std::string written_journal() {
    const auto path = journal_support::scratch("fuzz") / "j.wal";
    mg::TraversalGraph g;
    EXPECT_TRUE(pj::start_file_journal(g, path.string(), pj::Durability::os()));
    auto unit = [&](const std::function<void()>& work) {
        const auto pos = g.begin_undo_unit();
        work();
        EXPECT_TRUE(g.commit_undo_unit(pos));
    };
    unit([&] {
        auto a = g.add_vertex("a", {"p"}, PropertyMap{{"n", ElementProperty::integer(1)}});
        auto b = g.add_vertex("b", {"p", "q"}, PropertyMap{{"s", ElementProperty::string("text")}});
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(g.add_edge("e", std::string("knows"), *a, *b, PropertyMap{{"w", ElementProperty::integer(2)}}));
    });
    unit([&] {
        auto a = g.find_vertex("a");
        ASSERT_TRUE(a);
        ASSERT_TRUE(g.set_vertex_property(*a, "n", ElementProperty::integer(3)));
        ASSERT_TRUE(g.add_vertex_label(*a, "r"));
        ASSERT_TRUE(g.drop_vertex_property(*a, "n"));
    });
    EXPECT_TRUE(g.mark("m1"));
    unit([&] {
        auto b = g.find_vertex("b");
        ASSERT_TRUE(b);
        ASSERT_TRUE(g.remove_vertex_label(*b, "q"));
        ASSERT_TRUE(g.drop_vertex(*b));
    });
    EXPECT_EQ(g.undo_log().commit_hooks.journal->record_checkpoint(3, 7), nullptr);
    unit([&] {
        ASSERT_TRUE(g.add_vertex("big", {"p"}, PropertyMap{{"s", ElementProperty::string(std::string(6000, 'x'))}}));
    });
    return journal_support::read_file(path);
}

void put_crc(std::string& b, std::size_t at, std::string_view over) {
    const std::uint32_t crc = codec::crc(over);
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(crc >> (8 * i));
}

// Seals the header and every frame that fits again, so that damage reaches the payloads.
void reseal(std::string& b) {
    if (b.size() < 64) return;
    put_crc(b, 60, std::string_view(b).substr(0, 60));
    std::size_t p = 64;
    while (p + 25 <= b.size()) {
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i)
            len |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[p + 4 + i])) << (8 * i);
        put_crc(b, p + 17, std::string_view(b).substr(p, 17));
        if (p + 25 + len > b.size()) break;
        put_crc(b, p + 21, std::string_view(b).substr(p + 25, len));
        p += 25 + len;
    }
}

double budget_seconds() {
    const char* env = std::getenv("MV_JOURNAL_FUZZ_SECONDS");
    const double s = env == nullptr ? 2.0 : std::atof(env);
    return s > 0 ? s : 2.0;
}

TEST(JournalReaderFuzz, BoundedRun) {
    const std::string base = written_journal();
    ASSERT_GT(base.size(), 200u);
    ASSERT_EQ(fuzz_one(base, SIZE_MAX), std::nullopt);
    std::mt19937_64 rng(20261219);
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget_seconds());
    constexpr std::uint64_t kMaxInputs = 2000000;
    std::uint64_t inputs = 0;
    for (; inputs < kMaxInputs && std::chrono::steady_clock::now() < until; ++inputs) {
        std::string b = base;
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = b.empty() ? 0 : rng() % b.size();
            switch (rng() % 6) {
                case 0:
                    if (!b.empty()) b[at] = static_cast<char>(b[at] ^ (1u << (rng() % 8)));
                    break;
                case 1:
                    if (!b.empty()) b[at] = static_cast<char>(rng());
                    break;
                case 2: b.resize(at); break;
                case 3: b.insert(at, std::string(1 + rng() % 16, static_cast<char>(rng()))); break;
                case 4:
                    if (!b.empty()) b.erase(at, 1 + rng() % 16);
                    break;
                default: b.append(std::string(rng() % 64, '\0')); break;
            }
        }
        if (rng() % 2 == 0) reseal(b);
        const std::size_t step = rng() % 4 == 0 ? 1 + rng() % 32 : SIZE_MAX;
        if (auto broken = fuzz_one(b, step)) FAIL() << "input " << inputs << " of seed 20261219: " << *broken;
    }
    RecordProperty("inputs", static_cast<int>(inputs));
    EXPECT_GT(inputs, 0u);
}

}  // namespace journal_reader_fuzz_test
