/*
 * Turns batches of input lines into parsed records and held edge copies, either on worker threads
 * or on the thread that asks for the result. A batch is submitted as queued; whoever first
 * switches its state from queued to taken parses it, so finish() does the work itself when no
 * worker has begun. Idle marks the result as ready. Parse faults and exceptions are stored in the
 * batch rather than thrown, next to the lines completed before them.
 */
#include "io/graphson/pool.hpp"

#include "base/parallel_batches.hpp"
#include "value/json_reader.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::io::graphson {

namespace {

void parse_lines(LineBatch& b, FastRecord& r) {
  b.parsed.reserve(b.lines.size());
  LabelCache labels;
  for (const LineRef& l : b.lines) {
    const std::string_view line(b.text.data() + l.offset, l.size);
    if (!value::is_valid_utf8(line)) {
      b.fault = parse_error(l.line_no, "the line is not valid UTF-8");
      return;
    }
    ParsedLine& p = b.parsed.emplace_back();
    p.line_no = l.line_no;
    p.text = line;
    if (blank(line)) {
      ++b.complete;
      continue;
    }
    r.clear();
    // A label containing "::" takes the general path below even when the quick scan succeeds.
    if (scan_common_record(line, r) && !(r.has_label && r.label.find("::") != std::string_view::npos)) {
      p.kind = ParsedLine::Common;
      p.id = r.id;
      p.has_out = r.has_out;
      if (r.has_label && !r.label.empty()) p.labels.emplace_back(r.label);
      if (r.has_props) {
        p.props = PropertyMap(r.prop_members);
        for (auto& [k, v] : r.props) p.props.insert(value::SmallString(k), std::move(v));
      }
      // The line's copies are the half-open ranges begin to end: with 5 outE copies already held
      // and 2 on this line, out_begin is 5 and out_end 7.
      p.out_begin = std::uint32_t(b.held_out->size());
      p.in_begin = std::uint32_t(b.held_in->size());
      const std::string_view codes = r.codes;
      for (const FastEdge& e : r.edges) {
        PendingEdge edge;
        const std::string_view code = codes.substr(e.code, e.code_size);
        // Properties of outE copies are decoded here and found by index in b.maps; inE copies keep
        // the undecoded text, marked by `coded`.
        if (e.is_out && e.has_props) {
          edge.props = b.maps.size();
          b.maps.push_back(PropCode::decode(code));
          edge.text = b.texts.put(e.id, e.other, {});
        } else {
          edge.text = b.texts.put(e.id, e.other, code);
          edge.coded = e.has_props;
        }
        edge.has_id = e.has_id;
        edge.label = labels.get(*b.labels, e.label);
        edge.position = l.line_no;
        (e.is_out ? *b.held_out : *b.held_in).push_back(edge);
      }
      p.out_end = std::uint32_t(b.held_out->size());
      p.in_end = std::uint32_t(b.held_in->size());
      ++b.complete;
      continue;
    }
    auto parsed = value::read_json(line, kJsonNesting);
    if (!parsed) {
      // Drops the entry begun for this line, so `parsed` holds just the completed lines before the
      // fault.
      b.parsed.pop_back();
      b.fault = parse_error(l.line_no, parsed.error().to_string());
      return;
    }
    p.kind = ParsedLine::General;
    p.value = std::uint32_t(b.values.size());
    b.values.push_back(std::move(*parsed));
    ++b.complete;
  }
}

// Parses a batch, keeping what it throws for the calling thread.
void parse_batch(LineBatch& b, FastRecord& r) {
  try {
    parse_lines(b, r);
    b.texts.seal();
    // The import keeps the blocks as they are: no room to spare.
    b.held_out->shrink_to_fit();
    b.held_in->shrink_to_fit();
  } catch (...) {
    b.thrown = std::current_exception();
    // An exception may leave a half-filled last entry; `complete` counts the finished ones.
    b.parsed.resize(b.complete);
    try {
      b.texts.seal();
    } catch (...) {
      b.parsed.clear();  // the texts of the parsed lines are lost: none of them is added
    }
  }
}

}  // namespace

ParsePool::~ParsePool() {
  {
    // Set under the mutex, so a worker about to wait can't miss it. Batches still queued are left
    // unparsed.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void ParsePool::submit(LineBatch& b, bool share) {
  if (share) start();
  std::lock_guard lock(mutex_);
  b.state.store(LineBatch::kQueued);
  if (share && !threads_.empty()) {
    queue_.push_back(&b);
    work_.notify_one();
  }
}

void ParsePool::finish(LineBatch& b) {
  int queued = LineBatch::kQueued;
  // Winning leaves the pointer in the queue; a worker later reads its state, so the batch must
  // still exist then.
  if (b.state.compare_exchange_strong(queued, LineBatch::kTaken)) {
    parse_batch(b, record_);
    b.state.store(LineBatch::kIdle);
    return;
  }
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return b.state.load() == LineBatch::kIdle; });
}

void ParsePool::start() {
  if (started_) return;
  // Set before any thread starts: if creation fails, later calls don't retry and the pool keeps
  // the threads it got.
  started_ = true;
  for (std::size_t i = 0; i < wanted_; ++i)
    if (!base::add_thread(threads_, kThreadName, [this] { work(); })) break;
}

void ParsePool::work() {
  FastRecord record;
  std::unique_lock lock(mutex_);
  while (true) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    LineBatch* b = queue_.front();
    queue_.pop_front();
    int queued = LineBatch::kQueued;
    if (!b->state.compare_exchange_strong(queued, LineBatch::kTaken)) continue;
    lock.unlock();
    parse_batch(*b, record);
    lock.lock();
    // Stored with the mutex held, so finish() can't miss the wake-up between its check and its
    // wait.
    b->state.store(LineBatch::kIdle);
    done_.notify_all();
  }
}

}  // namespace marrowvine::io::graphson
