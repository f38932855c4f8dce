#include "report/terminal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace grindle {
namespace {

// A name in a report line: no byte of it can end the line or reach a
// viewer's terminal as a control, every escape reads back one way, and an
// ordinary name (spaces, UTF-8, bytes that are not UTF-8) stays as it is.
TEST(LineSafe, ControlBytesAreEscapedAsLsBDoes) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"server.log", "server.log"},
      {"about us.html", "about us.html"},
      {"caf\xc3\xa9.lic \xff-raw", "caf\xc3\xa9.lic \xff-raw"},
      // A forged listing line, and a forged PID file line.
      {"x.log\n-rw-r--r--  root root  1  FORGED.lic", "x.log\\n-rw-r--r--  root root  1  FORGED.lic"},
      {"4242\r\x1b[2J\x07", "4242\\r\\033[2J\\a"},
      {"\t\v\f\b", "\\t\\v\\f\\b"},
      {std::string("nul\0x\x01\x1f\x7f", 8), "nul\\000x\\001\\037\\177"},
      // The backslash itself, so that "\\n" cannot pass for an escaped newline.
      {"a\\nb", "a\\\\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(lineSafe(c.raw), c.shown) << c.shown;
}

TEST(TerminalSafe, NoByteThatSteersATerminalPassesThrough) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      {"server.log", "server.log"},
      {"a\\b c", "a\\b c"},
      // A title set and a screen cleared by a file name.
      {"x\x1b]0;owned\x07\x1b[2Jy.log", "x\\x1b]0;owned\\x07\\x1b[2Jy.log"},
      {"tab\tnew\nline\r\x7f", "tab\\x09new\\x0aline\\x0d\\x7f"},
      // C1 controls, as UTF-8 and as raw 8-bit bytes (0x9b is CSI).
      {"\xc2\x9b" "2J", "\\u009b2J"},
      {"\x9b" "2J", "\\x9b2J"},
      // Bidi overrides, isolates and marks reorder what follows them.
      {"gol.\xe2\x80\xae" "exe", "gol.\\u202eexe"},
      {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f", "\\u2066x\\u2069\\u200f"},
      // Valid UTF-8 stays; broken, overlong and surrogate forms are bytes.
      {"B\xc3\xa9la \xe2\x82\xac \xf0\x9f\x98\x80", "B\xc3\xa9la \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc3(", "\\xc3("},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"end\xe2\x82", "end\\xe2\\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminalSafe(c.raw), c.shown) << c.shown;
}

// A program's output arrives in pieces that split lines and UTF-8
// sequences anywhere: each line is still escaped whole, and an endless line
// is shown in parts, never cut inside a sequence.
TEST(TerminalLines, EscapesWholeLinesWhereverThePiecesEnd) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&text, &size);
  ASSERT_NE(stream, nullptr);
  const std::string euro = "\xe2\x82\xac";
  const std::string longLine = std::string(4095, 'x') + euro + "y";
  {
    TerminalLines lines(stream);
    const std::string output = "Job \x1b[2J ok \xe2\x80\xae" + euro + "\nsecond\r\n" + longLine + "\nlast";
    for (std::size_t i = 0; i < output.size(); i += 2) lines.feed(output.substr(i, 2));
  }  // finishes the unfinished last line
  std::fclose(stream);
  const std::string shown(text, size);
  std::free(text);
  EXPECT_EQ(shown, "Job \\x1b[2J ok \\u202e" + euro + "\nsecond\\x0d\n" + std::string(4095, 'x') +
                       "\n" + euro + "y\nlast\n");
}

}  // namespace
}  // namespace grindle
