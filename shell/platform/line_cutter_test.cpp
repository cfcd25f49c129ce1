/*
 * Tests LineCutter and LineBatch by feeding each string of a list as one push and comparing the
 * lines that come out, with the end-of-stream rest included. The cases cover both terminators,
 * terminators and lines split across reads, a line longer than the read buffer, the pending count
 * and the reuse of a cleared batch.
 */
#include "line_cutter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::platform {
namespace {

// Copies each line out as a string so that results compare by value with the expected vectors.
std::vector<std::string> all_lines(const LineBatch& batch) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    lines.emplace_back(batch.line(i));
  }
  return lines;
}

// Feeds each chunk as one read and returns every line, the end-of-stream rest included.
std::vector<std::string> cut(const std::vector<std::string>& reads) {
  LineCutter cutter;
  LineBatch batch;
  for (const std::string& bytes : reads) {
    cutter.push(bytes, batch);
  }
  std::vector<std::string> lines = all_lines(batch);
  // The rest counts only when it is nonempty, so input that ends in a terminator, or no input at
  // all, adds no line.
  if (std::string rest = cutter.finish(); !rest.empty()) {
    lines.push_back(rest);
  }
  return lines;
}

struct Case {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> lines;
};

// In "CR used when no LF is buffered", the first read "a\rb" holds no line feed, so "a\r" is cut
// at the carriage return and "b" waits; it then joins "c\n" as "bc\n".
TEST(LineCutter, CutsLinesAsTheRelayExpects) {
  const std::vector<Case> cases = {
      {"line feed kept", {"uno\ndos\n"}, {"uno\n", "dos\n"}},
      {"CRLF kept whole", {"hola\r\nadios\r\n"}, {"hola\r\n", "adios\r\n"}},
      {"CR-only lines", {"a\rb\r"}, {"a\r", "b\r"}},
      {"CR lines after the last LF", {"a\nb\rc\rd"}, {"a\n", "b\r", "c\r", "d"}},
      {"pending line runs to the LF past a CR", {"ab", "c\rd\n"}, {"abc\rd\n"}},
      {"LF wins over an earlier CR", {"a\rb\nc"}, {"a\rb\n", "c"}},
      {"CR used when no LF is buffered", {"a\rb", "c\n"}, {"a\r", "bc\n"}},
      {"CRLF split across reads", {"x\r", "\ny\n"}, {"x\r", "\n", "y\n"}},
      {"last line without terminator", {"fin"}, {"fin"}},
      {"line grows over several reads", {"ab", "cd", "ef\ng"}, {"abcdef\n", "g"}},
      {"empty lines", {"\n\n"}, {"\n", "\n"}},
      {"nothing", {}, {}},
      {"invalid UTF-8 passes untouched", {"\xff\xfe\n"}, {"\xff\xfe\n"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut(c.reads), c.lines) << c.name;
  }
}

TEST(LineCutter, LineLongerThanTheReadBufferStaysOneLine) {
  // 3 * 8192 + 17 = 24593 bytes, split into reads of 8192, 8192, 8192 and 17 bytes; the line feed
  // arrives only with the last read.
  const std::string long_line(3 * LineCutter::k_read_size + 17, 'x');
  std::vector<std::string> reads;
  for (std::size_t i = 0; i < long_line.size(); i += LineCutter::k_read_size) {
    reads.push_back(long_line.substr(i, LineCutter::k_read_size));
  }
  reads.back() += "\nnext\n";
  EXPECT_EQ(cut(reads), (std::vector<std::string>{long_line + "\n", "next\n"}));
}

TEST(LineCutter, PendingCountsOnlyUnterminatedBytes) {
  LineCutter cutter;
  LineBatch lines;
  cutter.push("done\nhalf", lines);
  EXPECT_EQ(cutter.pending(), 4u);
  cutter.push("\n", lines);
  EXPECT_EQ(cutter.pending(), 0u);
  EXPECT_EQ(all_lines(lines), (std::vector<std::string>{"done\n", "half\n"}));
}

TEST(LineBatch, ClearedBatchStartsEmptyAndTakesNewLines) {
  LineBatch batch;
  batch.add("uno\n");
  // 2 << 20 bytes is twice the default keep of 1 << 20, so clear() gives the storage back rather
  // than keeping it.
  batch.add(std::string(2 << 20, 'x'));  // past what a cleared batch keeps
  batch.clear();
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(batch.bytes(), 0u);
  batch.add("dos\n");
  EXPECT_EQ(all_lines(batch), (std::vector<std::string>{"dos\n"}));
}

}  // namespace
}  // namespace ruvo::platform
