#include "Grindleprobe/driver.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "Grindleprobe/obfuscation.h"
#include "Grindleprobe/options.h"
#include "Grindleprobe/run_guard.h"
#include "daemon/control.h"
#include "daemon/status.h"
#include "host/daemon_info.h"
#include "host/disk_pid.h"
#include "host/kernel_facts.h"
#include "host/search.h"
#include "host/web.h"
#include "network/connection.h"
#include "network/interfaces.h"
#include "network/netconfig.h"
#include "network/sockets.h"
#include "privacy/obfuscate.h"
#include "privacy/secret.h"
#include "privacy/token_journal.h"
#include "process/section.h"
#include "process/supervisor.h"
#include "report/bundle_json.h"
#include "report/limits.h"
#include "report/name_services.h"
#include "report/output.h"
#include "report/run_record.h"
#include "report/terminal.h"

namespace grindle {
namespace {

// Why an existing directory must not receive reports, in the words the
// refusal has always used, from the one judge of folders.
const char* unsafeBecause(FolderVerdict verdict) {
  switch (verdict) {
    case FolderVerdict::Usable: return nullptr;
    case FolderVerdict::Link: return "it is a symbolic link";
    case FolderVerdict::NotFolder: return "it is not a directory";
    case FolderVerdict::OwnedByAnother: return "it is owned by another user";
    case FolderVerdict::OpenToOthers: return "it is writable by group or others";
    case FolderVerdict::PlacedByAnother: return "another user may have put it there";
  }
  return "it cannot be judged";
}

// Something stands at the bundle's path that its rename could not or must
// not replace: a directory (anyone's), or a file or link of another user
// (the sticky /tmp keeps it there). Says what it is (`kind`) and whose.
bool bundlePathTaken(const std::string& bundle, const char*& kind, std::string& owner) {
  struct stat st;
  if (lstat(bundle.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) && st.st_uid == geteuid()) return false;
  const struct passwd* user = getpwuid(st.st_uid);
  owner = terminalSafe(user ? std::string(user->pw_name) + " (uid " + std::to_string(st.st_uid) + ")"
                            : "uid " + std::to_string(st.st_uid));
  kind = fileKind(st.st_mode);
  return true;
}

// The reports on the host and its files, each section in a child process
// that the run can leave behind if a file system stops answering.
void hostReports(OutputDir& out, Sections& sections) {
  sections.run("daemon installation report", limits::kListing,
               [](OutputDir& dir) { daemonInfo(dir); });
  sections.run("web host report", limits::kListing, [](OutputDir& dir) { htmlInfo(dir); });
  sections.run("disk space report", limits::kSection, [](OutputDir& dir) { diskSpace(dir); });
  sections.run("PID file report", limits::kSection, [](OutputDir& dir) { pidList(dir); });
  // Both process searches go into one report, one after the other.
  Report proclist = out.open("proclist.txt");
  for (const char* program : {"Halver", "postgres"})
    sections.run(std::string("process search for ") + program, limits::kSection, proclist,
                 [program](Report& fp, OutputDir&) { procGrep(fp, program); });
}

// The network report: the driver owns it, the sections write into it.
void networkReport(OutputDir& out, Sections& sections) {
  Report fp = out.open("network.txt");
  if (!fp) return;
  fp.timestampHeader();
  SeenTable seen;  // the interface names already reported
  // The interfaces' and sockets' addresses and MACs are values the
  // collector decoded: with --obfuscate they are replaced as such before
  // their lines are made.
  sections.run("interface report", limits::kSection, fp, [&seen](Report& into, OutputDir& dir) {
    interfaces(into, seen, dir.obfuscator());
  });
  sections.run("network configuration scripts", limits::kSection, fp,
               [](Report& into, OutputDir&) { ifcfg(into); });
  sections.run("device naming rules", limits::kSection, fp,
               [](Report& into, OutputDir&) { udevRules(into); });
  sections.run("route table", limits::kSection, fp, [](Report& into, OutputDir&) { routes(into); });
  sections.run("connection tests", limits::kSection, fp,
               [](Report& into, OutputDir&) { connectionTests(into); });
  sections.run("socket table", limits::kSection, fp, [](Report& into, OutputDir& dir) {
    netstat(into, SocketTablePaths(), dir.obfuscator());
  });
}

// What a section writes into the report it is given, as a string.
std::string sectionText(Sections& sections, const std::string& what,
                        const Sections::BodyInto& body) {
  char* text = nullptr;
  std::size_t size = 0;
  File memory(open_memstream(&text, &size));
  if (!memory) return {};
  {
    Report into = Report::borrow(memory.get());
    sections.run(what, limits::kSection, into, body);
  }
  memory.reset();  // closing the stream settles text and size
  std::string written(text ? text : "", size);
  if (text) std::memset(text, 0, size);  // it may have held a key
  std::free(text);
  return written;
}

// The numbers the text reports lack (interface error counters, file-system
// sizes, load, memory), read by a section like everything that touches a
// file system; the text of their JSON, or "" when it could not be had.
std::string kernelFacts(Sections& sections) {
  return sectionText(sections, "kernel facts",
                     [](Report& fp, OutputDir&) { fp.write(kernelFactsJson()); });
}

// The bundle explains itself: manifest.json says what the run did, facts.json
// holds the numbers the reports lack.
void selfDescription(OutputDir& out, const std::string& facts) {
  for (auto [name, json] : {std::pair{bundle_json::facts::kFile, RunRecord::current().factsJson(facts)},
                            std::pair{bundle_json::manifest::kFile, RunRecord::current().manifestJson()}}) {
    Report fp = out.openDocument(name);
    fp.write(json);
  }
}

// The map of the run's pseudonyms cannot be kept: said on the terminal and
// in the manifest, since the bundle's way back is lost (exit status 6).
void sayMapLost(const std::string& why) {
  std::printf(msg::kNoObfuscationMap, why.c_str());
  std::fflush(stdout);
  RunRecord::current().setObfuscationMapLost(why);
}

// Keeps `object` until the process ends, and never destroys it: the
// memory goes with the process.
void keptToTheProcessEnd(std::shared_ptr<void> object) {
  static auto* const kept = new std::vector<std::shared_ptr<void>>();
  kept->push_back(std::move(object));
}

// With --obfuscate: the key and the host's names, read by a section (they
// sit on file systems that may not answer). Nothing when they could not be
// had, and the run then gathers nothing: its bundle would hold what the
// administrator asked to keep on the host.
std::shared_ptr<Obfuscator> startObfuscation(Sections& sections, const CommandLine& line) {
  std::string gathered =
      sectionText(sections, "the obfuscation key and the host's names",
                 [&line](Report& fp, OutputDir&) {
                   nlohmann::json found;
                   std::string why;
                   const bool ownKey = line.obfuscateKey.empty();
                   std::optional<std::string> key =
                       readKey(ownKey ? kObfuscationKeyPath : line.obfuscateKey, ownKey, why);
                   HostNames host = hostNames();
                   // The map of earlier runs, which arbitrates hashed tokens
                   // and says which pairs need not be written again: of the
                   // rotated map only what may be a label's or a MAC's pair.
                   std::string mapWhy;
                   std::optional<ClaimedPairs> claimed = readClaimedPairs(kObfuscationMapPath, mapWhy);
                   found["mapWhy"] = claimed ? std::string() : mapWhy;
                   found["current"] = claimed ? claimed->current : 0;
                   found["key"] = key ? nlohmann::json::binary(std::vector<std::uint8_t>(key->begin(), key->end()))
                                      : nlohmann::json();
                   found["why"] = why;
                   found["names"] = host.names;
                   found["own"] = host.own;
                   found["domains"] = host.domains;
                   found["users"] = host.users;
                   // Written as the packed JSON's length (8 bytes), the JSON,
                   // then the map's lines as they are: a host's map may hold
                   // millions of pairs, too many for an object of the JSON.
                   std::vector<std::uint8_t> packed = nlohmann::json::to_cbor(found);
                   const std::uint64_t packedSize = packed.size();
                   fp.write({reinterpret_cast<const char*>(&packedSize), sizeof packedSize});
                   fp.write({reinterpret_cast<const char*>(packed.data()), packed.size()});
                   if (claimed) fp.write(claimed->lines);
                   if (key) wipe(*key);
                 });
  struct Wiped {  // it holds the key
    std::string& text;
    ~Wiped() { wipe(text); }
  } wiped{gathered};
  nlohmann::json found;
  std::string_view claimedLines;
  if (std::uint64_t packedSize; gathered.size() >= sizeof packedSize) {
    std::memcpy(&packedSize, gathered.data(), sizeof packedSize);
    const std::string_view rest = std::string_view(gathered).substr(sizeof packedSize);
    if (packedSize <= rest.size()) {
      found = nlohmann::json::from_cbor(rest.begin(), rest.begin() + packedSize, true, false);
      claimedLines = rest.substr(packedSize);
    }
  }
  if (!found.is_object() || !found["key"].is_binary()) {
    std::string why = found.is_object() && found["why"].is_string()
                          ? found["why"].get<std::string>()
                          : std::string("it could not be read in time");
    std::printf(msg::kNoObfuscationKey, why.c_str());
    return nullptr;
  }
  ObfuscationPolicy policy;
  const auto& key = found["key"].get_binary();
  policy.key.assign(key.begin(), key.end());
  std::fill(found["key"].get_binary().begin(), found["key"].get_binary().end(), 0);
  policy.hostNames = found["names"].get<std::vector<std::string>>();
  policy.domains = found["domains"].get<std::vector<std::string>>();
  policy.userNames = found["users"].get<std::vector<std::string>>();
  policy.words = line.obfuscateWords;
  policy.keptAddresses = {kServiceAddress};
  std::shared_ptr<Obfuscator> obfuscator;
  try {
    obfuscator = std::make_shared<Obfuscator>(std::move(policy));
  } catch (const std::exception& error) {
    std::printf(msg::kNoObfuscationKey, error.what());
    return nullptr;
  }
  // Without its mark, every pair is taken for one of the rotated map's.
  const std::size_t current = found["current"].is_number_unsigned()
                                  ? std::min(found["current"].get<std::size_t>(), claimedLines.size())
                                  : claimedLines.size();
  // The map is opened here, once the section found it readable (its file
  // system answers), so that the sections' child processes inherit it.
  std::string why = found["mapWhy"].is_string() ? found["mapWhy"].get<std::string>() : "";
  if (!journalToMap(*obfuscator, kObfuscationMapPath, claimedLines, current, why))
    sayMapLost(why);
  // The node's own names, which nearly every report holds, are made here,
  // once: every section inherits them rather than making and appending
  // them again.
  if (found["own"].is_array())
    for (const auto& name : found["own"])
      if (name.is_string()) obfuscator->hostName(name.get<std::string>());
  return obfuscator;
}

// Settles the host's map (on a file system that may not answer, so in a
// section): true when every pair of the run is on disk. A map that failed
// part way (its file system filled during the run) is said here, like one
// that could not be synced: exit status 6 never comes without its line.
bool keepTokenMap(Sections& sections, OutputDir& out) {
  TokenJournal* journal = out.obfuscator()->journal();
  if (!journal) return false;  // never opened: said when the run began
  std::string why;
  if (!journal->failed())
    why = sectionText(sections, "saving the obfuscation map", [](Report& fp, OutputDir& dir) {
      TokenJournal* journal = dir.obfuscator()->journal();
      if (!journal->sync()) fp.write(std::string(std::strerror(journal->error())));
    });
  if (!why.empty()) journal->fail(EIO);
  if (!journal->failed()) return true;
  sayMapLost(why.empty() ? std::strerror(journal->error()) : why);
  return false;
}

// What the service manager and the journal say, after the control sequence.
void serviceReports(OutputDir& out, const Progress& progress) {
  progress.starting("the unit's status and journal");
  systemCtl(out);
  journalCtl(out);
}

// Packs the reports, removes them and says goodbye. The exit status: 0 for
// a complete bundle, 3 when some file of it could not be written in full,
// 1 when no bundle could be made (the reports then stay), 6 when the
// pseudonyms' map could not be kept (their way back is lost), and 5 whenever
// the daemon is not running after its restart, bundle or not: that matters
// more.
int packBundle(const OutputDir& out, const Progress& progress, bool daemonRunning, bool mapKept) {
  progress.starting("packing the bundle");
  if (!makeBundle("/tmp", "QuorbelinDiagnostic", kBundlePath)) {
    std::printf(msg::kBundleCreationError, kBundlePath, out.path().c_str());
    std::fflush(stdout);
    return daemonRunning ? 1 : kExitDaemonDown;
  }
  runShowingOutput({{"rm", "-rf", "/tmp/QuorbelinDiagnostic"}}, limits::kRemove);
  if (!out.incomplete().empty())
    std::printf(msg::kBundleIncomplete, out.incomplete().size());
  goodBye();
  if (out.obfuscator() && mapKept) std::printf(msg::kObfuscatedFarewell, kObfuscationMapPath);
  std::fflush(stdout);
  if (!daemonRunning) return kExitDaemonDown;
  if (!mapKept) return kExitMapLost;
  return out.incomplete().empty() ? 0 : kExitIncomplete;
}

// Earlier runs' moved-aside reports are ours to clear: only the newest is
// kept (it may hold what support still needs), so killed runs never starve
// the next ones of /tmp's room. The terminal says what was freed.
void clearOlderLeftovers(const std::string& outdir) {
  std::vector<std::string> leftovers = earlierLeftovers(outdir);
  if (leftovers.size() <= 1) return;
  leftovers.pop_back();  // the newest stays
  std::uint64_t freed = 0;
  Command rm{{"rm", "-rf", "--"}};
  for (const std::string& dir : leftovers) {
    freed += spaceHeld(dir);
    rm.argv.push_back(dir);
  }
  runShowingOutput(rm, limits::kRemove);
  std::printf(msg::kLeftoversRemoved, leftovers.size(), static_cast<unsigned long long>(freed));
  std::fflush(stdout);
}

// An output directory of our own and only this run's: an earlier run's
// (after the same safety checks) is moved aside first, and the half-packed
// bundle of a run killed while packing is removed, so /tmp is not left full.
bool makeOutputDirectory(const std::string& path) {
  removeHalfPackedBundles(kBundlePath);
  struct stat st;
  if (lstat(path.substr(0, path.size() - 1).c_str(), &st) == 0) {
    if (!prepareOutputDirectory(path)) return false;
    bool failed = false;
    std::optional<std::string> aside = moveAsideLeftovers(path, failed);
    if (failed) {
      std::printf(msg::kUnsafeDirectory, path.c_str(), "it could not be moved aside");
      return false;
    }
    if (aside) {
      std::printf(msg::kMovedAside, path.c_str(), aside->c_str());
      RunRecord::current().setMovedAside(*aside);
    }
    std::fflush(stdout);
  }
  clearOlderLeftovers(path);
  return prepareOutputDirectory(path) && prepareOutputDirectory(path + "license");
}

// The password may also stand in the host's text as an ordinary word (a
// log line), and the host's files may hold secrets of their own: how many
// places each mask changed, said where it can be read.
void noteMaskedPlaces(OutputDir& out) {
  const unsigned long long places = out.maskedPlaces();
  const unsigned long long secrets = out.secretFieldsMasked();
  if (places == 0 && secrets == 0) return;
  Report fp = out.open("collector.txt", Report::Mode::Append);
  if (places) {
    std::printf(msg::kPasswordInHostText, places);
    fp.printf(msg::kPasswordInHostText, places);
  }
  if (secrets) {
    std::printf(msg::kSecretsInHostText, secrets);
    fp.printf(msg::kSecretsInHostText, secrets);
  }
  std::fflush(stdout);
}

// Nothing stands in the bundle's place that its rename could not replace:
// a directory (anyone's), or a file or link of another user (the sticky
// /tmp keeps it there). Otherwise says what is there, and whose.
bool bundlePathUsable(const std::string& bundle) {
  const char* kind = nullptr;
  std::string owner;
  if (!bundlePathTaken(bundle, kind, owner)) return true;
  std::printf(msg::kBundlePathTaken, bundle.c_str(), kind, owner.c_str());
  std::fflush(stdout);
  return false;
}

// The stop is pointless if the daemon's answers cannot be kept.
constexpr std::uint64_t kAnswersRoom = limits::kAnswersRoom;

bool roomForAnswers(const std::string& tmp) {
  Fd dir(::open(tmp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return true;  // said later, by the output directory's creation
  const std::uint64_t usable = copyBudget(dir.get(), UINT64_MAX, 0);
  if (usable >= kAnswersRoom) return true;
  std::printf(msg::kNoRoomForAnswers, static_cast<unsigned long long>(usable),
              static_cast<unsigned long long>(kAnswersRoom));
  std::fflush(stdout);
  return false;
}

// A run without root's rights gathers what it can; the terminal and the
// bundle say why owners and files are missing.
void noteUnprivileged(OutputDir& out) {
  if (geteuid() == 0) return;
  std::fprintf(stderr, "Grindleprobe: %s", msg::kNotRoot);
  Report fp = out.open("collector.txt");
  fp.printf("uid %u: %s", static_cast<unsigned>(geteuid()), msg::kNotRoot);
}

}  // namespace

void writeUsageText(std::FILE* out) {
  std::fprintf(out, "%s\n", "\nUsage: ./Grindleprobe [daemonAdminPassword]\n");
  for (const char* line : {
           "The daemon's admin password will not be recorded by this code.",
           "If you do not provide the password, this code will be unable",
           "to collect complete diagnostic information about your system.",
           "This code will attempt to stop and restart the daemon as well",
           "as perform other diagnostics, so do not run this code with",
           "a password if you do not wish the daemon to be restarted.",
       })
    std::fprintf(out, "%s\n", line);
}

int usage(std::FILE* in) {
  writeUsageText(stdout);
  std::printf("\nContinue without password? [y/N] ");
  std::fflush(nullptr);

  char answer[BFSZ] = {};
  if (!std::fgets(answer, sizeof answer, in)) {
    std::printf("%s", msg::kNoAnswer);
    return 0;
  }
  auto yes = [](char c) { return c == 'y' || c == 'Y'; };
  return yes(answer[0]) || yes(answer[1]) ? 1 : 0;
}

void goodBye() {
  for (const char* line : {
           "\nPlease send /tmp/QuorbelinDiag.tgz to Quorbelin for analysis.",
           "\nIf you'd like to see what information is collected by this",
           "diagnostic, copy /tmp/QuorbelinDiag.tgz to a directory of",
           "your choosing, and run the command\n",
           "tar zxf QuorbelinDiag.tgz\n",
           "All information will be in the QuorbelinDiagnostic directory.\n",
       })
    std::printf("%s\n", line);
  std::fflush(nullptr);
}

bool prepareOutputDirectory(const std::string& path) {
  // lstat must see the last component itself: with a trailing slash it
  // would look through a symbolic link.
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  const std::size_t slash = bare.rfind('/');
  const std::string parentPath =
      slash == std::string::npos ? "." : slash == 0 ? "/" : bare.substr(0, slash);
  const std::string leaf = slash == std::string::npos ? bare : bare.substr(slash + 1);

  // The folders above it are walked and judged, and it is made and judged
  // in the very folder the walk holds.
  WalkedFolder parent = walkToFolder(parentPath, FolderUse::Read, false);
  struct stat parentStatus;
  if (parent.refused()) {
    std::printf(msg::kUnsafeDirectory, path.c_str(), terminalSafe(parent.reason()).c_str());
    return false;
  }
  if (!parent || fstat(parent.fd.get(), &parentStatus) != 0) {
    std::printf(msg::kDirectoryCreationError, path.c_str());
    return false;
  }
  struct stat st;
  bool present = fstatat(parent.fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!present) {
    // Created meanwhile by someone else (EEXIST): judged as it is now.
    if (mkdirat(parent.fd.get(), leaf.c_str(), kFolderMode) != 0 && errno != EEXIST) {
      std::printf(msg::kDirectoryCreationError, path.c_str());
      return false;
    }
    if (fstatat(parent.fd.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      std::printf(msg::kDirectoryCreationError, path.c_str());
      return false;
    }
  }
  if (const char* why = unsafeBecause(judgeFolder(st, parentStatus, FolderUse::Write))) {
    std::printf(msg::kUnsafeDirectory, path.c_str(), why);
    return false;
  }
  return true;
}

bool makeBundle(const std::string& parent, const std::string& dir,
                const std::string& bundle) {
  std::string temp = bundle + ".XXXXXX";
  Fd out(mkostemp(temp.data(), O_CLOEXEC));
  if (!out) return false;
  // An interrupt while tar writes (a closed SSH session, a kill) leaves no
  // half bundle in /tmp; the reports stay, and the next run moves them aside.
  Supervisor::instance().removeOnInterrupt(temp.c_str());
  struct Forgotten {
    ~Forgotten() { Supervisor::instance().removeOnInterrupt(nullptr); }
  } forgotten;
  // tar writes the file made here by its name (root's, in a folder where
  // only its owner may remove it), so what it says can come back through a
  // pipe and be shown escaped: its messages name members, and the members'
  // names are the host's.
  Command tar{{"tar", "-C", parent, "-czf", temp, dir}};
  RunResult result = runShowingOutput(tar, limits::kTar);
  if (result.timedOut())
    std::fputs(timeOutLine(limits::kTar, tar.display()).c_str(), stdout);
  // It is still the file made here, not one put in its place.
  struct stat made, named;
  const bool same = fstat(out.get(), &made) == 0 && lstat(temp.c_str(), &named) == 0 &&
                    made.st_dev == named.st_dev && made.st_ino == named.st_ino;
  bool packed = same && result.succeeded() && fsync(out.get()) == 0;
  packed = ::close(out.release()) == 0 && packed;
  // What was planted at the bundle's path during the run is named, and not
  // replaced: the rename would fail on a directory, and another user's file
  // in the sticky /tmp is not root's to replace.
  // (Looked at again when the rename fails: it may have come meanwhile.)
  const char* kind = nullptr;
  std::string owner;
  bool taken = packed && bundlePathTaken(bundle, kind, owner);
  Supervisor::instance().removeOnInterrupt(nullptr);
  if (packed && !taken && rename(temp.c_str(), bundle.c_str()) == 0) return true;
  if (packed && (taken || bundlePathTaken(bundle, kind, owner))) {
    std::printf(msg::kBundlePathTakenAtEnd, bundle.c_str(), kind, owner.c_str());
    std::fflush(stdout);
  }
  unlink(temp.c_str());
  return false;
}

int runCollector(int argc, char** argv) {
  Supervisor::instance().prepareProcess();
  // Whatever the caller's umask: what the run creates is root's alone (the
  // reports and copies are made 0600 and their folders 0700 explicitly too).
  umask(077);
  // Before the first owner or host lookup: no name-service plug-in is loaded.
  restrictNameServices();
  const CommandLine line = parseCommandLine(argc, argv);
  std::string adminpwd;
  if (std::optional<int> status = settleCommandLine(line, argv, adminpwd)) return *status;
  // Holding the password, before the first fork: no core file may hold it,
  // of the collector or of any child forked from it. (Without one the
  // collector stays dumpable, so an unprivileged run can still read its own
  // children's descriptors in the socket owner lookup.)
  if (!adminpwd.empty()) prctl(PR_SET_DUMPABLE, 0);
  Supervisor::instance().forwardSignals();

  // One run at a time: before anything is stopped or written.
  long otherRun = 0;
  RunLock lock = RunLock::take(RunLock::placesForThisUser(), otherRun);
  switch (lock.outcome()) {
    case RunLock::Outcome::Held:
      break;
    case RunLock::Outcome::HeldByAnother:
      std::printf(msg::kAnotherRun, otherRun > 0 ? std::to_string(otherRun).c_str() : "unknown");
      return kExitAnotherRun;
    case RunLock::Outcome::Unavailable:
      // Two runs with the password would stop the daemon twice, and the
      // second would move the first's live reports aside.
      if (!adminpwd.empty()) {
        std::printf(msg::kNoLockRefused, terminalSafe(lock.why()).c_str());
        return kExitAnotherRun;
      }
      std::printf(msg::kNoLockUnlocked, terminalSafe(lock.why()).c_str());
      std::fflush(stdout);
      break;
  }
  RunRecord::current().setPasswordGiven(!adminpwd.empty());
  RunRecord::current().setLockPath(lock.path());
  // What would make the end fail, known now: refused before anything is
  // gathered or the daemon is touched.
  if (!bundlePathUsable(kBundlePath)) return 1;
  if (!adminpwd.empty() && !roomForAnswers("/tmp")) return 1;

  OutputDir out(OUTDIR);
  out.maskEverywhere(adminpwd);
  Progress progress;
  Sections sections(out, progress);
  // Before the first byte reaches /tmp.
  if (line.obfuscate) {
    std::shared_ptr<Obfuscator> obfuscator = startObfuscation(sections, line);
    if (!obfuscator) return 1;
    // Its tokens go with the process: a log of new values leaves hundreds
    // of thousands, and freeing them one by one held the end of a run for
    // seconds.
    keptToTheProcessEnd(obfuscator);
    out.obfuscateWith(std::move(obfuscator));
    RunRecord::current().setObfuscated(true);
  }
  if (!makeOutputDirectory(out.path())) return 1;
  noteUnprivileged(out);

  hostReports(out, sections);
  networkReport(out, sections);
  const std::string facts = kernelFacts(sections);
  bool daemonRunning = true;
  if (!adminpwd.empty()) {
    progress.starting("the daemon: stop, start and seven questions");
    daemonRunning = queryDaemon(out, sections, adminpwd);
  }
  wipe(adminpwd);
  serviceReports(out, progress);
  sections.run("search of the system log", limits::kSection,
               [](OutputDir& dir) { syslogGrep(dir, "Halver"); });
  noteMaskedPlaces(out);
  selfDescription(out, facts);
  const bool mapKept = !out.obfuscator() || keepTokenMap(sections, out);
  // The manifest says so too. Written again with the same values, it makes
  // no new pseudonym that the lost map would miss.
  if (!mapKept) selfDescription(out, facts);
  return packBundle(out, progress, daemonRunning, mapKept);
}

}  // namespace grindle
