// One summary of the edge arrays kept for one state of them (their adjacency
// stamp). It is made the second time it is asked for in one state, so a graph
// that changes between scans never pays for one; any change moves the stamp on
// and the summary is no longer handed out. Readers may ask at once; a writer
// must not change the graph while a summary is made or read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace marrowvine::graph {

template <class Summary>
class StampKept {
 public:
  // The summary for `stamp`, made by `make()` on the second ask in that state;
  // null on the first.
  template <class Make>
  std::shared_ptr<const Summary> get(std::uint64_t stamp, const Make& make) {
    std::lock_guard lock(mutex_);
    if (kept_ && kept_stamp_ == stamp) return kept_;
    if (!asked_once_ || asked_ != stamp) {
      asked_once_ = true;
      asked_ = stamp;
      kept_.reset();
      return nullptr;
    }
    kept_ = make();
    kept_stamp_ = stamp;
    return kept_;
  }

 private:
  std::mutex mutex_;
  std::uint64_t asked_ = 0;  // the stamp of the last ask that found none
  bool asked_once_ = false;
  std::uint64_t kept_stamp_ = 0;
  std::shared_ptr<const Summary> kept_;
};

}  // namespace marrowvine::graph
