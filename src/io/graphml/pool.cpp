// Parsing the graph body in runs: the body is cut between whole elements, each run is parsed by
// a parser of its own (wrapped in copies of the start tags around it, so that namespaces apply
// as in the document), on several threads, and the runs' elements are added in document order
// on the calling thread. A run the parser faults in, and everything after it, is read again the
// one-thread way, so that the fault and its text are exactly those of one parser reading the
// whole document.
#include "io/graphml_parsing.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "base/parallel_batches.hpp"
#include "io/graphml/gml_parser.hpp"
#include "io/graphml/pipe.hpp"
#include "io/graphml/scanner.hpp"

namespace marrowvine::io {

namespace {

// Keeps a run's elements for the store.
class GmlCollect final : public GmlSink {
 public:
  explicit GmlCollect(std::vector<GmlElement>& out) : out_(out) {}
  GmlElement& slot() override { return out_.emplace_back(); }
  bool commit() override { return true; }

 private:
  std::vector<GmlElement>& out_;
};

// What the comment filter makes of bytes that start outside any markup and end outside it.
std::string gml_filter_held(std::string_view bytes) {
  GmlInput scan;
  scan.ahead.assign(bytes);
  std::string out(bytes.size(), '\0');
  gml_filter_comments(scan, out.data(), bytes.size());
  return out;
}

// What the parser is handed for bytes held whole: comments filtered when `comments` says they
// hold any, carriage returns kept. `bytes` itself when nothing changes; else the rewrite, in `store`.
std::string_view gml_prepare_held(std::string_view bytes, bool comments, GmlLineEnds::Start start,
                                  std::string& store) {
  if (comments) {
    store = gml_filter_held(bytes);
    bytes = store;
  }
  if (std::memchr(bytes.data(), '\r', bytes.size()) == nullptr) return bytes;
  GmlLineEnds line_ends(start);
  std::string kept;
  if (!line_ends.pass(bytes, kept)) return bytes;
  store = std::move(kept);
  return store;
}

constexpr std::size_t kGmlRunBytes = std::size_t(1) << 19;
constexpr std::size_t kGmlBlockBytes = std::size_t(1) << 22;
// A document whose body has not started by then, or an element longer than this, is read on one thread.
constexpr std::size_t kGmlScanLimit = std::size_t(1) << 26;

struct GmlRun {
  std::shared_ptr<const std::string> block;
  std::size_t offset = 0, size = 0;
  std::uint64_t start = 0;  // its first byte's place in the document
  bool comments = false;
  // Set by whoever parsed it.
  std::vector<GmlElement> elements;
  std::size_t newlines = 0;
  bool read = false;     // without a fault
  bool done = false;     // parsed by a thread; under the mutex
  bool checked = false;  // its elements resolved; under the mutex

  std::string_view bytes() const { return std::string_view(*block).substr(offset, size); }
};

// The runs cut and not yet added, in document order, and the threads that parse them and
// resolve their elements (GmlStore::resolve) in document order ahead of the adding.
class GmlRuns {
 public:
  GmlRuns(std::string prefix, std::string suffix, GmlKeys keys, GmlStore& store, std::size_t threads)
      : prefix_(std::move(prefix)), suffix_(std::move(suffix)), keys_(std::move(keys)), store_(store) {
    // The calling thread parses what no thread takes.
    for (std::size_t i = 0; i < threads; ++i)
      if (!base::add_thread(threads_, kGmlThreadName, [this] { work(); })) break;
    if (threads_.empty()) return;
    auto checker = base::start_thread(kGmlThreadName, [this] {
      try {
        while (GmlRun* run = next_parsed()) {
          // Once resolved, the run is the adding side's, which may drop it at once.
          const bool read = run->read;
          check(*run);
          if (!read) break;
        }
      } catch (...) {
        {
          std::lock_guard lock(mutex_);
          check_thrown_ = std::current_exception();
        }
        finished_.notify_all();
      }
    });
    if (checker) checker_ = std::move(*checker);
  }
  ~GmlRuns() { stop(); }
  GmlRuns(const GmlRuns&) = delete;
  GmlRuns& operator=(const GmlRuns&) = delete;

  std::size_t threads() const { return threads_.size(); }
  const std::string& prefix() const { return prefix_; }

