// The window's message boxes for the session's notices: text, owner and
// caption, and the second line that says why a file could not be read.
#include "ui/window_events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "protocol/messages.h"

namespace tolvarin {
namespace {

// Each row maps one Notice to the expected box text, owner and caption; rows whose owner is kNone
// also expect no caption.
TEST(WindowEventsTest, EachNoticeHasItsBox) {
  struct Case {
    const char* name;
    Notice notice;
    std::string text;
    MessageOwner owner;
    std::string caption;
  };
  // A kNotFound database gets no second line even though failed_call and error are set;
  // kUnreadable appends "(call: message)" from the error code, so EACCES on open gives "(open:
  // Permission denied)". The voice rows vary owner and caption by status: unreadable goes to the
  // main window without a caption, a wrong type byte gets "Info", and a clip format error has no
  // owner.
  const Case cases[] = {
      {"scan found", {.kind = NoticeKind::kDeviceFound, .port = 7}, "Auto scan to COM 7", MessageOwner::kMainWindow,
       "API-return"},
      {"scan found nothing", {.kind = NoticeKind::kDeviceNotFound}, std::string(text::kDeviceNotFound),
       MessageOwner::kMainWindow, "API-return"},
      {"no update mode", {.kind = NoticeKind::kNoUpdateMode}, std::string(text::kNoUpdateMode), MessageOwner::kNone, ""},
      {"database missing: no second line",
       {.kind = NoticeKind::kDatabaseFile, .database = DatabaseLoadStatus::kNotFound, .failed_call = "stat",
        .error = {ENOENT, std::generic_category()}},
       std::string(text::kCameraDatabaseNotFound), MessageOwner::kNone, ""},
      {"database unreadable: why, on a second line",
       {.kind = NoticeKind::kDatabaseFile, .database = DatabaseLoadStatus::kUnreadable, .failed_call = "open",
        .error = {EACCES, std::generic_category()}},
       std::string(text::kCameraDatabaseUnreadable) + "\n(open: Permission denied)", MessageOwner::kNone, ""},
      {"voice file unreadable",
       {.kind = NoticeKind::kVoiceFile, .voice = VoiceStatus::kUnreadable, .failed_call = "read", .error = {EIO, std::generic_category()}},
       std::string(text::kVoiceFileUnreadable) + "\n(read: Input/output error)", MessageOwner::kMainWindow, ""},
      {"voice type byte", {.kind = NoticeKind::kVoiceFile, .voice = VoiceStatus::kNotVoiceFile},
       std::string(text::kVoiceTypeError), MessageOwner::kMainWindow, "Info"},
      {"voice clips", {.kind = NoticeKind::kVoiceFile, .voice = VoiceStatus::kFormatError},
       std::string(text::kVoiceFormatError), MessageOwner::kNone, ""},
  };
  for (const Case& c : cases) {
    // All rows share the same three checks, so the trace names the row in any failure.
    SCOPED_TRACE(c.name);
    const MessageBoxSpec box = MessageBoxFor(c.notice);
    EXPECT_EQ(box.text, c.text);
    EXPECT_EQ(box.owner, c.owner);
    EXPECT_EQ(box.caption, c.caption);
  }
}

}  // namespace
}  // namespace tolvarin
