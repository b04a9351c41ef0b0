/*
 * Keeps the container's files and directories in memory, with each file described as a run of
 * extents. check tests an operation against the current state without changing it, while apply
 * carries the operation out and reports no error: one that does not fit mostly leaves the tree as
 * it was. Entry::push and Entry::cut keep the extents contiguous, and the rest of the code relies
 * on that. encode and decode turn the whole tree into table bytes and back, with decode checking
 * every extent before it is added.
 */
#include "persist/dir/container_tree.hpp"

#include <fmt/format.h>

#include "persist/codec.hpp"
#include "persist/dir/container_format.hpp"

namespace marrowvine::persist::single_file {

namespace {

// The parent of "a/b/c" is "a/b". A name without a slash yields an empty view, which stands for
// the root.
std::string_view parent_of(std::string_view name) {
    auto slash = name.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : name.substr(0, slash);
}

// The slash test keeps "ab" from counting as below "a", and a name is not below itself. The size
// test comes first so that the index stays in range.
bool starts_below(std::string_view name, std::string_view dir) {
    return name.size() > dir.size() && name.starts_with(dir) && name[dir.size()] == '/';
}

}  // namespace

// The new extent starts at the current length, so extents follow one another without gaps. Pushing
// 100 bytes and then 50 gives starts 0 and 100 and length 150. A position of 0 records a hole.
// Empty pushes are dropped, so no extent has length 0.
void Entry::push(std::uint64_t pos, std::uint64_t len) {
    if (len == 0) return;
    extents.push_back(Extent{length, pos, len});
    length += len;
}

// Shortens the entry and never extends it. With extents of 100 and 50 bytes, cut(120) trims the
// second to 20 bytes, while cut(100) removes it whole because it starts at the cut.
void Entry::cut(std::uint64_t at) {
    if (at >= length) return;
    while (!extents.empty() && extents.back().start >= at) extents.pop_back();
    if (!extents.empty()) {
        Extent& e = extents.back();
        if (e.start + e.len > at) e.len = at - e.start;
    }
    length = at;
}

const Entry* Tree::file(std::string_view name) const {
    auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}

// A name at the top level passes, since the root has no entry in dirs.
Io<void> Tree::check_parent(std::string_view name) const {
    auto parent = parent_of(name);
    if (parent.empty() || is_dir(parent)) return {};
    return std::unexpected(io_error(IoKind::NotFound, fmt::format("{}: the directory does not exist", name)));
}

// For "a/b/c" this adds "a" and "a/b" but not the name itself. Directories that exist already are
// left alone.
void Tree::make_parents(std::string_view name) {
    for (std::size_t i = name.find('/'); i != std::string_view::npos; i = name.find('/', i + 1)) {
        if (i > 0) dirs.emplace(name.substr(0, i));
    }
}

void Tree::set_file(std::string_view name, Entry entry) {
    auto it = files.find(name);
    if (it != files.end()) {
        it->second = std::move(entry);
    } else {
        files.emplace(std::string(name), std::move(entry));
    }
}

// Moves the entry out before erasing it, so the caller can change it and store it again under the
// same or another name.
std::optional<Entry> Tree::remove_file_entry(std::string_view name) {
    auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    Entry e = std::move(it->second);
    files.erase(it);
    return e;
}

Tree::Below Tree::below(std::string_view dir) const {
    Below out;
    // Names that share a prefix are neighbours in the sorted containers, so each scan stops at the
    // first mismatch. The slash leaves out the directory itself and siblings such as "a-b" when
    // looking below "a".
    std::string prefix = std::string(dir) + "/";
    for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix); ++it) {
        out.files.push_back(it->first);
    }
    for (auto it = dirs.lower_bound(prefix); it != dirs.end() && it->starts_with(prefix); ++it) {
        out.dirs.push_back(*it);
    }
    return out;
}