  // The cutting side.
  void submit(std::unique_ptr<GmlRun> run) {
    {
      std::lock_guard lock(mutex_);
      todo_.push_back(run.get());
      order_.push_back(std::move(run));
    }
    work_.notify_one();
    finished_.notify_all();
  }
  // Waits until fewer than `depth` runs wait to be added; false once stopped.
  bool room(std::size_t depth) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || order_.size() < depth; });
    return !stopped_;
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return order_.size();
  }
  void cut_all() {
    {
      std::lock_guard lock(mutex_);
      cut_all_ = true;
    }
    finished_.notify_all();
  }

  // The adding side: the first run, parsed and resolved; none once every run cut was added.
  GmlRun* front() {
    if (!checker_.joinable()) {
      GmlRun* run = next_parsed();
      if (run != nullptr) check(*run);
      return run;
    }
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] {
      return (!order_.empty() && order_.front()->checked) || (order_.empty() && cut_all_) || check_thrown_;
    });
    if (!order_.empty() && order_.front()->checked) return order_.front().get();
    if (check_thrown_) std::rethrow_exception(check_thrown_);
    return nullptr;
  }
  void pop() {
    std::unique_ptr<GmlRun> added;
    {
      std::lock_guard lock(mutex_);
      added = std::move(order_.front());
      order_.pop_front();
      --checked_;
      // Parsing threads free what was added, off this thread.
      if (!threads_.empty()) spent_.push_back(std::move(added));
    }
    room_.notify_one();
  }

  // Ends the threads; the runs stay, parsed or not.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      todo_.clear();
    }
    work_.notify_all();
    room_.notify_all();
    finished_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
    if (checker_.joinable()) checker_.join();
  }
  // Once stopped and the cutting has ended.
  const std::deque<std::unique_ptr<GmlRun>>& order() const { return order_; }

 private:
  // The first run not yet resolved, parsed: here when no thread has taken it yet; none once
  // every run cut was, or on stopping.
  GmlRun* next_parsed() {
    GmlRun* run = nullptr;
    {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return stopped_ || order_.size() > checked_ || cut_all_; });
      if (stopped_ || order_.size() <= checked_) return nullptr;
      run = order_[checked_].get();
      if (todo_.empty() || todo_.front() != run) {
        finished_.wait(lock, [&] { return run->done || stopped_; });
        return run->done ? run : nullptr;
      }
      todo_.pop_front();
    }
    parse(*run);
    return run;
  }

  void check(GmlRun& run) {
    if (run.read) {
      auto& elements = run.elements;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i + 8 < elements.size()) store_.prefetch_resolve(elements[i + 8]);
        store_.resolve(elements[i]);
      }
    }
    {
      std::lock_guard lock(mutex_);
      run.checked = true;
      ++checked_;
    }
    finished_.notify_all();
  }

  void work() {
    for (;;) {
      GmlRun* run = nullptr;
      std::vector<std::unique_ptr<GmlRun>> spent;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [&] { return stopped_ || !todo_.empty(); });
        if (stopped_) return;
        run = todo_.front();
        todo_.pop_front();
        spent.swap(spent_);
      }
      spent.clear();
      parse(*run);
      {
        std::lock_guard lock(mutex_);
        run->done = true;
      }
      finished_.notify_all();
    }
  }

  void parse(GmlRun& run) const {
    try {
      std::string held;
      // A run starts between two elements of the body, so no markup is open across its start.
      const std::string_view body = gml_prepare_held(run.bytes(), run.comments, GmlLineEnds::Start::Body, held);
      run.newlines = std::size_t(std::count(body.begin(), body.end(), '\n'));
      run.elements.reserve(body.size() / 128);
      GmlInput none;
      GmlCollect sink(run.elements);
      GmlImport reader(none, sink);
      reader.resume(keys_);
      run.read = reader.parse_held({prefix_, body, suffix_});
    } catch (...) {
      run.read = false;
    }
    if (!run.read) run.elements = std::vector<GmlElement>();
  }

  const std::string prefix_, suffix_;
  const GmlKeys keys_;
  GmlStore& store_;
  std::mutex mutex_;
  std::condition_variable work_, finished_, room_;
  std::deque<GmlRun*> todo_;
  bool stopped_ = false;
  bool cut_all_ = false;
  std::deque<std::unique_ptr<GmlRun>> order_;
  std::size_t checked_ = 0;                     // of the runs in `order_`, the first this many were resolved
  std::vector<std::unique_ptr<GmlRun>> spent_;  // added, to be freed
  std::exception_ptr check_thrown_;
  // Declared last: joined before the runs they parse go.
  std::vector<std::thread> threads_;
  std::thread checker_;
};

