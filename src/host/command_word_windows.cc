// A file name as one word of a command line for the Windows command
// interpreter and for the argument rules of the program it starts.
//
// Two readers take the word apart in turn. The interpreter first replaces
// %NAME% with the value of the variable NAME wherever it stands, inside
// double quotes too, and only then reads quotes, carets and operators:
// outside double quotes a blank, & | < > ( ) and the rest part or join
// commands, and a caret makes the byte after it plain and goes. What it
// leaves is the program's command line, which the program's argument
// rules split again: double quotes group and are dropped, and backslashes
// are plain unless they stand just before a quote, where each pair gives
// one backslash and an odd one makes the quote plain.
#include "host/command_word.h"

namespace vrix::host {
namespace {

// Bytes that mean something to either reader outside double quotes: blanks
// and the interpreter's other separators, its operators and escape, the
// percent sign, the quote itself, and "@", which at the head of a command
// is taken off it. Bytes from 0x80 up are letters to both.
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
    case '"':
    case '@': return true;
    default: return false;
  }
}

// The word in double quotes, which both readers end at the next quote and
// the interpreter reads literally in between, but for two bytes:
// - A percent sign stands outside the quotes with a quote right after it,
//   so the text after every percent sign begins with a quote and never
//   names a variable (none has a name that begins so). A caret would not
//   do it: the interpreter replaces variables before it takes carets
//   away, and wine's keeps a caret that follows a closing quote.
// - A double quote, which no Windows file name holds but a name as written
//   may, stands outside the quotes as \", a plain quote to the program.
// Backslashes just before a quote that closes the quoting are doubled, so
// that the program reads them as they are and the quote as a quote.
std::string quoted(std::string_view name) {
  std::string word = "\"";
  std::size_t backslashes = 0;  // just written, inside the quotes
  const auto close = [&] {
    word.append(backslashes, '\\');
    word.push_back('"');
    backslashes = 0;
  };
  for (const char c : name) {
    if (c == '%') {
      close();
      word += "%\"";
    } else if (c == '"') {
      close();
      word += "\\\"\"";
    } else {
      word.push_back(c);
      backslashes = c == '\\' ? backslashes + 1 : 0;
    }
  }
  close();
  return word;
}

// A word that holds a plain quote: that quote would end the interpreter's
// quoting and leave the bytes after it to its operators. Here the
// interpreter sees no quote at all: every byte that it reads outside
// quotes, each quote included, stands behind a caret, which it takes away
// before it starts the program with the quoted word. With no quote for a
// caret to follow, wine's interpreter reads it so too; a percent sign is
// still followed by a quote, the caret before which the interpreter sees
// only after it has looked for variables.
std::string escapedForTheInterpreter(const std::string& word) {
  std::string escaped;
  for (const char c : word) {
    switch (c) {
      case '"':
      case '^':
      case '&':
      case '|':
      case '<':
      case '>':
      case '(':
      case ')': escaped.push_back('^'); break;
      default: break;
    }
    escaped.push_back(c);
  }
  return escaped;
}

}  // namespace

std::string commandWord(std::string_view name) {
  bool plain = !name.empty();
  for (const char c : name) plain = plain && !special(static_cast<unsigned char>(c));
  if (plain) return std::string(name);
  const std::string word = quoted(name);
  return name.find('"') == std::string_view::npos ? word : escapedForTheInterpreter(word);
}

}  // namespace vrix::host
