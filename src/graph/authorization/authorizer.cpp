/*
 * Answers access requests from permission bits and opens files, confined below a root when the
 * policy has one. The base open_file asks the virtual resolve_file for a path and opens that text,
 * while AccessPolicy with a root opens relative to a descriptor of the root directory. That open
 * first checks the normalized name against the canonical root, then lets openat2 resolve it, or
 * walk_open where the kernel lacks that call. A refusal travels as text in OpenFailure and a
 * system error as an errno value, and message picks between them.
 */
#include "graph/authorization/authorizer.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

namespace marrowvine::graph::authorization {

namespace {

std::string os_text(int err) { return std::strerror(err); }

// realpath follows every link and fails unless the whole path exists, which is why resolve_file
// has to strip names that are yet to be created.
std::expected<std::string, int> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return std::unexpected(errno);
  return std::string(buf);
}

std::string outside(std::string_view requested, std::string_view root) {
  return fmt::format("'{}' is outside the file root '{}'", requested, root);
}

// Empty names vanish, so "/a//b/" gives "a" and "b", and a leading slash leaves no trace. The
// results are views into `path`, whose characters must outlive them.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) out.push_back(path.substr(start, i - start));
  }
  return out;
}

int sys_openat2(int dirfd, const char* path, int flags, unsigned mode, std::uint64_t resolve) {
  // The kernel rejects a nonzero mode when nothing can be created, as well as unknown nonzero
  // fields, hence the zeroed struct and the conditional mode.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  // O_TMPFILE includes the O_DIRECTORY bit, so a plain directory open must not count as one.
  how.mode = ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = resolve;
  return static_cast<int>(::syscall(SYS_openat2, dirfd, path, &how, sizeof how));
}