// Reads the document ahead and cuts its body into runs.
class GmlCutter {
 public:
  GmlCutter(GmlInput& input, std::size_t run_bytes, std::size_t block)
      : input_(input), run_bytes_(run_bytes), block_(block), window_(std::make_shared<std::string>()) {}

  // The document read ahead: the window holds its bytes from `window_start()` on.
  const std::string& window() const { return *window_; }
  std::uint64_t window_start() const { return window_start_; }
  bool eof() const { return eof_; }
  // Where the next run starts in the window.
  std::size_t from() const { return from_; }
  void start_at(std::size_t from) { from_ = from; }
  void hold(std::string bytes) { *window_ = std::move(bytes); }

  // Keeps the window from `keep` on and reads more behind it.
  void read_more(std::size_t keep) {
    auto next = std::make_shared<std::string>();
    const std::size_t kept = window_->size() - keep;
    std::istream& in = *input_.in;
    next->resize_and_overwrite(kept + block_, [&](char* p, std::size_t) {
      std::memcpy(p, window_->data() + keep, kept);
      std::size_t have = kept;
      if (!eof_) {
        in.read(p + have, std::streamsize(block_));
        have += std::size_t(in.gcount());
        if (in.bad() && input_.read_errno == 0) input_.read_errno = errno != 0 ? errno : EIO;
        if (!in.good()) eof_ = true;
      }
      return have;
    });
    window_start_ += keep;
    window_ = std::move(next);
  }

  // Cuts one more run, or reads more; false once nothing more is cut.
  bool step(GmlRuns& runs) {
    const gml::Cut cut = gml::next_cut(*window_, from_, run_bytes_);
    const bool whole = cut.at - from_ >= run_bytes_;
    if (whole || ((cut.stop || eof_) && cut.at > from_)) {
      auto run = std::make_unique<GmlRun>();
      run->block = window_;
      run->offset = from_;
      run->size = cut.at - from_;
      run->start = window_start_ + from_;
      run->comments = cut.comments;
      runs.submit(std::move(run));
      from_ = cut.at;
    }
    if (whole) return true;
    if (cut.stop || eof_ || window_->size() - from_ >= kGmlScanLimit) return false;
    read_more(from_);
    from_ = 0;
    return true;
  }

 private:
  GmlInput& input_;
  const std::size_t run_bytes_, block_;
  std::shared_ptr<std::string> window_;
  std::uint64_t window_start_ = 0;
  std::size_t from_ = 0;
  bool eof_ = false;
};

