// Every line the collector writes to say what it could not do, and the
// layout of its reports (headings, separators, field layouts). Support
// searches bundles for these texts, and grindle-inspect parses the reports
// with this same header, so a wording changed here changes both programs.
// Each case keeps the wording its report has always used, and new cases
// (time limits, caps, incomplete writes) follow the same "continuing..."
// pattern.
#pragma once

#include <string_view>

#include "report/bundle_json.h"

namespace grindle::msg {

// What every line that says "this could not be had, the run goes on"
// holds; the bundle reader finds those lines by it.
inline constexpr std::string_view kContinuing = ", continuing...";

// Into the report in hand (or on standard output when the report itself
// cannot be opened).
inline constexpr const char* kReportOpenError = "File open error for %s, continuing...\n";
inline constexpr const char* kFileOpenError = "file open error for %s, continuing...\n";
inline constexpr const char* kFileOpenErrorNoNewline = "file open error for %s, continuing...";
inline constexpr const char* kFailureToOpen = "failure to open %s, continuing...\n";
inline constexpr const char* kFailureToCopy = "failure to copy %s, continuing...\n";
// A file to copy or read that the listing (or the fixed path) promised as
// a regular file, but what was opened is another kind (%s: "a FIFO", "a
// symbolic link", ...): nothing of it is read.
inline constexpr const char* kNotRegularFile = "%s is %s, not a regular file, continuing...\n";
// A file to copy or read with more than one name (%lu: how many), in a
// folder where another user could have named it: it may be a hard link to
// a file only root may read, so nothing of it is read.
inline constexpr const char* kHardLinked =
    "%s has %lu hard links, and another user may have made them: not read, continuing...\n";
// A folder on the way to what is read or written that is not entered:
// its path, then refusalWords() ("is a link: not followed", ...).
inline constexpr const char* kFolderRefused = "%s %s, continuing...\n";
// A copy cut at its cap (licences, logs): the source, its size, and how
// many of its bytes the copy kept (its newest data); the copy's first line
// says the same.
inline constexpr const char* kCopyCut =
    "%s is %llu bytes, more than its copy may hold: the copy keeps its last %llu bytes of data, "
    "continuing...\n";
inline constexpr const char* kCantOpenFile = "can't open file %s, continuing...\n";
inline constexpr const char* kCantOpenDirectory = "can't open directory %s, continuing...\n";
inline constexpr const char* kCantOpenDir = "can't open %s dir, continuing...\n\n";
inline constexpr const char* kUnableToOpen = "unable to open %s, continuing...\n\n";
inline constexpr const char* kDirectoryOpenError = "directory open error for %s, continuing...\n";
inline constexpr const char* kErrorStating = "error stat-ing %s, continuing...\n";
inline constexpr const char* kErrorRunning = "error running %s, continuing...\n";
inline constexpr const char* kCannotStat = "cannot stat %s, continuing...\n\n";
inline constexpr const char* kCannotStatTool = "cannot stat %s in either /bin or /usr/bin, continuing...\n\n";
inline constexpr const char* kUnameError = "uname error, continuing...\n";
inline constexpr const char* kGetnameinfoError = "getnameinfo error, continuing...\n";
inline constexpr const char* kSeenTableFull =
    "error adding interface %s to list of seen, continuing...\n";
inline constexpr const char* kGetInterfacesError = "get interfaces error, continuing...\n";

// A command or a section that did not finish within its time limit: what it
// wrote so far stays, this line follows. %s is the command's display text
// (secrets masked) or the section's name.
inline constexpr const char* kTimedOut = "timed out after %d s: %s, continuing...\n";
// A section whose process ended abnormally (a crash): what it wrote stays.
inline constexpr const char* kSectionCrashed = "ended by signal %d: %s, continuing...\n";

// The first line of a copy that kept only the newest part of its source.
inline constexpr const char* kCapped =
    "capped: %llu bytes of %s left out, the last %llu bytes follow\n";
// The same when /tmp's free space, not the cap, set the limit.
inline constexpr const char* kCappedForSpace =
    "capped: %llu bytes of %s left out to keep /tmp from filling, the last %llu bytes follow\n";

// On standard output: the lines that end a run early.
inline constexpr const char* kNoAnswer = "NULL buffer error, returning...\n";
inline constexpr const char* kDirectoryCreationError =
    "Directory creation error for %s, returning...\n";
inline constexpr const char* kUnsafeDirectory = "Unsafe directory %s: %s, returning...\n";
inline constexpr const char* kBundleCreationError =
    "Bundle creation error for %s, the reports stay in %s, returning...\n";

// On standard output: a run refused because another is in progress (exit
// status 4), and an earlier run's directory moved out of this run's way.
inline constexpr const char* kAnotherRun =
    "Another run of Grindleprobe (pid %s) is in progress: nothing was done, returning...\n";
// No lock could be had anywhere (%s: why): a run with the password is
// refused (exit status 4), since two runs would stop the daemon twice; a
// run without it goes on and says so.
inline constexpr const char* kNoLockRefused =
    "No lock against a second run could be had (%s): with the password nothing was done, "
    "returning...\n";
inline constexpr const char* kNoLockUnlocked =
    "No lock against a second run could be had (%s): this run goes on unlocked, "
    "continuing...\n";
// A run refused before anything is stopped or gathered: what is in the
// bundle's place (%s: its path; what it is; its owner).
inline constexpr const char* kBundlePathTaken =
    "Unusable bundle path %s: it is %s owned by %s, so no bundle could be made there; "
    "nothing was done, returning...\n";
// A run with the password refused before the daemon is touched: /tmp has
// not room enough for the daemon's answers (%llu bytes usable, %llu needed).
inline constexpr const char* kNoRoomForAnswers =
    "Not enough room in /tmp for the daemon's answers (%llu bytes usable beyond what /tmp "
    "must keep free, %llu needed): nothing was done, returning...\n";
inline constexpr const char* kLeftoversRemoved =
    "Removed the reports of %zu earlier interrupted runs from /tmp (%llu bytes), keeping the "
    "newest, continuing...\n";
inline constexpr const char* kMovedAside =
    "An earlier run's reports were left in %s: moved to %s, continuing...\n";

// On standard error and in the bundle's collector.txt: a run without root's
// rights, whose socket table has no owners and some of whose files are
// unreadable.
inline constexpr const char* kNotRoot =
    "not running as root: socket owners and some files cannot be read\n";

// On standard output and in daemonControl.txt: the daemon's unit is not
// active after the start, though the start itself went through.
inline constexpr const char* kNotRunningAfterStart =
    "The daemon is not running after its start (%s): check the unit quordaemon now "
    "(systemctl status quordaemon).\n";

// On standard output: a file of the bundle that could not be written in
// full (no space, an I/O error).
inline constexpr const char* kIncomplete = "failure to write %s (%s), continuing...\n";

// On standard output: a file of the bundle cut short because /tmp had no
// more room (its own first line says so too).
inline constexpr const char* kCutForRoom =
    "cut to keep /tmp from filling: %s (%llu bytes left out), continuing...\n";

// On standard output at the end of a run whose bundle is incomplete.
inline constexpr const char* kBundleIncomplete =
    "\nThe bundle is made, but %zu of its files could not be written in full (named above).\n";

// On standard output when the daemon's start failed or timed out.
inline constexpr const char* kStartFailed =
    "The daemon's start did not succeed (%s): check the unit quordaemon now "
    "(systemctl status quordaemon).\n";

// On standard output and in daemonControl.txt: the service manager's
// timer that starts the daemon should the run be killed between the stop
// and the start (daemon/restart_timer.h) could not be armed (%s: why); the
// run's own guardian is then the only net.
inline constexpr const char* kTimerNotArmed =
    "The restart's timer could not be armed in the service manager (%s): should this run be "
    "killed before the daemon's start, only its own guardian starts the daemon, continuing...\n";
// The same after the start: the timer (%s: its unit) could not be
// cancelled (%s: why); it will start the running unit once more.
inline constexpr const char* kTimerNotCancelled =
    "The restart's timer %s could not be cancelled (%s): when it fires it starts the unit "
    "quordaemon once more, continuing...\n";
// On standard output and in daemonControl.txt: the unit is still coming up
// after its start; the run waits for it (%d: at most this many seconds)
// before it judges the daemon's state.
inline constexpr const char* kStillActivating =
    "The daemon is still starting (activating): waiting up to %d s before judging its state.\n";
// On standard output: the stop ran into its time limit (%d s); the start
// follows all the same.
inline constexpr const char* kStopTimedOut =
    "The daemon's stop ran into its time limit (%d s): it may not have stopped cleanly; "
    "starting it now.\n";
// On standard output, before kBundleCreationError: something the bundle
// cannot replace stands at its path (%s: the path; what it is; whose).
inline constexpr const char* kBundlePathTakenAtEnd =
    "The bundle path %s is taken: it is %s owned by %s.\n";

}  // namespace grindle::msg

