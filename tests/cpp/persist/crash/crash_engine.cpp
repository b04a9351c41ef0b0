/*
 * Keeps a journal of file-system changes and works out which directory trees a power cut could
 * leave behind. Callers ask before() ahead of an operation whether it should fail, and report what
 * was done through methods such as wrote, renamed and synced. Each reported change is applied to
 * the tree `now` and added to the journal, while `base` stays at the starting state. Crash states
 * come from replaying choices of journal entries on copies of `base`, and materialise turns a
 * state into a real directory. One mutex guards the journal, both trees and the fault counters.
 */
#include "crash_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include "crash_choices.hpp"
#include "crash_replay.hpp"

namespace marrowvine::persist::crash {

namespace crash_engine_detail {

// Falls back to EIO so that a failure which left errno at zero is not reported as success.
int io_errno() { return errno != 0 ? errno : EIO; }

// Returns false when the file cannot be opened or a read fails part way; `out` may then hold the
// bytes read so far.
bool read_file(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    std::array<char, 65536> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            // Zero is the end of the file and a negative count is an error, so only the first is a
            // complete read.
            return n == 0;
        }
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// Adds everything below `real` to the state under names relative to the top, such as "a" and then
// "a/b". A directory that cannot be opened adds nothing.
void scan_into(const std::string& real, const std::string& rel, DiskState& s) {
    DIR* d = ::opendir(real.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    // The handle is already closed here, so the recursion does not hold one open for each level.
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        const std::string path = real + "/" + n;
        const std::string name = rel.empty() ? n : rel + "/" + n;
        struct stat st {};
        // lstat does not follow symbolic links, so a link is neither a directory nor a regular
        // file here and is left out.
        if (::lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            s.entries[name] = DiskState::Entry{true, {}};
            scan_into(path, name, s);
        } else if (S_ISREG(st.st_mode)) {
            DiskState::Entry e;
            if (read_file(path, e.content)) s.entries[name] = std::move(e);
        }
    }
}

// An empty path stands for the working directory. If that cannot be found, the path comes back
// unchanged.
std::string absolute(std::string path) {
    if (!path.empty() && path.front() == '/') return path;
    char buf[PATH_MAX];
    if (::getcwd(buf, sizeof buf) == nullptr) return path;
    return path.empty() ? std::string(buf) : std::string(buf) + "/" + path;
}

// Drops empty and "." components and a trailing "/".
std::string normalise(const std::string& path) {
    std::string out;
    std::size_t i = 0;
    if (!path.empty() && path.front() == '/') out = "/";
    while (i <= path.size()) {
        auto j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string_view comp(path.data() + i, j - i);
        // For example "/a//./b/" becomes "/a/b". A ".." component is copied like a normal name,
        // not resolved.
        if (!comp.empty() && comp != ".") {
            if (!out.empty() && out.back() != '/') out += '/';
            out.append(comp);
        }
        i = j + 1;
    }
    return out;
}

}  // namespace crash_engine_detail

using namespace crash_engine_detail;

std::string_view op_kind_name(OpKind kind) {
    switch (kind) {
        case OpKind::Open: return "open";
        case OpKind::Read: return "read";
        case OpKind::Write: return "write";
        case OpKind::Truncate: return "truncate";
        case OpKind::Sync: return "sync";
        case OpKind::Rename: return "rename";
        case OpKind::Link: return "link";
        case OpKind::Unlink: return "unlink";
        case OpKind::Mkdir: return "mkdir";
        case OpKind::Rmdir: return "rmdir";
        case OpKind::SyncDir: return "sync_dir";
        case OpKind::Lock: return "lock";
    }
    // Reached only by a value that matches none of the cases above.
    return "?";
}

bool DiskState::has_file(const std::string& name) const {
    auto it = entries.find(name);
    return it != entries.end() && !it->second.dir;
}

// An absent name and a directory both give no value, which keeps them apart from an empty file,
// whose value is an empty string.
std::optional<std::string> DiskState::file(const std::string& name) const {
    auto it = entries.find(name);
    if (it == entries.end() || it->second.dir) return std::nullopt;
    return it->second.content;
}

// The helpers here do not lock; the public methods take the mutex before calling them. root is set
// once in the constructor and can be read without it.
struct CrashEngine::Impl {
    mutable std::mutex mutex;
    std::string root;
    Tree base;  // the durable tree the engine started from
    Tree now;   // every change kept: the real directory's tree
    std::vector<Change> changes;
    // Files and directories are numbered from separate ranges, and is_dir_node tells them apart by
    // the number. Files start at 1 because 0 means that no node was found.
    NodeId next_file = 1;
    NodeId next_dir = kRootDir + 1;
    std::map<OpKind, std::uint64_t> counts;
    struct Fault {
        OpKind kind;
        // The absolute call count at which the fault fires, not a distance from the present one.
        std::uint64_t at;
        int err;
    };
    std::vector<Fault> faults;
    // Stays set once a fault has fired; clear_fault does not reset it.
    bool fired = false;

