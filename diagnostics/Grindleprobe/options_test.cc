#include "Grindleprobe/options.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "Grindleprobe/driver.h"
#include "report/files.h"

namespace grindle {
namespace {

using Action = CommandLine::Action;

// Writable copies of the arguments, as main() gets them.
struct Argv {
  explicit Argv(std::vector<std::string> args) : storage(std::move(args)) {
    storage.insert(storage.begin(), "Grindleprobe");
    for (std::string& arg : storage) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> storage;
  std::vector<char*> pointers;
};

// A descriptor whose content is `bytes`, positioned at its start.
Fd inputWith(const std::string& bytes) {
  Fd fd(memfd_create("input", MFD_CLOEXEC));
  EXPECT_EQ(write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

std::string rest(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t got; (got = read(fd, buf, sizeof buf)) > 0;) out.append(buf, got);
  return out;
}

TEST(ParseCommandLine, OptionsAndTheOneArgumentForm) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    int passwordIndex;
    bool fromStdin;
  } cases[] = {
      {{}, Action::Collect, -1, false},
      {{"secret"}, Action::Collect, 1, false},
      {{""}, Action::Collect, 1, false},  // an empty password: no prompt, no daemon queries
      {{"one", "two"}, Action::Collect, -1, false},  // more than one: ask first
      {{"-h"}, Action::Help, -1, false},
      {{"--help"}, Action::Help, -1, false},
      {{"secret", "--help"}, Action::Help, -1, false},
      {{"-V"}, Action::Version, -1, false},
      {{"--version"}, Action::Version, -1, false},
      {{"--", "-h"}, Action::Collect, 2, false},
      {{"--", "--"}, Action::Collect, 2, false},
      {{"--", "--password-stdin"}, Action::Collect, 2, false},
      {{"--"}, Action::Collect, -1, false},
      {{"--", "-a", "-b"}, Action::Collect, -1, false},
      {{"--password-stdin"}, Action::Collect, -1, true},
      {{"-x"}, Action::Refuse, -1, false},
      {{"-"}, Action::Refuse, -1, false},
      {{"--helpme"}, Action::Refuse, -1, false},
      {{"-hV"}, Action::Refuse, -1, false},
      {{"--password-stdin=x"}, Action::Refuse, -1, false},
      {{"secret", "-v"}, Action::Refuse, -1, false},
      {{"-x", "--help"}, Action::Refuse, -1, false},  // the first word decides
      {{"--password-stdin", "secret"}, Action::Refuse, -1, true},
      {{"--password-stdin", "--", "-x"}, Action::Refuse, -1, true},
  };
  for (Case& c : cases) {
    Argv args(c.args);
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    CommandLine line = parseCommandLine(args.argc(), args.argv());
    EXPECT_EQ(line.action, c.action) << shown;
    if (line.action == Action::Collect) {
      EXPECT_EQ(line.passwordIndex, c.passwordIndex) << shown;
      EXPECT_EQ(line.passwordFromStdin, c.fromStdin) << shown;
    }
    EXPECT_EQ(line.action == Action::Refuse, !line.refusal.empty()) << shown;
  }
}

// The obfuscation options take their values, so a key file or a word is
// never taken for the password, and --reveal takes every later argument.
TEST(ParseCommandLine, ObfuscationOptionsAndReveal) {
  using Action = CommandLine::Action;
  {
    Argv args({"--obfuscate-word", "Acme", "secret", "--obfuscate-key", "/k", "--obfuscate-word",
               "Beta Corp"});
    CommandLine line = parseCommandLine(args.argc(), args.argv());
    EXPECT_EQ(line.action, Action::Collect);
    EXPECT_TRUE(line.obfuscate);
    EXPECT_EQ(line.passwordIndex, 3);
    EXPECT_EQ(line.obfuscateKey, "/k");
    EXPECT_EQ(line.obfuscateWords, (std::vector<std::string>{"Acme", "Beta Corp"}));
  }
  {
    Argv args({"--obfuscate"});
    CommandLine line = parseCommandLine(args.argc(), args.argv());
    EXPECT_TRUE(line.obfuscate);
    EXPECT_EQ(line.passwordIndex, -1);
  }
  {
    Argv args({"--reveal", "answer.txt", "-", "--help"});
    CommandLine line = parseCommandLine(args.argc(), args.argv());
    EXPECT_EQ(line.action, Action::Reveal);
    EXPECT_EQ(line.revealFiles, (std::vector<std::string>{"answer.txt", "-", "--help"}));
  }
  // A missing value, an empty word or one with a line break, nothing to
  // reveal: refused, never gathered without the asked-for obfuscation.
  for (std::vector<std::string> refused : {std::vector<std::string>{"--obfuscate-key"},
                                           {"secret", "--obfuscate-word"},
                                           {"--obfuscate-word", ""},
                                           {"--obfuscate-word", "a\nb"},
                                           {"--reveal"}}) {
    Argv args(refused);
    CommandLine line = parseCommandLine(args.argc(), args.argv());
    EXPECT_EQ(line.action, Action::Refuse) << refused.front();
    EXPECT_FALSE(line.refusal.empty());
  }
}

TEST(ReadPasswordLine, KeepsEveryByteButTheNewline) {
  using Status = PasswordLine::Status;
  const std::string longest(kMaxPasswordBytes, 'W');
  struct Case {
    std::string input;
    Status status;
    std::string password;
    std::string left;  // what stays unread for later readers of the descriptor
  } cases[] = {
      {"secret\n", Status::Ok, "secret", ""},
      {"secret", Status::Ok, "secret", ""},
      {"first\nsecond\n", Status::Ok, "first", "second\n"},
      {" $(touch x) `y` ;|&'\"\\ \t\r\xff\xc3\xa9\n", Status::Ok,
       " $(touch x) `y` ;|&'\"\\ \t\r\xff\xc3\xa9", ""},
      {"-h\n", Status::Ok, "-h", ""},
      // Blanks at either end are part of a password (a vault value, a
      // generated one): none is trimmed.
      {"pw ends in a blank \n", Status::Ok, "pw ends in a blank ", ""},
      {"  pw\t\n", Status::Ok, "  pw\t", ""},
      {" \t \n", Status::Ok, " \t ", ""},
      {"\n", Status::Empty, "", ""},
      {"\nsecret\n", Status::Empty, "", "secret\n"},
      {"", Status::Empty, "", ""},
      {std::string("ab\0cd\n", 6), Status::HoldsNul, "", ""},
      {longest + "\n", Status::Ok, longest, ""},
      {longest + "X\n", Status::TooLong, "", "\n"},
      // A Windows line end: its CR goes with the newline, once; so does a
      // CR that ends the input without its newline.
      {"secret\r\n", Status::Ok, "secret", ""},
      {"secret\r\r\n", Status::Ok, "secret\r", ""},
      {"secret\r", Status::Ok, "secret", ""},
      {"secret\r\r", Status::Ok, "secret\r", ""},
      {"\r", Status::Empty, "", ""},
      {"\r\n", Status::Empty, "", ""},
      {longest + "\r\n", Status::Ok, longest, ""},
      {longest + "\r", Status::Ok, longest, ""},
      {longest + "\rX", Status::TooLong, "", ""},
  };
  for (const Case& c : cases) {
    Fd in = inputWith(c.input);
    PasswordLine line = readPasswordLine(in.get());
    std::string shown = c.input.substr(0, 40);
    EXPECT_EQ(line.status, c.status) << shown;
    EXPECT_EQ(line.text, c.password) << shown;
    const std::string firstLine = c.input.substr(0, c.input.find('\n'));
    const bool dropped = !firstLine.empty() && firstLine.back() == '\r' && c.status != Status::TooLong;
    EXPECT_EQ(line.droppedCarriageReturn, dropped) << shown;
    EXPECT_EQ(line.bareCarriageReturn, dropped && c.input.find('\n') == std::string::npos) << shown;
    EXPECT_EQ(rest(in.get()), c.left) << shown;
  }
}

bool echoes(int fd) {
  termios mode{};
  return tcgetattr(fd, &mode) == 0 && (mode.c_lflag & ECHO);
}

// A pseudo-terminal: the screen-and-keyboard side and the program's side.
struct Pty {
  Pty() {
    master = Fd(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return;
    name = ptsname(master.get());
    terminal = Fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  }
  // Types `typed` once echo is off, as a person would after the prompt.
  std::thread typeWhenQuiet(std::string typed) {
    return std::thread([this, typed] {
      for (int i = 0; i < 500 && echoes(terminal.get()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      EXPECT_EQ(write(master.get(), typed.data(), typed.size()), ssize_t(typed.size()));
    });
  }
  // What the screen shows.
  std::string screen() {
    pollfd screen{master.get(), POLLIN, 0};
    std::string shown;
    char buf[256];
    while (poll(&screen, 1, 50) > 0 && (screen.revents & POLLIN)) {
      ssize_t got = read(master.get(), buf, sizeof buf);
      if (got <= 0) break;
      shown.append(buf, got);
    }
    return shown;
  }
  Fd master, terminal;
  std::string name;
};

// At a terminal: what is typed is not echoed, and the terminal echoes again
// afterwards. The prompt goes to the terminal, or without one to standard
// error, and never to standard output (which may be a file).
TEST(ReadPasswordLine, AtATerminalNothingIsEchoedAndThePromptIsShownThere) {
  for (bool withTerminal : {true, false}) {
    Pty pty;
    ASSERT_TRUE(pty.terminal);
    ASSERT_TRUE(echoes(pty.terminal.get()));
    std::thread typist = pty.typeWhenQuiet("pw-Zq50 typed \n");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    PasswordLine line = readPasswordLine(
        pty.terminal.get(), withTerminal ? pty.name.c_str() : "/nonexistent/tty");
    std::string err = ::testing::internal::GetCapturedStderr();
    std::string out = ::testing::internal::GetCapturedStdout();
    typist.join();

    EXPECT_EQ(line.status, PasswordLine::Status::Ok);
    EXPECT_EQ(line.text, "pw-Zq50 typed ");
    EXPECT_TRUE(echoes(pty.terminal.get()));
    EXPECT_EQ(out, "");
    std::string shown = pty.screen();
    EXPECT_EQ(shown.find("Zq50"), std::string::npos) << shown;
    if (withTerminal) {
      EXPECT_EQ(shown, "daemonAdminPassword: \r\n");
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(shown, "");
      EXPECT_EQ(err, "daemonAdminPassword: \n");
    }
  }
}

// A signal at the prompt (^C, a kill, the terminal closing) ends the
// process as it always did, by that signal, and the terminal echoes again.
TEST(ReadPasswordLine, ASignalAtThePromptLeavesTheTerminalEchoing) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Pty pty;
    ASSERT_TRUE(pty.terminal);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(sig, SIG_DFL);  // as in a run (the test runner may ignore some)
      readPasswordLine(pty.terminal.get(), pty.name.c_str());
      _exit(0);
    }
    for (int i = 0; i < 1000 && echoes(pty.terminal.get()); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_FALSE(echoes(pty.terminal.get())) << "the prompt never turned echo off";
    // The prompt is up once echo is off; the signal comes while it waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kill(child, sig);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig << ": " << status;
    EXPECT_TRUE(echoes(pty.terminal.get())) << "signal " << sig;
  }
}

// Runs settleCommandLine with the arguments, a password descriptor and the
// answer to a prompt. Returns its result and what it printed.
struct Settled {
  std::optional<int> status;
  std::string out;
  std::string password;
  std::vector<std::string> argvAfter;
};
Settled settle(std::vector<std::string> args, const std::string& stdinBytes = "",
               std::string answer = "") {
  Argv argv(std::move(args));
  Fd in = inputWith(stdinBytes);
  std::FILE* answers = answer.empty() ? std::fopen("/dev/null", "r")
                                      : fmemopen(answer.data(), answer.size(), "r");
  Settled result;
  ::testing::internal::CaptureStdout();
  result.status = settleCommandLine(parseCommandLine(argv.argc(), argv.argv()), argv.argv(),
                                    result.password, in.get(), answers);
  result.out = ::testing::internal::GetCapturedStdout();
  std::fclose(answers);
  for (int i = 0; i < argv.argc(); ++i) result.argvAfter.emplace_back(argv.argv()[i]);
  return result;
}

// The usage text that the confirmation prompt shows before its question.
std::string promptUsageText() {
  std::string answer = "n\n";
  std::FILE* in = fmemopen(answer.data(), answer.size(), "r");
  ::testing::internal::CaptureStdout();
  usage(in);
  std::string out = ::testing::internal::GetCapturedStdout();
  std::fclose(in);
  return out.substr(0, out.find("\nContinue without password?"));
}

TEST(SettleCommandLine, HelpAndVersionEndTheRunAtOnce) {
  Settled help = settle({"--help"});
  EXPECT_EQ(help.status, 0);
  // The help text begins with the prompt's own usage text.
  EXPECT_EQ(help.out.rfind(promptUsageText(), 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--password-stdin"), std::string::npos);

  Settled version = settle({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Grindleprobe " GRINDLE_VERSION "\n");
}

TEST(SettleCommandLine, RefusalsExitWithTwoAndNeverShowTheArgument) {
  for (auto [args, input] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"-Secret-Zq1"}, ""},
           {{"--password-stdin", "Secret-Zq1"}, ""},
           {{"--password-stdin"}, ""},
           {{"--password-stdin"}, "\n"},
           {{"--password-stdin"}, std::string("Secret\0Zq1\n", 11)},
           {{"--password-stdin"}, std::string(kMaxPasswordBytes + 1, 'Z')},
       }) {
    Settled s = settle(args, input, "y\n");
    EXPECT_EQ(s.status, 2) << s.out;
    EXPECT_EQ(s.password, "");
    EXPECT_EQ(s.out.find("Zq1"), std::string::npos) << s.out;
    EXPECT_EQ(s.out.find("Continue without password?"), std::string::npos) << s.out;
  }
}

TEST(SettleCommandLine, ThePasswordArgumentIsWipedFromArgv) {
  Settled s = settle({"--", "-pw with blanks"});
  EXPECT_EQ(s.status, std::nullopt);
  EXPECT_EQ(s.password, "-pw with blanks");
  EXPECT_EQ(s.argvAfter, (std::vector<std::string>{"Grindleprobe", "--", ""}));
  EXPECT_EQ(s.out, "");
}

TEST(SettleCommandLine, PasswordFromStandardInput) {
  Settled s = settle({"--password-stdin"}, "pw;$(x)\xff\nignored\n", "y\n");
  EXPECT_EQ(s.status, std::nullopt);
  EXPECT_EQ(s.password, "pw;$(x)\xff");
  EXPECT_EQ(s.out, "");  // no prompt: standard input is not a terminal
  // A CR that ends the line, with or without its newline, is dropped and
  // said, each in its own words.
  struct {
    const char* input;
    const char* said;
  } lineEnds[] = {
      {"pw\r\n", "Grindleprobe: the password's line ended in CR LF (a Windows line end): the CR is "
                  "not part of the password\n"},
      {"pw\r", "Grindleprobe: the password's input ended in a CR without LF (a line end cut "
               "short): the CR is not part of the password\n"},
  };
  for (const auto& end : lineEnds) {
    Settled cr = settle({"--password-stdin"}, end.input, "y\n");
    EXPECT_EQ(cr.status, std::nullopt);
    EXPECT_EQ(cr.password, "pw");
    EXPECT_EQ(cr.out, end.said);
  }
}

TEST(SettleCommandLine, WithoutAPasswordThePromptDecides) {
  EXPECT_EQ(settle({}, "", "y\n").status, std::nullopt);
  EXPECT_EQ(settle({"one", "two"}, "", "y\n").status, std::nullopt);
  Settled refused = settle({}, "", "n\n");
  EXPECT_EQ(refused.status, 0);
  EXPECT_NE(refused.out.find("Continue without password?"), std::string::npos);
}

}  // namespace
}  // namespace grindle
