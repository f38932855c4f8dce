// The run: command line and confirmation, the output directory, the fixed
// order of the collectors, the bundle and the farewell.
#pragma once

#include <cstdio>
#include <string>

namespace grindle {

inline constexpr const char* kBundlePath = "/tmp/QuorbelinDiag.tgz";

// Exit statuses besides 0 (a complete run), 1 (no output directory, no
// bundle) and 2 (the command line refused).
inline constexpr int kExitIncomplete = 3;   // the bundle is made, some files of it are not whole
inline constexpr int kExitAnotherRun = 4;   // another run holds the lock: nothing was done
inline constexpr int kExitDaemonDown = 5;   // the daemon is not running after its restart (bundle or not)
inline constexpr int kExitMapLost = 6;      // the bundle is made, the map of its pseudonyms is not kept

// The usage text: the command line and what a run does to the daemon.
void writeUsageText(std::FILE* out);

// Shows the usage text and asks whether to go on without a password.
// Returns 1 to go on, 0 to stop (a refusal, or no answer at all).
int usage(std::FILE* in = stdin);

// The farewell text: where the bundle is and how to look inside it.
void goodBye();

// Makes `path` a private directory (mode 0700), or accepts an existing one
// that is safe to write reports into as root: a real directory, not a
// symbolic link, owned by us and not writable by group or others, reached
// from "/" through folders nobody else may have swapped (judgeFolder, as
// every folder the collector reads or writes). Otherwise says why on
// standard output and returns false.
bool prepareOutputDirectory(const std::string& path);

// Packs `dir` (a directory inside `parent`) into `bundle`: written first to a
// fresh private file beside it and renamed into place, mode 0600, so a link
// planted at the bundle's path is replaced, never written through. False
// when tar (or its gzip) fails; `bundle` is then left as it was.
bool makeBundle(const std::string& parent, const std::string& dir,
                const std::string& bundle);

// The whole run; returns the exit status.
int runCollector(int argc, char** argv);

}  // namespace grindle
