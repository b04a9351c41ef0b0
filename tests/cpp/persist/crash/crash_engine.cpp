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
#include <random>
#include <set>

namespace marrowvine::persist::crash {

namespace crash_engine_detail {

// Files and directories are nodes; directories take their ids from a range of
// their own so that file ids stay small in messages ("#3").
using NodeId = std::uint64_t;
constexpr NodeId kDirIds = NodeId{1} << 62;
constexpr NodeId kRootDir = kDirIds;

bool is_dir_node(NodeId n) { return n >= kDirIds; }

// One recorded change. Paths are relative to the engine's root and kept for
// messages; the replay works on the nodes and directory entries they named
// when the change was made.
struct Change {
  enum class Type : std::uint8_t { Create, Write, Truncate, SyncFile, Rename, Link, Unlink, Mkdir, Rmdir, SyncDir };
  Type type = Type::Create;
  std::string a;  // the path (Create, Unlink, Mkdir, Rmdir, SyncDir); the source (Rename, Link)
  std::string b;  // the target (Rename, Link)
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

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_in_parent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// The node a root-relative path names in the tree, or 0.
NodeId lookup(const Tree& t, const std::string& path) {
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

// The directory node that holds a path's last name, or 0.
NodeId holder(const Tree& t, const std::string& path) {
  const NodeId d = lookup(t, parent_of(path));
  return is_dir_node(d) ? d : 0;
}

constexpr std::uint64_t kKeep = UINT64_MAX;
constexpr std::uint64_t kDrop = 0;
// A growing write whose new length persisted without its data.
constexpr std::uint64_t kZeros = UINT64_MAX - 1;

// Applies one change (`how`: kept whole, its size only, or cut to a length);
// false when it cannot apply to this tree, a record no program could make.
bool apply(Tree& t, const Change& c, std::uint64_t how) {
  using T = Change::Type;
  switch (c.type) {
    case T::Write: {
      auto& content = t.files[c.node];
      const std::uint64_t full_end = c.offset + c.bytes.size();
      if (how == kZeros) {
        if (content.size() < full_end) content.resize(static_cast<std::size_t>(full_end), '\0');
        return true;
      }
      const std::size_t len = how < c.bytes.size() ? static_cast<std::size_t>(how) : c.bytes.size();
      const std::uint64_t end = c.offset + len;
      if (len == 0) return true;
      if (content.size() < end) content.resize(static_cast<std::size_t>(end), '\0');
      std::memcpy(content.data() + c.offset, c.bytes.data(), len);
      return true;
    }
    case T::Truncate:
      t.files[c.node].resize(static_cast<std::size_t>(c.offset), '\0');
      return true;
    case T::SyncFile:
    case T::SyncDir:
      return true;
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
      if (it == entries.end() || it->second != c.node) return false;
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
      t.dirs[c.dir_b][c.name_b] = c.node;
      return true;
    }
  }
  return false;
}

void state_below(const Tree& t, NodeId dir, const std::string& prefix, std::set<NodeId>& seen, DiskState& s) {
  auto d = t.dirs.find(dir);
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

DiskState to_state(const Tree& t) {
  DiskState s;
  std::set<NodeId> seen;
  state_below(t, kRootDir, {}, seen, s);
  return s;
}

std::string key_of(const DiskState& s) {
  std::string key;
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

// The streams a change belongs to: a file's data, or the entries of the one or
// two directories it changes (a rename is one step of both).
struct Streams {
  std::array<NodeId, 2> ids{};
  std::size_t count = 0;
  void add(NodeId id) {
    if (count == 0 || ids[0] != id) ids[count++] = id;
  }
};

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
    case T::Rename:
      s.add(c.dir_a);
      s.add(c.dir_b);
      break;
    case T::SyncFile:
    case T::SyncDir: break;
  }
  return s;
}

bool is_sync(const Change& c) { return c.type == Change::Type::SyncFile || c.type == Change::Type::SyncDir; }

std::vector<std::uint64_t> cut_lengths(std::size_t len, std::size_t max_cuts) {
  std::vector<std::uint64_t> cuts;
  if (len < 2) return cuts;
  if (len - 1 <= max_cuts) {
    for (std::size_t k = 1; k < len; ++k) cuts.push_back(k);
    return cuts;
  }
  const std::size_t n = std::max<std::size_t>(max_cuts, 2);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = 1 + (static_cast<std::uint64_t>(len - 2) * i) / (n - 1);
    if (cuts.empty() || cuts.back() != k) cuts.push_back(k);
  }
  return cuts;
}

int io_errno() { return errno != 0 ? errno : EIO; }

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
      return n == 0;
    }
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
}

