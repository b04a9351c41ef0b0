// A small container cut at every length and with a bit flipped at every byte:
// it opens to a prefix of its operations where the torn-tail rules end the log
// there, or reports damage with its offset where a later durable mark covers
// the fault; it never crashes and never shows a record the file does not hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include "dir/scratch.hpp"
#include "persist/dir/container.hpp"
#include "persist/dir/container_format.hpp"
#include "persist/dir/container_record.hpp"
#include "persist/dir/single_file_dir.hpp"

namespace container_corruption_test {

using namespace marrowvine::persist;
using dir_test::Scratch;
using single_file::Container;
using single_file::SingleFileDir;

using Files = std::map<std::string, std::string>;

struct Opened {
    bool ok = false;
    std::string error;
    Files files;
    std::set<std::string> dirs;
    std::vector<std::string> problems;
};

void walk(const dir::StoreDir& d, const std::string& name, Opened& o) {
    auto entries = d.list(name);
    if (!entries) return;
    for (const auto& e : *entries) {
        std::string full = name.empty() ? e.name : name + "/" + e.name;
        if (e.kind == dir::EntryKind::Dir) {
            o.dirs.insert(full);
            walk(d, full, o);
        } else {
            // A damaged container may fail to read a file; it must not crash.
            auto content = d.read(full, 1 << 20);
            o.files[full] = content ? *content : "<unreadable: " + content.error().display() + ">";
        }
    }
}

Opened open_fresh(const std::string& path) {
    SingleFileDir d(std::make_shared<Container>(path, dir::FsOps::real()));
    Opened o;
    auto root = d.list("");
    if (!root) {
        o.error = root.error().display();
        return o;
    }
    o.ok = true;
    walk(d, "", o);
    o.problems = d.check().problems;
    return o;
}

struct Built {
    std::string bytes;
    std::vector<std::uint64_t> ends;  // file length after each operation (0: the empty container)
    std::vector<Opened> views;        // what each prefix of operations holds
    std::vector<bool> durable;        // whether each operation synced
};

Built build(const std::string& path) {
    Built b;
    SingleFileDir d(std::make_shared<Container>(path, dir::FsOps::real()));
    EXPECT_TRUE(d.create_dir_all(""));
    struct Op {
        bool durable;
        std::function<dir::IoResult<void>()> run;
    } ops[] = {
        {false, [&] { return d.create_dir_all("wal"); }},       {true, [&] { return d.append("wal/a", "hello"); }},
        {true, [&] { return d.write_atomic("GRAPH", "one"); }}, {false, [&] { return d.rename("GRAPH", "G2"); }},
        {true, [&] { return d.append("wal/a", " world"); }},    {true, [&] { return d.write_atomic("G2", "two!"); }},
        {true, [&] { return d.append("wal/a", "."); }},
    };
    auto snapshot = [&] {
        b.ends.push_back(std::filesystem::file_size(path));
        Opened o;
        o.ok = true;
        walk(d, "", o);
        b.views.push_back(std::move(o));
    };
    snapshot();
    b.durable.push_back(true);
    for (auto& op : ops) {
        EXPECT_TRUE(op.run());
        snapshot();
        b.durable.push_back(op.durable);
    }
    b.bytes = dir_test::get_file(path);
    return b;
}

// The prefix the view equals, if any.
std::optional<std::size_t> prefix_of(const Built& b, const Opened& o) {
    for (std::size_t k = 0; k < b.views.size(); ++k) {
        if (b.views[k].files == o.files && b.views[k].dirs == o.dirs) return k;
    }
    return std::nullopt;
}

std::string describe(const Opened& o) {
    std::string out;
    for (const auto& d : o.dirs) out += d + "/ ";
    for (const auto& [n, c] : o.files) out += n + "=" + c + " ";
    for (const auto& p : o.problems) out += "[" + p + "] ";
    return out;
}

// The end of the furthest table a header slot of `bytes` points at.
std::uint64_t tables_end(const std::string& bytes) {
    std::uint64_t end = 0;
    for (const std::uint64_t at : single_file::layout::SLOT_OFFSET) {
        std::array<std::uint8_t, 64> slot{};
        std::memcpy(slot.data(), bytes.data() + at, slot.size());
        std::string reason;
        if (auto h = single_file::Header::decode(slot, reason)) end = std::max(end, h->table_pos + h->table_len);
    }
    return end;
}

TEST(ContainerCorruption, TruncatedAtEveryLength) {
    Scratch scratch;
    const Built b = build(scratch / "orig.mstore");
    // A slot's table is synced before the slot points at it: a file cut below
    // that table was longer once, and says so.
    const std::uint64_t table_end = tables_end(b.bytes);
    ASSERT_GT(table_end, 12288u);
    const std::string path = scratch / "cut.mstore";
    dir_test::put_file(path, b.bytes);
    // Shortened step by step: rewriting the file each time would wait for the disk.
    for (std::size_t len = b.bytes.size() + 1; len-- > 0;) {
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(len)), 0);
        const Opened o = open_fresh(path);
        if (len < 12288) {
            EXPECT_EQ(o.error, "not a single-file store: " + std::to_string(len) + " bytes, shorter than its header");
            continue;
        }
        ASSERT_TRUE(o.ok) << len << ": " << o.error;
        if (len < table_end) {
            EXPECT_THAT(o.problems, ::testing::Contains(::testing::HasSubstr("the file was cut short"))) << len;
        } else {
            EXPECT_TRUE(o.problems.empty()) << len << ": " << describe(o);
        }
        // Every operation that ends within the length, and nothing after it.
        std::size_t expected = 0;
        for (std::size_t k = 0; k < b.ends.size(); ++k) {
            if (b.ends[k] <= len) expected = k;
        }
        auto k = prefix_of(b, o);
        ASSERT_TRUE(k.has_value()) << len << ": " << describe(o);
        EXPECT_EQ(*k, expected) << len;
    }
}