    // The root-relative form of a path; none when it lies outside the root.
    std::optional<std::string> rel(const std::string& path) const {
        // A relative path is taken from the engine's root, not from the working directory.
        const std::string p = normalise(path.empty() || path.front() != '/' ? root + "/" + path : path);
        // The root itself gives an empty string, which callers must tell apart from no value. With
        // the root "/w/s", the path "/w/s/a/b" gives "a/b".
        if (p == root) return std::string();
        if (below(p, root)) return p.substr(root.size() + 1);
        return std::nullopt;
    }

    // The one way into the journal, which keeps `now` equal to `base` with every change applied.
    // The change is applied first because the push moves it away.
    void record(Change c) {
        apply(now, c, kKeep);
        changes.push_back(std::move(c));
    }

    // A change naming `path` in its directory, or none when the directory is unknown.
    std::optional<Change> entry_change(Change::Type type, const std::string& path, NodeId node) const {
        const NodeId dir = holder(now, path);
        // The root's own path is empty and has no entry in any directory the engine knows, so no
        // change can name it.
        if (dir == 0 || path.empty()) return std::nullopt;
        Change c;
        c.type = type;
        c.a = path;
        c.dir_a = dir;
        c.name_a = name_in_parent(path);
        c.node = node;
        return c;
    }

    std::vector<DiskState> states(std::size_t k, const CrashLimits& limits) const;
};

CrashEngine::CrashEngine(std::string root) : impl_(new Impl) {
    // Made absolute once, so a later change of working directory does not move the root.
    impl_->root = normalise(absolute(std::move(root)));
    // Creates the empty root directory, under which the scanned entries are then hung.
    impl_->base.dirs[kRootDir];
    DiskState start = scan(impl_->root);
    // Sorted names put each directory before what it holds.
    for (auto& [name, e] : start.entries) {
        const NodeId dir = holder(impl_->base, name);
        if (dir == 0) continue;
        const NodeId n = e.dir ? impl_->next_dir++ : impl_->next_file++;
        impl_->base.dirs[dir][name_in_parent(name)] = n;
        if (e.dir)
            impl_->base.dirs[n];
        else
            impl_->base.files[n] = std::move(e.content);
    }
    // Copied after `base` is complete, so both trees share node numbers and a change recorded
    // against `now` can be replayed on `base`.
    impl_->now = impl_->base;
}

CrashEngine::~CrashEngine() { delete impl_; }

const std::string& CrashEngine::root() const { return impl_->root; }

// Counts from this moment: after four writes, nth = 1 is stored as 5 and hits the next write. An
// nth of 0 never fires, because before() raises the count before comparing.
void CrashEngine::inject(OpKind kind, std::uint64_t nth, int err) {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.push_back(Impl::Fault{kind, impl_->counts[kind] + nth, err});
}

void CrashEngine::clear_fault() {
    std::lock_guard lock(impl_->mutex);
    impl_->faults.clear();
}

bool CrashEngine::fault_fired() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->fired;
}

