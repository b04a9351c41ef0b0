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
#include <mutex>
#include <set>

namespace marrowvine::persist::crash {

namespace crash_engine_detail {

// One recorded change. Paths are relative to the engine's root.
struct Change {
  enum class Type : std::uint8_t { Create, Write, Truncate, SyncFile, Rename, Link, Unlink, Mkdir, Rmdir, SyncDir };
  Type type = Type::Create;
  std::string a;  // the path (Create, Unlink, Mkdir, Rmdir, SyncDir); the source (Rename, Link)
  std::string b;  // the target (Rename, Link)
  std::uint64_t inode = 0;
  std::uint64_t offset = 0;  // Write; Truncate: the length
  std::string bytes;         // Write
  bool append = false;       // Write at the file's end
};

struct Node {
  bool dir = false;
  std::uint64_t inode = 0;
};

// The directory tree of one replay: names to nodes, nodes to contents.
struct Tree {
  std::map<std::string, Node> names;
  std::map<std::uint64_t, std::string> contents;
};

std::string parent_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool below(const std::string& path, const std::string& dir) {
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool dir_exists(const Tree& t, const std::string& path) {
  if (path.empty()) return true;
  auto it = t.names.find(path);
  return it != t.names.end() && it->second.dir;
}

bool dir_empty(const Tree& t, const std::string& path) {
  auto it = t.names.upper_bound(path);
  return it == t.names.end() || !below(it->first, path);
}

// Applies one change; false when it cannot apply to this tree (a state that a
// power cut cannot leave, such as a rename of a name whose creation was lost).
bool apply(Tree& t, const Change& c, std::uint64_t cut) {
  using T = Change::Type;
  switch (c.type) {
    case T::Write: {
      auto& content = t.contents[c.inode];
      const std::size_t len = cut < c.bytes.size() ? static_cast<std::size_t>(cut) : c.bytes.size();
      const std::uint64_t end = c.offset + len;
      if (len == 0) return true;
      if (content.size() < end) content.resize(static_cast<std::size_t>(end), '\0');
      std::memcpy(content.data() + c.offset, c.bytes.data(), len);
      return true;
    }
    case T::Truncate:
      t.contents[c.inode].resize(static_cast<std::size_t>(c.offset), '\0');
      return true;
    case T::SyncFile:
    case T::SyncDir:
      return true;
    case T::Create:
      if (!dir_exists(t, parent_of(c.a)) || t.names.count(c.a)) return false;
      t.names[c.a] = Node{false, c.inode};
      t.contents[c.inode];
      return true;
    case T::Mkdir:
      if (!dir_exists(t, parent_of(c.a)) || t.names.count(c.a)) return false;
      t.names[c.a] = Node{true, 0};
      return true;
    case T::Unlink: {
      auto it = t.names.find(c.a);
      if (it == t.names.end() || it->second.dir) return false;
      t.names.erase(it);
      return true;
    }
    case T::Rmdir: {
      auto it = t.names.find(c.a);
      if (it == t.names.end() || !it->second.dir || !dir_empty(t, c.a)) return false;
      t.names.erase(it);
      return true;
    }
    case T::Link: {
      auto it = t.names.find(c.a);
      if (it == t.names.end() || it->second.dir || t.names.count(c.b) || !dir_exists(t, parent_of(c.b)))
        return false;
      t.names[c.b] = it->second;
      return true;
    }
    case T::Rename: {
      auto from = t.names.find(c.a);
      if (from == t.names.end() || !dir_exists(t, parent_of(c.b))) return false;
      if (c.a == c.b) return true;
      const Node moved = from->second;
      if (moved.dir && below(c.b, c.a)) return false;
      if (auto to = t.names.find(c.b); to != t.names.end()) {
        if (to->second.dir != moved.dir) return false;
        if (to->second.dir && !dir_empty(t, c.b)) return false;
        t.names.erase(to);
      }
      std::vector<std::pair<std::string, Node>> subtree;
      for (auto it = t.names.upper_bound(c.a); it != t.names.end() && below(it->first, c.a);)
        subtree.emplace_back(it->first, it->second), it = t.names.erase(it);
      t.names.erase(c.a);
      t.names[c.b] = moved;
      for (auto& [name, node] : subtree) t.names[c.b + name.substr(c.a.size())] = node;
      return true;
    }
  }
  return false;
}

DiskState to_state(const Tree& t) {
  DiskState s;
  for (const auto& [name, node] : t.names) {
    DiskState::Entry e;
    e.dir = node.dir;
    if (!node.dir) {
      auto it = t.contents.find(node.inode);
      if (it != t.contents.end()) e.content = it->second;
    }
    s.entries.emplace(name, std::move(e));
  }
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
    case T::Write: return fmt::format("write #{} @{}+{}", c.inode, c.offset, c.bytes.size());
    case T::Truncate: return fmt::format("truncate #{} to {}", c.inode, c.offset);
    case T::SyncFile: return fmt::format("sync #{}", c.inode);
    case T::Rename: return fmt::format("rename {} -> {}", c.a, c.b);
    case T::Link: return fmt::format("link {} -> {}", c.a, c.b);
    case T::Unlink: return fmt::format("unlink {}", c.a);
    case T::Mkdir: return fmt::format("mkdir {}", c.a);
    case T::Rmdir: return fmt::format("rmdir {}", c.a);
    case T::SyncDir: return fmt::format("sync dir {}", c.a.empty() ? std::string(".") : c.a);
  }
  return "?";
}

// Where a namespace change lands: the directory whose sync makes it durable.
std::optional<std::string> entry_dir(const Change& c) {
  using T = Change::Type;
  switch (c.type) {
    case T::Create:
    case T::Unlink:
    case T::Mkdir:
    case T::Rmdir: return parent_of(c.a);
    case T::Rename:
    case T::Link: return parent_of(c.b);
    default: return std::nullopt;
  }
}

bool is_data(const Change& c) { return c.type == Change::Type::Write || c.type == Change::Type::Truncate; }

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

constexpr std::uint64_t kKeep = UINT64_MAX;
constexpr std::uint64_t kDrop = 0;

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
  std::uint64_t next_inode = 1;
  std::map<OpKind, std::uint64_t> counts;
  std::optional<OpKind> fault_kind;
  std::uint64_t fault_at = 0;
  int fault_errno = 0;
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

