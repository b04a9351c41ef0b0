// In the line form the lines do not depend on each other: batches of them are parsed on other
// threads (and on the calling one) into records that the calling thread then adds to the graph
// strictly in line order. Everything that touches the graph, the budget or the report stays on
// the calling thread, so the outcome is the one of reading line after line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "io/graphson/scanner.hpp"

namespace marrowvine::io::graphson {

// A line as parsing leaves it.
struct ParsedLine {
  enum Kind : std::uint8_t { Blank, Common, General };
  Kind kind = Blank;
  bool has_out = false;
  std::uint64_t line_no = 0;
  std::string_view text;  // the line without its end, in the batch's text
  // Common: what FastScan read, the labels and properties ready for the store.
  std::string_view id;
  std::vector<std::string> labels;
  PropertyMap props;
  // The line's copies in the batch's held copies, made ready but for the vertex's slot.
  std::uint32_t out_begin = 0, out_end = 0, in_begin = 0, in_end = 0;
  // General: the index of the line's value in the batch's values.
  std::uint32_t value = 0;
};

struct LineRef {
  std::size_t offset = 0, size = 0;
  std::uint64_t line_no = 0;
};

struct LineBatch {
  // What the calling thread read: the lines, and what ended the reading right after them.
  std::string text;
  std::vector<LineRef> lines;
  std::optional<error::IOError> stop;
  // What parsing made of them: every line before the first that fails, and that line's fault.
  std::vector<ParsedLine> parsed;
  // Fresh blocks for every batch: the import keeps them.
  std::shared_ptr<HeldCopies::Block> held_out, held_in;
  TextChunks texts;
  // The properties of the outE copies, decoded where they were parsed (most are added).
  std::vector<PropertyMap> maps;
  LabelNames* labels = nullptr;
  std::vector<PhysicalValue> values;
  std::optional<error::IOError> fault;
  // What parsing threw, at the line after the parsed ones.
  std::exception_ptr thrown;
  std::size_t complete = 0;
  // kIdle: parsed or never filled; kQueued: filled and waiting; kTaken: being parsed.
  static constexpr int kIdle = 0, kQueued = 1, kTaken = 2;
  std::atomic<int> state{kIdle};

  void clear() {
    text.clear();
    lines.clear();
    stop.reset();
    parsed.clear();
    held_out = std::make_shared<HeldCopies::Block>();
    held_in = std::make_shared<HeldCopies::Block>();
    texts.clear();
    maps.clear();
    values.clear();
    fault.reset();
    thrown = nullptr;
    complete = 0;
  }
};

// Threads that parse queued batches. The calling thread takes a batch nobody has started itself,
// so the import goes on (parsing inline) when no thread could be started. A batch may sit in the
// queue twice once the calling thread took and reused it: only the one that finds it queued parses it.
class ParsePool {
 public:
  explicit ParsePool(std::size_t threads) : wanted_(threads) {}
  ParsePool(const ParsePool&) = delete;
  ParsePool& operator=(const ParsePool&) = delete;
  ~ParsePool();

  // Hands a filled batch out; `share` false keeps it for the calling thread alone.
  void submit(LineBatch& b, bool share);

  // Returns once `b` is parsed, parsing it here when nobody has started it.
  void finish(LineBatch& b);

 private:
  void start();

  void work();

  std::size_t wanted_;
  bool started_ = false;
  FastRecord record_;
  std::mutex mutex_;
  std::condition_variable work_, done_;
  std::deque<LineBatch*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace marrowvine::io::graphson
