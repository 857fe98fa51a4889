// The tool's record names, which alone a page may link, and the UTF-8 that texts are cut and
// checked by.
#include "record/record_name.h"

#include <gtest/gtest.h>

#include "record/utf8.h"

namespace {

// A host with no bytes outside the plain set keeps its name as it stands.
TEST(RecordFileName, IsMadeOfThePlainHostAndTheStartAndKnownAgain) {
  EXPECT_EQ(record::RecordFileName("MEAS-07", "20261212-151413"),
            "tapcal-MEAS-07-20261212-151413.jsonl");
  // The two high bytes, the apostrophe and the space each become one underscore, and the count 3
  // becomes the suffix "-3".
  EXPECT_EQ(record::RecordFileName("J\xC3\xBCrgen's PC", "20261212-151413", 3),
            "tapcal-J__rgen_s_PC-20261212-151413-3.jsonl");
  // An empty host is named "unknown".
  EXPECT_EQ(record::RecordFileName("", "20261212-151413"), "tapcal-unknown-20261212-151413.jsonl");
  // A number suffix is known only from 2 up and without a leading zero. Names with an empty host,
  // a short date, a space, another extension or a path are refused.
  const std::pair<const char*, bool> names[] = {
      {"tapcal-MEAS-07-20261212-151413.jsonl", true},
      {"tapcal-MEAS-07-20261212-151413-2.jsonl", true},
      {"tapcal-MEAS-07-20261212-151413-12.jsonl", true},
      {"tapcal-a_b-20261212-151413.jsonl", true},
      {"tapcal-MEAS-07-20261212-151413-1.jsonl", false},
      {"tapcal-MEAS-07-20261212-151413-02.jsonl", false},
      {"tapcal--20261212-151413.jsonl", false},
      {"tapcal-20261212-151413.jsonl", false},
      {"tapcal-MEAS-07-2026121-151413.jsonl", false},
      {"tapcal-MEAS-07-20261212-151413.html", false},
      {"tapcal-MEAS 07-20261212-151413.jsonl", false},
      {"javascript:document.title='X';x.jsonl", false},
      {"tapcal-javascript:x-20261212-151413.jsonl", false},
      {"../tapcal-MEAS-07-20261212-151413.jsonl", false},
      {"tapcal-MEAS-07-20261212-151413.jsonl.jsonl", false},
  };
  for (const auto& [name, known] : names)
    EXPECT_EQ(record::IsRecordFileName(name), known) << name;
}

TEST(Utf8, IsCheckedCutOnCharacterBoundariesAndMadeValid) {
  const std::pair<std::string, bool> texts[] = {
      {"plain", true},
      {"J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"J\xFCrgen", false},         // Latin-1
      {"\xC0\xAF", false},          // overlong '/'
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // a stray continuation byte
  };
  for (const auto& [text, valid] : texts) {
    EXPECT_EQ(record::IsUtf8(text), valid) << text;
    // Whatever the input, ValidUtf8's result always checks as valid.
    EXPECT_TRUE(record::IsUtf8(record::ValidUtf8(text))) << text;
    if (valid) {
      EXPECT_EQ(record::ValidUtf8(text), text);
    }
  }
  // The single stray byte is replaced by the three bytes of the replacement character.
  EXPECT_EQ(record::ValidUtf8("J\xFCrgen"), "J\xEF\xBF\xBDrgen");
  const std::string euros = "\xE2\x82\xAC\xE2\x82\xAC";
  // Prefixes keep only whole three-byte characters: 5 bytes give 3, and 6 give both characters.
  for (size_t bytes = 0; bytes <= euros.size(); ++bytes)
    EXPECT_EQ(record::Utf8Prefix(euros, bytes).size(), bytes / 3 * 3) << bytes;
}

}  // namespace
