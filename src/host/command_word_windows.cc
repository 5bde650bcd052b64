// A file name as one word of a command line for the Windows command
// interpreter.
#include "host/command_word.h"

namespace vrix::host {
namespace {

// Bytes that end a word or mean something to the interpreter outside
// double quotes: blanks and its other separators, its operators and
// escape, and the quote itself. Bytes from 0x80 up are letters to it.
bool special(unsigned char byte) {
  if (byte < 0x20) return true;
  switch (byte) {
    case ' ':
    case ',':
    case ';':
    case '=':
    case '&':
    case '|':
    case '<':
    case '>':
    case '^':
    case '(':
    case ')':
    case '%':
    case '"': return true;
    default: return false;
  }
}

}  // namespace

std::string commandWord(std::string_view name) {
  bool plain = !name.empty();
  for (char c : name) plain = plain && !special(static_cast<unsigned char>(c));
  if (plain) return std::string(name);
  // Inside double quotes the interpreter takes every byte literally but
  // two. A double quote would end the quoting, and a percent sign still
  // opens a variable's name there: each of them stands between the quotes,
  // escaped with a caret, so the quoting closes before it and reopens
  // after it.
  std::string word = "\"";
  for (char c : name) {
    if (c == '"' || c == '%') {
      word += "\"^";
      word.push_back(c);
      word.push_back('"');
    } else {
      word.push_back(c);
    }
  }
  word.push_back('"');
  return word;
}

}  // namespace vrix::host
