// The GraphSON reader: the line form (one vertex per line, parsed ahead in batches) or one
// {"vertices": [...]} document.
#include "io/graphson_parsing.hpp"

#include "base/parallel_batches.hpp"
#include "io/graphson/importer.hpp"
#include "io/graphson/input.hpp"
#include "value/json_reader.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::io::graphson {

namespace {

// Trims Unicode white space at both ends.
std::string_view unicode_trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!unicode_space(next_code_point(s, j))) break;
    start = j;
  }
  s.remove_prefix(start);
  // From the end: step back over one character at a time.
  while (!s.empty()) {
    std::size_t b = s.size() - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t j = b;
    if (!unicode_space(next_code_point(s, j))) break;
    s.remove_suffix(s.size() - b);
  }
  return s;
}

bool opens_document(std::string_view text) {
  text = unicode_trim(text);
  if (text == "{") return true;
  if (!text.starts_with('{')) return false;
  text.remove_prefix(1);
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = i;
    if (!unicode_space(next_code_point(text, j))) break;
    i = j;
  }
  return text.substr(i).starts_with("\"vertices\"");
}

bool is_wrapped(const PhysicalValue& v) {
  if (v.kind != Kind::Object) return false;
  bool vertices = false;
  for (const auto& e : v.object) {
    const auto k = e.key.view();
    if (k == "vertices") vertices = true;
    if (k == "id" || k == "label" || k == "properties") return false;
  }
  return vertices;
}

constexpr std::size_t kBatchBytes = std::size_t(1) << 20;
// Parsing, and making the held copies ready, is most of the work per line: up to this many
// threads keep ahead of the calling one.
constexpr std::size_t kParseThreads = 7;
// Below this many held edge copies per thread, a thread costs more than it saves.
constexpr std::size_t kCopiesPerCheckThread = std::size_t(1) << 15;
constexpr std::size_t kMaxCheckThreads = 15;

// Threads besides the calling one.
std::size_t parse_threads(const LineParsing& parsing) { return base::helper_threads(parsing.threads, kParseThreads); }
// The held copies are resolved and checked with nothing else running: every processor helps.
std::size_t check_threads(const LineParsing& parsing) {
  return base::helper_threads(parsing.threads, kMaxCheckThreads);
}

// Reads lines into `b` until it holds `bytes` of text. False when nothing follows: the input ended,
// or reading stopped at a fault, kept in `b.stop`.
bool fill_batch(LineBatch& b, Input& input, std::string& spill, std::size_t max, std::size_t& line_no,
                std::size_t bytes) {
  b.clear();
  while (b.text.size() < bytes) {
    ++line_no;
    std::string_view line;
    auto got = input.next(line, spill, max + 2);
    if (!got) {
      b.stop = std::move(got.error());
      return false;
    }
    if (!*got) return false;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.size() > max) {
      b.stop = error::IOError(error::IOError::InputTooLarge{line_no, max});
      return false;
    }
    b.lines.push_back(LineRef{b.text.size(), line.size(), line_no});
    b.text.append(line);
  }
  return true;
}

// The lines after the first record, parsed ahead in batches and added in line order.
std::expected<void, error::IOError> read_lines(Importer& imp, Input& input, std::size_t max, std::size_t line_no,
                                               const LineParsing& parsing) {
  const std::size_t threads = parse_threads(parsing);
  const std::size_t bytes = parsing.batch_bytes != 0 ? parsing.batch_bytes : kBatchBytes;
  const std::size_t ahead = 2 * (threads + 1);
  std::string spill;
  // Declared before the pool: its threads are joined before the batches go.
  std::deque<std::unique_ptr<LineBatch>> flight;
  std::vector<std::unique_ptr<LineBatch>> spare;
  ParsePool pool(threads);
  bool more = true;
  while (true) {
    while (more && flight.size() < ahead) {
      std::unique_ptr<LineBatch> b;
      if (spare.empty()) {
        b = std::make_unique<LineBatch>();
      } else {
        b = std::move(spare.back());
        spare.pop_back();
      }
      more = fill_batch(*b, input, spill, max, line_no, bytes);
      b->labels = &imp.labels();
      if (b->lines.empty() && !b->stop) {
        spare.push_back(std::move(b));
        break;
      }
      // A batch alone in flight is parsed here; once there are more, the threads help.
      pool.submit(*b, more || !flight.empty());
      flight.push_back(std::move(b));
    }
    if (flight.empty()) return {};
    LineBatch& b = *flight.front();
    pool.finish(b);
    imp.adopt(b);
    for (ParsedLine& p : b.parsed)
      if (auto r = imp.line(b, p); !r) return r;
    if (b.thrown) std::rethrow_exception(b.thrown);
    if (b.fault) return std::unexpected(std::move(*b.fault));
    if (b.stop) return std::unexpected(std::move(*b.stop));
    b.clear();
    spare.push_back(std::move(flight.front()));
    flight.pop_front();
  }
}

}  // namespace