  std::vector<DiskState> states(std::size_t k, const CrashLimits& limits) const;
};

CrashEngine::CrashEngine(std::string root) : impl_(new Impl) {
  impl_->root = normalise(absolute(std::move(root)));
  DiskState start = scan(impl_->root);
  for (auto& [name, e] : start.entries) {
    Node n{e.dir, 0};
    if (!e.dir) {
      n.inode = impl_->next_inode++;
      impl_->base.contents[n.inode] = std::move(e.content);
    }
    impl_->base.names[name] = n;
  }
  impl_->now = impl_->base;
}

CrashEngine::~CrashEngine() { delete impl_; }

const std::string& CrashEngine::root() const { return impl_->root; }

void CrashEngine::inject(OpKind kind, std::uint64_t nth, int err) {
  std::lock_guard lock(impl_->mutex);
  impl_->fault_kind = kind;
  impl_->fault_at = impl_->counts[kind] + nth;
  impl_->fault_errno = err;
  impl_->fired = false;
}

void CrashEngine::clear_fault() {
  std::lock_guard lock(impl_->mutex);
  impl_->fault_kind.reset();
}

bool CrashEngine::fault_fired() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->fired;
}

int CrashEngine::before(OpKind kind) {
  std::lock_guard lock(impl_->mutex);
  const std::uint64_t n = ++impl_->counts[kind];
  if (impl_->fault_kind == kind && n == impl_->fault_at) {
    impl_->fired = true;
    return impl_->fault_errno;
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
  auto it = impl_->now.names.find(*rel);
  if (it != impl_->now.names.end()) {
    if (it->second.dir) return kNoFile;
    const FileId id = it->second.inode;
    if (truncate && !impl_->now.contents[id].empty())
      impl_->record(Change{Change::Type::Truncate, {}, {}, id, 0, {}, false});
    return id;
  }
  if (!create) return kNoFile;
  const FileId id = impl_->next_inode++;
  impl_->record(Change{Change::Type::Create, *rel, {}, id, 0, {}, false});
  return id;
}

void CrashEngine::wrote(FileId file, std::uint64_t offset, std::string_view bytes) {
  std::lock_guard lock(impl_->mutex);
  if (file == kNoFile || bytes.empty()) return;
  const bool append = offset == impl_->now.contents[file].size();
  impl_->record(Change{Change::Type::Write, {}, {}, file, offset, std::string(bytes), append});
}

void CrashEngine::truncated(FileId file, std::uint64_t len) {
  std::lock_guard lock(impl_->mutex);
  if (file == kNoFile) return;
  impl_->record(Change{Change::Type::Truncate, {}, {}, file, len, {}, false});
}

void CrashEngine::synced(FileId file) {
  std::lock_guard lock(impl_->mutex);
  if (file == kNoFile) return;
  impl_->record(Change{Change::Type::SyncFile, {}, {}, file, 0, {}, false});
}

void CrashEngine::renamed(const std::string& from, const std::string& to) {
  std::lock_guard lock(impl_->mutex);
  auto a = impl_->rel(from);
  auto b = impl_->rel(to);
  if (!a || !b) return;
  impl_->record(Change{Change::Type::Rename, *a, *b, 0, 0, {}, false});
}

void CrashEngine::linked(const std::string& from, const std::string& to) {
  std::lock_guard lock(impl_->mutex);
  auto a = impl_->rel(from);
  auto b = impl_->rel(to);
  if (!a || !b) return;
  impl_->record(Change{Change::Type::Link, *a, *b, 0, 0, {}, false});
}

void CrashEngine::unlinked(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  if (auto a = impl_->rel(path)) impl_->record(Change{Change::Type::Unlink, *a, {}, 0, 0, {}, false});
}

void CrashEngine::made_dir(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  if (auto a = impl_->rel(path)) impl_->record(Change{Change::Type::Mkdir, *a, {}, 0, 0, {}, false});
}

void CrashEngine::removed_dir(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  if (auto a = impl_->rel(path)) impl_->record(Change{Change::Type::Rmdir, *a, {}, 0, 0, {}, false});
}

void CrashEngine::synced_dir(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  if (auto a = impl_->rel(path)) impl_->record(Change{Change::Type::SyncDir, *a, {}, 0, 0, {}, false});
}

std::uint64_t CrashEngine::size_of(FileId file) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->now.contents.find(file);
  return it == impl_->now.contents.end() ? 0 : it->second.size();
}

