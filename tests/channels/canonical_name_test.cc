#include "channels/canonical_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "termination/error.h"

namespace vrix {
namespace {

using Components = std::vector<std::string>;

// Drives C and D; C is current, in /home/me/Documents; D stands at its root.
DriveView standardDrives() {
  DriveView drives;
  drives.currentDrive = 'C';
  drives.exists = [](char letter) { return letter == 'C' || letter == 'D'; };
  drives.currentDirectory = [](char letter) -> std::optional<Components> {
    if (letter == 'C') return Components{"home", "me", "Documents"};
    if (letter == 'D') return Components{};
    return std::nullopt;
  };
  return drives;
}

// The error number canonicalName raises for `given`, or 0 when it succeeds.
int errorOf(std::string_view given, const DriveView& drives = standardDrives()) {
  try {
    canonicalName(given, drives);
  } catch (const RaisedError& error) {
    return error.number;
  }
  return 0;
}

std::string repeated(const std::string& part, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += part;
  return result;
}

struct Accepted {
  std::string given;
  std::string text;
  std::size_t exactCount;
  Components components;
};

TEST(CanonicalName, AcceptedNames) {
  const std::string cwd = "C:\\HOME\\ME\\DOCUMENTS";
  const Components here{"home", "me", "Documents"};
  auto inHere = [&](std::initializer_list<std::string> more) {
    Components all = here;
    all.insert(all.end(), more);
    return all;
  };
  const std::vector<Accepted> cases{
      // Relative to the current directory, which keeps its host spelling.
      {"note.txt", cwd + "\\NOTE.TXT", 3, inHere({"NOTE.TXT"})},
      {"Sub/Note.Txt", cwd + "\\SUB\\NOTE.TXT", 3, inHere({"SUB", "NOTE.TXT"})},
      {"C:note.txt", cwd + "\\NOTE.TXT", 3, inHere({"NOTE.TXT"})},
      {"C:", cwd, 3, here},
      {".", cwd, 3, here},
      // 8.3 fitting.
      {"longfilename", cwd + "\\LONGFILE.NAM", 3, inHere({"LONGFILE.NAM"})},
      {"abcdefghijklmnop", cwd + "\\ABCDEFGH.IJK", 3, inHere({"ABCDEFGH.IJK"})},
      {"abcdefgh.txt", cwd + "\\ABCDEFGH.TXT", 3, inHere({"ABCDEFGH.TXT"})},
      {"a.text", cwd + "\\A.TEX", 3, inHere({"A.TEX"})},
      {"longdirectory\\x", cwd + "\\LONGDIRE.CTO\\X", 3, inHere({"LONGDIRE.CTO", "X"})},
      {"a.", cwd + "\\A.", 3, inHere({"A."})},
      // Blanks inside a component and bytes from 0x80 up stay as they are.
      {"my file.t x", cwd + "\\MY FILE.T X", 3, inHere({"MY FILE.T X"})},
      {"\xe9t\xe9.txt", cwd + "\\\xe9T\xe9.TXT", 3, inHere({"\xe9T\xe9.TXT"})},
      // Trailing blanks and NULs go first.
      {"note.txt  ", cwd + "\\NOTE.TXT", 3, inHere({"NOTE.TXT"})},
      {std::string("note.txt\0 \0", 11), cwd + "\\NOTE.TXT", 3, inHere({"NOTE.TXT"})},
      // "." and "..", also into the current directory.
      {"./a/./b", cwd + "\\A\\B", 3, inHere({"A", "B"})},
      {"a\\..\\b", cwd + "\\B", 3, inHere({"B"})},
      {"..", "C:\\HOME\\ME", 2, {"home", "me"}},
      {"..\\x", "C:\\HOME\\ME\\X", 2, {"home", "me", "X"}},
      {"..\\..\\..\\x", "C:\\X", 0, {"X"}},
      {"..\\..\\..", "C:\\", 0, {}},
      // Rooted names.
      {"\\", "C:\\", 0, {}},
      {"C:\\", "C:\\", 0, {}},
      {"c:/Work/Note.Txt", "C:\\WORK\\NOTE.TXT", 0, {"WORK", "NOTE.TXT"}},
      {"\\x\\..\\y", "C:\\Y", 0, {"Y"}},
      {"C:\\x\\.", "C:\\X", 0, {"X"}},
      // Another drive, named in either case, with its own current directory.
      {"d:x", "D:\\X", 0, {"X"}},
      {"D:", "D:\\", 0, {}},
      {"D:\\a\\b", "D:\\A\\B", 0, {"A", "B"}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.given);
    const CanonicalName name = canonicalName(c.given, standardDrives());
    EXPECT_EQ(name.text, c.text);
    EXPECT_FALSE(name.network);
    EXPECT_EQ(name.drive, c.text[0]);
    EXPECT_EQ(name.exactCount, c.exactCount);
    EXPECT_EQ(name.components, c.components);
  }
}

TEST(CanonicalName, NetworkNamesHaveNoDriveAndNoCurrentDirectory) {
  // No drive exists and no current directory can be had: neither is asked.
  DriveView none;
  none.exists = [](char) { return false; };
  none.currentDirectory = [](char) -> std::optional<Components> { return std::nullopt; };
  const std::vector<Accepted> cases{
      {"\\\\server\\share\\file.txt",
       "\\\\SERVER\\SHARE\\FILE.TXT",
       0,
       {"SERVER", "SHARE", "FILE.TXT"}},
      {"//server/share", "\\\\SERVER\\SHARE", 0, {"SERVER", "SHARE"}},
      {"\\\\server\\share\\..", "\\\\SERVER", 0, {"SERVER"}},
      {"\\\\longservername", "\\\\LONGSERV.ERN", 0, {"LONGSERV.ERN"}},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.given);
    const CanonicalName name = canonicalName(c.given, none);
    EXPECT_EQ(name.text, c.text);
    EXPECT_TRUE(name.network);
    EXPECT_EQ(name.drive, 0);
    EXPECT_EQ(name.exactCount, 0u);
    EXPECT_EQ(name.components, c.components);
  }
  // The rest of a network name follows the same name rules.
  for (const char* bad : {"\\\\..", "\\\\server\\\\x", "\\\\\\x", "\\\\s\\a*", "//s/.x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(errorOf(bad, none), 64);
  }
}

TEST(CanonicalName, EachForbiddenCharacterIsABadName) {
  const std::string forbidden = std::string("\"+,:;<=>[]|*?\x01\t\x1f") + '\0';
  for (const char c : forbidden) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(errorOf(std::string("ab") + c + "c"), 64);
    // Also where the fitting would drop it, past the third extension byte.
    EXPECT_EQ(errorOf(std::string("a.txtx") + c + "y"), 64);
  }
  // The drive's own colon is not part of the rest; a second one is.
  EXPECT_EQ(errorOf("C:x:y"), 64);
  EXPECT_EQ(errorOf(":x"), 64);
}

TEST(CanonicalName, NamesBreakingTheComponentRules) {
  const struct {
    const char* given;
    const char* broken;
  } cases[] = {
      {"longfilename.txt", "a base past 8 characters, then a dot of its own"},
      {"abcdefghi.txt", "a base past 8 characters, then a dot of its own"},
      {"a.b.c", "two dots"},
      {"a..b", "two dots"},
      {".x", "begins with a dot"},
      {"..x", "begins with a dot"},
      {"...", "begins with a dot"},
      {"x\\.profile", "begins with a dot"},
      {" a", "begins with a blank"},
      {"x\\ a", "begins with a blank"},
      {"C: a", "begins with a blank"},
      {"C:\\..", "above the root"},
      {"D:..", "above the root"},
      {"..\\..\\..\\..", "above the root"},
      {"a\\\\b", "empty component"},
      {"C:\\\\x", "empty component"},
      {"a\\", "empty component"},
      {"C:\\x\\", "empty component"},
      {"a/", "empty component"},
      {"*", "wildcard"},
      {"*.txt", "wildcard"},
      {"a?.bat", "wildcard"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.given) + ": " + c.broken);
    EXPECT_EQ(errorOf(c.given), 64);
  }
}