Io<void> Tree::check(const Op& op) const {
    switch (op.kind) {
        case OpKind::Append:
        case OpKind::Create:
        case OpKind::Replace:
            if (is_dir(op.name))
                return std::unexpected(io_error(IoKind::Other, fmt::format("{} is a directory", op.name)));
            // The parent must exist already for a new operation, although apply would create
            // missing parents by itself.
            return check_parent(op.name);
        case OpKind::Truncate:
            if (file(op.name) == nullptr) return std::unexpected(not_found(op.name));
            return {};
        case OpKind::Directory: {
            std::string_view n = op.name;
            // Tests the name and then each ancestor, so "a/b/c" is refused when "a" is a file. A
            // directory that exists already is accepted.
            while (!n.empty()) {
                if (file(n) != nullptr) {
                    return std::unexpected(io_error(IoKind::AlreadyExists, fmt::format("{} is a file", n)));
                }
                n = parent_of(n);
            }
            return {};
        }
        case OpKind::Rename: {
            if (auto r = check_parent(op.to); !r) return r;
            // A file may be renamed over another file, which it then replaces, but not over a
            // directory. A directory may not take the name of a file.
            if (file(op.name) != nullptr) {
                if (is_dir(op.to))
                    return std::unexpected(io_error(IoKind::Other, fmt::format("{} is a directory", op.to)));
            } else if (!is_dir(op.name)) {
                return std::unexpected(not_found(op.name));
            } else if (!is_dir(op.to) && file(op.to) != nullptr) {
                return std::unexpected(io_error(IoKind::AlreadyExists, fmt::format("{} exists", op.to)));
            }
            // Moving "a" to "a/b" passes the parent check, because "a" is a directory, and is
            // stopped only here.
            if (starts_below(op.to, op.name)) {
                return std::unexpected(io_error(IoKind::InvalidInput, fmt::format("{} is inside {}", op.to, op.name)));
            }
            return {};
        }
        // Removing a name that does not exist is accepted, and apply then changes nothing.
        case OpKind::Remove:
        case OpKind::Table: return {};
    }
    return {};
}

// The data position and length matter only to Replace and Append, which record where the bytes lie
// without reading them. The returned text is a note about an append that did not fit the tree.
std::optional<std::string> Tree::apply(const Op& op, std::uint64_t data_pos, std::uint64_t data_len) {
    switch (op.kind) {
        case OpKind::Create:
            if (is_dir(op.name)) return std::nullopt;
            make_parents(op.name);
            set_file(op.name, Entry{});
            return std::nullopt;
        case OpKind::Replace: {
            if (is_dir(op.name)) return std::nullopt;
            make_parents(op.name);
            Entry e;
            e.push(data_pos, data_len);
            set_file(op.name, std::move(e));
            return std::nullopt;
        }
        case OpKind::Append: {
            if (is_dir(op.name)) return fmt::format("an append to {}, which is a directory", op.name);
            make_parents(op.name);
            Entry e = remove_file_entry(op.name).value_or(Entry{});
            std::optional<std::string> note;
            const std::uint64_t old_len = e.length;
            // The record's offset decides where its data lands. For a file of 100 bytes, 30 bytes
            // at offset 60 cut it to 60 and leave it 90 long. At offset 120 a hole of 20 bytes is
            // added first, and the note reports bytes 100..120.
            if (op.number < old_len) {
                e.cut(op.number);
            } else if (op.number > old_len) {
                e.push(0, op.number - old_len);
                note = fmt::format("{}: bytes {}..{} are missing (a lost record)", op.name, old_len, op.number);
            }
            e.push(data_pos, data_len);
            // The entry was taken out of the map above, so it has to be put back even when the
            // record carried no data.
            set_file(op.name, std::move(e));
            return note;
        }
        case OpKind::Truncate: {
            auto it = files.find(op.name);
            if (it != files.end()) it->second.cut(op.number);
            return std::nullopt;
        }
        case OpKind::Directory:
            if (file(op.name) != nullptr) return std::nullopt;
            make_parents(op.name);
            dirs.emplace(op.name);
            return std::nullopt;
        case OpKind::Rename: {
            if (auto e = remove_file_entry(op.name)) {
                make_parents(op.to);
                set_file(op.to, std::move(*e));
                return std::nullopt;
            }
            if (!is_dir(op.name)) return std::nullopt;
            Below b = below(op.name);
            if (is_dir(op.to)) {
                for (auto& f : b.files) files.erase(f);
                for (auto& d : b.dirs) dirs.erase(d);
                dirs.erase(op.name);
                return std::nullopt;
            }
            // Repeats two of the refusals in check, since apply does not call it; the tree stays
            // unchanged.
            if (file(op.to) != nullptr || starts_below(op.to, op.name)) return std::nullopt;
            for (auto& f : b.files) {
                Entry e = std::move(*remove_file_entry(f));
                // The kept suffix begins with the slash: renaming "a" to "x" turns "a/b" into "x"
                // + "/b".
                set_file(op.to + f.substr(op.name.size()), std::move(e));
            }
            for (auto& d : b.dirs) {
                dirs.erase(d);
                dirs.emplace(op.to + d.substr(op.name.size()));
            }
            // below does not list the directory itself, so its own name is moved separately, after
            // its contents.
            dirs.erase(op.name);
            make_parents(op.to);
            dirs.emplace(op.to);
            return std::nullopt;
        }
        case OpKind::Remove: {
            // A file is tried first. A directory goes together with everything below it, whether
            // or not it is empty.
            if (remove_file_entry(op.name)) return std::nullopt;
            if (!is_dir(op.name)) return std::nullopt;
            Below b = below(op.name);
            for (auto& f : b.files) files.erase(f);
            for (auto& d : b.dirs) dirs.erase(d);
            dirs.erase(op.name);
            return std::nullopt;
        }
        case OpKind::Table: return std::nullopt;
    }
    return std::nullopt;
}

