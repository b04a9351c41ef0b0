// Starting a standalone journal file for a graph: every refusal is checked before
// the file is created or truncated, the header is written and synced, and the
// directory entry of the new file is synced too before the journal is attached.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "error/graph_error.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/dir/fs_ops.hpp"
#include "persist/journal/journal.hpp"

namespace marrowvine::persist::journal {

struct StartFailure {
    struct CannotCreate {
        std::string error;  // the operating system's text
    };
    std::variant<error::GraphError, CannotCreate, PersistError> kind;
};

// The caller holds the graph exclusively. On success the journal is the graph's journal hook;
// every file-system call of the journal goes through `ops`, which must outlive it.
std::expected<void, StartFailure> start_file_journal(graph::TraversalGraph& graph, const std::string& path,
                                                     Durability durability, const dir::FsOps& ops = dir::FsOps::real());

// The directory that holds `path` ("." for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace marrowvine::persist::journal
