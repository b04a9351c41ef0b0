// Damaged and odd inputs: a flipped byte or a cut in each kind of store file,
// a damaged INTENT, a damaged attic segment, GRAPH read between the two writes
// of its rewrite, and verify beside committing threads. A store either opens
// to the state it held, or says it is damaged: it never opens another graph.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "fault_support.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/verify/verify.hpp"
#include "store_driver_support.hpp"

namespace store_faults {
namespace {

namespace fs = std::filesystem;
namespace sd = store_driver_support;
using marrowvine::persist::journal::RecoveryTarget;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string verify_problems(const ps::Result<marrowvine::persist::maintenance::VerifyReport>& r) {
    if (!r) return r.error().display();
    std::string out;
    for (const auto& p : r->problems) out += fmt::format("[{}: {}] ", p.path, p.reason);
    return out;
}

// Pairs 0..9 with a mark "m" after pair 3 and a snapshot after pair 6, closed.
void make_store(const std::string& path, bool roll_back = false) {
    ASSERT_TRUE(sd::create_store_at(store_root(Form::Directory, path), quiet_options()));
    auto s = ps::StoreCore::open_at(store_root(Form::Directory, path), quiet_options());
    ASSERT_TRUE(s) << s.error().display();
    for (std::uint32_t i = 0; i < 10; ++i) {
        ASSERT_TRUE(sd::commit_pair(*(*s)->graph(), i));
        if (i == 3) {
            ASSERT_TRUE((*s)->mark("m"));
        }
        if (i == 6) {
            ASSERT_TRUE((*s)->checkpoint(std::nullopt));
        }
    }
    if (roll_back) {
        ASSERT_TRUE((*s)->rollback_to(RecoveryTarget::mark("m"), false));
    }
    ASSERT_TRUE((*s)->shutdown());
}

// Every file of the store, store-relative, LOCK left out.
std::vector<std::string> store_files(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().filename() != "LOCK") out.push_back(fs::relative(e.path(), root).string());
    std::sort(out.begin(), out.end());
    return out;
}

// Each file flipped at a few places and cut to half: the store opens to the
// same ten pairs, or opens in maintenance mode, or refuses; never fewer pairs
// without saying so.
TEST(DamagedInputs, AFlipOrACutInEachFileIsSeenOrHarmless) {
    const fs::path dir = sd::scratch("damaged_files");
    const std::string original = (dir / "orig").string();
    ASSERT_NO_FATAL_FAILURE(make_store(original));
    const std::string path = (dir / "run").string();
    for (const std::string& file : store_files(original)) {
        const std::string bytes = read_all(fs::path(original) / file);
        std::vector<std::pair<std::string, std::string>> variants;
        for (const std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
            if (at >= bytes.size()) continue;
            std::string flipped = bytes;
            flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
            variants.emplace_back(fmt::format("byte {} flipped", at), std::move(flipped));
        }
        variants.emplace_back("cut to half", bytes.substr(0, bytes.size() / 2));
        for (const auto& [what, content] : variants) {
            fs::remove_all(path);
            fs::copy(original, path, fs::copy_options::recursive);
            write_all(fs::path(path) / file, content);
            auto s = ps::StoreCore::open_at(store_root(Form::Directory, path), quiet_options());
            if (!s || (*s)->maintenance()) continue;  // the damage was seen
            auto pairs = sd::pairs_in(*(*s)->graph());
            ASSERT_TRUE(pairs) << file << ", " << what << ": " << pairs.error();
            EXPECT_EQ(*pairs, 10u) << file << ", " << what << ": a silently different graph";
            (void)(*s)->shutdown();
        }
    }
}

// Extra files, a path that is no store, a long name, a symbolic link to a store.
TEST(DamagedInputs, OddPathsAndExtraFiles) {
    const fs::path dir = sd::scratch("odd_paths");
    const std::string store = (dir / "store").string();
    ASSERT_NO_FATAL_FAILURE(make_store(store));
    write_all(fs::path(store) / "notes.txt", "mine");
    write_all(fs::path(store) / "wal" / "stray", "x");
    {
        auto s = ps::StoreCore::open_at(store_root(Form::Directory, store), quiet_options());
        ASSERT_TRUE(s) << s.error().display();
        auto pairs = sd::pairs_in(*(*s)->graph());
        ASSERT_TRUE(pairs);
        EXPECT_EQ(*pairs, 10u);
        ASSERT_TRUE((*s)->shutdown());
    }
    EXPECT_EQ(read_all(fs::path(store) / "notes.txt"), "mine");
    fs::create_symlink(store, dir / "link");
    {
        auto s = ps::StoreCore::open_at(store_root(Form::Directory, (dir / "link").string()), quiet_options());
        ASSERT_TRUE(s) << s.error().display();
        auto pairs = sd::pairs_in(*(*s)->graph());
        ASSERT_TRUE(pairs);
        EXPECT_EQ(*pairs, 10u);
        ASSERT_TRUE((*s)->shutdown());
    }
    for (const Form form : {Form::Directory, Form::SingleFile}) {
        fs::create_directories(dir / "plain");
        write_all(dir / "plain" / "a.txt", "a");
        const std::string long_name = (dir / (std::string(300, 'n') + ".mstore")).string();
        for (const std::string& p : {(dir / "plain").string(), (dir / "plain" / "a.txt").string(), long_name}) {
            auto s = ps::StoreCore::open_at(store_root(form, p), quiet_options());
            EXPECT_FALSE(s && !(*s)->maintenance()) << form_name(form) << " " << p.substr(0, 80);
        }
        EXPECT_EQ(read_all(dir / "plain" / "a.txt"), "a");
    }
}

// Each byte of an INTENT flipped: the read refuses it, never yielding another
// operation. An INTENT of an older writer (no checksum line) still reads.
TEST(DamagedInputs, ADamagedIntentIsRefused) {
    const fs::path dir = sd::scratch("intent_flips");
    const auto root = store_root(Form::Directory, dir.string());
    ps::Intent intent;
    intent.op = "rollback";
    intent.files = {"snapshots/00000000000000000007", "wal/00000000000000000005.wal"};
    intent.started_at = 1700000000000000;
    intent.params = {{"target", "4"}, {"mode", "move"}, {"attic", "attic/20240305T070809Z-00000000000000000005"}};
    ASSERT_TRUE(ps::Intent::write(intent, root));
    const std::string bytes = read_all(dir / "INTENT");
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        std::string flipped = bytes;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x01);
        write_all(dir / "INTENT", flipped);
        auto r = ps::Intent::read(root);
        ASSERT_FALSE(r && *r && **r == intent) << at;
        EXPECT_FALSE(r) << "byte " << at << " flipped gave " << (r && *r ? (*r)->to_json() : "no intent");
    }
    write_all(dir / "INTENT", intent.to_json());
    auto legacy = ps::Intent::read(root);
    ASSERT_TRUE(legacy && *legacy);
    EXPECT_EQ(**legacy, intent);
}

