#include "Grindleprobe/options.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "Grindleprobe/driver.h"
#include "Grindleprobe/obfuscation.h"
#include "report/files.h"

namespace grindle {
namespace {

constexpr const char* kUsageRefusal =
    "Grindleprobe: unknown option; a password that starts with \"-\" goes after \"--\"";
constexpr const char* kMissingValueRefusal = "Grindleprobe: an option lacks its value";
constexpr const char* kBadWordRefusal =
    "Grindleprobe: an --obfuscate-word is empty or holds a tab or line break";
constexpr const char* kNothingToRevealRefusal = "Grindleprobe: --reveal needs a file (or -)";
constexpr const char* kBothPasswordsRefusal =
    "Grindleprobe: give the password as an argument or with --password-stdin, not both";
constexpr const char* kCarriageReturnDropped =
    "the password's line ended in CR LF (a Windows line end): the CR is not part of the password";
constexpr const char* kBareCarriageReturnDropped =
    "the password's input ended in a CR without LF (a line end cut short): the CR is not part of "
    "the password";

// The terminal whose echo is off, and the dispositions the prompt replaced,
// for the signal handler below.
int quietTerminal = -1;
termios echoingMode{};
constexpr int kPromptSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction replaced[std::size(kPromptSignals)];
bool handled[std::size(kPromptSignals)];

// A signal that ends the run at the prompt (^C, a kill, a closed terminal)
// must not leave the terminal without echo: the handler turns it back on
// and lets the signal take its usual effect, which it does as soon as the
// handler returns.
extern "C" void restoreEchoAndRedeliver(int sig) {
  const int saved = errno;
  if (quietTerminal >= 0) tcsetattr(quietTerminal, TCSANOW, &echoingMode);
  for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
    if (kPromptSignals[i] == sig) sigaction(sig, &replaced[i], nullptr);
  raise(sig);
  errno = saved;
}

// Turns off the terminal's echo for its lifetime, when `fd` is a terminal,
// and turns it back on however the prompt ends.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    quietTerminal = fd_;
    echoingMode = saved_;
    struct sigaction restore {};
    restore.sa_handler = restoreEchoAndRedeliver;
    sigfillset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i) {
      // A signal ignored before (nohup) stays ignored.
      handled[i] = sigaction(kPromptSignals[i], nullptr, &replaced[i]) == 0 &&
                   replaced[i].sa_handler != SIG_IGN &&
                   sigaction(kPromptSignals[i], &restore, nullptr) == 0;
    }
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSANOW: what was typed ahead stays to be read.
    active_ = tcsetattr(fd_, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (quietTerminal < 0) return;
    if (active_) tcsetattr(fd_, TCSANOW, &saved_);
    for (std::size_t i = 0; i < std::size(kPromptSignals); ++i)
      if (handled[i]) sigaction(kPromptSignals[i], &replaced[i], nullptr);
    quietTerminal = -1;
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  // Whether someone types at a terminal (who is then prompted, and whose
  // Enter, not echoed either, the collector ends the line for).
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Where the prompt is shown: the terminal, so that it is seen even when
// standard output goes to a file (and never lands in that file); without
// one, standard error.
class PromptOut {
 public:
  explicit PromptOut(const char* terminal)
      : tty_(::open(terminal, O_WRONLY | O_NOCTTY | O_CLOEXEC)) {}
  void show(std::string_view text) {
    writeAll(tty_ ? tty_.get() : STDERR_FILENO, text.data(), text.size());
  }

 private:
  Fd tty_;
};

}  // namespace

CommandLine parseCommandLine(int argc, char* const* argv) {
  CommandLine line;
  auto refuse = [&line](const char* why) {
    line.action = CommandLine::Action::Refuse;
    line.refusal = why;
    return line;
  };
  std::vector<int> operands;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnd || arg[0] != '-') {
      operands.push_back(i);
    } else if (!std::strcmp(arg, "--")) {
      optionsEnd = true;
    } else if (!std::strcmp(arg, "-h") || !std::strcmp(arg, "--help")) {
      line.action = CommandLine::Action::Help;
      return line;
    } else if (!std::strcmp(arg, "-V") || !std::strcmp(arg, "--version")) {
      line.action = CommandLine::Action::Version;
      return line;
    } else if (!std::strcmp(arg, "--password-stdin")) {
      line.passwordFromStdin = true;
    } else if (!std::strcmp(arg, "--obfuscate")) {
      line.obfuscate = true;
    } else if (!std::strcmp(arg, "--obfuscate-word") || !std::strcmp(arg, "--obfuscate-key")) {
      if (i + 1 == argc) return refuse(kMissingValueRefusal);
      const bool isKey = !std::strcmp(arg, "--obfuscate-key");
      std::string value = argv[++i];
      line.obfuscate = true;
      if (isKey) {
        line.obfuscateKey = value;
      } else if (value.empty() || value.find_first_of("\t\n\r") != std::string::npos) {
        return refuse(kBadWordRefusal);
      } else {
        line.obfuscateWords.push_back(value);
      }
    } else if (!std::strcmp(arg, "--reveal")) {
      // Everything after it is a file to reveal; nothing is gathered.
      line.action = CommandLine::Action::Reveal;
      line.revealFiles.assign(argv + i + 1, argv + argc);
      if (line.revealFiles.empty()) return refuse(kNothingToRevealRefusal);
      return line;
    } else {
      line.action = CommandLine::Action::Refuse;
      line.refusal = kUsageRefusal;
      return line;
    }
  }
  if (line.passwordFromStdin && !operands.empty()) {
    line.action = CommandLine::Action::Refuse;
    line.refusal = kBothPasswordsRefusal;
    return line;
  }
  // The one-argument form: exactly one argument is the password; with more
  // than one, none is, and the prompt asks whether to go on without.
  if (operands.size() == 1) line.passwordIndex = operands.front();
  return line;
}

