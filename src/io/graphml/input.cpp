/*
 * Feeds the XML parser with the bytes of a stream, in stages. `gml_read_prolog` runs first and
 * holds what stands before the root element, with a DOCTYPE blanked; the raw read serves that text
 * and then the stream; the filter blanks extra dashes in comments; the last stage may replace a
 * piece by one with rewritten line ends. Blanking swaps byte for byte, so it moves no position.
 * `GmlInput` carries the state between calls, as a construct may be split over two of them.
 */
#include "io/graphml/input.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace marrowvine::io {

void gml_read_prolog(GmlInput& input) {
  std::string& p = input.prolog;
  auto more = [&]() {
    const int c = input.in->get();
    if (c == std::char_traits<char>::eof()) return false;
    p.push_back(char(c));
    return true;
  };
  // Reads until `p` ends with `end`; false at the end of input.
  auto until = [&](std::string_view end) {
    while (!p.ends_with(end))
      if (!more()) return false;
    return true;
  };
  while (more()) {
    const unsigned char c = static_cast<unsigned char>(p.back());
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xEF || c == 0xBB || c == 0xBF) continue;
    // Whatever else begins here ends the prolog. The bytes read to find out stay in it: before
    // "<graphml" it ends in "<g", and the stream goes on with "raphml".
    if (c != '<' || !more()) return;
    if (p.back() == '?') {
      if (!until("?>")) return;
      continue;
    }
    if (p.back() != '!' || !more()) return;
    if (p.back() == '-') {
      if (!more() || p.back() != '-' || !until("-->")) return;
      continue;
    }
    if (p.back() != 'D') return;
    const std::size_t start = p.size() - 3;
    for (char want : std::string_view("OCTYPE"))
      if (!more() || p.back() != want) return;
    // To the closing ">", past quoted texts, comments and the bracketed internal subset.
    bool subset = false, done = false;
    char quote = 0;
    while (!done && more()) {
      const char d = p.back();
      if (quote != 0) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '[') {
        subset = true;
      } else if (d == ']') {
        subset = false;
      } else if (subset && p.ends_with("<!--")) {
        // A comment is skipped whole: an apostrophe in it would otherwise open a quote and hide
        // the closing ">".
        if (!until("-->")) break;
      } else if (d == '>' && !subset) {
        done = true;
      }
    }
    // Left as it is when cut off: the parser then reports the unclosed declaration.
    if (!done) return;
    // Newlines stay so that later lines keep their numbers; "<!DOCTYPE g>" becomes 12 spaces.
    for (std::size_t i = start; i < p.size(); ++i)
      if (p[i] != '\n') p[i] = ' ';
  }
}

namespace {

int gml_read_raw(GmlInput* input, char* buffer, int len) {
  std::streamsize n = 0;
  if (input->prolog_at < input->prolog.size()) {
    n = std::streamsize(std::min<std::size_t>(std::size_t(len), input->prolog.size() - input->prolog_at));
    std::memcpy(buffer, input->prolog.data() + input->prolog_at, std::size_t(n));
    input->prolog_at += std::size_t(n);
  } else {
    input->in->read(buffer, len);
    // A short last read sets the stream's fail and end bits but not bad, so its bytes are still
    // served.
    n = input->in->gcount();
  }
  // Bytes read ahead were read before the input failed: they are still served.
  if (input->in->bad() && (!input->resumed || input->prolog_at >= input->prolog.size())) {
    // Keeps the first failure's code; EIO covers a stream that left errno at 0.
    if (input->read_errno == 0) input->read_errno = errno != 0 ? errno : EIO;
    return -1;
  }
  // The last 4 to 8 KiB read at least.
  if (n >= 8192) {
    input->recent.assign(buffer + n - 8192, 8192);
  } else {
    // Cut back only past 8192: at 9000 bytes the oldest 4904 go and 4096 stay before the new piece
    // is added.
    if (input->recent.size() > 8192) input->recent.erase(0, input->recent.size() - 4096);
    input->recent.append(buffer, std::size_t(n));
  }
  for (std::streamsize i = 0; i < n && !input->content; ++i) {
    const auto c = static_cast<unsigned char>(buffer[i]);
    if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0xEF || c == 0xBB || c == 0xBF))
      input->content = true;
  }
  return int(n);
}

}  // namespace

