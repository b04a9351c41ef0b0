/*
 * Keeps the one parser fault worth reporting and later turns it into this reader's message.
 * gml_on_error runs inside the parser and copies the code, the strings and a window of input
 * around the parser's place, because the error and the input buffer belong to the parser.
 * gml_fault_text works from that copy: it picks a wording by code and has helpers search the
 * window for the reference, tag or byte sequence at fault. A helper that cannot find its subject
 * returns none, and the text falls back to a more general one or to the parser's own message.
 */
#include "io/graphml/faults.hpp"

#include <fmt/format.h>

#include <libxml/parser.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

namespace marrowvine::io {

void gml_on_error(void* context, xmlErrorPtr err) {
  auto* errors = static_cast<GmlErrors*>(context);
  // The first fault that stops the parser is the one to report, also after a fault it read past
  // (a namespace prefix without a declaration, for one).
  if (err == nullptr || err->level < XML_ERR_ERROR || errors->fatal) return;
  // Without a fatal fault the first error stays; a fatal one replaces an earlier error that the
  // parser read past.
  if (errors->seen && err->level != XML_ERR_FATAL) return;
  errors->seen = true;
  errors->fatal = err->level == XML_ERR_FATAL;
  // Clears what an earlier fault left, as the fields below are filled just when this one supplies
  // them.
  errors->str1.clear();
  errors->str2.clear();
  errors->before.clear();
  errors->after.clear();
  errors->consumed.reset();
  errors->code = err->code;
  std::string m = err->message != nullptr ? err->message : "unknown error";
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  errors->message = std::move(m);
  if (err->str1 != nullptr) errors->str1 = err->str1;
  if (err->str2 != nullptr) errors->str2 = err->str2;
  errors->int1 = err->int1;
  // The context is a parser's in these two domains, so the cast holds for them.
  if ((err->domain == XML_FROM_PARSER || err->domain == XML_FROM_NAMESPACE) && err->ctxt != nullptr)
    errors->consumed = xmlByteConsumed(static_cast<xmlParserCtxtPtr>(err->ctxt));
  if (err->domain == XML_FROM_PARSER && err->ctxt != nullptr) {
    const auto* ctxt = static_cast<const xmlParserCtxt*>(err->ctxt);
    const xmlParserInput* in = ctxt->input;
    // The pointers are checked for order first, since the lengths below come from subtracting
    // them.
    if (in != nullptr && in->base != nullptr && in->cur != nullptr && in->end != nullptr && in->base <= in->cur &&
        in->cur <= in->end) {
      const auto* base = reinterpret_cast<const char*>(in->base);
      const auto* cur = reinterpret_cast<const char*>(in->cur);
      const auto* end = reinterpret_cast<const char*>(in->end);
      // With the parser 100 bytes into its buffer, 100 bytes are kept before it, not 4096.
      const auto* from = cur - std::min<std::ptrdiff_t>(cur - base, 4096);
      errors->before.assign(from, cur);
      errors->after.assign(cur, cur + std::min<std::ptrdiff_t>(end - cur, 4096));
    }
  }
}

namespace {

// The reason a character reference `ref` (from "&" to its ";") is refused, as this reader words it.
std::string gml_char_ref_reason(std::string_view ref) {
  // Needs a text starting with "&#" and ending in ";": "&#x41;" leaves "x41", then "41" in radix
  // 16, and "&#;" leaves nothing.
  std::string_view num = ref.substr(2, ref.size() - 3);
  unsigned radix = 10;
  // A capital "X" stays in the number and fails below as a digit, being 33 against radix 10.
  if (num.starts_with('x')) {
    num.remove_prefix(1);
    radix = 16;
  }
  if (num.starts_with('+') || num.starts_with('-')) return "unexpected number sign";
  if (num.empty()) return "cannot parse integer from empty string";
  std::uint32_t code = 0;
  for (char c : num) {
    unsigned d = 0;
    if (c >= '0' && c <= '9')
      d = unsigned(c - '0');
    else if (c >= 'a' && c <= 'z')
      d = unsigned(c - 'a' + 10);
    else if (c >= 'A' && c <= 'Z')
      d = unsigned(c - 'A' + 10);
    else
      d = 36;
    if (d >= radix) return "invalid digit found in string";
    // Tested before multiplying, so the code cannot wrap: at 429496729 a next decimal digit 5
    // still fits, a 6 does not.
    if (code > (UINT32_MAX - d) / radix) return "number too large to fit in target type";
    code = code * radix + d;
  }
  // Above the last code point, or a surrogate: "&#xD800;" is reported in decimal as `55296`.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return "`" + std::to_string(code) + "` is not a valid codepoint";
  char buf[16];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, code, 16);
  (void)ec;
  // What remains is a code point that XML refuses, shown in hexadecimal: "&#8;" gives 0x8.
  return "0x" + std::string(buf, ptr) + " character is not permitted in XML";
}

// A character reference the parser refused, found again around its place: the text from the
// last "&" before it; none when that is no character reference.
std::optional<std::string> gml_char_ref_fault(const GmlErrors& e) {
  const auto amp = e.before.rfind('&');
  if (amp == std::string::npos) return std::nullopt;
  // The parser may stand inside the reference, so both sides are joined before its end is sought.
  const std::string text = e.before.substr(amp) + e.after;
  if (text.size() < 2 || text[1] != '#') return std::nullopt;
  // Another "&" or a "<" before the ";" means the reference was never closed.
  const auto stop = text.find_first_of(";&<", 1);
  if (stop == std::string::npos || text[stop] != ';')
    return "ill-formed document: entity or character reference not closed: `;` not found before end of input";
  return "invalid character reference: " + gml_char_ref_reason(std::string_view(text).substr(0, stop + 1));
}

// Where a text holding bytes that are not UTF-8 first goes wrong, and how: the length of the
// refused sequence, or none when the text ends inside a sequence that could have been whole.
std::optional<std::pair<std::size_t, std::optional<std::size_t>>> gml_utf8_fault(std::string_view t) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(t[i]); };
  auto cont = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  std::size_t i = 0;
  while (i < t.size()) {
    const unsigned char first = byte(i);
    if (first < 0x80) {
      ++i;
      continue;
    }
    // C0, C1, bytes above F4 and stray continuation bytes start no sequence and get width 0.
    const std::size_t width = first >= 0xC2 && first <= 0xDF   ? 2
                              : first >= 0xE0 && first <= 0xEF ? 3
                              : first >= 0xF0 && first <= 0xF4 ? 4
                                                               : 0;
    using Fault = std::pair<std::size_t, std::optional<std::size_t>>;
    if (width == 0) return Fault{i, 1};
    if (i + 1 >= t.size()) return Fault{i, std::nullopt};
    const unsigned char second = byte(i + 1);
    // The second byte has a narrower range after four lead bytes: E0 and F0 shut out overlong
    // forms, ED the surrogates, F4 anything above 10FFFF.
    bool ok = cont(second);
    if (width == 3)
      ok = (first == 0xE0 && second >= 0xA0 && second <= 0xBF) || (first == 0xED && second >= 0x80 && second <= 0x9F) ||
           (first != 0xE0 && first != 0xED && cont(second));
    if (width == 4)
      ok = (first == 0xF0 && second >= 0x90 && second <= 0xBF) || (first == 0xF4 && second >= 0x80 && second <= 0x8F) ||
           (first != 0xF0 && first != 0xF4 && cont(second));
    if (!ok) return Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= t.size()) return Fault{i, std::nullopt};
      // The length counts the bytes before the wrong one: E2 82 41 gives 2.
      if (!cont(byte(i + k))) return Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

