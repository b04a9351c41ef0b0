/*
 * Replays recorded changes onto a tree of nodes and turns the result into a disk state that can be
 * compared. apply makes one change at a time and refuses one whose names do not fit the tree;
 * to_state then walks down from the root, and key_of flattens that state into a string. The path
 * helpers split and resolve root-relative paths, while streams_of and is_sync sort changes by what
 * they touch. Nothing is kept between calls: the tree passed in carries all the state, so the
 * order of apply calls decides the outcome.
 */
#include "crash_replay.hpp"

#include <fmt/format.h>

#include <cstring>
#include <set>

namespace marrowvine::persist::crash::crash_engine_detail {

// Walks depth first and adds an entry for each name met, so a file with two links appears under
// both with the same content.
void state_below(const Tree& t, NodeId dir, const std::string& prefix, std::set<NodeId>& seen, DiskState& s) {
    auto d = t.dirs.find(dir);
    // A directory node is expanded once per walk; a second name for it still gets an entry but no
    // children, and a cycle of directories ends here.
    if (d == t.dirs.end() || !seen.insert(dir).second) return;
    for (const auto& [name, node] : d->second) {
        const std::string path = prefix.empty() ? name : prefix + "/" + name;
        DiskState::Entry e;
        e.dir = is_dir_node(node);
        if (!e.dir) {
            auto f = t.files.find(node);
            if (f != t.files.end()) e.content = f->second;
        }
        s.entries.emplace(path, std::move(e));
        if (is_dir_node(node)) state_below(t, node, path, seen, s);
    }
}

std::string parent_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_in_parent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Matches whole components only: for dir "a/b" the path "a/b/c" passes, while "a/bc" fails on the
// slash test and "a/b" itself on the length test.
bool below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

NodeId lookup(const Tree& t, const std::string& path) {
    // An empty path skips the loop and names the root. A file met before the last component has no
    // entry in dirs, which gives 0.
    NodeId at = kRootDir;
    std::size_t i = 0;
    while (i < path.size()) {
        auto j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        auto d = t.dirs.find(at);
        if (d == t.dirs.end()) return 0;
        auto e = d->second.find(path.substr(i, j - i));
        if (e == d->second.end()) return 0;
        at = e->second;
        i = j + 1;
    }
    return at;
}

NodeId holder(const Tree& t, const std::string& path) {
    const NodeId d = lookup(t, parent_of(path));
    return is_dir_node(d) ? d : 0;
}

bool apply(Tree& t, const Change& c, std::uint64_t how) {
    using T = Change::Type;
    switch (c.type) {
        case T::Write: {
            auto& content = t.files[c.node];
            const std::uint64_t full_end = c.offset + c.bytes.size();
            // Tested before the length below, where kZeros would exceed the write's size and count
            // as the whole write. Bytes already present stay as they are; only the length grows.
            if (how == kZeros) {
                if (content.size() < full_end) content.resize(static_cast<std::size_t>(full_end), '\0');
                return true;
            }
            // For "rec1" written at offset 4 of "head", a how of 2 gives "headre", kKeep gives
            // "headrec1", and kZeros above gives "head" and four zero bytes.
            const std::size_t len = how < c.bytes.size() ? static_cast<std::size_t>(how) : c.bytes.size();
            const std::uint64_t end = c.offset + len;
            // Returning before the resize matters: a dropped write that starts past the end must
            // not lengthen the file.
            if (len == 0) return true;
            if (content.size() < end) content.resize(static_cast<std::size_t>(end), '\0');
            std::memcpy(content.data() + c.offset, c.bytes.data(), len);
            return true;
        }
        case T::Truncate: t.files[c.node].resize(static_cast<std::size_t>(c.offset), '\0'); return true;
        case T::SyncFile:
        case T::SyncDir: return true;
        case T::Create:
        case T::Mkdir: {
            auto& entries = t.dirs[c.dir_a];
            if (entries.count(c.name_a)) return false;
            entries[c.name_a] = c.node;
            if (c.type == T::Mkdir)
                t.dirs[c.node];
            else
                t.files[c.node];
            return true;
        }
        case T::Unlink:
        case T::Rmdir: {
            auto& entries = t.dirs[c.dir_a];
            auto it = entries.find(c.name_a);
            // The name has to lead to the recorded node in this tree too; finding it absent or on
            // another node rejects the change.
            if (it == entries.end() || it->second != c.node) return false;
            // Only the name goes. The node keeps its data, so other links to it still work.
            entries.erase(it);
            return true;
        }
        case T::Link: {
            auto& entries = t.dirs[c.dir_b];
            if (entries.count(c.name_b)) return false;
            entries[c.name_b] = c.node;
            return true;
        }
        case T::Rename: {
            auto& from = t.dirs[c.dir_a];
            auto it = from.find(c.name_a);
            if (it == from.end() || it->second != c.node) return false;
            if (c.dir_a == c.dir_b && c.name_a == c.name_b) return true;
            from.erase(it);
            // Assignment replaces whatever the target name led to, as a rename over an existing
            // file does; the displaced node stays in the tree without this name.
            t.dirs[c.dir_b][c.name_b] = c.node;
            return true;
        }
    }
    return false;
}

DiskState to_state(const Tree& t) {
    DiskState s;
    std::set<NodeId> seen;
    state_below(t, kRootDir, {}, seen, s);
    return s;
}

std::string key_of(const DiskState& s) {
    std::string key;
    // The sizes written ahead of name and content keep neighbouring fields apart whatever bytes
    // they hold: a file "a" holding "xy" contributes 1, a, 0, 2 with separators, then xy.
    for (const auto& [name, e] : s.entries)
        key += fmt::format("{}\x01{}\x01{}\x01{}\x02", name.size(), name, e.dir ? 1 : 0, e.content.size()) + e.content;
    return key;
}

std::string describe(const Change& c) {
    using T = Change::Type;
    switch (c.type) {
        case T::Create: return fmt::format("create {}", c.a);
        case T::Write: return fmt::format("write #{} @{}+{}", c.node, c.offset, c.bytes.size());
        case T::Truncate: return fmt::format("truncate #{} to {}", c.node, c.offset);
        case T::SyncFile: return fmt::format("sync #{}", c.node);
        case T::Rename: return fmt::format("rename {} -> {}", c.a, c.b);
        case T::Link: return fmt::format("link {} -> {}", c.a, c.b);
        case T::Unlink: return fmt::format("unlink {}", c.a);
        case T::Mkdir: return fmt::format("mkdir {}", c.a);
        case T::Rmdir: return fmt::format("rmdir {}", c.a);
        case T::SyncDir: return fmt::format("sync dir {}", c.a.empty() ? std::string(".") : c.a);
    }
    return "?";
}

Streams streams_of(const Change& c) {
    using T = Change::Type;
    Streams s;
    switch (c.type) {
        case T::Write:
        case T::Truncate: s.add(c.node); break;
        case T::Create:
        case T::Unlink:
        case T::Mkdir:
        case T::Rmdir: s.add(c.dir_a); break;
        case T::Link: s.add(c.dir_b); break;
        // Streams::add skips a repeated id, so a rename within one directory yields one stream and
        // a move between two yields both.
        case T::Rename:
            s.add(c.dir_a);
            s.add(c.dir_b);
            break;
        // A sync alters neither data nor entries, so it belongs to no stream and the count stays
        // 0.
        case T::SyncFile:
        case T::SyncDir: break;
    }
    return s;
}

bool is_sync(const Change& c) { return c.type == Change::Type::SyncFile || c.type == Change::Type::SyncDir; }

}  // namespace marrowvine::persist::crash::crash_engine_detail
