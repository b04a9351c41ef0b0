#include "traversal/graph_file_io.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace marrowvine::traversal {
namespace {

std::mutex g_io_mutex;
// Every table installed stays alive, so a pointer handed out never dangles.
std::vector<std::unique_ptr<const GraphFileIo>> g_io;

}  // namespace

void set_graph_file_io(GraphFileIo io) {
  std::lock_guard lock(g_io_mutex);
  g_io.push_back(std::make_unique<const GraphFileIo>(std::move(io)));
}

const GraphFileIo* graph_file_io() {
  std::lock_guard lock(g_io_mutex);
  return g_io.empty() ? nullptr : g_io.back().get();
}

}  // namespace marrowvine::traversal
