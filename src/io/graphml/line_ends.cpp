#include "io/graphml/line_ends.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace marrowvine::io {

bool GmlLineEnds::step(char c) {
  switch (mode_) {
    case Mode::Text:
      if (c == '<') mode_ = Mode::Lt;
      // Before the root element and after it a carriage return is white space the parser
      // drops, where a reference would be refused.
      else if (c == '\r')
        return depth_ > 0;
      break;
    case Mode::Lt:
      last1_ = last2_ = 0;
      if (c == '!')
        mode_ = Mode::Bang;
      else if (c == '?')
        mode_ = Mode::Pi;
      else if (c == '/')
        mode_ = Mode::EndTag;
      else
        mode_ = Mode::Tag, last1_ = c;
      break;
    case Mode::Bang: mode_ = c == '-' ? Mode::BangDash : c == '[' ? Mode::CData : Mode::Decl; break;
    case Mode::BangDash: mode_ = c == '-' ? Mode::Comment : Mode::Decl; break;
    case Mode::Comment:
    case Mode::CData:
      if (c == '>' && last2_ == last1_ && last1_ == (mode_ == Mode::Comment ? '-' : ']')) mode_ = Mode::Text;
      last2_ = last1_;
      last1_ = c;
      break;
    case Mode::Pi:
      if (c == '>' && last1_ == '?') mode_ = Mode::Text;
      last1_ = c;
      break;
    case Mode::Decl:
      if (c == '>') mode_ = Mode::Text;
      break;
    case Mode::Tag:
      if (c == '"' || c == '\'') {
        mode_ = Mode::Quoted;
        quote_ = c;
      } else if (c == '>') {
        if (last1_ != '/') ++depth_;
        mode_ = Mode::Text;
      }
      last1_ = c;
      break;
    case Mode::Quoted:
      if (c == quote_) mode_ = Mode::Tag;
      // An attribute value keeps its carriage returns as written.
      else if (c == '\r')
        return true;
      break;
    case Mode::EndTag:
      if (c == '>') {
        if (depth_ > 0) --depth_;
        mode_ = Mode::Text;
      }
      break;
  }
  return false;
}

namespace {

const char* gml_find(const char* p, const char* end, char c) {
  const void* hit = std::memchr(p, c, std::size_t(end - p));
  return hit == nullptr ? end : static_cast<const char*>(hit);
}

// The bytes that change anything inside a tag.
constexpr auto kGmlTagStops = [] {
  std::array<bool, 256> stops{};
  stops['"'] = stops['\''] = stops['>'] = true;
  return stops;
}();

}  // namespace

void GmlLineEnds::skim(std::string_view bytes) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // Most bytes lie in text, tags and quoted values: those are passed over in runs, without
  // going back to the byte-wise rules between them.
  while (p < end) {
    switch (mode_) {
      case Mode::Text:
        p = gml_find(p, end, '<');
        if (p == end) return;
        ++p;
        if (p == end || *p == '!' || *p == '?') {
          mode_ = Mode::Lt;
          break;
        }
        if (*p == '/') {
          mode_ = Mode::EndTag;
          ++p;
          break;
        }
        mode_ = Mode::Tag;
        last1_ = *p++;
        [[fallthrough]];
      case Mode::Tag:
        while (p < end) {
          const char* stop = p;
          while (stop < end && !kGmlTagStops[static_cast<unsigned char>(*stop)]) ++stop;
          // The byte before a ">" tells an empty-element tag.
          if (stop > p) last1_ = stop[-1];
          if (stop == end) return;
          p = stop + 1;
          if (*stop == '>') {
            if (last1_ != '/') ++depth_;
            mode_ = Mode::Text;
            break;
          }
          const char* close = gml_find(p, end, *stop);
          if (close == end) {
            mode_ = Mode::Quoted;
            quote_ = *stop;
            return;
          }
          last1_ = *stop;
          p = close + 1;
        }
        break;
      case Mode::Quoted:
      case Mode::EndTag:
      case Mode::Decl: {
        const char* stop = gml_find(p, end, mode_ == Mode::Quoted ? quote_ : '>');
        if (stop == end) return;
        step(*stop);
        p = stop + 1;
        break;
      }
      default: step(*p++); break;
    }
  }
}

bool GmlLineEnds::pass(std::string_view bytes, std::string& out) {
  if (std::memchr(bytes.data(), '\r', bytes.size()) == nullptr) {
    skim(bytes);
    handed_ += bytes.size();
    return false;
  }
  bool rewritten = false;
  std::size_t from = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!step(bytes[i])) continue;
    if (!rewritten) out.clear();
    rewritten = true;
    out.append(bytes, from, i - from);
    at_.push_back(handed_ + out.size());
    out.append(kRef);
    from = i + 1;
  }
  if (!rewritten) {
    handed_ += bytes.size();
    return false;
  }
  out.append(bytes, from, bytes.size() - from);
  handed_ += out.size();
  return true;
}

std::uint64_t GmlLineEnds::original(std::uint64_t at) const {
  // The rewrites that end at or before `at` each added their growth.
  const auto whole = at < kRef.size() ? at_.begin() : std::upper_bound(at_.begin(), at_.end(), at - kRef.size());
  const std::uint64_t grown = (forgotten_ + std::uint64_t(whole - at_.begin())) * kGrowth;
  const std::uint64_t placed = at - grown;
  // Within a reference: just past its carriage return.
  if (whole != at_.end() && *whole < at) return std::min(placed, *whole - grown + 1);
  return placed;
}

std::string GmlLineEnds::original_text(std::string_view bytes, std::uint64_t at) const {
  const std::uint64_t end = at + bytes.size();
  auto it = at < kRef.size() ? at_.begin() : std::upper_bound(at_.begin(), at_.end(), at - kRef.size());
  std::string out;
  std::uint64_t from = at;
  for (; it != at_.end() && *it < end; ++it) {
    const std::uint64_t ref = *it;
    if (ref > from) out.append(bytes.substr(std::size_t(from - at), std::size_t(ref - from)));
    // A reference cut at the front of the bytes lost its carriage return with the part before.
    if (ref >= at) out += '\r';
    from = std::min(end, ref + kRef.size());
  }
  out.append(bytes.substr(std::size_t(from - at)));
  return out;
}

void GmlLineEnds::forget_before(std::uint64_t at) {
  while (!at_.empty() && at_.front() + kRef.size() <= at) {
    at_.pop_front();
    ++forgotten_;
  }
}

}  // namespace marrowvine::io