TEST(ContainerCorruption, BitFlippedAtEveryByte) {
    Scratch scratch;
    const Built b = build(scratch / "orig.mstore");
    const std::string path = scratch / "flip.mstore";
    // The durable mark each operation's record carries: the end of the last
    // synced operation before it.
    std::vector<std::uint64_t> mark(b.ends.size(), b.ends[0]);
    for (std::size_t j = 1; j < b.ends.size(); ++j) {
        mark[j] = mark[j - 1];
        if (b.durable[j - 1]) mark[j] = b.ends[j - 1];
    }
    std::size_t damaged = 0;
    dir_test::put_file(path, b.bytes);
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (std::size_t i = 0; i < b.bytes.size(); ++i) {
        const char flipped = static_cast<char>(b.bytes[i] ^ (1 << (i % 8)));
        ASSERT_EQ(::pwrite(fd, &flipped, 1, static_cast<off_t>(i)), 1);
        const Opened o = open_fresh(path);
        ASSERT_EQ(::pwrite(fd, &b.bytes[i], 1, static_cast<off_t>(i)), 1);
        const std::string label = "byte " + std::to_string(i);
        if (!o.ok) {
            EXPECT_LT(i, 16u) << label << ": " << o.error;  // only the file header may refuse the file
            continue;
        }
        // The operation whose record holds the byte, and whether a later record
        // says that byte had been synced.
        std::optional<std::size_t> op;
        for (std::size_t j = 1; j < b.ends.size(); ++j) {
            if (i >= b.ends[j - 1] && i < b.ends[j]) op = j;
        }
        bool covered = false;
        if (op) {
            for (std::size_t m = *op + 1; m < b.ends.size(); ++m) covered = covered || mark[m] > b.ends[*op - 1];
        }
        if (o.problems.empty()) {
            auto k = prefix_of(b, o);
            ASSERT_TRUE(k.has_value()) << label << ": " << describe(o);
            // A fault a later durable mark covers is reported, unless it changed
            // nothing (the unused checksum field of a record without data).
            if (covered) {
                EXPECT_EQ(*k, b.views.size() - 1) << label << ": a synced record was dropped without a word";
            }
            if (op) {
                EXPECT_GE(*k, *op - 1) << label;
            }
        } else {
            ++damaged;
            for (const auto& p : o.problems) {
                EXPECT_TRUE(p.find("offset") != std::string::npos || p.find("bytes") != std::string::npos)
                    << label << ": " << p;
            }
        }
    }
    ::close(fd);
    EXPECT_GT(damaged, 0u);
}

}  // namespace container_corruption_test
