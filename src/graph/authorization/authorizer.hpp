// Authorizers: the decision makers a host attaches to a run. `AllowAll` is the
// default when the host gives no policy; `AccessPolicy` allows a pair of action
// kind and resource kind by one permission bit each and may confine file paths
// under a root.
//
// Confinement is only sound when the file that is opened is the file that was
// checked, so callers open through `open_file`, never by the text that
// `resolve_file` returns: under a root it opens beneath an open descriptor of the
// root in one step, the kernel following only the symbolic links that stay
// beneath it, so a link swapped in at any moment cannot lead outside the root.
// An absolute link is refused even when it points inside: beneath a descriptor
// the kernel cannot tell where an absolute name lies.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "graph/authorization/access.hpp"

namespace marrowvine::graph::authorization {

// An owned file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const noexcept { return fd_; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const noexcept { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Why a file could not be opened: the authorizer refused it (`reason`), or the
// operating system failed (`os_error`, an errno value).
struct OpenFailure {
  std::optional<std::string> refusal;
  int os_error = 0;
  std::string message() const;
};

// The one decision interface of every layer: access requests, and the files a script opens.
// Shared between threads, so every implementation is immutable once built.
class Authorizer {
 public:
  virtual ~Authorizer() = default;
  // Success, or the refusal reason.
  virtual std::expected<void, std::string> authorize(const AccessRequest& request) const = 0;
  // The path to open, or the refusal reason; the default confines nothing: the path as given.
  virtual std::expected<std::string, std::string> resolve_file(std::string_view path) const;
  // Opens the path (open(2) flags and mode) as confinement allows.
  virtual std::expected<UniqueFd, OpenFailure> open_file(std::string_view path, int flags, unsigned mode) const;
  // Whether every request is allowed and every path used as given, so that a caller may skip
  // asking and open files by their path.
  virtual bool allows_everything() const noexcept { return false; }
  // Whether authorize() gives every request the same answer for the authorizer's whole life,
  // so that requests it allowed once may be taken as allowed again without asking.
  virtual bool answers_fixed() const noexcept { return false; }
  // Whether `other` answers every request and every path as this one does, for both their
  // lives (two policies made alike): what was decided under one holds under the other.
  virtual bool answers_as(const Authorizer& other) const noexcept { return &other == this; }
};

class AllowAll final : public Authorizer {
 public:
  std::expected<void, std::string> authorize(const AccessRequest&) const override { return {}; }
  std::expected<std::string, std::string> resolve_file(std::string_view path) const override {
    return std::string(path);
  }
  bool allows_everything() const noexcept override { return true; }
  bool answers_fixed() const noexcept override { return true; }
  // One instance for every run the host gives no policy.
  static std::shared_ptr<const Authorizer> shared();
};

class AccessPolicy final : public Authorizer {
 public:
  AccessPolicy(std::optional<std::string> file_root, std::uint64_t allowed)
      : file_root_(file_root ? std::make_shared<const std::string>(std::move(*file_root)) : nullptr),
        allowed_(allowed & kAllBits) {}

  static constexpr std::uint64_t kAllBits = (std::uint64_t{1} << 36) - 1;
  // Bit of an action kind and a resource kind: 6 × action + slot (Data 0, Schema 1, File 2, Option 3,
  // Custom 4, Definition 5).
  static std::uint32_t bit(ActionKind action, ResourceKind resource);

  const std::string* file_root() const noexcept { return file_root_.get(); }
  std::uint64_t allowed() const noexcept { return allowed_; }

  std::expected<void, std::string> authorize(const AccessRequest& request) const override;
  std::expected<std::string, std::string> resolve_file(std::string_view path) const override;
  std::expected<UniqueFd, OpenFailure> open_file(std::string_view path, int flags, unsigned mode) const override;
  // Its answers read only the bits it was made with (files are confined when opened, not here).
  bool answers_fixed() const noexcept override { return true; }
  // Another policy of the same bits and file root.
  bool answers_as(const Authorizer& other) const noexcept override;

 private:
  std::shared_ptr<const std::string> file_root_;
  std::uint64_t allowed_;
};

namespace path_confinement {
// The lexical normal form: "." dropped, ".." removes the last name (nothing at the root).
std::string normalize(std::string_view joined);
// Whether `path` is `root` or lies below it, compared by whole components.
bool within(std::string_view path, std::string_view root);
}  // namespace path_confinement

}  // namespace marrowvine::graph::authorization
