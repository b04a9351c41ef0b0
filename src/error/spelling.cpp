/*
 * Rewrites snake_case call names inside message text as camelCase. respell scans the text once,
 * copies quoted stretches untouched and sends each word directly followed by "(" through
 * camel_name, which converts only names that pass the strict check. Letter tests cover ASCII
 * alone, so bytes of other characters are copied and count as word breaks.
 */
#include "error/spelling.hpp"

namespace marrowvine::error::spelling {

namespace {
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_char(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

// Accepts "has_label" but refuses "out", "_x", "add_" and "Add_v", which then stay as they are.
bool qualifies(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z') || name.back() == '_') return false;
  if (name.find('_') == std::string_view::npos) return false;
  for (char c : name) {
    if (!is_word_char(c)) return false;
  }
  return true;
}
}  // namespace

std::string camel_case(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  bool after_underscore = false;
  for (char c : name) {
    if (c == '_') {
      after_underscore = true;
      continue;
    }
    // A run of underscores acts like one, so "a__b" gives "aB"; a digit uses up the flag, so
    // "a_1b" gives "a1b".
    if (after_underscore && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    out.push_back(c);
    after_underscore = false;
  }
  return out;
}

std::string camel_name(std::string_view snake_name) {
  if (!qualifies(snake_name)) return std::string(snake_name);
  return camel_case(snake_name);
}

std::string respell(std::string_view text, Spelling spelling) {
  if (spelling == Spelling::Snake || text.find('_') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool in_literal = false;
  bool escaped = false;
  char prev = '\0';
  bool has_prev = false;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (in_literal) {
      out.push_back(c);
      // An escaped character cannot close the literal, so \" stays inside it.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_literal = false;
      }
      prev = c;
      has_prev = true;
      ++i;
      continue;
    }
    if (c == '"') {
      out.push_back(c);
      in_literal = true;
      prev = c;
      has_prev = true;
      ++i;
      continue;
    }
    // A word may not start in the middle of a run: in "2add_v(" the digit comes first, so the text
    // stays unchanged.
    if ((is_ascii_letter(c) || c == '_') && (!has_prev || !is_word_char(prev))) {
      std::size_t end = i;
      while (end < text.size() && is_word_char(text[end])) ++end;
      std::string_view word = text.substr(i, end - i);
      if (end < text.size() && text[end] == '(') {
        out.append(camel_name(word));
      } else {
        out.append(word);
      }
      prev = text[end - 1];
      has_prev = true;
      i = end;
      continue;
    }
    out.push_back(c);
    prev = c;
    has_prev = true;
    ++i;
  }
  return out;
}

}  // namespace marrowvine::error::spelling