std::expected<ImportReport, error::IOError> GraphSONImport::import_outside_units(graph::TraversalGraph& graph,
                                                                                 std::istream& in,
                                                                                 const BudgetTick& tick) const {
  return import_with_parsing(*this, graph, in, tick, LineParsing{});
}

std::expected<ImportReport, error::IOError> import_with_parsing(const GraphSONImport& options,
                                                                graph::TraversalGraph& graph, std::istream& in,
                                                                const BudgetTick& tick, const LineParsing& parsing) {
  Importer imp(graph, tick);
  Input input(in);
  const std::size_t max = std::size_t(options.max_text_bytes);
  std::size_t line_no = 0;
  std::string spill;
  std::string_view line;
  // Up to the first record, which tells the line form from one document.
  while (true) {
    ++line_no;
    auto got = input.next(line, spill, max + 2);
    if (!got) return std::unexpected(std::move(got.error()));
    if (!*got) break;
    if (!line.empty() && line.back() == '\n') {
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    if (line.size() > max) return std::unexpected(error::IOError(error::IOError::InputTooLarge{line_no, max}));
    if (!value::is_valid_utf8(line)) return std::unexpected(parse_error(line_no, "the line is not valid UTF-8"));
    std::string_view text = line;
    if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    if (blank(text)) continue;
    auto parsed = value::read_json(text, kJsonNesting);
    if (parsed) {
      if (is_wrapped(*parsed)) {
        imp.wrapped = true;
        if (auto r = imp.read_wrapped(std::move(*parsed)); !r) return std::unexpected(std::move(r.error()));
      } else if (auto r = imp.vertex(std::move(*parsed), line_no); !r) {
        return std::unexpected(std::move(r.error()));
      }
      if (auto r = read_lines(imp, input, max, line_no, parsing); !r) return std::unexpected(std::move(r.error()));
      break;
    }
    if (!opens_document(text)) return std::unexpected(parse_error(line_no, parsed.error().to_string()));
    // The first line opens a document that spans the rest of the input.
    std::string document(text);
    document += '\n';
    const std::size_t room = max > document.size() ? max - document.size() : 0;
    std::string rest;
    if (auto r = input.rest(rest, room + 1); !r) return std::unexpected(std::move(r.error()));
    if (rest.size() > room) return std::unexpected(error::IOError(error::IOError::InputTooLarge{line_no, max}));
    if (!value::is_valid_utf8(rest)) return std::unexpected(parse_error(line_no, "the input is not valid UTF-8"));
    document += rest;
    rest = std::string();
    auto whole = value::read_json(document, kJsonNesting);
    if (!whole) return std::unexpected(parse_error(line_no, whole.error().to_string()));
    if (is_wrapped(*whole)) {
      imp.wrapped = true;
      if (auto r = imp.read_wrapped(std::move(*whole)); !r) return std::unexpected(std::move(r.error()));
    } else if (auto r = imp.vertex(std::move(*whole), line_no); !r) {
      return std::unexpected(std::move(r.error()));
    }
    break;
  }
  const std::size_t per_thread = parsing.copies_per_check != 0 ? parsing.copies_per_check : kCopiesPerCheckThread;
  if (auto r = imp.edges(check_threads(parsing), per_thread); !r) return std::unexpected(std::move(r.error()));
  graph.shrink_to_fit();
  const auto v = imp.vertices_added, e = imp.edges_added;
  return std::move(imp.report).finish(v, e);
}

}  // namespace marrowvine::io::graphson
