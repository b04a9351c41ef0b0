/*
 * Runs the parser on a second thread and adds what it yields to the store on the calling thread.
 * The parser fills a batch without locking; full batches move through a bounded queue, whose mutex
 * also guards the stop and close flags. The parsing side must close the pipe however it ends, and
 * the adding side must stop it before joining on an early exit.
 */
#include "io/graphml/pipe.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "base/parallel_batches.hpp"
#include "io/graphml/gml_parser.hpp"

namespace marrowvine::io {

namespace {

// Carries the elements from the parsing thread to the store's in batches, a few batches deep.
class GmlPipe final : public GmlSink {
 public:
  GmlPipe() { batch_.reserve(kBatch); }

  // The parsing thread's side.
  GmlElement& slot() override { return batch_.emplace_back(); }
  // The batch goes out on reaching 2048 elements, its reserved capacity, so slot() does not
  // reallocate it. False tells the parser that the adding side has stopped.
  bool commit() override { return batch_.size() < kBatch || send(); }
  bool send() {
    if (batch_.empty()) return true;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return ready_.size() < kDepth || stopped_; });
      if (stopped_) return false;
      ready_.push_back(std::move(batch_));
    }
    filled_.notify_one();
    batch_ = std::vector<GmlElement>();
    batch_.reserve(kBatch);
    return true;
  }
  void close(std::expected<void, error::IOError> result, std::exception_ptr thrown) {
    {
      std::lock_guard lock(mutex_);
      result_ = std::move(result);
      thrown_ = thrown;
      closed_ = true;
    }
    filled_.notify_one();
  }

  // The store's side: the next batch, or false once the parsing thread has closed the pipe.
  bool next(std::vector<GmlElement>& out) {
    {
      std::unique_lock lock(mutex_);
      filled_.wait(lock, [&] { return !ready_.empty() || closed_; });
      // Batches still queued at closing are handed out first, so elements ahead of a parse fault
      // reach the store before that fault is reported.
      if (ready_.empty()) return false;
      out = std::move(ready_.front());
      ready_.pop_front();
    }
    room_.notify_one();
    return true;
  }
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }
  // Once closed and joined: how the reading ended.
  std::expected<void, error::IOError>& result() { return result_; }
  std::exception_ptr thrown() const { return thrown_; }

 private:
  static constexpr std::size_t kBatch = 2048;
  // With one batch being filled and one being added, up to 10 * 2048 = 20480 elements are held.
  static constexpr std::size_t kDepth = 8;

  std::vector<GmlElement> batch_;
  std::mutex mutex_;
  std::condition_variable filled_, room_;
  std::deque<std::vector<GmlElement>> ready_;
  bool stopped_ = false;
  bool closed_ = false;
  std::expected<void, error::IOError> result_;
  std::exception_ptr thrown_;
};

std::expected<void, error::IOError> gml_import_here(GmlInput& input, GmlStore& store, const GmlKeys* keys) {
  GmlDirect sink(store);
  GmlImport reader(input, sink);
  if (keys != nullptr) reader.resume(*keys);
  auto read = reader.run();
  if (sink.error()) return std::unexpected(std::move(*sink.error()));
  if (!read) return read;
  store.finish();
  return {};
}

}  // namespace

std::expected<void, error::IOError> gml_import_piped(GmlInput& input, GmlStore& store, const GmlKeys* keys) {
  GmlPipe pipe;
  auto started = base::start_thread(kGmlThreadName, [&] {
    std::expected<void, error::IOError> read;
    std::exception_ptr thrown;
    try {
      GmlImport parse(input, pipe);
      if (keys != nullptr) parse.resume(*keys);
      read = parse.run();
      // Sends the last, partly filled batch, even after a parse fault. It fails only once the
      // adding side has left, so this substitute error is not read.
      if (!pipe.send() && read) read = std::unexpected(error::IOError(error::IOError::XmlParse{0, "the import ended"}));
    } catch (...) {
      thrown = std::current_exception();
    }
    pipe.close(std::move(read), thrown);
  });
  if (!started) return gml_import_here(input, store, keys);
  std::thread reader = std::move(*started);
  // Whatever ends this side ends the reading too.
  struct Joiner {
    GmlPipe& pipe;
    std::thread& thread;
    ~Joiner() {
      // Stopping comes before joining: a parser waiting for room in a full queue would otherwise
      // never end.
      pipe.stop();
      if (thread.joinable()) thread.join();
    }
  } joiner{pipe, reader};
  std::vector<GmlElement> batch;
  while (pipe.next(batch)) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + 8 < batch.size()) store.prefetch(batch[i + 8]);
      if (auto r = store.add(batch[i]); !r) return r;
    }
    batch.clear();
  }
  reader.join();
  // The join makes both outcomes readable without the mutex. The exception is checked first
  // because a parse that threw leaves the result at its default, success.
  if (pipe.thrown()) std::rethrow_exception(pipe.thrown());
  if (!pipe.result()) return std::unexpected(std::move(pipe.result().error()));
  store.finish();
  return {};
}

}  // namespace marrowvine::io
