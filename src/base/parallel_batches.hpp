// Work of one call spread over a few threads. Every pool starts its threads here, so that each
// is sized the same way, starts none for work of one batch, names its threads, and carries on
// with the calling thread alone when the system refuses one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace marrowvine::base {

// Threads to start besides the calling one: `wanted` when given, else one per usable processor
// less one, at most `most`.
std::size_t helper_threads(std::optional<std::size_t> wanted, std::size_t most = ~std::size_t{0});

// Starts a thread called `name` (the kernel keeps 15 bytes of it) running `work`; none when the
// system cannot start one, so that the caller does the work itself.
std::optional<std::thread> start_thread(const char* name, std::function<void()> work);

// Starts one more thread of `threads` (see start_thread); false when none could start.
bool add_thread(std::vector<std::thread>& threads, const char* name, std::function<void()> work);

// Runs `work()` on the calling thread and on up to `threads - 1` threads besides it, all at
// once, for work that shares itself out (each run takes the next item nobody has taken).
// `work` must not throw.
template <class F>
void on_threads(std::size_t threads, const char* name, F&& work) {
  std::vector<std::thread> helpers;
  for (std::size_t k = 1; k < threads; ++k) {
    if (!add_thread(helpers, name, [&work] { work(); })) break;  // the running ones share it all
  }
  work();
  for (auto& h : helpers) h.join();
}

// Runs `f(k)` for every k in [0, parts), each part on a thread of its own; the calling thread
// takes part 0 and every part no thread could be started for. The first exception a part
// threw (by part number) is thrown here once all parts are done.
template <class F>
void each_part(std::size_t parts, const char* name, F&& f) {
  if (parts == 0) return;
  std::vector<std::exception_ptr> failed(parts);
  const auto run = [&](std::size_t k) {
    try {
      f(k);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::size_t started = 1;
  for (; started < parts; ++started) {
    if (!add_thread(helpers, name, [&run, started] { run(started); })) break;
  }
  run(0);
  for (std::size_t k = started; k < parts; ++k) run(k);
  for (auto& h : helpers) h.join();
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

// Runs `f(begin, end)` on consecutive parts of [0, n): up to `threads` besides the calling one,
// each part at least `per_part` items. One part runs here without a thread; the calling thread
// takes the last part and every part no thread could be started for. The first exception a part
// threw is thrown here once all parts are done.
template <class F>
void in_parts(std::size_t n, std::size_t threads, std::size_t per_part, const char* name, F&& f) {
  const std::size_t parts = std::min(threads + 1, std::max<std::size_t>(1, n / std::max<std::size_t>(per_part, 1)));
  std::vector<std::exception_ptr> failed(parts);
  const auto run = [&](std::size_t part, std::size_t begin, std::size_t end) {
    try {
      f(begin, end);
    } catch (...) {
      failed[part] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  std::size_t begin = 0;
  for (std::size_t k = 1; k < parts; ++k) {
    const std::size_t end = n * k / parts;
    if (!add_thread(helpers, name, [&run, k, begin, end] { run(k - 1, begin, end); })) break;
    begin = end;
  }
  run(parts - 1, begin, n);
  for (auto& h : helpers) h.join();
  for (const auto& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace marrowvine::base
