// Buffered reading of the GraphSON input: line after line, seen in place where it can be, and
// the rest of the input at once for the one-document form.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "error/io_error.hpp"

namespace marrowvine::io::graphson {

inline error::IOError read_error(int err) {
  return error::IOError(error::IOError::FileRead{"<GraphSON input>", error::OsError::from_errno(err != 0 ? err : EIO)});
}

// Buffered reading of lines and of the rest of the input.
class Input {
 public:
  explicit Input(std::istream& in) : in_(in), buf_(1 << 20) {}

  // The next line as line() reads it, seen where it lies in the read buffer when all of it is
  // there (valid until the next call), else assembled in `spill`.
  std::expected<bool, error::IOError> next(std::string_view& out, std::string& spill, std::size_t cap) {
    if (pos_ < end_) {
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', std::min(end_ - pos_, cap));
      if (lf != nullptr) {
        const std::size_t n = std::size_t(static_cast<const char*>(lf) - start) + 1;
        out = std::string_view(start, n);
        pos_ += n;
        return true;
      }
    }
    auto got = line(spill, cap);
    out = spill;
    return got;
  }

  // Appends up to and including the next line feed, at most `cap` bytes. False at the end of input
  // (nothing read).
  std::expected<bool, error::IOError> line(std::string& out, std::size_t cap) {
    out.clear();
    bool any = false;
    while (out.size() < cap) {
      if (pos_ == end_) {
        if (auto f = fill(); !f) return std::unexpected(std::move(f.error()));
        if (pos_ == end_) break;
      }
      any = true;
      const std::size_t want = std::min(end_ - pos_, cap - out.size());
      const char* start = buf_.data() + pos_;
      const void* lf = std::memchr(start, '\n', want);
      if (lf != nullptr) {
        const std::size_t n = std::size_t(static_cast<const char*>(lf) - start) + 1;
        out.append(start, n);
        pos_ += n;
        return true;
      }
      out.append(start, want);
      pos_ += want;
    }
    return any;
  }

  // Appends up to `cap` bytes of what is left.
  std::expected<void, error::IOError> rest(std::string& out, std::size_t cap) {
    std::size_t got = 0;
    while (got < cap) {
      if (pos_ == end_) {
        if (auto f = fill(); !f) return f;
        if (pos_ == end_) break;
      }
      const std::size_t n = std::min(end_ - pos_, cap - got);
      out.append(buf_.data() + pos_, n);
      pos_ += n;
      got += n;
    }
    return {};
  }

 private:
  std::expected<void, error::IOError> fill() {
    pos_ = end_ = 0;
    if (!in_.good()) {
      if (in_.bad()) return std::unexpected(read_error(EIO));
      return {};
    }
    errno = 0;
    in_.read(buf_.data(), std::streamsize(buf_.size()));
    end_ = std::size_t(in_.gcount());
    if (in_.bad()) return std::unexpected(read_error(errno));
    return {};
  }

  std::istream& in_;
  std::vector<char> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

}  // namespace marrowvine::io::graphson