PasswordLine readPasswordLine(int fd, const char* terminal) {
  PasswordLine line;
  EchoOff echoOff(fd);
  std::optional<PromptOut> prompt;
  if (echoOff.active()) {
    prompt.emplace(terminal);
    prompt->show("daemonAdminPassword: ");
  }
  bool ended = false;
  char c;
  for (;;) {
    ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (c == '\n') {
      ended = true;
      break;
    }
    // One byte past the longest is room for a CR that ends the line only.
    if (line.text.size() > kMaxPasswordBytes ||
        (line.text.size() == kMaxPasswordBytes && c != '\r')) {
      line.status = PasswordLine::Status::TooLong;
      break;
    }
    line.text.push_back(c);
  }
  if (prompt && ended) prompt->show("\n");
  // A line saved by a Windows editor ends in CR LF, and one whose LF was
  // lost (a here-string of a CR LF text cut at its end, a pipe from a tool
  // that writes CR line ends) in a CR alone: the CR belongs to the line
  // end, not to the password (the daemon would refuse it).
  if (!line.text.empty() && line.text.back() == '\r' &&
      line.status != PasswordLine::Status::TooLong) {
    line.text.back() = '\0';
    line.text.pop_back();
    line.droppedCarriageReturn = true;
    line.bareCarriageReturn = !ended;
  }
  if (line.text.size() > kMaxPasswordBytes) line.status = PasswordLine::Status::TooLong;
  if (line.status == PasswordLine::Status::TooLong) {
    std::fill(line.text.begin(), line.text.end(), '\0');
    line.text.clear();
  } else if (line.text.find('\0') != std::string::npos) {
    // An argument ends at its first NUL: the control tool would get another
    // password than the one given.
    std::fill(line.text.begin(), line.text.end(), '\0');
    line.text.clear();
    line.status = PasswordLine::Status::HoldsNul;
  } else {
    line.status = line.text.empty() ? PasswordLine::Status::Empty : PasswordLine::Status::Ok;
  }
  return line;
}

void printHelp(std::FILE* out) {
  // The confirmation prompt's usage text, then the options.
  writeUsageText(out);
  for (const char* text : {
           "",
           "Options:",
           "  --password-stdin  read the password from the first line of standard input",
           "  --obfuscate       replace the host's names and addresses in the bundle by",
           "                    keyed pseudonyms; the way back stays on this host in",
           "                    /var/lib/grindleprobe/obfuscation.map",
           "  --obfuscate-word WORD",
           "                    replace WORD too (a company or project name); repeatable",
           "  --obfuscate-key FILE",
           "                    derive the pseudonyms from FILE's 32-byte key instead of",
           "                    /etc/grindleprobe/obfuscation.key (made on first use)",
           "  --reveal FILE...  print FILE (- for standard input) with every pseudonym",
           "                    turned back into the host's own name or address",
           "  --                take the next argument as the password, even if it",
           "                    starts with \"-\"",
           "  -h, --help        show this text and exit",
           "  -V, --version     show the name and version and exit",
       })
    std::fprintf(out, "%s\n", text);
  std::fflush(out);
}

std::optional<int> settleCommandLine(const CommandLine& line, char** argv, std::string& adminpwd,
                                     int passwordFd, std::FILE* answers) {
  switch (line.action) {
    case CommandLine::Action::Help:
      printHelp();
      return 0;
    case CommandLine::Action::Version:
      std::printf("%s", kVersionText);
      std::fflush(stdout);
      return 0;
    case CommandLine::Action::Reveal:
      return revealFiles(line.revealFiles);
    case CommandLine::Action::Refuse:
      std::printf("%s\n", line.refusal.c_str());
      printHelp();
      return 2;
    case CommandLine::Action::Collect:
      break;
  }

  if (line.passwordFromStdin) {
    PasswordLine read = readPasswordLine(passwordFd);
    const char* problem = nullptr;
    switch (read.status) {
      case PasswordLine::Status::Ok: break;
      case PasswordLine::Status::Empty: problem = "no password on standard input"; break;
      case PasswordLine::Status::TooLong: problem = "the password on standard input is too long"; break;
      case PasswordLine::Status::HoldsNul: problem = "the password on standard input holds a NUL byte"; break;
    }
    if (problem) {
      std::printf("Grindleprobe: %s\n", problem);
      std::fflush(stdout);
      return 2;
    }
    if (read.droppedCarriageReturn) {
      std::printf("Grindleprobe: %s\n",
                  read.bareCarriageReturn ? kBareCarriageReturnDropped : kCarriageReturnDropped);
      std::fflush(stdout);
    }
    adminpwd = std::move(read.text);
    return std::nullopt;
  }

  if (line.passwordIndex > 0) {
    char* arg = argv[line.passwordIndex];
    adminpwd = arg;
    // Keep the password out of ps and /proc/<pid>/cmdline from here on.
    std::memset(arg, 0, std::strlen(arg));
    return std::nullopt;
  }
  if (!usage(answers)) return 0;
  return std::nullopt;
}

}  // namespace grindle
