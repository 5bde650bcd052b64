// mutt under the README's recipe, the shipped callers/muttrc, driven on a
// pseudo-terminal as a user drives it, with a sendmail that keeps what it
// is given: a new mail, a reply and a forward go out signed once; a mail in
// the mailbox and an attachment are edited without VRIX.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/caller_recipe.h"
#include "support/terminal_run.h"

namespace vrix::support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kMutt = "/usr/bin/mutt";
constexpr const char* kBlock = " \nRegards,\nSomeone\n-- MARK --\n";
// A mail from Bob that went out signed.
constexpr const char* kInbox =
    "From bob@example.com Mon Dec 21 06:00:00 2026\n"
    "From: Bob <bob@example.com>\nTo: a@example.com\nSubject: Hi\n"
    "Date: Mon, 21 Dec 2026 06:00:00 +0000\nMessage-ID: <1@example.com>\n\n"
    "Hello A,\n \nRegards,\nSomeone\n-- MARK --\n\n";
// The stand-in editor writes the user's line into a draft.
constexpr const char* kWrite =
    "case $1 in */mutt-*) sed -i '1i Hi Bob,' \"$1\"; [ -s \"$1\" ] || echo 'Hi Bob,' > \"$1\" ;; "
    "esac";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

struct MuttRecipe : ::testing::Test {
  CallerRecipe user;
  std::string sent = user.outside / "sent.txt";
  std::string inbox = user.outside / "inbox";
  std::string attachment = user.outside / "notes.txt";

  void SetUp() override {
    if (!installed(kMutt)) GTEST_SKIP() << "mutt is not installed";
    if (!fs::exists("/lib/terminfo/v/vt100") && !fs::exists("/usr/share/terminfo/v/vt100")) {
      GTEST_SKIP() << "no terminal description for vt100";
    }
    fs::create_directories(user.outside / "Mail");
    writeFile(user.outside / "sendmail", "#!/bin/sh\ncat >> '" + sent + "'\n");
    fs::permissions(user.outside / "sendmail", fs::perms::owner_all);
    writeFile(inbox, kInbox);
    writeFile(attachment, "to attach\n");
    writeFile(user.outside / ".muttrc",
              "set sendmail=\"" + (user.outside / "sendmail") + "\"\nset tmpdir=\"" +
                  (user.outside / "tmp") + "\"\nset spoolfile=\"" + inbox +
                  "\"\nset mbox_type=mbox record=\"\" copy=no move=no include=yes\n"
                  "set from=a@example.com\nsource " VRIX_SOURCE_DIR "/callers/muttrc\n");
  }

  void TearDown() override {
    if (IsSkipped()) return;
    EXPECT_TRUE(user.tmpIsEmpty());
  }

  int mutt(const std::string& edit, const std::vector<Prompt>& prompts) const {
    return runOnTerminal({kMutt, "-n", "-F", user.outside / ".muttrc"},
                         user.env({"TEST_EDIT=" + edit}), user.outside.path, prompts);
  }
};

// The index's prompt line, on which a key starts a command.
const std::vector<std::string> kIndex = {"q:Quit"};
const std::vector<std::string> kCompose = {"y:Send"};

TEST_F(MuttRecipe, ANewMailAReplyAndAForwardGoOutSignedOnce) {
  struct Case {
    const char* what;
    std::vector<Prompt> prompts;
    std::string body;  // the text the user wrote and its block, as sent
  } cases[] = {
      {"a new mail",
       {{kIndex, "m"},
        {{"To:"}, "bob@example.com\r"},
        {{"Subject:"}, "Hello\r"},
        {kCompose, "y"},
        {kIndex, "q"}},
       "\n\nHi Bob,\n" + std::string(kBlock)},
      // Bob's block is quoted, so the reply gets one of its own.
      {"a reply",
       {{kIndex, "r"}, {{"To:"}, "\r"}, {{"Subject:"}, "\r"}, {kCompose, "y"}, {kIndex, "q"}},
       " wrote:\n> Hello A,\n>  \n> Regards,\n> Someone\n> -- MARK --\n" + std::string(kBlock)},
      // The forwarded mail is attached as it came, block and all; the
      // user's text is signed.
      {"a forward",
       {{kIndex, "f"},
        {{"To:"}, "bob@example.com\r"},
        {{"Subject:"}, "\r"},
        {kCompose, "y"},
        {kIndex, "q"}},
       "\n\nHi Bob,\n" + std::string(kBlock) + "\n--"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    fs::remove(sent);
    user.clearLogs();
    ASSERT_EQ(mutt(kWrite, each.prompts), 0);
    ASSERT_TRUE(fs::exists(sent));
    const std::string mail = readFile(sent);
    EXPECT_EQ(count(mail, each.body), 1U) << mail;
    EXPECT_EQ(count(mail, "\n-- MARK --\n"), each.what == std::string("a forward") ? 2U : 1U);
    EXPECT_EQ(user.companionRuns(), 1);
  }
  EXPECT_EQ(count(readFile(sent), "Content-Type: message/rfc822"), 1U);
}

TEST_F(MuttRecipe, AStoredMailAndAnAttachmentAreEditedWithoutVrix) {
  // A stored mail without a block, opened and left as it was, stays so.
  std::string unsignedMail = kInbox;
  unsignedMail.erase(unsignedMail.find(" \nRegards"));
  writeFile(inbox, unsignedMail);
  ASSERT_EQ(mutt("", {{kIndex, "e"}, {kIndex, "q"}}), 0);
  EXPECT_TRUE(user.editorLog().starts_with("vim:mutt-")) << user.editorLog();
  // (mutt itself adds its Status header.)
  EXPECT_TRUE(readFile(inbox).ends_with("\n\nHello A,\n")) << readFile(inbox);
  EXPECT_EQ(count(readFile(inbox), "Hello A,"), 1U);
  EXPECT_EQ(user.companionRuns(), 0);

  // A mail with a file attached and edited in the compose menu: the draft
  // is signed, the file is not.
  user.clearLogs();
  ASSERT_EQ(mutt(kWrite, {{kIndex, "m"},
                          {{"To:"}, "bob@example.com\r"},
                          {{"Subject:"}, "Files\r"},
                          {kCompose, "a"},
                          {{"Attach file"}, attachment + "\r"},
                          // The list shows the file (curses redraws no more).
                          {{"notes.txt", "[text/plain"}, std::string("\x18") + "e"},
                          {kCompose, "y"},
                          {kIndex, "q"}}),
            0);
  EXPECT_EQ(readFile(attachment), "to attach\n");
  EXPECT_EQ(count(user.editorLog(), "vim:notes.txt\n"), 1U) << user.editorLog();
  EXPECT_EQ(user.companionRuns(), 1);
  EXPECT_EQ(count(readFile(sent), "\n\nHi Bob,\n" + std::string(kBlock)), 1U);
}

}  // namespace
}  // namespace vrix::support