// Input that is not UTF-8, placed within its text: the text since the last markup or reference.
std::optional<std::string> gml_decode_fault(const GmlErrors& e) {
  std::size_t start = 0;
  if (const auto gt = e.before.find_last_of("<>"); gt != std::string::npos) start = gt + 1;
  // A reference closed after the last markup moves the start on past its ";", so indexes count
  // from there.
  if (const auto amp = e.before.rfind('&'); amp != std::string::npos && amp >= start)
    if (const auto semi = e.before.find(';', amp); semi != std::string::npos) start = semi + 1;
  std::string text = e.before.substr(start);
  // The part after the parser's place is taken up to the next markup or reference, or whole when
  // there is none.
  text.append(e.after, 0, std::min(e.after.find_first_of("<&"), e.after.size()));
  const auto fault = gml_utf8_fault(text);
  // Bytes that check out here leave the parser's own message in place.
  if (!fault) return std::nullopt;
  const auto& [at, length] = *fault;
  if (!length)
    return "cannot decode input using UTF-8: incomplete utf-8 byte sequence from index " + std::to_string(at);
  return "cannot decode input using UTF-8: invalid utf-8 sequence of " + std::to_string(*length) +
         " bytes from index " + std::to_string(at);
}

// An end tag where no element is open: the parser stands at "</" or just after its "<".
std::optional<std::string> gml_stray_end_tag(const GmlErrors& e) {
  std::string_view rest = e.after;
  if (rest.starts_with("</"))
    rest.remove_prefix(2);
  else if (e.before.ends_with('<') && rest.starts_with('/'))
    rest.remove_prefix(1);
  else
    return std::nullopt;
  const auto gt = rest.find('>');
  if (gt == std::string_view::npos) return std::nullopt;
  std::string_view name = rest.substr(0, gt);
  // White space before ">" is allowed in an end tag and left out of the name.
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\n' || name.back() == '\r'))
    name.remove_suffix(1);
  return "ill-formed document: close tag `</" + std::string(name) + ">` does not match any open tag";
}

