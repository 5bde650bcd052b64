#include "channels/sequential_input.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "channels/channel_fixture.h"
#include "channels/channel_table.h"
#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "host/fault_seam.h"
#include "support/temp_dir.h"
#include "termination/error.h"

namespace vrix {
namespace {

using namespace std::string_literals;
using support::errorOf;
using support::failNth;
using support::writeFile;

// A read script: each step names the read it makes and what that read
// gives, so that a table row reads as the sequence of calls a caller makes.
std::string F(const std::string& value) { return "field [" + value + "]"; }
std::string L(const std::string& value) { return "line [" + value + "]"; }
std::string Fails(char op, int number) {
  return std::string(op == 'F'   ? "field"
                     : op == 'L' ? "line"
                                 : "eof") +
         " raises " + std::to_string(number);
}
const std::string kAtEnd = "eof -1";
const std::string kNotAtEnd = "eof 0";

std::string perform(char op, int channel) {
  try {
    switch (op) {
      case 'f': return F(readField(channel));
      case 'l': return L(readLine(channel));
      default: return "eof " + std::to_string(atEndOfFile(channel));
    }
  } catch (const RaisedError& error) {
    return Fails(static_cast<char>(op - 'a' + 'A'), error.number);
  }
}

std::vector<std::string> run(int channel, const std::vector<std::string>& script) {
  std::vector<std::string> got;
  for (const std::string& step : script) got.push_back(perform(step[0], channel));
  return got;
}

struct Script {
  const char* what;
  std::string bytes;
  std::vector<std::string> steps;
};

class SequentialInput : public support::ChannelFixture {
 protected:
  // Puts `bytes` in a file of the drive and opens it for Input on channel 1.
  void openWith(const std::string& bytes, int recordLength = kDefaultRecordLength) {
    writeFile(dir / "DATA.TXT", bytes);
    openChannel("data.txt", 1, recordLength, support::kInput);
  }

