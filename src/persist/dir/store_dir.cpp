#include "persist/dir/store_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace marrowvine::persist::dir {

IoError IoError::from_errno(int err) {
  IoKind kind = IoKind::Other;
  switch (err) {
    case ENOENT: kind = IoKind::NotFound; break;
    case EEXIST: kind = IoKind::AlreadyExists; break;
    case EWOULDBLOCK: kind = IoKind::WouldBlock; break;
    case EINVAL: kind = IoKind::InvalidInput; break;
    case EXDEV: kind = IoKind::CrossesDevices; break;
    case EINTR: kind = IoKind::Interrupted; break;
    default: break;
  }
  return IoError{kind, err, {}};
}

IoError IoError::with_message(IoKind kind, std::string message) {
  return IoError{kind, 0, std::move(message)};
}

std::string IoError::display() const {
  if (os_errno == 0) return message;
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be `buf`.
  const char* text = ::strerror_r(os_errno, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, os_errno);
}

std::string_view io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "not found";
    case IoKind::AlreadyExists: return "already exists";
    case IoKind::WouldBlock: return "would block";
    case IoKind::InvalidInput: return "invalid input";
    case IoKind::InvalidData: return "invalid data";
    case IoKind::CrossesDevices: return "crosses devices";
    case IoKind::Interrupted: return "interrupted";
    case IoKind::UnexpectedEof: return "unexpected end of file";
    case IoKind::WriteZero: return "write zero";
    case IoKind::Other: return "other";
  }
  return "other";
}

IoResult<void> StoreFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = write(bytes);
    if (!n) {
      if (n.error().kind == IoKind::Interrupted) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) return std::unexpected(IoError::with_message(IoKind::WriteZero, "failed to write whole buffer"));
    bytes.remove_prefix(*n);
  }
  return {};
}

namespace {

bool name_component_ok(std::string_view component) {
  return !component.empty() && component != "." && component != "..";
}

// Length of the UTF-8 sequence starting at `s[i]`, 0 when it is not one.
std::size_t utf8_length(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t n = utf8_length(text, i);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", b);
      ++i;
      continue;
    }
    if (n == 1) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
          if (b < 0x20 || b == 0x7F)
            out += fmt::format("\\u{{{:x}}}", b);
          else
            out += static_cast<char>(b);
      }
    } else if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      // The C1 control characters U+0080 to U+009F.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
    } else {
      out.append(text.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

IoResult<void> check_name(std::string_view name) {
  if (name.empty()) return {};
  bool ok = name.front() != '/' && name.find_first_of(std::string_view("\\\0:", 3)) == std::string_view::npos;
  for (std::size_t start = 0; ok;) {
    const auto slash = name.find('/', start);
    ok = name_component_ok(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (ok) return {};
  return std::unexpected(
      IoError::with_message(IoKind::InvalidInput, fmt::format("not a store name: {}", quoted(name))));
}

}  // namespace marrowvine::persist::dir
