// What the report and the history page share: a small HTML writer, the page's frame with its
// style for screens of any width and for print, and how values read on a page.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "record/record_reader.h"
#include "record/verdict.h"

namespace report {

// Shown for a value that is not known.
inline constexpr const char* kUnknown = "\u2014";

class Html {
 public:
  Html& Raw(const std::string& text) {
    out_ += text;
    return *this;
  }
  Html& Text(const std::string& text);
  // A text from a record inside a sentence of the page's own: in <bdi>, so that a bidirectional
  // override or isolate in it cannot reorder the words around it.
  Html& Isolated(const std::string& text);
  // <tag class="...">text</tag>, the class left out when empty.
  Html& Element(const std::string& tag, const std::string& cls, const std::string& text);
  // A table row of a heading and a value.
  Html& Fact(const std::string& name, const std::string& value);
  // A table in a box of its own that scrolls sideways on a narrow screen, so that the page
  // does not.
  Html& OpenTable(const std::string& cls);
  Html& CloseTable();
  Html& HeadingRow(std::initializer_list<const char*> headings);
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// The page up to its <body>, titled `title`, whose control and bidirectional characters are
// shown escaped (a title holds no markup to isolate them); PageEnd closes it with a footer of
// `words`, the name of the record or folder the page was written from, and a full stop.
void PageStart(Html& html, const std::string& title);
void PageEnd(Html& html, const std::string& words, const std::string& source);

std::string Number(const std::optional<double>& value, int decimals);
// "0x04A (74)".
std::string Gain(const std::optional<double>& gain);
// "0x04A".
std::string Hex(double value);
std::string OrUnknown(const std::string& text);
// "calibration_failed" as "calibration failed".
std::string Words(std::string name);
std::string BaseName(const std::string& path);
// A file name as a relative URL: every byte but ASCII letters, digits and "-._~" percent-encoded,
// so that no name can be read as a scheme ("javascript:") or leave its folder.
std::string PercentEncoded(const std::string& name);
// The class a verdict of this state is shown with.
std::string VerdictClass(record::VerdictState state);

// What the reader could not use, by line: a value it could not read is named here, not just
// left out.
void Problems(Html& html, const record::Record& record);

}  // namespace report