namespace grindle::msg {

// System-log search, listings and the password prompt.

// The first line of syslog.txt when the search stopped (its time limit, a
// read error) before reaching the log's start: it went from the end back to
// the first offset named; the second is the log's size when it began.
inline constexpr const char* kSearchedOnlyPart =
    "%s: searched bytes %llu to %llu of %s only, not the %llu bytes before them, continuing...\n";

// In a listing, instead of the header of a directory whose path is longer
// than any system call takes: its branch of the tree is not listed.
inline constexpr const char* kPathTooLong = "path too long to list directory %s, continuing...\n";

}  // namespace grindle::msg

namespace grindle::msg {

// Each note of the family above carries the marker the bundle reader looks
// for; a new wording without it would pass unnoticed as a healthy report.
constexpr bool saysContinuing(std::string_view format) {
  return format.find(kContinuing) != std::string_view::npos;
}
static_assert(saysContinuing(kReportOpenError) && saysContinuing(kFileOpenError) &&
              saysContinuing(kFileOpenErrorNoNewline) && saysContinuing(kFailureToOpen) &&
              saysContinuing(kFolderRefused) && saysContinuing(kCopyCut) &&
              saysContinuing(kFailureToCopy) && saysContinuing(kNotRegularFile) && saysContinuing(kCantOpenFile) &&
              saysContinuing(kCantOpenDirectory) && saysContinuing(kCantOpenDir) &&
              saysContinuing(kUnableToOpen) && saysContinuing(kDirectoryOpenError) &&
              saysContinuing(kErrorStating) && saysContinuing(kErrorRunning) &&
              saysContinuing(kCannotStat) && saysContinuing(kCannotStatTool) &&
              saysContinuing(kUnameError) && saysContinuing(kGetnameinfoError) &&
              saysContinuing(kSeenTableFull) && saysContinuing(kGetInterfacesError) &&
              saysContinuing(kTimedOut) && saysContinuing(kSectionCrashed) &&
              saysContinuing(kIncomplete) && saysContinuing(kCutForRoom) && saysContinuing(kSearchedOnlyPart) &&
              saysContinuing(kPathTooLong),
              "a note that the collection went on without something must say \", continuing...\"");

}  // namespace grindle::msg

