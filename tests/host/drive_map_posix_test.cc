// The drive map's text read on its own, without the environment.
#include "host/internal/drive_map.h"

#include <gtest/gtest.h>

#include <string>

namespace vrix::host {
namespace {

// The drives as "LETTER=ROOT" joined by blanks, or "malformed: WHY".
std::string shown(const ParsedDrives& parsed) {
  if (!parsed.wrong.empty()) return "malformed: " + parsed.wrong;
  std::string text;
  for (const Drive& drive : parsed.drives) {
    text += (text.empty() ? "" : " ") + std::string(1, drive.letter) + "=" + drive.root;
  }
  return text;
}

TEST(DriveMap, Values) {
  const struct {
    const char* value;
    const char* drives;
  } cases[] = {
      {"", "C=/"},
      {";", "C=/"},
      {"C=/srv/dos;D=/mnt/data", "C=/srv/dos D=/mnt/data"},
      {"d=/x", "D=/x"},
      {"C=/a;;D=/b;", "C=/a D=/b"},
      {"z=//srv//z//", "Z=/srv/z"},
      {"C=/", "C=/"},
      {"C", "malformed: item \"C\" is not a letter, '=' and a directory"},
      {"C=", "malformed: item \"C=\": the directory is not an absolute path"},
      {"C=relative/dir",
       "malformed: item \"C=relative/dir\": the directory is not an absolute path"},
      {"=/x", "malformed: item \"=/x\" is not a letter, '=' and a directory"},
      {"1=/x", "malformed: item \"1=/x\" is not a letter, '=' and a directory"},
      {"CD=/x", "malformed: item \"CD=/x\" is not a letter, '=' and a directory"},
      {"C:/x", "malformed: item \"C:/x\" is not a letter, '=' and a directory"},
      {" C=/x", "malformed: item \" C=/x\" is not a letter, '=' and a directory"},
      {"C=/a;D=/b;c=/c", "malformed: item \"c=/c\": the drive is listed twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(shown(parseDriveMap(c.value)), c.drives);
  }
}

TEST(DriveMap, PathsHoldEachOtherByWholeComponents) {
  EXPECT_TRUE(holds(componentsOf("/srv/dos"), componentsOf("/srv/dos/a")));
  EXPECT_TRUE(holds(componentsOf("/"), componentsOf("/srv")));
  EXPECT_FALSE(holds(componentsOf("/srv/dos"), componentsOf("/srv/dos2")));
  EXPECT_EQ(pathOf(componentsOf("//a//b/")), "/a/b");
  EXPECT_EQ(joined("/", "x"), "/x");
}

}  // namespace
}  // namespace vrix::host
