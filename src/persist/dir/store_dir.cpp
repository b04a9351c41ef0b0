/*
 * Builds and words I/O errors, completes interrupted or partial transfers, and checks and quotes
 * store names. An IoError carries either an errno or a message, and the display methods choose by
 * whether os_errno is 0. The two transfer loops sit on top of the virtual read and write of an
 * implementation, and check_name shows a refused name through quoted.
 */
#include "persist/dir/store_dir.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"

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

IoError IoError::with_message(IoKind kind, std::string message) { return IoError{kind, 0, std::move(message)}; }

std::string IoError::display() const {
    if (os_errno == 0) return message;
    char buf[256];
    // The GNU strerror_r answers a pointer that may or may not be `buf`.
    const char* text = ::strerror_r(os_errno, buf, sizeof buf);
    return fmt::format("{} (os error {})", text, os_errno);
}

std::string IoError::display_short() const {
    if (os_errno == 0) return message;
    char buf[256];
    return ::strerror_r(os_errno, buf, sizeof buf);
}

IoResult<std::size_t> StoreReader::read_retrying(char* buffer, std::size_t size) {
    for (;;) {
        auto n = read(buffer, size);
        // The end of the file, a count of 0, is returned like other counts; only an interrupted
        // read goes round again.
        if (n || n.error().kind != IoKind::Interrupted) return n;
    }
}

IoResult<void> StoreFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take only a prefix: when 4 of 10 bytes are taken, the next turn offers the
        // remaining 6.
        auto n = write(bytes);
        if (!n) {
            if (n.error().kind == IoKind::Interrupted) continue;
            return std::unexpected(n.error());
        }
        // With nothing taken the view would not shrink, and the loop could spin forever.
        if (*n == 0) return std::unexpected(IoError::with_message(IoKind::WriteZero, "failed to write whole buffer"));
        bytes.remove_prefix(*n);
    }
    return {};
}

namespace {

bool name_component_ok(std::string_view component) {
    return !component.empty() && component != "." && component != "..";
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto [code, size] = base::utf8::decode(text, i);
        // A code point from 0x80 up needs at least two bytes in UTF-8, so size 1 here marks a
        // stray byte: 0xFF is shown as \xff.
        if (size == 1 && code >= 0x80) {
            // Not UTF-8: the byte in hexadecimal, so the text stays printable.
            out += fmt::format("\\x{:02x}", static_cast<unsigned>(code));
        } else if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (code == 0) {
            out += "\\0";
        } else if (code == '\t') {
            out += "\\t";
        } else if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(code));
        } else {
            out.append(text.substr(i, size));
        }
        i += size;
    }
    out += '"';
    return out;
}

IoResult<void> check_name(std::string_view name) {
    if (name.empty()) return {};
    // The explicit length 3 keeps the NUL in the set; a view made from the bare literal would stop
    // in front of it.
    bool ok = name.front() != '/' && name.find_first_of(std::string_view("\\\0:", 3)) == std::string_view::npos;
    for (std::size_t start = 0; ok;) {
        const auto slash = name.find('/', start);
        // "wal/7.wal" passes as "wal" and "7.wal". "wal/" fails because its second component is
        // empty, and "a/../b" because of the dots.
        ok = name_component_ok(name.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (ok) return {};
    return std::unexpected(
        IoError::with_message(IoKind::InvalidInput, fmt::format("not a store name: {}", quoted(name))));
}

}  // namespace marrowvine::persist::dir