TEST(CanonicalName, NothingLeftAfterTrimmingIsABadName) {
  EXPECT_EQ(errorOf(""), 64);
  EXPECT_EQ(errorOf("   "), 64);
  EXPECT_EQ(errorOf(std::string(" \0 ", 3)), 64);
}

TEST(CanonicalName, UnavailableDrives) {
  EXPECT_EQ(errorOf("Q:x"), 68);
  EXPECT_EQ(errorOf("q:\\x"), 68);
  // The drive is settled before the name rules are applied.
  EXPECT_EQ(errorOf("Q:*"), 68);

  DriveView lost = standardDrives();
  int asked = 0;
  lost.currentDirectory = [&asked](char) -> std::optional<Components> {
    ++asked;
    return std::nullopt;
  };
  EXPECT_EQ(errorOf("x", lost), 68);
  EXPECT_EQ(errorOf("C:", lost), 68);
  EXPECT_EQ(errorOf("..", lost), 68);
  EXPECT_EQ(asked, 3);
  // A rooted name never needs the current directory.
  EXPECT_EQ(canonicalName("\\x", lost).text, "C:\\X");
  EXPECT_EQ(canonicalName("C:/x", lost).text, "C:\\X");
  EXPECT_EQ(asked, 3);
}

TEST(CanonicalName, TheCurrentDriveIsTheDefault) {
  DriveView drives = standardDrives();
  drives.currentDrive = 'D';
  const CanonicalName name = canonicalName("x", drives);
  EXPECT_EQ(name.text, "D:\\X");
  EXPECT_EQ(name.drive, 'D');
}

