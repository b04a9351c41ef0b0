/*
 * Keeps one entry of file operations for each graph format, behind a single mutex that installs
 * and lookups both take.
 */
#include "traversal/graph_file_io.hpp"

#include <array>
#include <mutex>

namespace marrowvine::traversal {
namespace {

std::mutex g_io_mutex;
// Indexed by the enum's value without a range check, so a fourth format needs a fourth slot.
std::array<GraphFileIo, 3> g_io;

}  // namespace

void set_graph_file_io(GraphFileFormat format, GraphFileIo io) {
  std::lock_guard lock(g_io_mutex);
  g_io[std::size_t(format)] = std::move(io);
}

GraphFileIo graph_file_io(GraphFileFormat format) {
  std::lock_guard lock(g_io_mutex);
  return g_io[std::size_t(format)];
}

bool has_graph_file_readers() {
  std::lock_guard lock(g_io_mutex);
  for (const auto& io : g_io)
    if (io.read) return true;
  return false;
}

}  // namespace marrowvine::traversal