// Returns the error the caller should fail with, or 0 to go ahead. A failed call is counted too,
// so every fault matches just one call. If two faults name the same call, the one injected first
// wins.
int CrashEngine::before(OpKind kind) {
    std::lock_guard lock(impl_->mutex);
    const std::uint64_t n = ++impl_->counts[kind];
    for (const auto& f : impl_->faults) {
        if (f.kind == kind && f.at == n) {
            impl_->fired = true;
            return f.err;
        }
    }
    return 0;
}

std::uint64_t CrashEngine::count(OpKind kind) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->counts.find(kind);
    return it == impl_->counts.end() ? 0 : it->second;
}

// Returns the number under which later writes, truncations and syncs of this file are recorded. It
// belongs to the node and not to the name, so it stays valid after a rename. Paths outside the
// root, the root itself and directories give kNoFile.
CrashEngine::FileId CrashEngine::opened(const std::string& path, bool create, bool truncate) {
    std::lock_guard lock(impl_->mutex);
    auto rel = impl_->rel(path);
    if (!rel || rel->empty()) return kNoFile;
    if (const NodeId existing = lookup(impl_->now, *rel); existing != 0) {
        if (is_dir_node(existing)) return kNoFile;
        // Truncating a file that is already empty changes nothing, so it adds no crash point.
        if (truncate && !impl_->now.files[existing].empty()) {
            Change c;
            c.type = Change::Type::Truncate;
            c.node = existing;
            impl_->record(std::move(c));
        }
        return existing;
    }
    if (!create) return kNoFile;
    auto c = impl_->entry_change(Change::Type::Create, *rel, impl_->next_file);
    if (!c) return kNoFile;
    // The number was only borrowed for the change above; it is used up here, once the directory is
    // known to exist.
    const FileId id = impl_->next_file++;
    impl_->record(std::move(*c));
    return id;
}

void CrashEngine::wrote(FileId file, std::uint64_t offset, std::string_view bytes) {
    std::lock_guard lock(impl_->mutex);
    if (file == kNoFile || bytes.empty()) return;
    Change c;
    c.type = Change::Type::Write;
    c.node = file;
    c.offset = offset;
    c.bytes = std::string(bytes);
    // Must be worked out before record() applies the write. In a file of 10 bytes, 4 bytes at
    // offset 8 reach 12 and grow it, while 4 bytes at offset 6 end at 10 and do not. Only growing
    // writes are torn in the crash choices.
    c.grows = offset + bytes.size() > impl_->now.files[file].size();
    impl_->record(std::move(c));
}

void CrashEngine::truncated(FileId file, std::uint64_t len) {
    std::lock_guard lock(impl_->mutex);
    if (file == kNoFile) return;
    Change c;
    c.type = Change::Type::Truncate;
    c.node = file;
    c.offset = len;
    impl_->record(std::move(c));
}

// Alters no content, but takes a place in the journal: at later crash points the file's earlier
// changes can no longer be lost.
void CrashEngine::synced(FileId file) {
    std::lock_guard lock(impl_->mutex);
    if (file == kNoFile) return;
    Change c;
    c.type = Change::Type::SyncFile;
    c.node = file;
    impl_->record(std::move(c));
}

void CrashEngine::renamed(const std::string& from, const std::string& to) {
    std::lock_guard lock(impl_->mutex);
    auto a = impl_->rel(from);
    auto b = impl_->rel(to);
    if (!a || !b) return;
    auto c = impl_->entry_change(Change::Type::Rename, *a, lookup(impl_->now, *a));
    const NodeId into = holder(impl_->now, *b);
    // Nothing is recorded if the source is unknown, the target's directory is unknown or either
    // path is the root.
    if (!c || c->node == 0 || into == 0 || b->empty()) return;
    c->b = *b;
    c->dir_b = into;
    c->name_b = name_in_parent(*b);
    impl_->record(std::move(*c));
}