// Opens `rel` below `root` one component at a time, refusing every symbolic link.
std::expected<UniqueFd, int> walk_open(int root, const std::vector<std::string_view>& parts, int flags,
                                       unsigned mode) {
  // No names left means the root itself is being opened.
  if (parts.empty()) {
    const int fd = ::openat(root, ".", flags | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected(errno);
    return UniqueFd(fd);
  }
  UniqueFd dir;
  int at = root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string name(parts[i]);
    const int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // With O_DIRECTORY and O_NOFOLLOW together, a symbolic link in the middle of the path fails
    // with ENOTDIR. It is turned into ELOOP, which open_file reports as outside the root.
    if (fd < 0) return std::unexpected(errno == ENOTDIR ? ELOOP : errno);
    // The assignment closes the previous directory, so it must come after the openat that used it,
    // and `at` must then be refreshed.
    dir = UniqueFd(fd);
    at = dir.get();
  }
  const std::string last(parts.back());
  const int fd = ::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(errno);
  return UniqueFd(fd);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without the self check, a self-move would close the descriptor and then keep its number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// A refusal takes precedence; os_error is set to 0 beside one and carries no meaning then.
std::string OpenFailure::message() const { return refusal ? *refusal : os_text(os_error); }

std::expected<std::string, std::string> Authorizer::resolve_file(std::string_view path) const {
  return std::string(path);
}

std::shared_ptr<const Authorizer> AllowAll::shared() {
  // One per thread: every run copies it many times, and a count shared by all threads would
  // move between their caches on each copy.
  thread_local const auto instance = std::make_shared<const AllowAll>();
  // The returned copy shares ownership, so it may outlive the thread that made it. As answers_as
  // compares addresses here, instances from two threads do not count as alike.
  return instance;
}

std::expected<UniqueFd, OpenFailure> Authorizer::open_file(std::string_view path, int flags, unsigned mode) const {
  // The call is virtual, so an authorizer that overrides only resolve_file has its refusals and
  // rewritten paths applied here too.
  auto resolved = resolve_file(path);
  if (!resolved) return std::unexpected(OpenFailure{std::move(resolved.error()), 0});
  // No file name holds a NUL byte; the kernel would see a shorter name than the one passed.
  if (resolved->find('\0') != std::string::npos) return std::unexpected(OpenFailure{std::nullopt, EINVAL});
  const int fd = ::open(resolved->c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(OpenFailure{std::nullopt, errno});
  return UniqueFd(fd);
}

namespace path_confinement {

// Purely textual, with no file system access, and the result is always absolute: "/a/./b/../c"
// becomes "/a/c", and "/../x" becomes "/x".
std::string normalize(std::string_view joined) {
  std::vector<std::string_view> kept;
  for (std::string_view c : components(joined)) {
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(c);
  }
  std::string out;
  for (std::string_view c : kept) {
    out.push_back('/');
    out.append(c);
  }
  return out.empty() ? "/" : out;
}

// Whole names are compared, so "/data2" is not within "/data", while a root of "/" has no names
// and contains every path. Both paths must be normalized first, because ".." counts here as an
// ordinary name.
bool within(std::string_view path, std::string_view root) {
  const auto p = components(path), r = components(root);
  if (p.size() < r.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

}  // namespace path_confinement

std::uint32_t AccessPolicy::bit(ActionKind action, ResourceKind resource) {
  // The slots fix the bit layout independently of the enum order. An action of value 1 on a
  // Definition gives 6 × 1 + 5 = bit 11.
  static constexpr std::uint32_t kSlot[] = {0, 1, 2, 3, 5, 4};  // by ResourceKind: ... Definition 5, Custom 4
  return 6 * static_cast<std::uint32_t>(action) + kSlot[static_cast<std::size_t>(resource)];
}

bool AccessPolicy::answers_as(const Authorizer& other) const noexcept {
  if (&other == this) return true;
  const auto* policy = dynamic_cast<const AccessPolicy*>(&other);
  if (policy == nullptr || policy->allowed_ != allowed_) return false;
  // Two policies without a root match, and one with a root never matches one without. This also
  // keeps the next line from dereferencing null. Roots are compared as text, so two spellings of
  // one directory count as different.
  if (!file_root_ || !policy->file_root_) return !file_root_ && !policy->file_root_;
  return *file_root_ == *policy->file_root_;
}

std::expected<void, std::string> AccessPolicy::authorize(const AccessRequest& request) const {
  const ResourceKind resource = kind_of(request.resource);
  // Only the two kinds matter, not labels, names or paths. Bits reach 35, so the shifted one has
  // to be 64 bits wide.
  if (allowed_ & (std::uint64_t{1} << bit(request.action.kind(), resource))) return {};
  return std::unexpected(fmt::format("the host's access policy does not allow {} on {}",
                                     error::display_name(request.action.kind()), error::display_name(resource)));
}

std::expected<std::string, std::string> AccessPolicy::resolve_file(std::string_view path) const {
  if (!file_root_) return std::string(path);
  auto root = canonical(*file_root_);
  if (!root) return std::unexpected(fmt::format("the file root '{}' cannot be resolved: {}", *file_root_, os_text(root.error())));
  // A NUL byte would cut the name the file system sees short of the name decided on.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(outside(path, *root));
  // An absolute path is taken as it stands rather than placed below the root, so it must itself
  // lie inside to pass the final check.
  const std::string joined = !path.empty() && path.front() == '/' ? std::string(path) : *root + "/" + std::string(path);
  std::string probe = path_confinement::normalize(joined);

  // Finds the longest prefix that resolves, then puts the stripped names back. With root /srv,
  // path "a/new/x" and only /srv/a existing, "x" and then "new" are set aside, /srv/a resolves,
  // and the reverse loop rebuilds /srv/a/new/x.
  std::vector<std::string> set_aside;
  std::string candidate;
  for (;;) {
    if (auto resolved = canonical(probe)) {
      candidate = std::move(*resolved);
      for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) {
        if (candidate.back() != '/') candidate.push_back('/');
        candidate.append(*it);
      }
      break;
    }
    // A dangling symbolic link is not a missing name: where it points is unknown, so it is refused.
    struct stat st {};
    if (::lstat(probe.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::unexpected(outside(path, *root));
    const std::size_t slash = probe.rfind('/');
    if (probe == "/" || slash == std::string::npos) {
      candidate = path_confinement::normalize(joined);
      break;
    }
    set_aside.push_back(probe.substr(slash + 1));
    // A slash at position 0 means the parent is the root directory; the plain substr would leave
    // an empty string.
    probe = slash == 0 ? "/" : probe.substr(0, slash);
  }
  // Checked only after links are resolved, since a name written below the root may lead elsewhere
  // through a link.
  if (!path_confinement::within(candidate, *root)) return std::unexpected(outside(path, *root));
  return candidate;
}

std::expected<UniqueFd, OpenFailure> AccessPolicy::open_file(std::string_view path, int flags, unsigned mode) const {
  if (!file_root_) return Authorizer::open_file(path, flags, mode);
  auto root = canonical(*file_root_);
  if (!root) {
    return std::unexpected(OpenFailure{
        fmt::format("the file root '{}' cannot be resolved: {}", *file_root_, os_text(root.error())), 0});
  }
  // The canonical root holds no symbolic link, so refusing links while opening it
  // keeps the directory opened the one that was named.
  int root_fd = sys_openat2(AT_FDCWD, root->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0, RESOLVE_NO_SYMLINKS);
  if (root_fd < 0 && errno == ENOSYS) root_fd = ::open(root->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) {
    return std::unexpected(OpenFailure{
        fmt::format("the file root '{}' cannot be resolved: {}", *file_root_, os_text(errno)), 0});
  }
  const UniqueFd root_dir(root_fd);

  if (path.find('\0') != std::string_view::npos) return std::unexpected(OpenFailure{outside(path, *root), 0});
  // ".." applies to the names as written, before any link is followed.
  const std::string joined = !path.empty() && path.front() == '/' ? std::string(path) : *root + "/" + std::string(path);
  const std::string normal = path_confinement::normalize(joined);
  // This compares the name as written, so an absolute path must use the root's canonical spelling.
  // It also guarantees that the root's names are a prefix of `normal`, which the iterator
  // arithmetic below relies on.
  if (!path_confinement::within(normal, *root)) return std::unexpected(OpenFailure{outside(path, *root), 0});
  const auto all = components(normal);
  const std::vector<std::string_view> below(all.begin() + static_cast<std::ptrdiff_t>(components(*root).size()),
                                            all.end());
  std::string rel;
  for (std::string_view c : below) {
    if (!rel.empty()) rel.push_back('/');
    rel.append(c);
  }
  // An empty name would fail with ENOENT; "." opens the root itself.
  if (rel.empty()) rel = ".";

  // One step: the kernel resolves every name beneath the root's descriptor and
  // fails when a symbolic link (one swapped in at any moment included) leads out.
  std::expected<UniqueFd, int> opened = std::unexpected(ENOSYS);
  const int fd = sys_openat2(root_dir.get(), rel.c_str(), flags | O_CLOEXEC, mode, RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
  if (fd >= 0) {
    opened = UniqueFd(fd);
  } else if (errno != ENOSYS) {
    // Only ENOSYS leads to the fallback. Any other error is the kernel's answer for this path and
    // is final.
    opened = std::unexpected(errno);
  } else {
    // This route refuses links that stay inside the root as well, so it is stricter than the
    // openat2 one.
    opened = walk_open(root_dir.get(), below, flags, mode);
  }
  if (!opened) {
    // RESOLVE_BENEATH reports an escape as EXDEV, and refused links give ELOOP. Both become a
    // refusal, while errors such as ENOENT keep their errno for the caller.
    if (opened.error() == ELOOP || opened.error() == EXDEV) return std::unexpected(OpenFailure{outside(path, *root), 0});
    return std::unexpected(OpenFailure{std::nullopt, opened.error()});
  }
  return std::move(*opened);
}

}  // namespace marrowvine::graph::authorization