// The layout of the reports: the headings, separators and field layouts the
// collector writes and grindle-inspect reads back. The printf formats are
// written as they stand; the reader matches a line against the same format.
namespace grindle::layout {

// The line that ends a section of the network and web reports (with the
// newline before it and the blank line after it), and a step of the daemon
// control sequence (without the leading newline).
inline constexpr const char* kSeparator = "\n---------------------\n\n";
inline constexpr const char* kStepSeparator = "---------------------\n\n";
// The separator's line alone.
inline constexpr std::string_view kDashes = "---------------------";
// The underline of a heading.
inline constexpr std::string_view kUnderline = "=====================";

// Before a recursive listing: "File Info" and its underline. Each listed
// directory then starts with "PATH:".
inline constexpr const char* kFileInfoHeading = "File Info\n=====================\n";

// webpage.txt: the release file's path on a line of its own (after a blank
// line), then its text.
inline constexpr const char* kReleaseFileLine = "\n%s\n";

// diskspace.txt: its title, then one line per directory.
inline constexpr const char* kDiskSpaceTitle = "Free space available for selected directories:\n\n";
inline constexpr const char* kDiskSpaceLine = "%s:\t%llu bytes\n";

// pidlist.txt: the title before the PID files' listing lines.
inline constexpr const char* kPidListTitle = "/var/run/*pid:\n";
// Under the listing of pidlist.txt: "name: first line" per PID file listed,
// at most kPidLineBytes of the line.
inline constexpr const char* kPidContentsTitle = "\nFirst line of each PID file:\n";
inline constexpr std::size_t kPidLineBytes = 64;

// proclist.txt: one line per process found, "UID: user\t" (for each line
// of its status file that names a uid), "PID: pid\t", "CMD: program".
inline constexpr const char* kProcUid = "UID: %s\t";
inline constexpr const char* kProcPid = "PID: %s\t";
inline constexpr const char* kProcCmd = "CMD: %s\n";

// daemonControl.txt: the headings of the stop and the start, each followed
// by the commands run and the unit's status.
// The product's names, which the password mask spares wherever they stand
// (with the password "daemon" the unit quordaemon keeps its name).
inline constexpr const char* kProductNames[] = {"quordaemon", "Halvermoorixd", "quorControl",
                                                "Quorbelin", "quorbelin", "QuorbelinDiagnostic",
                                                "Grindleprobe"};
inline constexpr const char* kHaltHeading = "Attempting to halt daemon:\n";
inline constexpr const char* kStartHeading = "Attempting to start daemon:\n";
// The command lines of those steps start with this.
inline constexpr std::string_view kSystemctlCommandLine = "# systemctl";

// The seven questions to the daemon, in the order they are asked: the
// heading before each answer, the control tool's option, and the key the
// question goes by in facts.json and in grindle-inspect's facts.
struct DaemonQuery {
  const char* heading;
  const char* option;
  const char* key;
};
inline constexpr DaemonQuery kDaemonQueries[] = {
    {"Attempting to contact daemon for version:\n", "--GetDaemonVersion", bundle_json::facts::kQueryVersion},
    {"Attempting to contact daemon for time:\n", "--GetDaemonTimeStamp", bundle_json::facts::kQueryTime},
    {"Attempting to contact daemon for license status:\n", "--GetDaemonLicenseStatus",
     bundle_json::facts::kQueryLicenseStatus},
    {"Attempting to contact daemon for license source:\n", "--GetDaemonLicenseSource",
     bundle_json::facts::kQueryLicenseSource},
    {"Attempting to contact daemon for ComputerID:\n", "--GetDaemonCompID", bundle_json::facts::kQueryComputerId},
    {"Attempting to contact daemon for PID:\n", "--GetDaemonPID", bundle_json::facts::kQueryPid},
    {"Attempting to contact daemon for license usage:\n", "--GetDaemonLicenseUsage",
     bundle_json::facts::kQueryLicenseUsage},
};

// network.txt, in its order: the interface blocks ("\nNAME:\t" then the
// block's items), the ifcfg scripts, the udev rules, the routes, the
// connection tests and the socket table, each section's title first.
inline constexpr const char* kDevicesHeading = "Devices\n=====================\n";
inline constexpr const char* kInterfaceBlockStart = ":\t";
inline constexpr const char* kIfcfgTitle = "ifcfg scripts:\n\n";
inline constexpr const char* kUdevTitle = "udev rules:\n\n";
inline constexpr const char* kRoutesTitle = "routes:\n\n";
inline constexpr const char* kRoutesTableTitle = "Kernel IP routing table\n";
inline constexpr const char* kRoutesHeader = "Destination\tGateway\t\tGenmask\t\tIface\n";
inline constexpr const char* kConnectionTestsTitle = "connection tests:\n\n";
// port, endpoint, and the result word kConnectionSuccess or kConnectionFailure.
inline constexpr const char* kConnectionLine = "connection to port %3d of %16s %s\n";
inline constexpr const char* kConnectionSuccess = "success";
inline constexpr const char* kConnectionFailure = "failure";
inline constexpr const char* kNetstatTitle = "netstat:\n\n";
inline constexpr const char* kSocketsTitle = "Active Internet connections (only servers)\n";
inline constexpr const char* kSocketsHeader =
    "Proto\tLocal Address\t\tForeign Address\t\tState\t\tPID/Program name\n";

// systemctl.log and journalctl.log: the command line before the output.
inline constexpr std::string_view kJournalctlCommandLine = "# journalctl";

}  // namespace grindle::layout

