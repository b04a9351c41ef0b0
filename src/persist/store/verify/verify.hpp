// Scrubbing a whole store without changing anything: every file read, every
// checksum and cross-reference checked, damage reported as problems and what
// is merely worth knowing as notes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::maintenance {

using store::DirPath;
using store::Numbered;
using store::Result;
using store::VerifyProblem;

struct VerifyReport {
    std::vector<VerifyProblem> problems;
    std::vector<std::string> notes;
    std::vector<std::string> shared_files;
    std::uint64_t snapshots_read = 0;
    std::uint64_t wal_segments_read = 0;
    std::uint64_t wal_records_read = 0;
    std::uint64_t wal_first_commit = 0;
    std::uint64_t wal_last_commit = 0;
    bool ok() const noexcept { return problems.empty(); }
};

// The segment an open store is writing and how many of its bytes are durable.
struct LiveTail {
    std::uint64_t segment = 0;
    std::uint64_t durable = 0;
};

Result<VerifyReport> verify(const DirPath& root, std::optional<LiveTail> live_tail = std::nullopt);
void problem(VerifyReport& report, std::string_view path, std::optional<std::uint64_t> offset, std::string reason);

}  // namespace marrowvine::persist::maintenance