std::expected<void, error::IOError> gml_import_split(GmlInput& input, GmlStore& store, const GraphMLParsing& parsing) {
  const std::size_t run_bytes = parsing.run_bytes != 0 ? parsing.run_bytes : kGmlRunBytes;
  const std::size_t block = parsing.run_bytes != 0 ? std::max<std::size_t>(4 * run_bytes, 64) : kGmlBlockBytes;
  GmlCutter cutter(input, run_bytes, block);
  cutter.hold(std::move(input.prolog));
  input.prolog.clear();
  // Reads the document from `start` on the one-thread way: `held` holds its next bytes (after
  // the start tags `prefix` around them), the stream the rest.
  auto one_thread = [&](std::string held, std::uint64_t start, std::size_t prefix_bytes, std::uint64_t line,
                        const GmlKeys* keys) {
    input.prolog = std::move(held);
    input.prolog_at = 0;
    input.resumed = true;
    input.shift = std::int64_t(start) - std::int64_t(prefix_bytes);
    input.first_line = int(std::min<std::uint64_t>(line, std::uint64_t(INT32_MAX)));
    return gml_import_piped(input, store, keys);
  };
  auto whole_document = [&] { return one_thread(cutter.window(), 0, 0, 1, nullptr); };

  gml::BodyStart body;
  for (;;) {
    body = gml::find_body(cutter.window());
    if (body.outcome != gml::BodyStart::Outcome::More || cutter.eof() || cutter.window().size() >= kGmlScanLimit) break;
    cutter.read_more(0);
  }
  if (body.outcome != gml::BodyStart::Outcome::Body) return whole_document();
  // Too short to be worth the threads.
  if (cutter.eof() && cutter.window().size() - body.at < 2 * run_bytes) return whole_document();

  std::string prefix(body.declaration), suffix;
  for (auto tag : body.ancestors) prefix.append(tag);
  for (std::size_t i = body.names.size(); i-- > 0;) {
    suffix += "</";
    suffix.append(body.names[i]);
    suffix += '>';
  }
  // The document up to the body, closed where the body would start: the keys it declares.
  GmlKeys keys;
  {
    std::vector<GmlElement> none;
    GmlCollect sink(none);
    GmlInput no_input;
    GmlImport head(no_input, sink);
    std::string held;
    const std::string_view header = gml_prepare_held(std::string_view(cutter.window()).substr(0, body.at), true,
                                                     GmlLineEnds::Start::Document, held);
    if (!head.parse_held({header, suffix}) || !head.between_elements() || !none.empty()) return whole_document();
    keys = head.keys();
  }
  const auto& start_window = cutter.window();
  std::uint64_t line =
      1 + std::uint64_t(std::count(start_window.begin(), start_window.begin() + std::ptrdiff_t(body.at), '\n'));
  const std::uint64_t prefix_lines = std::uint64_t(std::count(prefix.begin(), prefix.end(), '\n'));
  cutter.start_at(body.at);

  const std::size_t threads = base::helper_threads(parsing.threads);
  GmlRuns runs(prefix, suffix, keys, store, threads);
  const std::size_t depth = 2 * (runs.threads() + 1) + 2;
  // With parsing threads the document is read and cut on one more, so that this one only adds.
  std::thread cutting;
  std::exception_ptr cut_thrown;
  if (runs.threads() > 0) {
    auto started = base::start_thread(kGmlThreadName, [&] {
      try {
        while (runs.room(depth) && cutter.step(runs)) {}
      } catch (...) {
        cut_thrown = std::current_exception();
      }
      runs.cut_all();
    });
    if (started) cutting = std::move(*started);
  }
  struct Ender {
    GmlRuns& runs;
    std::thread& cutting;
    void operator()() {
      runs.stop();
      if (cutting.joinable()) cutting.join();
    }
    ~Ender() { (*this)(); }
  } ender{runs, cutting};
  bool cut_all = false;
  for (;;) {
    if (!cutting.joinable()) {
      while (!cut_all && runs.size() < depth) cut_all = !cutter.step(runs);
      if (cut_all) runs.cut_all();
    }
    GmlRun* run = runs.front();
    if (run == nullptr || !run->read) break;
    auto& elements = run->elements;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i + 16 < elements.size()) store.prefetch(elements[i + 16]);
      if (i + 8 < elements.size()) store.prefetch_store(elements[i + 8], false);
      if (i + 4 < elements.size()) store.prefetch_store(elements[i + 4], true);
      if (auto r = store.add(elements[i]); !r) return r;
    }
    line += run->newlines;
    runs.pop();
  }
  // The rest: from a run the parser faulted in, or what was not cut.
  ender();
  if (cut_thrown) std::rethrow_exception(cut_thrown);
  std::string held = runs.prefix();
  std::uint64_t start = cutter.window_start() + cutter.from();
  if (!runs.order().empty()) start = runs.order().front()->start;
  for (const auto& run : runs.order()) held.append(run->bytes());
  held.append(std::string_view(cutter.window()).substr(cutter.from()));
  const std::size_t prefix_bytes = runs.prefix().size();
  const auto line_there = line >= prefix_lines ? line - prefix_lines : 1;
  return one_thread(std::move(held), start, prefix_bytes, line_there, &keys);
}

}  // namespace

std::expected<void, error::IOError> graphml_import_with_parsing(graph::TraversalGraph& graph, std::istream& in,
                                                                const BudgetTick& tick, const GraphMLParsing& parsing) {
  GmlInput input;
  input.in = &in;
  // The document type declaration is blanked before the parser sees it: it defines nothing.
  gml_read_prolog(input);
  input.bom = input.prolog.starts_with("\xEF\xBB\xBF");
  GmlStore store(graph, tick);
  xmlInitParser();
  if (!parsing.split) return gml_import_piped(input, store, nullptr);
  return gml_import_split(input, store, parsing);
}

std::expected<void, error::IOError> graphml_import_outside_units(graph::TraversalGraph& graph, std::istream& in,
                                                                 const BudgetTick& tick) {
  return graphml_import_with_parsing(graph, in, tick, GraphMLParsing{});
}

}  // namespace marrowvine::io