void CrashEngine::linked(const std::string& from, const std::string& to) {
    std::lock_guard lock(impl_->mutex);
    auto a = impl_->rel(from);
    auto b = impl_->rel(to);
    if (!a || !b) return;
    const NodeId node = lookup(impl_->now, *a);
    // Built for the new name, since that is the directory which gains an entry.
    auto c = impl_->entry_change(Change::Type::Link, *b, node);
    if (!c || node == 0 || is_dir_node(node)) return;
    // A link adds a name in the target's directory only.
    c->b = *b;
    // These copies must come before dir_a and name_a are overwritten with the source's place
    // below.
    c->dir_b = c->dir_a;
    c->name_b = c->name_a;
    c->a = *a;
    c->dir_a = holder(impl_->now, *a);
    c->name_a = name_in_parent(*a);
    impl_->record(std::move(*c));
}

void CrashEngine::unlinked(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    auto a = impl_->rel(path);
    if (!a) return;
    const NodeId node = lookup(impl_->now, *a);
    if (node == 0 || is_dir_node(node)) return;
    if (auto c = impl_->entry_change(Change::Type::Unlink, *a, node)) impl_->record(std::move(*c));
}

void CrashEngine::made_dir(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    auto a = impl_->rel(path);
    // A name that already exists is ignored, so reporting the same directory twice does not give
    // it a second node.
    if (!a || lookup(impl_->now, *a) != 0) return;
    if (auto c = impl_->entry_change(Change::Type::Mkdir, *a, impl_->next_dir)) {
        ++impl_->next_dir;
        impl_->record(std::move(*c));
    }
}

void CrashEngine::removed_dir(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    auto a = impl_->rel(path);
    if (!a) return;
    const NodeId node = lookup(impl_->now, *a);
    // The root passes this test, but entry_change refuses its empty path, so its removal is never
    // recorded.
    if (!is_dir_node(node)) return;
    if (auto c = impl_->entry_change(Change::Type::Rmdir, *a, node)) impl_->record(std::move(*c));
}

void CrashEngine::synced_dir(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    auto a = impl_->rel(path);
    if (!a) return;
    const NodeId node = lookup(impl_->now, *a);
    if (!is_dir_node(node)) return;
    // Filled in by hand because entry_change would refuse the empty path of the root, which can be
    // synced too.
    Change c;
    c.type = Change::Type::SyncDir;
    c.a = *a;
    c.node = node;
    impl_->record(std::move(c));
}

// The length with every change kept, synced or not; an unknown file gives 0.
std::uint64_t CrashEngine::size_of(FileId file) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->now.files.find(file);
    return it == impl_->now.files.end() ? 0 : it->second.size();
}

std::size_t CrashEngine::change_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->changes.size();
}

// Gives the distinct trees possible after the first k changes; a k beyond the journal means all of
// it. The caller must hold the mutex.
std::vector<DiskState> CrashEngine::Impl::states(std::size_t k, const CrashLimits& limits) const {
    k = std::min(k, changes.size());
    const auto picks = crash_choices(changes, k, limits);

    std::vector<DiskState> out;
    std::set<std::string> seen;
    for (const auto& pick : picks) {
        Tree t = base;
        std::string kept, dropped;
        bool possible = true;
        for (std::size_t i = 0; i < k && possible; ++i) {
            const Change& c = changes[i];
            if (pick[i] == kDrop) {
                dropped += (dropped.empty() ? "" : "; ") + describe(c);
                continue;
            }
            // A choice can keep a change that no longer fits the tree built so far. The replay
            // then stops and the whole choice is thrown away.
            possible = apply(t, c, pick[i]);
            // Despite its name, `kept` lists only the torn changes; those kept in full are not
            // described.
            if (pick[i] != kKeep) {
                kept += (kept.empty() ? "" : "; ") + describe(c);
                kept += pick[i] == kZeros ? std::string(" (length only, zeros)") : fmt::format(" (cut to {})", pick[i]);
            }
        }
        if (!possible) continue;
        DiskState s = to_state(t);
        // Different choices can lead to the same tree. The first one is returned, and its
        // description stands for the others.
        if (!seen.insert(key_of(s)).second) continue;
        s.description = fmt::format("crash after {} change(s); unsynced torn: [{}]; dropped: [{}]", k, kept, dropped);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<DiskState> CrashEngine::states_after(std::size_t changes, const CrashLimits& limits) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->states(changes, limits);
}

// Goes through every crash point from 0, the starting tree, up to the full journal. The second set
// removes repeats between points: losing the first change, for example, leads back to the tree of
// point 0.
std::vector<DiskState> CrashEngine::all_crash_states(const CrashLimits& limits) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<DiskState> out;
    std::set<std::string> seen;
    for (std::size_t k = 0; k <= impl_->changes.size(); ++k)
        for (auto& s : impl_->states(k, limits))
            if (seen.insert(key_of(s)).second) out.push_back(std::move(s));
    return out;
}

