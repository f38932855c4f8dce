/*
 * Tests the webpage.txt that htmlInfo writes: the release file copied whole, then a separator, the
 * host line, the "html info" and "File Info" headings, the tree's listing and a closing separator.
 * A release file that cannot be opened or read gets one line saying so, and the rest of the report
 * still follows.
 */
#include "host/web.h"

#include <gtest/gtest.h>

#include "report/test_support.h"

namespace grindle {
namespace {

using testing::bodyOf;
using testing::MemoryReport;
using testing::ScopedTempDir;
using testing::makeDirs;
using testing::readFile;
using testing::writeFile;

// Renders the host line in memory, so the expected text matches whichever host runs the test.
std::string hostLine() {
  MemoryReport host;
  host.report().hostLine();
  return host.text();
}

TEST(HtmlInfo, ReleaseTextHostAndDocumentTree) {
  ScopedTempDir tmp;
  const std::string out = tmp.path() + "/";
  // A line far longer than a 179-character piece, and no final newline.
  const std::string release = std::string(400, 'R') + "\nRelease 9 (Final)";
  writeFile(tmp / "release", release);
  makeDirs(tmp / "www");
  OutputDir outDir(out);
  // An empty document tree lists as its path, a colon and a blank line.
  htmlInfo(outDir, tmp / "release", tmp / "www");
  EXPECT_EQ(bodyOf(readFile(out + "webpage.txt")),
            "\n" + (tmp / "release") + "\n" + release + "\n---------------------\n\n" +
                hostLine() + "html info:\n\nFile Info\n=====================\n" +
                (tmp / "www") + ":\n\n---------------------\n\n");
}

TEST(HtmlInfo, MissingReleaseAndTreeAreSaidAndTheReportGoesOn) {
  ScopedTempDir tmp;
  const std::string out = tmp.path() + "/";
  // A directory opens but cannot be read as text, so it gets "failure to copy" rather than the
  // open error.
  makeDirs(tmp / "release-dir");
  struct {
    std::string release;
    std::string line;
  } cases[] = {
      {tmp / "missing", "file open error for " + (tmp / "missing") + ", continuing...\n"},
      {tmp / "release-dir", "failure to copy " + (tmp / "release-dir") + ", continuing...\n"},
  };
  // One OutputDir serves both cases: each call rewrites webpage.txt, so each check sees only that
  // case's text.
  OutputDir outDir(out);
  for (const auto& c : cases) {
    // A tree that does not exist still gets its heading line, so the report goes on.
    htmlInfo(outDir, c.release, tmp / "no-www");
    EXPECT_EQ(bodyOf(readFile(out + "webpage.txt")),
              "\n" + c.release + "\n" + c.line + "\n---------------------\n\n" + hostLine() +
                  "html info:\n\nFile Info\n=====================\n" + (tmp / "no-www") +
                  ":\n\n---------------------\n\n");
  }
}

}  // namespace
}  // namespace grindle