void scan_into(const std::string& real, const std::string& rel, DiskState& s) {
  DIR* d = ::opendir(real.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const std::string path = real + "/" + n;
    const std::string name = rel.empty() ? n : rel + "/" + n;
    struct stat st {};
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
  return "?";
}

bool DiskState::has_file(const std::string& name) const {
  auto it = entries.find(name);
  return it != entries.end() && !it->second.dir;
}

std::optional<std::string> DiskState::file(const std::string& name) const {
  auto it = entries.find(name);
  if (it == entries.end() || it->second.dir) return std::nullopt;
  return it->second.content;
}

struct CrashEngine::Impl {
  mutable std::mutex mutex;
  std::string root;
  Tree base;     // the durable tree the engine started from
  Tree now;      // every change kept: the real directory's tree
  std::vector<Change> changes;
  NodeId next_file = 1;
  NodeId next_dir = kRootDir + 1;
  std::map<OpKind, std::uint64_t> counts;
  struct Fault {
    OpKind kind;
    std::uint64_t at;
    int err;
  };
  std::vector<Fault> faults;
  bool fired = false;

  // The root-relative form of a path; none when it lies outside the root.
  std::optional<std::string> rel(const std::string& path) const {
    const std::string p = normalise(path.empty() || path.front() != '/' ? root + "/" + path : path);
    if (p == root) return std::string();
    if (below(p, root)) return p.substr(root.size() + 1);
    return std::nullopt;
  }

  void record(Change c) {
    apply(now, c, kKeep);
    changes.push_back(std::move(c));
  }

  // A change naming `path` in its directory, or none when the directory is unknown.
  std::optional<Change> entry_change(Change::Type type, const std::string& path, NodeId node) const {
    const NodeId dir = holder(now, path);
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
  impl_->root = normalise(absolute(std::move(root)));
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
  impl_->now = impl_->base;
}

CrashEngine::~CrashEngine() { delete impl_; }

const std::string& CrashEngine::root() const { return impl_->root; }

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

CrashEngine::FileId CrashEngine::opened(const std::string& path, bool create, bool truncate) {
  std::lock_guard lock(impl_->mutex);
  auto rel = impl_->rel(path);
  if (!rel || rel->empty()) return kNoFile;
  if (const NodeId existing = lookup(impl_->now, *rel); existing != 0) {
    if (is_dir_node(existing)) return kNoFile;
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
  auto c = impl_->entry_change(Change::Type::Link, *b, node);
  if (!c || node == 0 || is_dir_node(node)) return;
  // A link adds a name in the target's directory only.
  c->b = *b;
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
  if (!is_dir_node(node)) return;
  if (auto c = impl_->entry_change(Change::Type::Rmdir, *a, node)) impl_->record(std::move(*c));
}

void CrashEngine::synced_dir(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  auto a = impl_->rel(path);
  if (!a) return;
  const NodeId node = lookup(impl_->now, *a);
  if (!is_dir_node(node)) return;
  Change c;
  c.type = Change::Type::SyncDir;
  c.a = *a;
  c.node = node;
  impl_->record(std::move(c));
}

std::uint64_t CrashEngine::size_of(FileId file) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->now.files.find(file);
  return it == impl_->now.files.end() ? 0 : it->second.size();
}

std::size_t CrashEngine::change_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->changes.size();
}

namespace crash_engine_detail {

constexpr std::size_t kNone = SIZE_MAX;

// The crash states after the first k changes: which unsynced changes a power
// cut keeps, as a choice per change (kKeep, kDrop, kZeros or a cut length).
class StateSearch {
 public:
  StateSearch(const std::vector<Change>& changes, std::size_t k, const CrashLimits& limits)
      : changes_(changes),
        k_(k),
        limits_(limits),
        prev_(k, {kNone, kNone}),
        streams_(k),
        position_(k, {kNone, kNone}),
        forced_(k, false),
        pick_(k, kKeep) {
    std::map<NodeId, std::size_t> last;
    for (std::size_t i = 0; i < k; ++i) {
      const Change& c = changes[i];
      if (is_sync(c)) {
        // A sync makes its stream durable up to here.
        forced_[i] = true;
        if (auto it = last.find(c.node); it != last.end()) forced_[it->second] = true;
        continue;
      }
      const Streams s = streams_of(c);
      for (std::size_t j = 0; j < s.count; ++j) {
        auto it = last.find(s.ids[j]);
        prev_[i][j] = it == last.end() ? kNone : it->second;
        last[s.ids[j]] = i;
      }
      streams_[i] = s;
    }
    // Whatever a durable change follows in any of its streams is durable too.
    for (std::size_t i = k; i-- > 0;)
      if (forced_[i])
        for (std::size_t j = 0; j < streams_[i].count; ++j)
          if (prev_[i][j] != kNone) forced_[prev_[i][j]] = true;
    for (std::size_t i = 0; i < k; ++i) {
      if (forced_[i]) continue;
      free_.push_back(i);
      for (std::size_t j = 0; j < streams_[i].count; ++j) {
        auto& members = members_[streams_[i].ids[j]];
        position_[i][j] = members.size();
        members.push_back(i);
      }
    }
  }

  // Every choice, or none when there are more than the limit allows.
  std::optional<std::vector<std::vector<std::uint64_t>>> exhaustive() {
    std::vector<std::vector<std::uint64_t>> out;
    if (!ideals(0, out)) return std::nullopt;
    return out;
  }

  // More choices than the limit: every prefix of the unsynced changes in the
  // order they were made, each stream falling behind the others at each of
  // its changes, and a fixed-seed sample of the rest.
  std::vector<std::vector<std::uint64_t>> bounded() {
    std::vector<std::vector<std::uint64_t>> out;
    for (std::size_t keep = free_.size() + 1; keep-- > 0;) {
      keep_where([&](std::size_t i, std::size_t) { return i < keep; });
      with_tails(keep == 0 ? 0 : stream_of_file(free_[keep - 1]), out);
    }
    for (const auto& [stream, members] : members_) {
      for (std::size_t m = members.size(); m-- > 0;) {
        const NodeId s = stream;
        const std::size_t from = m;
        keep_where([&](std::size_t, std::size_t i) { return !in_stream_from(i, s, from); });
        with_tails(is_dir_node(s) ? 0 : s, out);
      }
      if (!is_dir_node(stream)) {
        keep_where([](std::size_t, std::size_t) { return true; });
        with_tails(stream, out);
      }
    }
    std::mt19937_64 random(limits_.seed ^ (static_cast<std::uint64_t>(k_) * 0x9E3779B97F4A7C15ull));
    for (std::size_t n = 0; n < limits_.samples; ++n) {
      std::map<NodeId, std::size_t> cut;
      for (const auto& [stream, members] : members_)
        cut[stream] = std::uniform_int_distribution<std::size_t>(0, members.size())(random);
      keep_where([&](std::size_t j, std::size_t i) {
        for (std::size_t s = 0; s < streams_[i].count; ++s)
          if (position_[i][s] >= cut[streams_[i].ids[s]]) return false;
        (void)j;
        return true;
      });
      for (const auto& [stream, members] : members_) {
        if (is_dir_node(stream)) continue;
        auto options = tails(stream);
        const auto o = std::uniform_int_distribution<std::size_t>(0, options.size())(random);
        if (o < options.size())
          for (const auto& [i, how] : options[o]) pick_[i] = how;
      }
      out.push_back(pick_);
    }
    return out;
  }

 private:
  using Assignment = std::vector<std::pair<std::size_t, std::uint64_t>>;

  // Whether every change that `i` follows in its streams is kept.
  bool may_keep(std::size_t i) const {
    for (std::size_t j = 0; j < streams_[i].count; ++j)
      if (prev_[i][j] != kNone && pick_[prev_[i][j]] == kDrop) return false;
    return true;
  }

  bool in_stream_from(std::size_t i, NodeId stream, std::size_t from) const {
    for (std::size_t j = 0; j < streams_[i].count; ++j)
      if (streams_[i].ids[j] == stream && position_[i][j] >= from) return true;
    return false;
  }

  NodeId stream_of_file(std::size_t i) const {
    const Change& c = changes_[i];
    return c.type == Change::Type::Write || c.type == Change::Type::Truncate ? c.node : 0;
  }

  // Keeps each unsynced change `want`ed (by its rank and index) whose
  // predecessors are kept.
  template <typename Want>
  void keep_where(Want want) {
    for (std::size_t j = 0; j < free_.size(); ++j) {
      const std::size_t i = free_[j];
      pick_[i] = want(j, i) && may_keep(i) ? kKeep : kDrop;
    }
  }

  // The other forms a file's kept unsynced tail may take: its last growing
  // write cut, or the file's length ahead of its data (the last write's, or
  // the whole run of trailing writes', bytes zeros).
  std::vector<Assignment> tails(NodeId file) const {
    std::vector<Assignment> out;
    auto it = members_.find(file);
    if (it == members_.end()) return out;
    std::size_t last = kNone;
    for (std::size_t m = it->second.size(); m-- > 0;)
      if (pick_[it->second[m]] != kDrop) {
        last = m;
        break;
      }
    if (last == kNone) return out;
    const Change& c = changes_[it->second[last]];
    if (c.type != Change::Type::Write || !c.grows) return out;
    for (auto cut : cut_lengths(c.bytes.size(), limits_.max_cuts_per_append))
      out.push_back({{it->second[last], cut}});
    out.push_back({{it->second[last], kZeros}});
    Assignment run;
    for (std::size_t m = last + 1; m-- > 0;) {
      if (changes_[it->second[m]].type != Change::Type::Write) break;
      run.emplace_back(it->second[m], kZeros);
    }
    if (run.size() > 1) out.push_back(std::move(run));
    return out;
  }

  // Adds the current choice, and the same with each tail form of `file`.
  void with_tails(NodeId file, std::vector<std::vector<std::uint64_t>>& out) {
    out.push_back(pick_);
    if (file == 0) return;
    for (const auto& a : tails(file)) {
      auto p = pick_;
      for (const auto& [i, how] : a) p[i] = how;
      out.push_back(std::move(p));
    }
  }

  // Every set of kept changes that keeps each stream in order from rank j on,
  // with every combination of the files' tail forms; false past the limit.
  bool ideals(std::size_t j, std::vector<std::vector<std::uint64_t>>& out) {
    if (j == free_.size()) return combine_tails(out);
    const std::size_t i = free_[j];
    if (may_keep(i)) {
      pick_[i] = kKeep;
      if (!ideals(j + 1, out)) return false;
    }
    pick_[i] = kDrop;
    const bool ok = ideals(j + 1, out);
    pick_[i] = kKeep;
    return ok;
  }

  bool combine_tails(std::vector<std::vector<std::uint64_t>>& out) {
    std::vector<std::vector<Assignment>> per_file;
    for (const auto& [stream, members] : members_) {
      if (is_dir_node(stream)) continue;
      auto options = tails(stream);
      if (!options.empty()) {
        options.insert(options.begin(), Assignment{});
        per_file.push_back(std::move(options));
      }
    }
    std::vector<std::size_t> digit(per_file.size(), 0);
    for (;;) {
      auto p = pick_;
      for (std::size_t f = 0; f < per_file.size(); ++f)
        for (const auto& [i, how] : per_file[f][digit[f]]) p[i] = how;
      out.push_back(std::move(p));
      if (out.size() > limits_.max_combinations) return false;
      std::size_t f = per_file.size();
      while (f > 0) {
        --f;
        if (++digit[f] < per_file[f].size()) break;
        digit[f] = 0;
        if (f == 0) return true;
      }
      if (per_file.empty()) return true;
    }
  }

  const std::vector<Change>& changes_;
  std::size_t k_;
  const CrashLimits& limits_;
  std::vector<std::array<std::size_t, 2>> prev_;
  std::vector<Streams> streams_;
  std::vector<std::array<std::size_t, 2>> position_;
  std::map<NodeId, std::vector<std::size_t>> members_;  // each stream's unsynced changes
  std::vector<bool> forced_;
  std::vector<std::size_t> free_;
  std::vector<std::uint64_t> pick_;
};

}  // namespace crash_engine_detail

std::vector<DiskState> CrashEngine::Impl::states(std::size_t k, const CrashLimits& limits) const {
  k = std::min(k, changes.size());
  StateSearch search(changes, k, limits);
  auto picks = search.exhaustive();
  if (!picks) picks = search.bounded();

  std::vector<DiskState> out;
  std::set<std::string> seen;
  for (const auto& pick : *picks) {
    Tree t = base;
    std::string kept, dropped;
    bool possible = true;
    for (std::size_t i = 0; i < k && possible; ++i) {
      const Change& c = changes[i];
      if (pick[i] == kDrop) {
        dropped += (dropped.empty() ? "" : "; ") + describe(c);
        continue;
      }
      possible = apply(t, c, pick[i]);
      if (pick[i] != kKeep) {
        kept += (kept.empty() ? "" : "; ") + describe(c);
        kept += pick[i] == kZeros ? std::string(" (length only, zeros)") : fmt::format(" (cut to {})", pick[i]);
      }
    }
    if (!possible) continue;
    DiskState s = to_state(t);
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

std::vector<DiskState> CrashEngine::all_crash_states(const CrashLimits& limits) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<DiskState> out;
  std::set<std::string> seen;
  for (std::size_t k = 0; k <= impl_->changes.size(); ++k)
    for (auto& s : impl_->states(k, limits))
      if (seen.insert(key_of(s)).second) out.push_back(std::move(s));
  return out;
}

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

std::optional<std::string> CrashEngine::materialise(const DiskState& state, const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0) return fmt::format("mkdir {}: {}", dir, std::strerror(io_errno()));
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

std::size_t fault_series(const std::function<bool(std::uint64_t nth)>& attempt, std::uint64_t limit) {
  std::size_t fired = 0;
  for (std::uint64_t n = 1; n <= limit; ++n) {
    if (!attempt(n)) return fired;
    ++fired;
  }
  return fired;
}

}  // namespace marrowvine::persist::crash
