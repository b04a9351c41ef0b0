// The salvage scan and verification over mutated copies of a store with
// history: bytes flipped, ranges overwritten, files cut or removed, several at
// once. Each run must return (a state or an error), never crash or hang. The
// run is bounded and seeded, so every failure repeats.
#include <gtest/gtest.h>

#include <random>

#include "verify_support.hpp"

namespace salvage_fuzz_test {

using namespace verify_support;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

// The template store is built once. Each round copies it, applies one to three mutations, then
// runs salvage and verify on the copy.
TEST(SalvageFuzz, MutatedStoresNeverCrashTheScan) {
    Scratch scratch;
    const std::string tmpl = scratch / "template";
    // The 24 is also the upper bound on the salvaged commit below, so change the two together.
    make_history_store(tmpl, false, 24);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : all_files(tmpl)) names.push_back(name);
    ASSERT_FALSE(names.empty());

    // mt19937_64 gives the same sequence for the same seed everywhere, so adding or removing one
    // draw changes all later rounds.
    std::mt19937_64 rng(0x5a17a6e);
    const std::string path = scratch / "case";
    std::size_t salvaged = 0;
    for (int round = 0; round < 40; ++round) {
        copy_tree(tmpl, path);
        std::string log;
        const int mutations = 1 + static_cast<int>(rng() % 3);
        for (int m = 0; m < mutations; ++m) {
            const std::string& name = names[rng() % names.size()];
            const std::string file = path + "/" + name;
            // An earlier mutation of the same round may have deleted this file.
            if (!fs::exists(file)) continue;
            std::string bytes = get_file(file);
            const auto kind = rng() % 4;
            // An empty file has to take this branch: the offset below is a remainder by its size,
            // which must not be zero.
            if (kind == 0 || bytes.empty()) {
                fs::remove(file);
                log += " delete " + name;
                continue;
            }
            const std::size_t at = rng() % bytes.size();
            if (kind == 1) {
                // Flipping one bit guarantees that the byte differs from the original.
                bytes[at] = static_cast<char>(bytes[at] ^ (1u << (rng() % 8)));
                log += " flip " + name + "@" + std::to_string(at);
            } else if (kind == 2) {
                bytes.resize(at);
                log += " cut " + name + "@" + std::to_string(at);
            } else {
                // The run is 1 to 64 bytes, clipped to the end of the file: with 100 bytes and
                // offset 90 it is at most 10.
                const std::size_t len = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 64);
                for (std::size_t i = 0; i < len; ++i) bytes[at + i] = static_cast<char>(rng());
                log += " scribble " + name + "@" + std::to_string(at);
            }
            put_file(file, bytes);
        }
        SCOPED_TRACE("round " + std::to_string(round) + ":" + log);
        // Taken after the mutations, so the comparison below covers only what salvage and verify
        // do.
        const auto before = all_files(path);
        auto s = dmg::salvage(plain_root(path));
        if (s) {
            // An error is an accepted outcome too, hence the count.
            ++salvaged;
            EXPECT_LE(s->report.commit, 24u);
            (void)dmg::display(s->report);
        }
        (void)pm::verify(plain_root(path));
        EXPECT_EQ(all_files(path), before) << "salvage or verify changed the store";
    }
    // Without this floor, a salvage that refused every store would pass.
    EXPECT_GT(salvaged, 20u);
}

}  // namespace salvage_fuzz_test
