/*
 * Splits GraphML text at element boundaries without parsing it fully. split_markup classifies the
 * markup at one "<" and reports where it ends; find_body and next_cut step from one such end to
 * the next "<". find_body keeps a stack of open elements until it meets the first node or edge,
 * and next_cut then needs only a depth count, because it starts between two elements. Markup whose
 * end is not in the data yields the result so far, so a caller can retry with more bytes.
 */
#include "io/graphml/scanner.hpp"

#include <cstring>

namespace marrowvine::io::gml {

namespace {

enum class MarkupKind : unsigned char { Incomplete, Comment, CData, Pi, Unknown, EndTag, StartTag, EmptyTag };

struct Markup {
  MarkupKind kind = MarkupKind::Incomplete;
  std::size_t end = 0;  // just past its ">"
  std::string_view name;
};

bool split_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The range check comes first because callers pass positions just past a match, which can equal
// the size; the subtraction below must not wrap.
std::size_t split_find(std::string_view d, std::size_t from, char c) {
  if (from >= d.size()) return std::string_view::npos;
  const void* hit = std::memchr(d.data() + from, c, d.size() - from);
  return hit == nullptr ? std::string_view::npos : std::size_t(static_cast<const char*>(hit) - d.data());
}

// The markup starting with the "<" at `p`.
Markup split_markup(std::string_view d, std::size_t p) {
  // A fresh Markup is Incomplete, so a bare "return m" below means the data ends before this
  // markup does.
  Markup m;
  if (p + 1 >= d.size()) return m;
  const char c = d[p + 1];
  // The search starts after the opener, so the dashes in "<!-->" do not count as the closing ones.
  auto closed_by = [&](std::size_t from, std::string_view end, MarkupKind kind) {
    const auto at = d.find(end, from);
    if (at != std::string_view::npos) {
      m.kind = kind;
      m.end = at + end.size();
    }
    return m;
  };
  if (c == '!') {
    static constexpr std::string_view comment = "<!--", cdata = "<![CDATA[";
    // At most nine bytes, the length of "<![CDATA[". "<![CD" at the end of the data is still
    // Incomplete, while "<!DOC" fits neither opener and is Unknown at once.
    const std::string_view rest = d.substr(p, cdata.size());
    if (rest.starts_with(comment)) return closed_by(p + comment.size(), "-->", MarkupKind::Comment);
    if (rest.starts_with(cdata)) return closed_by(p + cdata.size(), "]]>", MarkupKind::CData);
    // Too few bytes yet to tell.
    if (rest.size() < cdata.size() && (comment.starts_with(rest) || cdata.starts_with(rest))) return m;
    m.kind = MarkupKind::Unknown;
    return m;
  }
  if (c == '?') return closed_by(p + 2, "?>", MarkupKind::Pi);
  if (c == '/') {
    const auto gt = split_find(d, p + 2, '>');
    if (gt == std::string_view::npos) return m;
    std::size_t stop = p + 2;
    while (stop < gt && !split_space(d[stop])) ++stop;
    m.kind = MarkupKind::EndTag;
    m.end = gt + 1;
    m.name = d.substr(p + 2, stop - (p + 2));
    return m;
  }
  std::size_t i = p + 1;
  while (i < d.size() && !split_space(d[i]) && d[i] != '/' && d[i] != '>') ++i;
  const std::string_view name = d.substr(p + 1, i - (p + 1));
  // To the ">" outside quoted values.
  for (;;) {
    // In <node id="a>b"> the first ">" found is at 11, but a quote opens at 9. The search resumes
    // at 14, after the closing quote, finds the ">" there, and end becomes 15.
    const auto gt = split_find(d, i, '>');
    if (gt == std::string_view::npos) return m;
    const std::string_view between = d.substr(i, gt - i);
    const auto quote = between.find_first_of("\"'");
    if (quote == std::string_view::npos) {
      m.kind = d[gt - 1] == '/' && gt - 1 > p ? MarkupKind::EmptyTag : MarkupKind::StartTag;
      m.end = gt + 1;
      m.name = name;
      return m;
    }
    const auto close = split_find(d, i + quote + 1, between[quote]);
    if (close == std::string_view::npos) return m;
    i = close + 1;
  }
}

// Names the reader gives meaning to: an element of the body may not sit inside one of them.
bool split_meaningful(std::string_view name) {
  return name == "key" || name == "node" || name == "edge" || name == "data" || name == "default";
}

}  // namespace

// The names, ancestors and declaration returned are views into `doc`, so its buffer must outlive
// the result.
BodyStart find_body(std::string_view doc) {
  BodyStart out;
  std::size_t p = 0;
  std::string_view rest = doc;
  if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  // The space test keeps a processing instruction such as "<?xml-stylesheet" from being taken for
  // the declaration. The loop below still starts at byte 0 and steps over the declaration as an
  // ordinary Pi.
  if (rest.size() > 5 && rest.starts_with("<?xml") && split_space(rest[5])) {
    const auto end = rest.find("?>");
    if (end == std::string_view::npos) return out;
    out.declaration = rest.substr(0, end + 2);
  }
  for (;;) {
    const auto lt = split_find(doc, p, '<');
    if (lt == std::string_view::npos) return out;
    const Markup m = split_markup(doc, lt);
    switch (m.kind) {
      case MarkupKind::Incomplete: return out;
      case MarkupKind::Comment:
      case MarkupKind::CData:
      case MarkupKind::Pi: break;
      case MarkupKind::Unknown: out.outcome = BodyStart::Outcome::NoSplit; return out;
      case MarkupKind::EndTag:
        // A mismatch is the parser's to report; an empty stack means there is no body.
        if (out.names.empty() || out.names.back() != m.name || out.names.size() == 1) {
          out.outcome = BodyStart::Outcome::NoSplit;
          return out;
        }
        out.names.pop_back();
        out.ancestors.pop_back();
        break;
      case MarkupKind::StartTag:
      case MarkupKind::EmptyTag:
        if (m.name == "node" || m.name == "edge") {
          // The whole stack is checked, not just the parent, since one meaningful element anywhere
          // above would give the body a different reader state.
          for (auto name : out.names) {
            if (split_meaningful(name)) {
              out.outcome = BodyStart::Outcome::NoSplit;
              return out;
            }
          }
          out.outcome = BodyStart::Outcome::Body;
          out.at = lt;
          return out;
        }
        // An empty tag opens nothing, so pushing it would make the next end tag mismatch.
        if (m.kind == MarkupKind::StartTag) {
          out.names.push_back(m.name);
          out.ancestors.push_back(doc.substr(lt, m.end - lt));
        }
        break;
    }
    p = m.end;
  }
}

// With `want` 8, "<node/><edge></edge>" first closes at 7, which is too short, and then at 20,
// which is returned. If no element closes, `at` stays equal to `from`. End tag names are not
// compared here, only counted.
Cut next_cut(std::string_view data, std::size_t from, std::size_t want) {
  Cut last{from, false, false};
  std::size_t depth = 0;
  bool comments = false;
  std::size_t p = from;
  for (;;) {
    const auto lt = split_find(data, p, '<');
    if (lt == std::string_view::npos) return last;
    const Markup m = split_markup(data, lt);
    bool closed = false;
    switch (m.kind) {
      case MarkupKind::Incomplete: return last;
      case MarkupKind::Comment: comments = true; break;
      case MarkupKind::CData:
      case MarkupKind::Pi: break;
      case MarkupKind::Unknown: last.stop = true; return last;
      case MarkupKind::EndTag:
        if (depth == 0) {
          last.stop = true;
          return last;
        }
        closed = --depth == 0;
        break;
      case MarkupKind::StartTag:
      case MarkupKind::EmptyTag:
        // A key declared here changes how everything after it reads.
        if (m.name == "key") {
          // `at` still names the last completed element, so an element holding a nested key falls
          // wholly after the cut.
          last.stop = true;
          return last;
        }
        if (m.kind == MarkupKind::StartTag)
          ++depth;
        else
          closed = depth == 0;
        break;
    }
    p = m.end;
    // Only a return to depth 0 moves the cut. The comment flag is copied here too, so a comment
    // after the last cut is not reported for the run before it.
    if (closed) {
      last.at = p;
      last.comments = comments;
      if (p - from >= want) return last;
    }
  }
}

}  // namespace marrowvine::io::gml