std::size_t CrashEngine::change_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->changes.size();
}

std::vector<DiskState> CrashEngine::Impl::states(std::size_t k, const CrashLimits& limits) const {
  k = std::min(k, changes.size());
  // Which of the first k changes a later sync (within the first k) made durable.
  std::vector<bool> forced(k, false);
  {
    std::set<std::uint64_t> synced_files;
    std::set<std::string> synced_dirs;
    for (std::size_t i = k; i-- > 0;) {
      const Change& c = changes[i];
      if (c.type == Change::Type::SyncFile) synced_files.insert(c.inode);
      if (c.type == Change::Type::SyncDir) synced_dirs.insert(c.a);
      if (c.type == Change::Type::SyncFile || c.type == Change::Type::SyncDir) {
        forced[i] = true;
      } else if (is_data(c)) {
        forced[i] = synced_files.count(c.inode) > 0;
      } else if (auto d = entry_dir(c)) {
        forced[i] = synced_dirs.count(*d) > 0;
      }
    }
  }
  // The open choices: each unsynced change is kept, dropped or (an append) cut.
  struct Choice {
    std::size_t change;
    std::vector<std::uint64_t> options;  // kKeep, kDrop, then cut lengths
  };
  std::vector<Choice> choices;
  for (std::size_t i = 0; i < k; ++i) {
    if (forced[i]) continue;
    Choice ch{i, {kKeep, kDrop}};
    const Change& c = changes[i];
    if (c.type == Change::Type::Write && c.append)
      for (auto cut : cut_lengths(c.bytes.size(), limits.max_cuts_per_append)) ch.options.push_back(cut);
    choices.push_back(std::move(ch));
  }
  std::uint64_t combinations = 1;
  for (const auto& ch : choices) {
    combinations *= ch.options.size();
    if (combinations > limits.max_combinations) break;
  }

  std::vector<DiskState> out;
  std::set<std::string> seen;
  std::vector<std::uint64_t> pick(k, kKeep);
  auto replay = [&] {
    Tree t = base;
    std::string kept, dropped;
    for (std::size_t i = 0; i < k; ++i) {
      const Change& c = changes[i];
      if (pick[i] == kDrop) {
        dropped += (dropped.empty() ? "" : "; ") + describe(c);
        continue;
      }
      if (!apply(t, c, pick[i])) return;
      if (!forced[i]) {
        kept += (kept.empty() ? "" : "; ") + describe(c);
        if (pick[i] != kKeep) kept += fmt::format(" (cut to {})", pick[i]);
      }
    }
    DiskState s = to_state(t);
    if (!seen.insert(key_of(s)).second) return;
    s.description = fmt::format("crash after {} change(s); unsynced kept: [{}]; dropped: [{}]", k, kept, dropped);
    out.push_back(std::move(s));
  };

  if (combinations <= limits.max_combinations) {
    std::vector<std::size_t> digit(choices.size(), 0);
    for (;;) {
      for (std::size_t j = 0; j < choices.size(); ++j) pick[choices[j].change] = choices[j].options[digit[j]];
      replay();
      std::size_t j = choices.size();
      while (j > 0) {
        --j;
        if (++digit[j] < choices[j].options.size()) break;
        digit[j] = 0;
        if (j == 0) return out;
      }
      if (choices.empty()) return out;
    }
  }
  // Too many: every prefix of the unsynced changes in the order they were made.
  for (std::size_t keep = choices.size() + 1; keep-- > 0;) {
    for (std::size_t j = 0; j < choices.size(); ++j) pick[choices[j].change] = j < keep ? kKeep : kDrop;
    replay();
    if (keep == 0) break;
    for (std::size_t o = 2; o < choices[keep - 1].options.size(); ++o) {
      pick[choices[keep - 1].change] = choices[keep - 1].options[o];
      replay();
    }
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

std::size_t fault_series(const std::function<bool(std::uint64_t nth)>& attempt, std::uint64_t limit) {
  std::size_t fired = 0;
  for (std::uint64_t n = 1; n <= limit; ++n) {
    if (!attempt(n)) return fired;
    ++fired;
  }
  return fired;
}

}  // namespace marrowvine::persist::crash