// A tag naming one attribute twice: the offsets, from the start of the tag's name, of the
// repeated name and of its first occurrence. The tag is the last one opened before the fault.
std::optional<std::string> gml_duplicated_attribute(const GmlErrors& e) {
  const auto lt = e.before.rfind('<');
  if (lt == std::string::npos) return std::nullopt;
  // For `<node id="a" id="b">` the text starts at "node", so the names stand at 5 and 12.
  const std::string tag = e.before.substr(lt + 1) + e.after;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  while (i < tag.size() && !space(tag[i]) && tag[i] != '>' && tag[i] != '/') ++i;
  std::vector<std::pair<std::string_view, std::size_t>> seen;
  for (;;) {
    while (i < tag.size() && space(tag[i])) ++i;
    // The tag ended with no name repeated.
    if (i >= tag.size() || tag[i] == '>' || tag[i] == '/') return std::nullopt;
    const std::size_t start = i;
    while (i < tag.size() && !space(tag[i]) && tag[i] != '=' && tag[i] != '>') ++i;
    const std::string_view name(tag.data() + start, i - start);
    for (const auto& [prev, at] : seen)
      if (prev == name)
        return "position " + std::to_string(start) + ": duplicated attribute, previous declaration at position " +
               std::to_string(at);
    seen.emplace_back(name, start);
    while (i < tag.size() && space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') return std::nullopt;
    ++i;
    while (i < tag.size() && space(tag[i])) ++i;
    if (i >= tag.size() || (tag[i] != '"' && tag[i] != '\'')) return std::nullopt;
    // The value ends at the same kind of quote that opened it, so it may hold the other kind, "="
    // or ">".
    const auto close = tag.find(tag[i], i + 1);
    if (close == std::string::npos) return std::nullopt;
    i = close + 1;
  }
}

// Where the reference to `name` stands within its text run (the text since the last markup,
// or the attribute value), 1-based after the "&"; none when it is no longer in view.
std::optional<std::size_t> gml_reference_start(const std::string& recent, std::string_view name) {
  const std::string ref = "&" + std::string(name) + ";";
  const auto amp = recent.rfind(ref);
  if (amp == std::string::npos) return std::nullopt;
  const auto lt = recent.rfind('<', amp);
  const auto gt = recent.rfind('>', amp);
  std::size_t run = gt == std::string::npos ? 0 : gt + 1;
  // A "<" after the last ">" means the reference stands inside a tag, so its run starts after the
  // nearest quote before it.
  if (lt != std::string::npos && (gt == std::string::npos || lt > gt)) {
    const auto quote = recent.find_last_of("\"'", amp);
    if (quote == std::string::npos || quote < lt) return std::nullopt;
    run = quote + 1;
  }
  // In `<data key="d0">ab &x;` the run starts at 15 and the "&" stands at 18, giving 4.
  return amp - run + 1;
}

}  // namespace