namespace grindle::msg {

// Obfuscation. On the terminal when --obfuscate cannot have its key (the
// run then gathers nothing) or cannot keep the map of its tokens.
inline constexpr const char* kNoObfuscationKey =
    "Grindleprobe: no obfuscation key (%s): nothing gathered, as the bundle would hold the "
    "host's own names and addresses\n";
inline constexpr const char* kNoObfuscationMap =
    "Grindleprobe: the obfuscation map could not be saved (%s): the bundle's pseudonyms cannot "
    "be turned back on this host, continuing...\n";
// When the password stands in the host's own text too (a log, the journal):
// on the terminal and in collector.txt, so the masked places can be read.
inline constexpr const char* kPasswordInHostText =
    "The daemon's admin password also occurs in the host's own text: %llu places of it were "
    "masked with ********.\n";
// When the host's own files hold secrets (a `password=` line, a token, a
// private key): on the terminal and in collector.txt, once for the run.
inline constexpr const char* kSecretsInHostText =
    "The host's own files hold secrets (passwords, tokens, private keys): %llu of them were "
    "masked with ********.\n";
// After the farewell of an obfuscated run.
inline constexpr const char* kObfuscatedFarewell =
    "Its host names and addresses are pseudonyms. The way back stays on this host,\n"
    "in %s; to read support's answer in the host's\n"
    "own terms, run: Grindleprobe --reveal FILE\n";

}  // namespace grindle::msg