TEST(CanonicalName, TheCurrentDirectoryIsTakenAsTheHostSpellsIt) {
  DriveView drives = standardDrives();
  drives.currentDirectory = [](char) -> std::optional<Components> {
    return Components{"my projects", "Version.1.2", ".cache", "Straße"};
  };
  const CanonicalName name = canonicalName("note", drives);
  EXPECT_EQ(name.text, "C:\\MY PROJECTS\\VERSION.1.2\\.CACHE\\STRAßE\\NOTE");
  EXPECT_EQ(name.exactCount, 4u);
  EXPECT_EQ(name.components,
            (Components{"my projects", "Version.1.2", ".cache", "Straße", "NOTE"}));
}

TEST(CanonicalName, TheLengthLimitCountsTheWholeCanonicalText) {
  // "C:\" and thirteen 9-byte directories make 120 bytes.
  const std::string deep = "C:\\" + repeated("ABCDEFGH\\", 13);
  EXPECT_EQ(canonicalName(deep + "ABCDE.TXT", standardDrives()).text.size(), 129u);
  EXPECT_EQ(errorOf(deep + "ABCDEF.TXT"), 64);
  // What counts is the fitted text, not the given one.
  EXPECT_EQ(canonicalName(deep + "abcde.txtxxxxxxxx", standardDrives()).text, deep + "ABCDE.TXT");
  EXPECT_EQ(errorOf(deep + "abcdefghijk"), 64);  // fitted to ABCDEFGH.IJK
  EXPECT_EQ(canonicalName(repeated("abcdefgh\\..\\", 40) + "x", standardDrives()).text,
            "C:\\HOME\\ME\\DOCUMENTS\\X");

  // The current directory counts too: "C:\" + directory + "\A".
  DriveView longCwd = standardDrives();
  std::size_t cwdLength = 0;
  longCwd.currentDirectory = [&cwdLength](char) -> std::optional<Components> {
    return Components{std::string(cwdLength, 'x')};
  };
  cwdLength = 124;
  EXPECT_EQ(canonicalName("a", longCwd).text.size(), 129u);
  cwdLength = 125;
  EXPECT_EQ(errorOf("a", longCwd), 64);
  // A long current directory is fine when ".." leaves it behind.
  cwdLength = 300;
  EXPECT_EQ(canonicalName("..\\a", longCwd).text, "C:\\A");
}

TEST(ReservedDevice, LastComponentBaseNamesTheDevice) {
  DriveView drives = standardDrives();
  drives.currentDirectory = [](char letter) -> std::optional<Components> {
    if (letter == 'D') return Components{"x", "con"};
    return Components{"home", "me", "Documents"};
  };
  const struct {
    const char* given;
    ReservedDevice device;
  } cases[] = {
      {"NUL", ReservedDevice::null},
      {"nul.dat", ReservedDevice::null},
      {"C:\\X\\NUL", ReservedDevice::null},
      {"con", ReservedDevice::console},
      {"con.txt", ReservedDevice::console},
      {"..\\Con", ReservedDevice::console},
      {"\\\\server\\con", ReservedDevice::console},
      {"C:\\con\\x", ReservedDevice::none},  // a directory on the way does not count
      {"NULL", ReservedDevice::none},
      {"xcon", ReservedDevice::none},
      {"co", ReservedDevice::none},
      {"C:\\", ReservedDevice::none},
      {"note.txt", ReservedDevice::none},
      // The current directory itself is a directory, whatever its name.
      {"D:", ReservedDevice::none},
      {"D:.", ReservedDevice::none},
      {"D:..\\con", ReservedDevice::console},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(reservedDeviceOf(canonicalName(c.given, drives)), c.device);
  }
}

}  // namespace
}  // namespace vrix
