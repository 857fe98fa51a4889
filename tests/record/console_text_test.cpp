// Text from a record on the console: what could steer a terminal is written as visible escapes,
// everything printable is left as it is.
#include <gtest/gtest.h>

#include <string>

#include "record/utf8.h"

namespace {

using namespace std::string_literals;

TEST(ConsoleText, EscapesWhatCouldSteerTheTerminalAndKeepsPrintableText) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"MEAS-07", "MEAS-07"},
      {"", ""},
      {"\x1b[8mhidden", "\\x1b[8mhidden"},
      {"jk\nfalse line", "jk\\x0afalse line"},
      {"over\rwrite", "over\\x0dwrite"},
      {"MEAS\0-07"s, "MEAS\\x00-07"},
      {"tab\there", "tab\\x09here"},
      {"del\x7f", "del\\x7f"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009b2J"},  // U+009B, the one-byte CSI
      {"\xe2\x80\xae"
       "70-SAEM",
       "\\u202e70-SAEM"},
      {"\xe2\x81\xa7"
       "rtl\xe2\x81\xa9",
       "\\u2067rtl\\u2069"},
      {"mark\xe2\x80\x8f", "mark\\u200f"},
      {"J\xc3\xbcrgen Ma\xc3\x9f, \xc3\x89lodie", "J\xc3\xbcrgen Ma\xc3\x9f, \xc3\x89lodie"},
      {"\xe6\xb8\xac\xe5\xae\x9a \xf0\x9f\x93\xb7", "\xe6\xb8\xac\xe5\xae\x9a \xf0\x9f\x93\xb7"},
      {"bad\xff\xfe", "bad\\xff\\xfe"},
      {"cut\xe2\x80", "cut\\xe2\\x80"},
      {"overlong\xc0\xaf", "overlong\\xc0\\xaf"},
      {"C:\\tapcal\\MEAS-07.cal", "C:\\tapcal\\MEAS-07.cal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(record::ConsoleText(c.text), c.shown);
  }
}

}  // namespace
