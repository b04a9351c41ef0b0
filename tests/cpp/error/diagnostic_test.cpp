/*
 * Fixes the layout of a printed error: the Error line, aligned details, one Caused by line for
 * each error in the chain, and the help at the end. FakeError supplies chosen texts, and its cause
 * pointers form the chain that format_diagnostic() follows. The helpers for details, line
 * splitting and character counting are also tested alone, because the alignment rests on them.
 */
#include <gtest/gtest.h>

#include "error/diagnostic.hpp"
#include "error/graph_error.hpp"
#include "error/io_error.hpp"

namespace marrowvine::error {
namespace {

// A minimal error with chosen message, details, help and cause.
class FakeError : public DynError {
 public:
  // The cause is kept as a plain pointer and not owned, so it must outlive this object.
  FakeError(std::string message, std::optional<std::string> help = std::nullopt, std::vector<DetailEntry> details = {},
            const DynError* cause = nullptr)
      : message_(std::move(message)), help_(std::move(help)), details_(std::move(details)), cause_(cause) {}
  std::string message() const override { return message_; }
  std::optional<ErrorRef> source() const override {
    if (cause_ == nullptr) return std::nullopt;
    return ErrorRef(*cause_);
  }
  std::optional<std::string> help() const override { return help_; }
  std::vector<DetailEntry> details() const { return details_; }
  // The body covers message, details and causes; the help is not passed in.
  std::string diagnostic_body() const { return default_diagnostic_body(message_, details_, source()); }

 private:
  std::string message_;
  std::optional<std::string> help_;
  std::vector<DetailEntry> details_;
  const DynError* cause_;
};

TEST(Diagnostic, MessageAloneIsOneLine) { EXPECT_EQ(format_diagnostic(FakeError("boom")), "Error: boom"); }

TEST(Diagnostic, HelpLinesAreIndentedAndBlankLinesKeepTheirIndent) {
  // Further help lines are indented by six spaces, the width of "Help: ", and a blank line gets
  // them too.
  EXPECT_EQ(format_diagnostic(FakeError("m", "A\n\nB")), "Error: m\nHelp: A\n      \n      B");
  // A carriage return is dropped when a line feed follows, and a final line break adds no empty
  // line. An empty help leaves no Help line, and a lone carriage return is kept.
  EXPECT_EQ(format_diagnostic(FakeError("m", "A\r\nB\n")), "Error: m\nHelp: A\n      B");
  EXPECT_EQ(format_diagnostic(FakeError("m", "")), "Error: m");
  EXPECT_EQ(format_diagnostic(FakeError("m", "only\r")), "Error: m\nHelp: only\r");
}

TEST(Diagnostic, SplitLinesFollowsTheHelpRules) {
  EXPECT_EQ(split_lines(""), std::vector<std::string_view>{});
  EXPECT_EQ(split_lines("a\n"), std::vector<std::string_view>{"a"});
  EXPECT_EQ(split_lines("a\n\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(split_lines("\n"), std::vector<std::string_view>{""});
}

TEST(Diagnostic, DetailLabelsAlignOnTheLongestLabel) {
  std::string out;
  // The text column is 2 for the margin, 7 for the longest label and 2 for the colon and space, so
  // 11. The second line keeps its own 4 spaces, which puts the marker at 15.
  push_details(out, {{"at #2.0", "v().out()\n    ^^^^^"}, {"plan", "v()\n^^^"}});
  EXPECT_EQ(out,
            "\n  at #2.0: v().out()"
            "\n               ^^^^^"
            "\n  plan:    v()"
            "\n           ^^^");
}

TEST(Diagnostic, FiveCharacterLabelAndPlanShareTheSameColumn) {
  std::string out;
  push_details(out, {{"at #2", "x\ny"}, {"plan", "p\nq"}});
  EXPECT_EQ(out, "\n  at #2: x\n         y\n  plan:  p\n         q");
}

TEST(Diagnostic, EmptyDetailTextIsLeftOut) {
  std::string out;
  // An entry without text produces no line, not even its label.
  push_details(out, {{"value", ""}, {"origin", "vertex"}});
  EXPECT_EQ(out, "\n  origin: vertex");
  std::string none;
  push_details(none, {});
  EXPECT_EQ(none, "");
}

TEST(Diagnostic, LabelsAreMeasuredInCharacters) {
  std::string out;
  // The label ééé has three characters but six bytes in UTF-8. Counting bytes would make it the
  // longest label and shift the text of abcd.
  push_details(out, {{"ééé", "a"}, {"abcd", "b\nc"}});
  EXPECT_EQ(out, "\n  ééé:  a\n  abcd: b\n        c");
}

TEST(Diagnostic, EveryCauseIsWrittenInChainOrderEvenWhenRepeated) {
  // The chain is built from its end, since each error points to the next one.
  FakeError third("same");
  FakeError second("same", std::nullopt, {}, &third);
  FakeError first("top", "fix it", {{"value", "1"}}, &second);
  EXPECT_EQ(format_diagnostic(first),
            "Error: top\n  value: 1\nCaused by: same\nCaused by: same\nHelp: fix it");
}

TEST(Diagnostic, MessagesWithLineBreaksAreWrittenUnchanged) {
  FakeError cause("line one\nline two");
  FakeError top("a\nb", std::nullopt, {}, &cause);
  EXPECT_EQ(format_diagnostic(top), "Error: a\nb\nCaused by: line one\nline two");
}

TEST(Diagnostic, IoErrorWrappingAnOsErrorShowsItTwice) {
  IOError e = IOError::FileRead{"/tmp/x", OsError::from_errno(ENOENT)};
  std::string os = OsError::from_errno(ENOENT).message();
  // The system text is part of the message and is also the source, so it appears twice.
  EXPECT_EQ(e.diagnostic_body(), "Error: Failed to read file '/tmp/x': " + os + "\nCaused by: " + os);
}

TEST(Diagnostic, CharCountCountsScalarValues) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  // These three characters take 2, 3 and 1 bytes in UTF-8.
  EXPECT_EQ(char_count("é…x"), 3u);
}

}  // namespace
}  // namespace marrowvine::error