  // Runs each script with the default buffer and with buffers so small that
  // every byte of the file lies next to a refill: no result may change.
  void runScripts(const std::vector<Script>& scripts) {
    for (const Script& script : scripts) {
      for (int recordLength : {kDefaultRecordLength, 1, 2, 3, 7}) {
        SCOPED_TRACE(std::string(script.what) + ", record length " + std::to_string(recordLength));
        openWith(script.bytes, recordLength);
        EXPECT_EQ(run(1, script.steps), script.steps);
        closeChannel(1);
      }
    }
  }
};

const std::string kMark = "\x1a";  // the end-of-file mark
const std::string x511(511, 'x');

TEST_F(SequentialInput, FieldReads) {
  runScripts({
      {"a,b then the next line", "a,b\r\nc\r\n", {F("a"), F("b"), F("c"), kAtEnd}},
      {"leading and trailing blanks go", "  abc  \r\n", {F("abc"), kAtEnd}},
      {"leading tabs go, trailing tabs stay", "\tabc\t\r\n", {F("abc\t"), kAtEnd}},
      {"inner blanks stay", "a b ,c", {F("a b"), F("c"), kAtEnd}},
      {"a quoted comma", "\"a,b\"\r\n", {F("a,b"), kAtEnd}},
      {"a quoted field keeps its blanks", "\" a b \",c\r\n", {F(" a b "), F("c"), kAtEnd}},
      {"blanks and a comma after the closing quote", "\"a\"  ,b", {F("a"), F("b"), kAtEnd}},
      {"a quoted field, a blank, more", "\"abc\" xyz\r\n", {F("abc"), F("xyz"), kAtEnd}},
      {"a quoted field spans lines", "\"a\r\nb\"\r\nc", {F("a\r\nb"), F("c"), kAtEnd}},
      {"an unclosed quote runs to the end", "\"abc", {F("abc"), kAtEnd}},
      {"a later quote is an ordinary byte", "ab\"c,d", {F("ab\"c"), F("d"), kAtEnd}},
      {"tabs then a quote: the text between quotes", "\t\"ab\"cd,e", {F("ab"), F("e"), kAtEnd}},
      {"an empty line is an empty field", "\r\nx\r\n", {F(""), F("x"), kAtEnd}},
      {"commas alone are empty fields", ",,", {F(""), F(""), kAtEnd}},
      {"lines ended by a line feed alone join", "one\ntwo\n", {F("onetwo"), kAtEnd}},
      {"line feeds and one carriage return after them go", "a\n\n\rb,c", {F("ab"), F("c"), kAtEnd}},
      {"a carriage return alone ends a field", "a\rb", {F("a"), F("b"), kAtEnd}},
      {"a line end behind a closing quote", "\"a\" \rb", {F("a"), F("b"), kAtEnd}},
      {"NUL bytes are dropped", "a\0b,\"c\0d\""s, {F("ab"), F("cd"), kAtEnd}},
      {"0x1A ends the data", "a,b" + kMark + ",c\r\n", {F("a"), F("b"), kAtEnd}},
      {"0x1A within a field", "ab" + kMark + "cd\r\n", {F("ab"), kAtEnd}},
      // Where the default buffer is refilled.
      {"CR at 511, LF at 512", x511 + "\r\nnext", {F(x511), F("next"), kAtEnd}},
      {"LF at 511, CR at 512", x511 + "\n\rb,c", {F(x511 + "b"), F("c"), kAtEnd}},
      {"closing quote at 510, blank, comma at 512",
       "\"" + std::string(509, 'q') + "\" ,b",
       {F(std::string(509, 'q')), F("b"), kAtEnd}},
      {"0x1A at 512", std::string(512, 'x') + kMark + "tail", {F(std::string(512, 'x')), kAtEnd}},
  });
}

TEST_F(SequentialInput, LineReads) {
  runScripts({
      {"CR LF lines", "one\r\ntwo\r\n", {L("one"), L("two"), kAtEnd}},
      {"a CR alone; a last line without line end", "one\rtwo", {L("one"), L("two"), kAtEnd}},
      {"lines ended by a line feed alone are one line", "one\ntwo\n", {L("one\ntwo\n"), kAtEnd}},
      {"LF then CR stay in the line", "a\n\rb\r\nc", {L("a\n\rb"), L("c"), kAtEnd}},
      {"empty lines", "\r\n\r\n", {L(""), L(""), kAtEnd}},
      {"blanks, quotes and commas are ordinary", "  \"a\",b \r\n", {L("  \"a\",b "), kAtEnd}},
      {"blanks only", "   ", {L("   "), kAtEnd}},
      {"NUL bytes are dropped", "a\0b\0\r\n"s, {L("ab"), kAtEnd}},
      {"CR CR LF: the second CR starts a line", "a\r\r\n", {L("a"), L(""), kAtEnd}},
      {"CR LF then 0x1A", "last\r\n" + kMark, {L("last"), kAtEnd, Fails('L', 62), Fails('F', 62)}},
      {"bytes after 0x1A never come", "ab" + kMark + "cd\r\nef\r\n", {L("ab"), kAtEnd}},
      {"a file that starts with 0x1A", kMark + "abc", {kAtEnd, Fails('L', 62)}},
      {"CR at 511, LF at 512", x511 + "\r\nnext", {L(x511), L("next"), kAtEnd}},
      {"LF at 511, CR at 512", x511 + "\n\rmore\r\n", {L(x511 + "\n\rmore"), kAtEnd}},
  });
}

TEST_F(SequentialInput, ReadsFollowEachOtherAndTheEndIsSticky) {
  runScripts({
      {"a field, then the rest of its line", "a,b,c\r\nd\r\n", {F("a"), L("b,c"), L("d"), kAtEnd}},
      {"a line, then fields", "x y\r\n  z,w", {L("x y"), F("z"), F("w"), kAtEnd}},
      {"the end-of-file test consumes nothing", "a", {kNotAtEnd, kNotAtEnd, F("a"), kAtEnd}},
      {"an empty file", "", {kAtEnd, Fails('F', 62), Fails('L', 62), kAtEnd}},
      {"blanks only: the field read uses them up", "   ", {Fails('F', 62), kAtEnd, Fails('L', 62)}},
      {"every read after the end",
       "a\r\n",
       {L("a"), kAtEnd, Fails('L', 62), Fails('F', 62), Fails('L', 62), kAtEnd}},
  });
}

TEST_F(SequentialInput, BytesAddedAfterTheEndAreNotSeen) {
  openWith("a\r\n");
  EXPECT_EQ(run(1, {L("a"), kAtEnd}), (std::vector<std::string>{L("a"), kAtEnd}));
  std::ofstream(dir / "DATA.TXT", std::ios::app) << "more\r\n";
  EXPECT_EQ(run(1, {kAtEnd, Fails('L', 62), Fails('F', 62)}),
            (std::vector<std::string>{kAtEnd, Fails('L', 62), Fails('F', 62)}));
}

TEST_F(SequentialInput, TheTextLimitCountsTheRawTextAndOneEndByte) {
  const std::string longest(32766, 'x');
  const std::vector<Script> scripts{
      {"a field of 32,766 bytes", longest + "\r\nnext", {F(longest), F("next")}},
      {"a field of 32,767 bytes", longest + "x", {Fails('F', 5)}},
      {"a field of 40,000 bytes", std::string(40000, 'x') + ",b", {Fails('F', 5)}},
      {"skipped blanks do not count", "   " + longest, {F(longest)}},
      {"dropped NUL bytes do not count",
       std::string(16000, 'x') + std::string(2000, '\0') + std::string(16766, 'x'),
       {F(longest)}},
      {"a quoted field's raw text holds its quote",
       "\"" + longest.substr(1) + "\"",
       {F(longest.substr(1))}},
      {"a quoted field of 32,766 bytes", "\"" + longest + "\"", {Fails('F', 5)}},
      {"a line of 32,766 bytes", longest + "\r\n", {L(longest), kAtEnd}},
      {"a line of 32,767 bytes", longest + "x", {Fails('L', 5)}},
      {"a line of 40,000 bytes", std::string(40000, 'x') + "\r\n", {Fails('L', 5)}},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    openWith(script.bytes);
    EXPECT_EQ(run(1, script.steps), script.steps);
    EXPECT_NE(findChannel(1), nullptr);  // a failing read leaves the channel open
    closeChannel(1);
  }
}

TEST_F(SequentialInput, TheChannelIsCheckedFirst) {
  writeFile(dir / "OUT.TXT", "kept\r\n");
  writeFile(dir / "BYTES.BIN", "abc");
  openChannel("out.txt", 2, kDefaultRecordLength, support::kAppend);
  openChannel("bytes.bin", 3, kDefaultRecordLength, support::kBinary);
  struct Case {
    int channel;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {0, {Fails('F', 52), Fails('L', 52), Fails('E', 52)}},
      {256, {Fails('F', 52), Fails('L', 52), Fails('E', 52)}},
      {-1, {Fails('F', 52), Fails('L', 52), Fails('E', 52)}},
      {7, {Fails('F', 52), Fails('L', 52), Fails('E', 52)}},  // not open
      {2, {Fails('F', 62), Fails('L', 62), Fails('E', 54)}},  // Append
      {3, {Fails('F', 54), Fails('L', 54), kNotAtEnd}},       // Binary
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    const std::vector<std::string> script{"f", "l", "e"};
    EXPECT_EQ(run(c.channel, script), c.steps);
  }
  closeAllChannels();
  EXPECT_EQ(support::readFile(dir / "OUT.TXT"), "kept\r\n");
}

TEST_F(SequentialInput, AFailingReadLeavesTheChannelWhereItStopped) {
  struct Case {
    char op;
    int error;
    int expected;
  };
  const Case cases[] = {
      {'f', EIO, 57}, {'l', EACCES, 75}, {'e', EIO, 57}, {'f', EBUSY, 70}, {'l', ENOMEM, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.op) + " " + std::to_string(c.error));
    openWith("a,b\r\n");
    failNth(host::Call::read, 1, c.error);
    EXPECT_EQ(perform(c.op, 1), Fails(static_cast<char>(c.op - 'a' + 'A'), c.expected));
    host::setFaultHook({});
    EXPECT_EQ(run(1, {"l"}), std::vector<std::string>{L("a,b")});
    closeChannel(1);
  }

  // The second refill fails inside a field: the bytes of the first are
  // gone with the failed read, the rest of the file is still there.
  openWith(std::string(600, 'a') + "\r\nb");
  failNth(host::Call::read, 2, EIO);
  EXPECT_EQ(errorOf([] { readField(1); }), 57);
  host::setFaultHook({});
  EXPECT_EQ(run(1, {"f", "f", "e"}),
            (std::vector<std::string>{F(std::string(88, 'a')), F("b"), kAtEnd}));
}

TEST_F(SequentialInput, ACharacterDeviceFailsWithADeviceError) {
  openChannel("nul", 4, kDefaultRecordLength, support::kInput);
  failNth(host::Call::read, 1, EACCES);
  EXPECT_EQ(errorOf([] { readLine(4); }), 57);
  host::setFaultHook({});
  ASSERT_NE(findChannel(4), nullptr);
  EXPECT_EQ(run(4, {"e", "l"}), (std::vector<std::string>{kAtEnd, Fails('L', 62)}));
}

}  // namespace
}  // namespace vrix
