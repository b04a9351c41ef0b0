/*
 * Builds the text of a diagnostic from pieces that append to one string. The default body puts the
 * message first, then the aligned details, then the chain of causes; format_diagnostic adds the
 * help last. Each appended piece starts with its own line break, so a piece left out leaves no
 * blank line.
 */
#include "error/diagnostic.hpp"

#include <fmt/format.h>

namespace marrowvine::error {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter such as é
    // counts once.
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, stop - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

void push_details(std::string& out, const std::vector<DetailEntry>& entries) {
  if (entries.empty()) return;
  std::size_t width = 0;
  for (const DetailEntry& e : entries) width = std::max(width, char_count(e.label));
  for (const DetailEntry& e : entries) {
    // Labels "at" and "found" give width 5 and prefixes of nine characters each, so both texts
    // start in the same column.
    std::string prefix = "  " + e.label + ":" + std::string(width - char_count(e.label), ' ') + " ";
    std::string indent(char_count(prefix), ' ');
    std::vector<std::string_view> lines = split_lines(e.text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      out.push_back('\n');
      out.append(i == 0 ? prefix : indent);
      out.append(lines[i]);
    }
  }
}

void push_causes(std::string& out, std::optional<ErrorRef> cause) {
  // Ends only when a source is absent, so a chain of causes must not loop.
  while (cause) {
    out.append("\nCaused by: ");
    out.append(cause->message());
    cause = cause->source();
  }
}

std::string default_diagnostic_body(std::string_view message, const std::vector<DetailEntry>& details,
                                    std::optional<ErrorRef> source) {
  std::string out = "Error: ";
  out.append(message);
  push_details(out, details);
  push_causes(out, source);
  return out;
}

void push_help(std::string& out, std::string_view help) {
  std::vector<std::string_view> lines = split_lines(help);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out.append(i == 0 ? "\nHelp: " : "\n      ");
    out.append(lines[i]);
  }
}

std::string format_diagnostic(const DynError& e) {
  std::string out = default_diagnostic_body(e.message(), {}, e.source());
  if (std::optional<std::string> help = e.help()) push_help(out, *help);
  return out;
}

std::string OsError::message() const {
  // A text of its own wins; the code is then not shown.
  if (!text.empty()) return text;
  return fmt::format("{} (os error {})", code.message(), code.value());
}

std::string JsonParseError::message() const {
  if (line == 0) return text;
  return fmt::format("{} at line {} column {}", text, line, column);
}

}  // namespace marrowvine::error