// Copies `n` bytes of `ahead` and blanks a comment's dash when another dash follows and the two do
// not begin "-->", as XML forbids "--" there: "<!-- a--b -->" becomes "<!-- a -b -->". Needs two
// more bytes behind the `n`, or the end of the input, where `at` gives '\0'. It judges by `ahead`,
// not by `out`, so a blanked dash does not affect the next.
void gml_filter_comments(GmlInput& in, char* out, std::size_t n) {
  using Scan = GmlInput::Scan;
  const std::string& a = in.ahead;
  auto at = [&](std::size_t i) { return i < a.size() ? a[i] : '\0'; };
  std::memcpy(out, a.data(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = a[i];
    switch (in.scan) {
      case Scan::Text: {
        const void* lt = std::memchr(a.data() + i, '<', n - i);
        if (lt == nullptr) return;
        i = std::size_t(static_cast<const char*>(lt) - a.data());
        in.scan = Scan::Lt;
        break;
      }
      case Scan::Lt:
        in.scan = c == '!' ? Scan::Bang : c == '?' ? Scan::Pi : Scan::Text;
        in.last1 = in.last2 = 0;
        break;
      case Scan::Bang: in.scan = c == '-' ? Scan::BangDash : c == '[' ? Scan::CData : Scan::Text; break;
      case Scan::BangDash: in.scan = c == '-' ? Scan::Comment : Scan::Text; break;
      case Scan::Comment: {
        const void* dash = std::memchr(a.data() + i, '-', n - i);
        if (dash == nullptr) return;
        i = std::size_t(static_cast<const char*>(dash) - a.data());
        if (at(i + 1) != '-') break;
        if (at(i + 2) == '>') {
          in.scan = Scan::CommentEnd;
          // The second dash and the ">" may belong to the next call, so they are counted off in a
          // state of their own.
          in.skip = 2;
        } else {
          out[i] = ' ';
        }
        break;
      }
      case Scan::CommentEnd:
        if (--in.skip == 0) in.scan = Scan::Text;
        break;
      case Scan::CData:
      case Scan::Pi:
        if (c == '>' && ((in.scan == Scan::CData && in.last1 == ']' && in.last2 == ']') ||
                         (in.scan == Scan::Pi && in.last1 == '?')))
          in.scan = Scan::Text;
        // Moved on after the test, so that at a ">" these are still the two bytes before it.
        in.last2 = in.last1;
        in.last1 = c;
        break;
    }
  }
}

namespace {

int gml_read_filtered(GmlInput* input, char* buffer, int len) {
  constexpr std::size_t kLook = 2;
  const std::size_t want = std::size_t(len < 0 ? 0 : len);
  std::string& a = input->ahead;
  if (!input->ahead_end && a.size() < want + kLook) {
    bool failed = false;
    std::size_t have = a.size();
    // Read straight behind what is held, without filling the room first.
    a.resize_and_overwrite(want + kLook, [&](char* p, std::size_t) {
      // One raw read can come up short, as at the end of the prolog; only 0 means the end.
      while (!input->ahead_end && have < want + kLook) {
        const int n = gml_read_raw(input, p + have, int(want + kLook - have));
        if (n < 0) {
          failed = true;
          break;
        }
        if (n == 0) input->ahead_end = true;
        have += std::size_t(n);
      }
      return have;
    });
    if (failed) return -1;
  }
  // Until the input ends, two bytes stay behind so the filter can judge the last dash: for 4096
  // wanted, 4098 are held. So the subtraction cannot go below zero.
  const std::size_t n = std::min(want, input->ahead_end ? a.size() : a.size() - kLook);
  gml_filter_comments(*input, buffer, n);
  a.erase(0, n);
  return int(n);
}

int gml_serve_rewritten(GmlInput* input, char* buffer, int len) {
  const std::size_t n = std::min(std::size_t(len < 0 ? 0 : len), input->rewritten.size() - input->rewritten_at);
  std::memcpy(buffer, input->rewritten.data() + input->rewritten_at, n);
  input->rewritten_at += n;
  return int(n);
}

}  // namespace

int gml_read(void* context, char* buffer, int len) {
  auto* input = static_cast<GmlInput*>(context);
  // The rest of a rewritten piece goes out before anything new is read, or the bytes would change
  // order.
  if (input->rewritten_at < input->rewritten.size()) return gml_serve_rewritten(input, buffer, len);
  const int n = gml_read_filtered(input, buffer, len);
  if (n <= 0 || !input->line_ends.pass(std::string_view(buffer, std::size_t(n)), input->rewritten)) return n;
  input->rewritten_at = 0;
  return gml_serve_rewritten(input, buffer, len);
}

}  // namespace marrowvine::io
