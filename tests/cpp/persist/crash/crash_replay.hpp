// The recorded changes of a CrashEngine and their replay onto a tree of
// directory and file nodes; internal to the crash simulator.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crash_engine.hpp"

namespace marrowvine::persist::crash::crash_engine_detail {

// Files and directories are nodes; directories take their ids from a range of
// their own so that file ids stay small in messages ("#3").
using NodeId = std::uint64_t;
constexpr NodeId kDirIds = NodeId{1} << 62;
constexpr NodeId kRootDir = kDirIds;

inline bool is_dir_node(NodeId n) { return n >= kDirIds; }

// One recorded change. Paths are relative to the engine's root and kept for
// messages; the replay works on the nodes and directory entries they named
// when the change was made.
struct Change {
    enum class Type : std::uint8_t { Create, Write, Truncate, SyncFile, Rename, Link, Unlink, Mkdir, Rmdir, SyncDir };
    Type type = Type::Create;
    std::string a;     // the path (Create, Unlink, Mkdir, Rmdir, SyncDir); the source (Rename, Link)
    std::string b;     // the target (Rename, Link)
    NodeId dir_a = 0;  // the directory holding `a`
    std::string name_a;
    NodeId dir_b = 0;  // the directory receiving `b`
    std::string name_b;
    NodeId node = 0;           // the file or directory changed, synced, named or removed
    std::uint64_t offset = 0;  // Write; Truncate: the length
    std::string bytes;         // Write
    bool grows = false;        // Write ending past the file's length
};

// The tree of one replay: each directory node's entries and each file node's
// data. A node stays after its last name goes, so a directory whose own entry
// was lost still takes entries; only what the root reaches is a state.
struct Tree {
    std::map<NodeId, std::map<std::string, NodeId>> dirs;
    std::map<NodeId, std::string> files;
};

std::string parent_of(const std::string& path);
std::string name_in_parent(const std::string& path);
bool below(const std::string& path, const std::string& dir);
// The node a root-relative path names in the tree, or 0.
NodeId lookup(const Tree& t, const std::string& path);
// The directory node that holds a path's last name, or 0.
NodeId holder(const Tree& t, const std::string& path);

constexpr std::uint64_t kKeep = UINT64_MAX;
constexpr std::uint64_t kDrop = 0;
// A growing write whose new length persisted without its data.
constexpr std::uint64_t kZeros = UINT64_MAX - 1;

// Applies one change (`how`: kept whole, its size only, or cut to a length);
// false when it cannot apply to this tree, a record no program could make.
bool apply(Tree& t, const Change& c, std::uint64_t how);
// What the root reaches.
DiskState to_state(const Tree& t);
// A key equal for equal states.
std::string key_of(const DiskState& s);
std::string describe(const Change& c);

// The streams a change belongs to: a file's data, or the entries of the one or
// two directories it changes (a rename is one step of both).
struct Streams {
    std::array<NodeId, 2> ids{};
    std::size_t count = 0;
    void add(NodeId id) {
        if (count == 0 || ids[0] != id) ids[count++] = id;
    }
};

Streams streams_of(const Change& c);
bool is_sync(const Change& c);

}  // namespace marrowvine::persist::crash::crash_engine_detail