// A damaged segment of an attic entry, before the entry's snapshot (so the
// rebuild of its state never replays it), is found by verify.
TEST(DamagedInputs, VerifyReadsEveryAtticSegment) {
    const fs::path dir = sd::scratch("attic_segment");
    const std::string store = (dir / "store").string();
    ASSERT_NO_FATAL_FAILURE(make_store(store, true));
    std::vector<fs::path> segments;
    for (const auto& e : fs::recursive_directory_iterator(fs::path(store) / "attic"))
        if (e.path().extension() == ".wal") segments.push_back(e.path());
    ASSERT_GE(segments.size(), 2u);
    std::sort(segments.begin(), segments.end());
    {
        auto s = ps::StoreCore::open_at(store_root(Form::Directory, store), quiet_options());
        ASSERT_TRUE(s);
        auto clean = (*s)->verify();
        ASSERT_TRUE(clean && clean->problems.empty()) << verify_problems(clean);
        ASSERT_TRUE((*s)->shutdown());
    }
    std::string bytes = read_all(segments.front());
    ASSERT_GT(bytes.size(), 80u);
    bytes[72] = static_cast<char>(bytes[72] ^ 0x40);
    write_all(segments.front(), bytes);
    auto report = marrowvine::persist::maintenance::verify(store_root(Form::Directory, store));
    ASSERT_TRUE(report) << report.error().display();
    const std::string name = fs::relative(segments.front(), store).string();
    EXPECT_TRUE(
        std::any_of(report->problems.begin(), report->problems.end(), [&](const auto& p) { return p.path == name; }))
        << name << ": " << verify_problems(report);
}

