// The command line: options, the password (as an argument or on standard
// input) and the old one-argument form.
//
//   Grindleprobe [daemonAdminPassword]   one argument is the password
//   Grindleprobe -- daemonAdminPassword  the same, for a password starting with "-"
//   Grindleprobe --password-stdin        the password is the first line of standard input
//   Grindleprobe -h | --help             the usage text; nothing is gathered
//   Grindleprobe -V | --version          name and version; nothing is gathered
//   Grindleprobe --obfuscate [--obfuscate-word WORD]... [--obfuscate-key FILE] [password]
//                                        the bundle with keyed pseudonyms for the
//                                        host's names and addresses (see obfuscate.h)
//   Grindleprobe --reveal FILE...        FILE ("-": standard input) with every
//                                        pseudonym turned back; nothing is gathered
//
// Any other argument that starts with "-" (before a "--") is refused, so a
// mistyped option never ends up as the password that stops the daemon.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "report/limits.h"

namespace grindle {

inline constexpr const char* kVersionText = "Grindleprobe " GRINDLE_VERSION "\n";

// The password's longest length (report/limits.h).
inline constexpr std::size_t kMaxPasswordBytes = limits::kPasswordBytes;

// What the command line asks for. Parsing has no side effects.
struct CommandLine {
  enum class Action { Collect, Help, Version, Reveal, Refuse };
  Action action = Action::Collect;
  bool passwordFromStdin = false;
  // --obfuscate, or one of the options that only make sense with it.
  bool obfuscate = false;
  std::vector<std::string> obfuscateWords;
  std::string obfuscateKey;  // a key file instead of the host's own
  // With Reveal: the files to print with the pseudonyms turned back.
  std::vector<std::string> revealFiles;
  // With Collect: the argument that is the password (its index in argv), or
  // -1 when there is none (no argument, or more than one: ask first).
  int passwordIndex = -1;
  // With Refuse: why, as one line for the terminal. Never quotes an
  // argument, which might be a mistyped password.
  std::string refusal;
};

CommandLine parseCommandLine(int argc, char* const* argv);

// The first line of `fd`, its newline dropped, read byte by byte so that
// nothing after the newline is taken from a child's standard input. Every
// other byte is kept, blanks at either end too. When `fd` is a terminal,
// what is typed is not echoed (echo comes back however the prompt ends: a
// line, the end of input, or a signal that ends the run), and the prompt
// goes to `terminal` (the controlling terminal), or to standard error when
// that cannot be opened; never to standard output, which may be a file.
// One CR just before the newline, or at the end of the input without a
// newline, is part of the line end and dropped.
struct PasswordLine {
  enum class Status { Ok, Empty, TooLong, HoldsNul };
  Status status = Status::Empty;
  std::string text;
  bool droppedCarriageReturn = false;
  bool bareCarriageReturn = false;  // the CR dropped had no newline after it
};
PasswordLine readPasswordLine(int fd, const char* terminal = "/dev/tty");

// The help text: the usage text of the confirmation prompt, without the
// question, followed by the options.
void printHelp(std::FILE* out = stdout);

// Settles the parsed command line `line` of `argv` for the run: prints
// help, version or a refusal, or reveals files, and gives the exit status
// (0, 0, 2, that of --reveal) when the run is to end here; else
// fills `adminpwd` (from the argument, which is then wiped from argv so it
// does not show in ps, or from standard input), asks for confirmation when
// there is no password, and gives nothing to go on (or 0 after a refusal at
// the prompt).
std::optional<int> settleCommandLine(const CommandLine& line, char** argv, std::string& adminpwd,
                                     int passwordFd = 0, std::FILE* answers = stdin);

}  // namespace grindle
