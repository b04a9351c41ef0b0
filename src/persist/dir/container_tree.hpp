// The virtual tree of a single-file container: directory names and files made
// of extents of the container file. The same `apply` serves live logging and
// replay, so both build the same tree.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "persist/dir/container_io.hpp"
#include "persist/dir/container_record.hpp"

namespace marrowvine::persist::single_file {

struct Extent {
    std::uint64_t start = 0;  // logical offset in the file
    std::uint64_t pos = 0;    // container offset; 0 is a hole that reads as zeros
    std::uint64_t len = 0;
};

struct Entry {
    std::vector<Extent> extents;
    std::uint64_t length = 0;

    void push(std::uint64_t pos, std::uint64_t len);
    // Shortens the file to `at` (no effect at or beyond its length).
    void cut(std::uint64_t at);
};

class Tree {
 public:
    std::set<std::string, std::less<>> dirs;
    std::map<std::string, Entry, std::less<>> files;

    bool is_dir(std::string_view name) const { return dirs.find(name) != dirs.end(); }
    const Entry* file(std::string_view name) const;

    Io<void> check_parent(std::string_view name) const;
    void make_parents(std::string_view name);
    void set_file(std::string_view name, Entry entry);
    std::optional<Entry> remove_file_entry(std::string_view name);
    struct Below {
        std::vector<std::string> files;
        std::vector<std::string> dirs;
    };
    Below below(std::string_view dir) const;

    // Applies one operation whose data sits at `data_pos`; an optional note.
    std::optional<std::string> apply(const Op& op, std::uint64_t data_pos, std::uint64_t data_len);
    // The checks an operation must pass before it is logged.
    Io<void> check(const Op& op) const;

    std::string encode() const;
    // `limit`: the highest container offset a data extent may reach.
    static std::expected<Tree, std::string> decode(std::span<const std::uint8_t> bytes, std::uint64_t limit);
};

}  // namespace marrowvine::persist::single_file
