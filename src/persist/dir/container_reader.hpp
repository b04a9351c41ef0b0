// Reads one file of a single-file container straight from the container file
// through the file's extents, with a read-ahead window, without the
// container's mutex: it owns a copy of the extents and shares the file handle,
// so it reads the content as it stood when it was made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "persist/dir/container_io.hpp"
#include "persist/dir/container_tree.hpp"

namespace marrowvine::persist::single_file {

class ExtentReader final : public dir::StoreReader {
 public:
    // `bound`: the container offset read-ahead never passes.
    ExtentReader(std::vector<Extent> extents, std::shared_ptr<SharedFile> file, std::uint64_t len, std::uint64_t bound);
    Io<std::size_t> read(char* buffer, std::size_t size) override;
    // Exactly `size` bytes; the end of the file first is "failed to fill whole
    // buffer" (unexpected end of file).
    Io<void> read_exact(char* buffer, std::size_t size);

 private:
    std::vector<Extent> extents_;
    std::string window_;
    std::shared_ptr<SharedFile> file_;
    std::uint64_t len_;
    std::uint64_t bound_;
    std::uint64_t pos_ = 0;
    std::size_t next_extent_ = 0;
    std::uint64_t window_start_ = 0;
};

// The read-ahead bound of a file: the larger of the log end and the header
// block, but no further than the end of the file's furthest data extent.
std::uint64_t read_bound(const std::vector<Extent>& extents, std::uint64_t log_end);

}  // namespace marrowvine::persist::single_file
