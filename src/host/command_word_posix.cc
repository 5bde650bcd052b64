#include "host/command_word.h"

namespace vrix::host {
namespace {

// Bytes the shell takes literally anywhere in a word.
bool literal(unsigned char byte) {
  if (byte >= 0x80) return true;
  if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
      (byte >= '0' && byte <= '9')) {
    return true;
  }
  switch (byte) {
    case '.':
    case '_':
    case '-':
    case '/':
    case ':':
    case '@':
    case '%':
    case '+':
    case ',': return true;
    default: return false;
  }
}

}  // namespace

std::string commandWord(std::string_view name) {
  bool plain = !name.empty();
  for (char c : name) plain = plain && literal(static_cast<unsigned char>(c));
  if (plain) return std::string(name);
  // Inside single quotes the shell takes every byte literally but the
  // quote itself, which is closed, escaped and reopened.
  std::string word = "'";
  for (char c : name) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word.push_back(c);
    }
  }
  word.push_back('\'');
  return word;
}

}  // namespace vrix::host