std::string gml_fault_text(const GmlErrors& e, const GmlInput& input, bool at_end) {
  auto hex = [](int v) {
    char buf[16];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, unsigned(v), 16);
    (void)ec;
    return std::string(buf, ptr);
  };
  // Tested ahead of the switch because the parser gives a stray end tag several codes, some shared
  // with other faults.
  if (auto stray = gml_stray_end_tag(e); stray && (e.code == XML_ERR_DOCUMENT_END || e.code == XML_ERR_NAME_REQUIRED ||
                                                   e.code == XML_ERR_DOCUMENT_EMPTY || e.code == XML_ERR_GT_REQUIRED))
    return *stray;
  switch (e.code) {
    case XML_ERR_ATTRIBUTE_REDEFINED:
      if (auto dup = gml_duplicated_attribute(e)) return *dup;
      break;
    case XML_ERR_TAG_NAME_MISMATCH:
      // str1 is the open element's name and str2 the one found.
      return "ill-formed document: expected `</" + e.str1 + ">`, but `</" + e.str2 + ">` was found";
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
    case XML_ERR_ENTITY_PE_INTERNAL: {
      // The parser stands just past the reference it refused.
      auto at = gml_reference_start(e.before, e.str1);
      // The window may not hold the reference, so the recent input is tried next; with neither,
      // the start is taken as 1.
      if (!at) at = gml_reference_start(input.recent, e.str1);
      const std::size_t start = at.value_or(1);
      return "at " + std::to_string(start) + ".." + std::to_string(start + e.str1.size()) + ": unrecognized entity `" +
             e.str1 + "`";
    }
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
      return "ill-formed document: entity or character reference not closed: `;` not found before end of input";
    // This code covers other missing names too; the message's start tells a broken reference
    // apart.
    case XML_ERR_NAME_REQUIRED:
      if (e.message.starts_with("xmlParseEntityRef"))
        return "ill-formed document: entity or character reference not closed: `;` not found before end of input";
      break;
    case XML_ERR_INVALID_CHAR:
      if (e.message.starts_with("Input is not proper UTF-8"))
        if (auto bad = gml_decode_fault(e)) return *bad;
      if (e.message.starts_with("xmlParseCharRef") || e.message.starts_with("xmlParseStringCharRef")) {
        if (auto ref = gml_char_ref_fault(e)) return *ref;
        // Used when the reference is out of view; int1 holds the refused character's code.
        return "invalid character reference: 0x" + hex(e.int1) + " character is not permitted in XML";
      }
      break;
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_HEX_CHARREF:
      if (auto ref = gml_char_ref_fault(e)) return *ref;
      return "invalid character reference: invalid digit found in string";
    case XML_ERR_INVALID_ENCODING: return "cannot decode input using UTF-8: " + e.message;
    default: break;
  }
  // These codes also come up in the middle of a document; there the parser's own message is kept.
  if (at_end) {
    switch (e.code) {
      case XML_ERR_COMMENT_NOT_FINISHED: return "syntax error: comment not closed: `-->` not found before end of input";
      case XML_ERR_CDATA_NOT_FINISHED: return "syntax error: CDATA not closed: `]]>` not found before end of input";
      case XML_ERR_PI_NOT_FINISHED:
        return "syntax error: processing instruction not closed: `?>` not found before end of input";
      case XML_ERR_XMLDECL_NOT_FINISHED:
        return "syntax error: XML declaration not closed: `?>` not found before end of input";
      case XML_ERR_DOCTYPE_NOT_FINISHED: return "syntax error: DOCTYPE not closed: `>` not found before end of input";
      case XML_ERR_GT_REQUIRED:
      case XML_ERR_ATTRIBUTE_NOT_STARTED:
      case XML_ERR_ATTRIBUTE_NOT_FINISHED:
      case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
      case XML_ERR_SPACE_REQUIRED:
      case XML_ERR_NAME_REQUIRED: return "syntax error: tag not closed: `>` not found before end of input";
      default: break;
    }
  }
  return e.message;
}

}  // namespace marrowvine::io
