/*
 * Serves sequential reads of one file by walking its extents in order and copying from a
 * read-ahead window, which is refilled from the container file when the wanted bytes lie outside
 * it. One call to read stays within one extent, so read_exact loops over it until the count is
 * met. The position and the extent index only move forward, and read_bound computes the limit for
 * the read-ahead.
 */
#include "persist/dir/container_reader.hpp"

#include <algorithm>
#include <cstring>

#include "persist/dir/container_format.hpp"

namespace marrowvine::persist::single_file {

ExtentReader::ExtentReader(std::vector<Extent> extents, std::shared_ptr<SharedFile> file, std::uint64_t len,
                           std::uint64_t bound)
    : extents_(std::move(extents)), file_(std::move(file)), len_(len), bound_(bound) {}

Io<std::size_t> ExtentReader::read(char* buffer, std::size_t size) {
    if (size == 0 || pos_ >= len_) return std::size_t{0};
    while (next_extent_ < extents_.size() && extents_[next_extent_].start + extents_[next_extent_].len <= pos_) {
        ++next_extent_;
    }
    if (next_extent_ == extents_.size()) return std::size_t{0};
    const Extent& x = extents_[next_extent_];
    const std::uint64_t n = std::min<std::uint64_t>(size, x.start + x.len - pos_);
    // Position 0 marks a hole, which has no bytes in the container and reads as zeros.
    if (x.pos == 0) {
        std::memset(buffer, 0, n);
    } else {
        const std::uint64_t o = x.pos + (pos_ - x.start);
        if (o < window_start_ || o + n > window_start_ + window_.size()) {
            const std::uint64_t room = bound_ > o ? bound_ - o : 0;
            // At least n bytes are fetched even when the bound leaves less room: with n = 100 and
            // room = 40 the window becomes 100 bytes.
            const std::uint64_t want = std::min(std::max(n, room), std::max(n, layout::IO_PIECE));
            window_.resize(want);
            if (auto r = file_->read_at(window_.data(), want, o); !r) {
                // Nothing in the window can be trusted after a failed read.
                window_.clear();
                window_start_ = 0;
                return std::unexpected(r.error());
            }
            window_start_ = o;
        }
        std::memcpy(buffer, window_.data() + (o - window_start_), n);
    }
    pos_ += n;
    return static_cast<std::size_t>(n);
}

Io<void> ExtentReader::read_exact(char* buffer, std::size_t size) {
    while (size > 0) {
        auto n = read(buffer, size);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(io_error(IoKind::UnexpectedEof, "failed to fill whole buffer"));
        buffer += *n;
        size -= *n;
    }
    return {};
}

std::uint64_t read_bound(const std::vector<Extent>& extents, std::uint64_t log_end) {
    std::uint64_t furthest = 0;
    for (const Extent& x : extents) {
        // Holes have no place in the container, so a file made of holes alone gets bound 0.
        if (x.pos != 0) furthest = std::max(furthest, x.pos + x.len);
    }
    return std::min(std::max(log_end, layout::HEADER_BLOCK), furthest);
}

}  // namespace marrowvine::persist::single_file
