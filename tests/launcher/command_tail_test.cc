// The command tail as the target name, and the text operations the driver
// trims it and builds its names with.
#include "launcher/command_tail.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher/text_ops.h"
#include "termination/error.h"

namespace vrix {
namespace {

using namespace std::string_literals;

TEST(CommandTail, Normalised) {
  struct Case {
    std::string tail;
    std::string name;
    // The tail as the caller wrote it: trimmed at both ends, not folded.
    std::string asWritten;
  };
  const Case cases[] = {
      {"", "", ""},
      {" ", "", ""},
      {"   ", "", ""},
      {" note.txt", "NOTE.TXT", "note.txt"},
      {"   NoTe.TxT", "NOTE.TXT", "NoTe.TxT"},
      // Only a to z fold: the bytes around them, and those from 0x80 up, stay.
      {" az@[`{", "AZ@[`{", "az@[`{"},
      {" caf\xe9 \xe0\xff", "CAF\xe9 \xe0\xff", "caf\xe9 \xe0\xff"},
      // Inner and trailing blanks stay; the driver trims the end itself.
      // The name as written loses the trailing ones too.
      {" a  b ", "A  B ", "a  b"},
      // Only the blank is skipped at the start.
      {" \tnote", "\tNOTE", "\tnote"},
      {"\t note", "\t NOTE", "\t note"},
      // A carriage return or a NUL ends the tail.
      {" ab\rcd", "AB", "ab"},
      {" ab\0cd"s, "AB", "ab"},
      {" \rcd", "", ""},
      {"\0 ab"s, "", ""},
      {" ab\ncd", "AB\nCD", "ab\ncd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.tail));
    EXPECT_EQ(normaliseTail(c.tail), c.name);
    EXPECT_EQ(tailAsWritten(c.tail), c.asWritten);
  }
}

TEST(CommandTail, LongestTailKeepsEveryByte) {
  const std::string tail = " " + std::string(kMaxTailLength - 1, 'q');
  EXPECT_EQ(normaliseTail(tail), std::string(kMaxTailLength - 1, 'Q'));
}

TEST(TextOps, TrimsRemoveBlanksOnly) {
  struct Case {
    std::string text;
    std::string withoutTrailing;
    std::string withoutLeading;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"  a b  ", "  a b", "a b  "},
      {"\ta\t", "\ta\t", "\ta\t"},
      {" \t ", " \t", "\t "},
      {"\0 "s, "\0"s, "\0 "s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(withoutTrailingBlanks(c.text), c.withoutTrailing);
    EXPECT_EQ(withoutLeadingBlanks(c.text), c.withoutLeading);
  }
}

TEST(TextOps, JoinUpToTheLongestText) {
  const std::string half(kMaxTextLength / 2, 'x');
  EXPECT_EQ(join(half, half + "y").size(), kMaxTextLength);
  EXPECT_EQ(join("HOME/", "KOB.EXE"), "HOME/KOB.EXE");
  EXPECT_EQ(join("a\0"s, "\0b"s), "a\0\0b"s);
  try {
    join(half + "y", half + "y");
    ADD_FAILURE() << "a text longer than the longest was made";
  } catch (const RaisedError& raised) {
    EXPECT_EQ(raised.number, 5);
  }
}

}  // namespace
}  // namespace vrix
