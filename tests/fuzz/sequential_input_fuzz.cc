// Field reads, line reads and end-of-file tests over arbitrary file bytes,
// each answer held against a plain model of the reading rules.
//
// Input: one byte for the number of operations (1 to 32), the operation
// bytes (0 field, 1 line, 2 end-of-file test), then the file's bytes. The
// operations are run in turn, again and again, until a read fails.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "channels/close_channel.h"
#include "channels/open_channel.h"
#include "channels/sequential_input.h"
#include "channels/text_value.h"
#include "fuzz_drive.h"
#include "termination/error.h"

namespace vrix::fuzz {
namespace {

constexpr int kChannel = 3;
constexpr int kInputMode = 1;

// The reading rules on a byte string: the data ends at the first 0x1A.
struct Model {
  std::string_view data;
  std::size_t pos = 0;

  explicit Model(std::string_view file) : data(file.substr(0, file.find('\x1a'))) {}

  int next() { return pos < data.size() ? static_cast<unsigned char>(data[pos++]) : -1; }
  void putBack() { --pos; }

  // A carriage return has been taken: a line feed right after it goes with it.
  void lineEnd() {
    const int b = next();
    if (b != '\n' && b != -1) putBack();
  }
};

// An answer: a text, a number, or a raised error.
struct Answer {
  int error = 0;
  int number = 0;
  Text text;
  bool operator==(const Answer&) const = default;
};

// Raw text plus the end byte must fit a text value.
bool fits(const Text& raw) { return raw.size() + 1 <= kMaxTextLength; }

Answer modelField(Model& m) {
  int b = m.next();
  while (b == ' ') b = m.next();
  if (b == -1) return Answer{62, 0, {}};
  Text raw;
  const bool quoted = b == '"';
  if (quoted) {
    raw.push_back('"');
    b = m.next();
  }
  bool lookOn = true;  // ended at the closing quote or at the end of the data
  while (b != -1) {
    if (!quoted && b == '\r') {
      m.lineEnd();
      lookOn = false;
      break;
    }
    if (!quoted && b == '\n') {
      while (b == '\n') b = m.next();
      if (b == '\r') b = m.next();
      continue;
    }
    if (b == 0) {
      b = m.next();
      continue;
    }
    if (!quoted && b == ',') {
      lookOn = false;
      break;
    }
    if (quoted && b == '"') break;
    raw.push_back(static_cast<char>(b));
    if (!fits(raw)) return Answer{5, 0, {}};
    b = m.next();
  }
  if (lookOn) {
    b = m.next();
    while (b == ' ') b = m.next();
    if (b == '\r') {
      m.lineEnd();
    } else if (b != ',' && b != -1) {
      m.putBack();
    }
  }
  std::size_t i = 0;
  while (i < raw.size() && (raw[i] == ' ' || raw[i] == '\t' || raw[i] == '\n')) ++i;
  Text value;
  if (i < raw.size() && raw[i] == '"') {
    for (++i; i < raw.size() && raw[i] != '"'; ++i) value.push_back(raw[i]);
  } else {
    for (; i < raw.size() && raw[i] != ','; ++i) value.push_back(raw[i]);
    while (!value.empty() && value.back() == ' ') value.pop_back();
  }
  return Answer{0, 0, value};
}

Answer modelLine(Model& m) {
  int b = m.next();
  if (b == -1) return Answer{62, 0, {}};
  Text line;
  while (b != -1) {
    if (b == '\r') {
      m.lineEnd();
      break;
    }
    if (b == '\n') {
      while (b == '\n') {
        line.push_back('\n');
        if (!fits(line)) return Answer{5, 0, {}};
        b = m.next();
      }
      if (b == '\r') {
        line.push_back('\r');
        if (!fits(line)) return Answer{5, 0, {}};
        b = m.next();
      }
      continue;
    }
    if (b != 0) {
      line.push_back(static_cast<char>(b));
      if (!fits(line)) return Answer{5, 0, {}};
    }
    b = m.next();
  }
  return Answer{0, 0, line};
}

Answer modelEnd(Model& m) {
  if (m.next() == -1) return Answer{0, -1, {}};
  m.putBack();
  return Answer{0, 0, {}};
}

Answer real(int op) {
  try {
    switch (op) {
      case 0: return Answer{0, 0, readField(kChannel)};
      case 1: return Answer{0, 0, readLine(kChannel)};
      default: return Answer{0, atEndOfFile(kChannel), {}};
    }
  } catch (const RaisedError& raised) {
    if (raised.number != 62 && raised.number != 5) finding("an error reading can never raise");
    return Answer{raised.number, 0, {}};
  }
}

Answer modelled(Model& m, int op) {
  switch (op) {
    case 0: return modelField(m);
    case 1: return modelLine(m);
    default: return modelEnd(m);
  }
}

void closeEverything() {
  try {
    closeAllChannels();
  } catch (const RaisedError&) {
    finding("closing an input channel failed");
  }
}

}  // namespace
}  // namespace vrix::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vrix::fuzz::makeDrive();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vrix::fuzz;
  if (size < 2) return 0;
  const std::size_t opBytes = std::min<std::size_t>(1 + data[0] % 32, size - 1);
  const std::uint8_t* ops = data + 1;
  const std::string_view file(reinterpret_cast<const char*>(data) + 1 + opBytes,
                              size - 1 - opBytes);
  putFile("IN.TXT", file);

  try {
    vrix::openChannel("C:\\IN.TXT", kChannel, vrix::kDefaultRecordLength, kInputMode);
  } catch (const vrix::RaisedError&) {
    finding("opening an existing file for Input failed");
  }

  Model model(file);
  // Every read that does not fail takes at least one byte, so this many
  // rounds always reach the end.
  const std::size_t rounds = file.size() + 2;
  bool ended = false;
  for (std::size_t round = 0; round < rounds && !ended; ++round) {
    bool anyRead = false;
    for (std::size_t i = 0; i < opBytes && !ended; ++i) {
      const int op = ops[i] % 3;
      anyRead = anyRead || op != 2;
      const Answer got = real(op);
      const Answer want = modelled(model, op);
      if (!(got == want)) finding("answer differs from the reading rules");
      if (got.error == 62) {
        // The end is for good: every later read fails alike, and the test
        // says end of file.
        if (real(1).error != 62 || real(0).error != 62 || real(2).number != -1) {
          finding("the end of the data did not stay");
        }
        ended = true;
      } else if (got.error != 0) {
        ended = true;  // where a too-long read leaves the position is its own
      }
    }
    if (!anyRead) break;
  }
  closeEverything();
  return 0;
}