// A reader without the lock reads GRAPH; the writer rewrites GRAPH.copy before
// the reader reads it, and GRAPH a little later (the writer's own order): the
// reader sees the two differ for a while. Verify does not report the passing
// difference.
TEST(DamagedInputs, VerifyToleratesARewriteOfGraphInProgress) {
    const fs::path dir = sd::scratch("graph_rewrite");
    const std::string store = (dir / "store").string();
    ASSERT_NO_FATAL_FAILURE(make_store(store));
    ps::GraphFile next;
    {
        auto read = ps::read_graph_file(store_root(Form::Directory, store));
        ASSERT_TRUE(read);
        next = read->file;
        next.created_at += 1;
    }
    const std::string encoded = next.encode();
    // GRAPH.copy is rewritten at the reader's first read of it; GRAPH at the
    // reader's third read of GRAPH after that.
    bool copy_written = false;
    int graph_reads_after = 0;
    FaultOps ops;
    ops.before_open = [&](const std::string& p, int flags) {
        if ((flags & O_ACCMODE) != O_RDONLY) return;
        if (p.ends_with("/GRAPH.copy") && !copy_written) {
            write_all(fs::path(store) / "GRAPH.copy", encoded);
            copy_written = true;
        } else if (p.ends_with("/GRAPH") && copy_written && ++graph_reads_after == 3) {
            write_all(fs::path(store) / "GRAPH", encoded);
        }
    };
    auto report = marrowvine::persist::maintenance::verify(store_root(Form::Directory, store, &ops));
    ASSERT_GE(graph_reads_after, 3);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->problems.empty()) << verify_problems(report);
}

// Verify beside three committing threads, with WAL segments rotating under
// it: every report is clean, and the store stays writable.
TEST(VerifyUnderCommits, NoFalseGapWhileThreadsCommit) {
    const fs::path dir = sd::scratch("verify_threads");
    const std::string store = (dir / "store").string();
    ASSERT_TRUE(sd::create_store_at(store_root(Form::Directory, store), quiet_options()));
    auto s = ps::StoreCore::open_at(store_root(Form::Directory, store), quiet_options());
    ASSERT_TRUE(s) << s.error().display();
    auto& core = **s;
    std::atomic<bool> failed{false};
    std::atomic<int> done{0};
    std::vector<std::thread> committers;
    for (std::uint32_t t = 0; t < 3; ++t) {
        committers.emplace_back([&, t] {
            for (std::uint32_t i = 0; i < 150 && !failed; ++i)
                if (!sd::commit_pair(*core.graph(), 100000 * (t + 1) + i)) failed = true;
            ++done;
        });
    }
    std::string problems;
    int verifies = 0;
    while (done.load() < 3 && problems.empty()) {
        auto r = core.verify();
        ++verifies;
        if (!r || !r->problems.empty()) problems = verify_problems(r);
    }
    for (auto& c : committers) c.join();
    EXPECT_EQ(problems, "") << "after " << verifies << " verifications";
    EXPECT_FALSE(failed) << "a commit was refused";
    EXPECT_FALSE(core.is_frozen_by_damage());
    ASSERT_TRUE(core.shutdown());
}

}  // namespace
}  // namespace store_faults
