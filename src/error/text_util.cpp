/*
 * Provides the string helpers behind the error texts: template filling, joining, searching and a
 * doubling that cannot wrap.
 */
#include "error/text_util.hpp"

#include <limits>

namespace marrowvine::error::text {

std::string fill(std::string_view tpl, std::initializer_list<Binding> bindings) {
  std::string out;
  out.reserve(tpl.size() + 64);
  std::size_t i = 0;
  while (i < tpl.size()) {
    char c = tpl[i];
    if (c == '{') {
      // Without a closing brace the "{" is copied like any other character.
      std::size_t close = tpl.find('}', i + 1);
      if (close != std::string_view::npos) {
        std::string_view name = tpl.substr(i + 1, close - i - 1);
        bool replaced = false;
        for (const Binding& b : bindings) {
          // The first binding wins if a name is bound twice.
          if (b.first == name) {
            out.append(b.second);
            replaced = true;
            break;
          }
        }
        // An unbound name copies just the "{" and scanning resumes right after it, so a later
        // placeholder still counts: with x bound to "1", "{a {x}" becomes "{a 1".
        if (replaced) {
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

template <class T>
static std::string join_impl(const std::vector<T>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(items[i]);
  }
  return out;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) { return join_impl(items, sep); }
std::string join(const std::vector<std::string_view>& items, std::string_view sep) { return join_impl(items, sep); }

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::uint64_t doubled_limit(std::uint64_t value) {
  // The test must precede the multiplication, because 2^63 doubled would wrap to 0.
  if (value >= (std::uint64_t{1} << 63)) return std::numeric_limits<std::uint64_t>::max();
  std::uint64_t doubled = value * 2;
  // Only an input of 0 gets here as 0, since larger wrapping values have already returned.
  return doubled == 0 ? 1 : doubled;
}

}  // namespace marrowvine::error::text