// Extent starts are not written, because decode rebuilds them by pushing the extents in the same
// order. Directories come before files so that decode can refuse a file name that is already a
// directory.
std::string Tree::encode() const {
    codec::Buffer out;
    codec::put_uvar(out, dirs.size());
    for (auto& d : dirs) codec::put_str(out, d);
    codec::put_uvar(out, files.size());
    for (auto& [name, e] : files) {
        codec::put_str(out, name);
        codec::put_uvar(out, e.length);
        codec::put_uvar(out, e.extents.size());
        for (auto& x : e.extents) {
            codec::put_uvar(out, x.pos);
            codec::put_uvar(out, x.len);
        }
    }
    return out;
}

std::expected<Tree, std::string> Tree::decode(std::span<const std::uint8_t> bytes, std::uint64_t limit) {
    codec::Reader r(bytes);
    Tree t;
    // Reads a count and refuses one that the remaining bytes cannot hold at `per` bytes for each
    // item, which bounds the loops below. With 10 bytes left and 3 per file, at most 3 files are
    // accepted.
    auto count = [&](std::uint64_t per) -> std::expected<std::uint64_t, std::string> {
        auto n = r.uvar();
        if (!n) return std::unexpected(n.error().message);
        if (*n > r.remaining() / per)
            return std::unexpected(fmt::format("count {} exceeds what the remaining bytes can hold", *n));
        return *n;
    };
    auto name = [&]() -> std::expected<std::string_view, std::string> {
        auto s = r.str();
        if (!s) return std::unexpected(s.error().message);
        return *s;
    };
    auto number = [&]() -> std::expected<std::uint64_t, std::string> {
        auto n = r.uvar();
        if (!n) return std::unexpected(n.error().message);
        return *n;
    };
    auto ndirs = count(1);
    if (!ndirs) return std::unexpected(ndirs.error());
    for (std::uint64_t i = 0; i < *ndirs; ++i) {
        auto n = name();
        if (!n) return std::unexpected(n.error());
        if (n->empty() || !dir::check_name(*n)) {
            return std::unexpected(fmt::format("a directory name {} that is not a store name", dir::quoted(*n)));
        }
        t.dirs.emplace(*n);
    }
    auto nfiles = count(3);
    if (!nfiles) return std::unexpected(nfiles.error());
    for (std::uint64_t i = 0; i < *nfiles; ++i) {
        auto n = name();
        if (!n) return std::unexpected(n.error());
        if (n->empty() || !dir::check_name(*n) || t.is_dir(*n)) {
            return std::unexpected(fmt::format("a file name {} that is not a store name", dir::quoted(*n)));
        }
        auto len = number();
        if (!len) return std::unexpected(len.error());
        auto nx = count(2);
        if (!nx) return std::unexpected(nx.error());
        Entry e;
        for (std::uint64_t k = 0; k < *nx; ++k) {
            auto pos = number();
            if (!pos) return std::unexpected(pos.error());
            auto xl = number();
            if (!xl) return std::unexpected(xl.error());
            bool ok = *xl > 0;
            // A hole has no range to check. Other extents must lie between the header block and
            // `limit`, and the wrap test comes before the sum. With limit 20000, an extent at
            // 19000 may have 1000 bytes but not 1001.
            if (ok && *pos != 0) {
                ok = *pos >= layout::HEADER_BLOCK && *xl <= UINT64_MAX - *pos && *pos + *xl <= limit;
            }
            // The second test keeps the running length in push from overflowing.
            if (!ok || *xl > UINT64_MAX - e.length) {
                return std::unexpected(fmt::format("{}: an extent outside the container's data", *n));
            }
            e.push(*pos, *xl);
        }
        // The stored length is redundant and serves as a check: extents of 100 and 50 bytes need a
        // length of exactly 150.
        if (e.length != *len) return std::unexpected(fmt::format("{}: the extents do not add up to its length", *n));
        if (t.file(*n) != nullptr) return std::unexpected(fmt::format("{} is listed twice", *n));
        t.files.emplace(std::string(*n), std::move(e));
    }
    if (!r.at_end()) return std::unexpected(std::string("bytes after the table"));
    return t;
}

}  // namespace marrowvine::persist::single_file
