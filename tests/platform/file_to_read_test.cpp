// Opening a file to read without waiting on what it is: what the descriptor opened is, never what
// the name looked like before.
#include "platform/file_to_read.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/bench_process.h"

namespace {

using platform::FileKind;
using testing_support::TempDir;

// A pipe without a writer, a device, a folder and a socket each open at once and are judged by
// the descriptor: only a regular file is left open to read, with its size. A pipe opened for
// reading in the usual way would wait here for a writer, and the test would time out.
TEST(FileToRead, OpensWithoutWaitingAndTellsWhatWasOpened) {
  TempDir dir;
  dir.Write("record.jsonl", "{\"event\":\"run_start\"}\n");
  ASSERT_EQ(mkfifo(dir.File("pipe.jsonl").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder.jsonl"));
  std::filesystem::create_symlink(dir.File("pipe.jsonl"), dir.File("link.jsonl"));
  std::filesystem::create_symlink("/dev/null", dir.File("null.jsonl"));
  struct Case {
    std::string name;
    FileKind kind;
    bool link;
  };
  const Case cases[] = {{"record.jsonl", FileKind::kRegular, false},
                        {"pipe.jsonl", FileKind::kPipe, false},
                        {"link.jsonl", FileKind::kPipe, true},
                        {"null.jsonl", FileKind::kDevice, true},
                        {"folder.jsonl", FileKind::kDirectory, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::FileToRead opened;
    ASSERT_TRUE(platform::OpenFileToRead(dir.File(c.name), &opened));
    EXPECT_EQ(opened.kind, c.kind);
    EXPECT_EQ(opened.link, c.link);
    EXPECT_EQ(opened.file != nullptr, c.kind == FileKind::kRegular);
    if (!opened.file) continue;
    EXPECT_EQ(opened.size, 22u);
    char text[64] = "";
    // Blocking again: a regular file reads as it always does.
    EXPECT_EQ(std::fread(text, 1, sizeof text, opened.file), 22u);
    EXPECT_EQ(std::string(text, 7), "{\"event");
    std::fclose(opened.file);
  }
  platform::FileToRead missing;
  errno = 0;
  EXPECT_FALSE(platform::OpenFileToRead(dir.File("none.jsonl"), &missing));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(missing.file, nullptr);
}

}  // namespace