// Built from the journal's tree without reading the disk, so it can be compared with a scan of the
// real directory.
DiskState CrashEngine::current() const {
    std::lock_guard lock(impl_->mutex);
    return to_state(impl_->now);
}

std::vector<std::string> CrashEngine::change_log() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::string> log;
    for (const auto& c : impl_->changes) log.push_back(describe(c));
    return log;
}

// Returns no value on success and a message on failure. `dir` must not exist yet, though its
// parent must. What was written before a failure is left in place.
std::optional<std::string> CrashEngine::materialise(const DiskState& state, const std::string& dir) {
    if (::mkdir(dir.c_str(), 0777) != 0) return fmt::format("mkdir {}: {}", dir, std::strerror(io_errno()));
    // The sorted names put a directory before its contents, so each parent exists by the time it
    // is needed.
    for (const auto& [name, e] : state.entries) {
        const std::string path = dir + "/" + name;
        if (e.dir) {
            if (::mkdir(path.c_str(), 0777) != 0) return fmt::format("mkdir {}: {}", path, std::strerror(io_errno()));
            continue;
        }
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return fmt::format("create {}: {}", path, std::strerror(io_errno()));
        std::string_view rest = e.content;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            // A write may take only part of the bytes, and the loop goes on with the rest. Zero is
            // treated as a failure, since retrying it could go on forever.
            if (n <= 0) {
                ::close(fd);
                return fmt::format("write {}: {}", path, std::strerror(io_errno()));
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    return std::nullopt;
}

DiskState CrashEngine::scan(const std::string& dir) {
    DiskState s;
    scan_into(dir, {}, s);
    return s;
}

// Gives `check` each state in a directory of its own and removes it before the next, so only one
// is on disk at a time. The `work` directory must already exist. The first failure to build or
// remove a state ends the run and is returned.
std::optional<std::string> for_each_crash_state(
    const CrashEngine& engine, const std::string& work,
    const std::function<void(const std::string& dir, const DiskState& state)>& check, const CrashLimits& limits) {
    std::size_t n = 0;
    for (const auto& state : engine.all_crash_states(limits)) {
        const std::string dir = fmt::format("{}/crash-state-{}", work, n++);
        if (auto failed = CrashEngine::materialise(state, dir)) return failed;
        check(dir, state);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        if (ec) return fmt::format("removing {}: {}", dir, ec.message());
    }
    return std::nullopt;
}

// Moves a fault one call further on with each attempt, until an attempt reports that none fired.
// For a task with three writes, attempts 1 to 3 return true, the fourth returns false and the
// result is 3. A result equal to `limit` means that no attempt ran free of a fault.
std::size_t fault_series(const std::function<bool(std::uint64_t nth)>& attempt, std::uint64_t limit) {
    std::size_t fired = 0;
    for (std::uint64_t n = 1; n <= limit; ++n) {
        if (!attempt(n)) return fired;
        ++fired;
    }
    return fired;
}

}  // namespace marrowvine::persist::crash
