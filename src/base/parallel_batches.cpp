/*
 * Decides how many helper threads to start and starts them, reporting a refused thread as an empty
 * or false result instead of an exception. Whoever owns the vector must join its threads before
 * destroying it.
 */
#include "base/parallel_batches.hpp"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/processors.hpp"

namespace marrowvine::base {

std::size_t helper_threads(std::optional<std::size_t> wanted, std::size_t most) {
  if (wanted) return *wanted;
  return std::min(usable_processors() - 1, most);
}

std::optional<std::thread> start_thread(const char* name, std::function<void()> work) {
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  // Set from the starting thread, so `work` may already be running before the name takes effect.
  pthread_setname_np(thread.native_handle(), name);
  return thread;
}

bool add_thread(std::vector<std::thread>& threads, const char* name, std::function<void()> work) {
  // Room first: once the thread runs, keeping it must not fail.
  threads.reserve(threads.size() + 1);
  auto thread = start_thread(name, std::move(work));
  if (!thread) return false;
  threads.push_back(std::move(*thread));
  return true;
}

}  // namespace marrowvine::base
