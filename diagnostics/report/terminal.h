// Host text on root's terminal.
//
// Names and texts the collector finds on the host (file names in a log
// folder, an owner's name, a tool's reason) may have been chosen by another
// user to steer the terminal that shows them: an escape sequence can set
// the window title, clear the screen or rewrite what is already shown, and
// a bidi control reorders the line it stands in. Every such text passes
// here before it reaches standard output or standard error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace grindle {

// `text` with every byte that could steer a terminal shown as an escape,
// never sent: control bytes (tabs and newlines too: a name stays on its
// line) and DEL as \xNN, C1 controls and the marks that reorder text (bidi
// embeddings, overrides, isolates and marks) as \uNNNN, and each byte that
// is not part of valid UTF-8 as \xNN (a lone 0x9b is CSI to a terminal in
// 8-bit mode). A backslash stays itself. Valid UTF-8 text is kept as it is.
std::string terminalSafe(std::string_view text);

// A name or short text of the host (a file name, a link's target, a PID
// file's line, a process's name) as a line-oriented report shows it: the
// control bytes, DEL and the backslash escaped as `ls -b` writes them
// ("\n", "\t", "\033", "\\"), so that a newline in a file name cannot
// start a forged line of the report and an escape sequence cannot reach
// whoever views it; every other byte, UTF-8 or not, stays as it is, so an
// ordinary name is written byte for byte.
std::string lineSafe(std::string_view text);

// A program's output shown on a terminal as it comes, each line escaped as
// terminalSafe does and ended by a newline of ours: the output arrives in
// pieces that may split a line, or a UTF-8 sequence, anywhere. A line longer
// than a screenful is shown in parts (cut between UTF-8 sequences).
class TerminalLines {
 public:
  explicit TerminalLines(std::FILE* to) : to_(to) {}
  TerminalLines(const TerminalLines&) = delete;
  TerminalLines& operator=(const TerminalLines&) = delete;
  ~TerminalLines() { finish(); }

  void feed(std::string_view piece);
  // Shows what is left of an unfinished last line.
  void finish();

 private:
  void show(std::string_view line);

  std::FILE* to_;
  std::string pending_;
};

}  // namespace grindle
