// Test support: the expected diagnostic text of an error built from its parts.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "error/diagnostic.hpp"
#include "error/help_texts.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error::testing {

namespace t = texts;
using text::fill;

// "Error: " + message + body extra, then the help block written out by hand.
inline std::string expected_text(const std::string& message, const std::optional<std::string>& help,
                                 const std::string& extra = "") {
  std::string out = "Error: " + message + extra;
  if (help && !help->empty()) {
    std::string h = *help;
    if (h.back() == '\n') h.pop_back();
    std::string indented;
    for (char c : h) {
      indented += c;
      if (c == '\n') indented += "      ";
    }
    out += "\nHelp: " + indented;
  }
  return out;
}

// No "{name}" placeholder survives in a rendered text.
inline void expect_no_placeholder(const std::string& rendered) {
  auto word = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ' '; };
  for (std::size_t open = rendered.find('{'); open != std::string::npos; open = rendered.find('{', open + 1)) {
    std::size_t i = open + 1;
    if (i >= rendered.size() || rendered[i] == ' ' || !word(rendered[i])) continue;
    while (i < rendered.size() && word(rendered[i])) ++i;
    EXPECT_FALSE(i < rendered.size() && rendered[i] == '}') << "placeholder left at " << open << ": " << rendered;
  }
}

template <class E>
void expect_rendered(const E& e, const std::string& message, const std::optional<std::string>& help,
                     const std::string& extra = "") {
  EXPECT_EQ(e.message(), message);
  std::string rendered = format_diagnostic(e);
  EXPECT_EQ(rendered, expected_text(message, help, extra));
  expect_no_placeholder(rendered);
}

}  // namespace marrowvine::error::testing
