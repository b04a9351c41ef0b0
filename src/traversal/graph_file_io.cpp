#include "traversal/graph_file_io.hpp"

#include <memory>
#include <mutex>

namespace marrowvine::traversal {
namespace {

std::mutex g_io_mutex;
std::shared_ptr<const GraphFileIo> g_io;

}  // namespace

void set_graph_file_io(GraphFileIo io) {
  std::lock_guard lock(g_io_mutex);
  g_io = std::make_shared<const GraphFileIo>(std::move(io));
}

const GraphFileIo* graph_file_io() {
  std::lock_guard lock(g_io_mutex);
  // Installed once at start and never replaced while scripts run.
  return g_io.get();
}

}  // namespace marrowvine::traversal
