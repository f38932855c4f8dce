// Parsers of the host reports: daemon.txt, webpage.txt, diskspace.txt,
// pidlist.txt, proclist.txt and syslog.txt.
#include <cctype>

#include "parse.h"
#include "report_format.h"
#include "text.h"

namespace grindle::inspect {

namespace {

std::string str(std::string_view s) { return std::string(s); }

bool isModeField(std::string_view m) {
  if (m.size() != 10 || std::string_view("-dcbpsl?").find(m[0]) == std::string_view::npos) return false;
  for (std::size_t i = 1; i < 10; ++i) {
    // Position i must hold "rwx"[(i-1)%3] or '-': positions 1, 4 and 7 take 'r', 2, 5 and 8 take
    // 'w', 3, 6 and 9 take 'x'. So "drwxr-xr-x" passes, while a mode with any other letter in a
    // permission slot fails.
    char expect = "rwx"[(i - 1) % 3];
    if (m[i] != expect && m[i] != '-') return false;
  }
  return true;
}

// The listing blocks that follow a "File Info" heading: one header line
// ("/etc/quorbelin:") per directory, then one long-listing line per entry;
// blank lines between blocks.
std::vector<ListingEntry> parseListing(const std::vector<Line>& lines, std::size_t from) {
  std::vector<ListingEntry> files;
  std::string dir;
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::string_view t = lines[i].text;
    // The listing ends at the separator; a blank line only ends a directory's block.
    if (t == layout::kDashes) break;
    if (t.empty()) continue;
    // A "/dir:" header names the directory for every entry after it. Entries seen before any
    // header get a path of "/" plus their name.
    if (t.front() == '/' && t.back() == ':') {
      dir = str(t.substr(0, t.size() - 1));
      continue;
    }
    std::optional<ListingEntry> entry = parseListingLine(t);
    if (!entry) continue;
    // For example, "/etc/quorbelin" and "x.lic" make "/etc/quorbelin/x.lic"; the line number is
    // set here because parseListingLine leaves it at 0.
    entry->path = dir + "/" + entry->name;
    entry->line = lines[i].no;
    files.push_back(std::move(*entry));
  }
  return files;
}

// "File Info" and its underline, at `i`.
bool isFileInfoHeading(const std::vector<Line>& lines, std::size_t i) {
  // The underline must follow directly, and a heading on the last line never matches.
  return lines[i].text == headingLine(layout::kFileInfoHeading) && i + 1 < lines.size() &&
         lines[i + 1].text == layout::kUnderline;
}

}  // namespace

std::optional<HostLine> parseHostLine(std::string_view line) {
  // The kernel version in the middle holds blanks; the node name, the
  // release and the machine never do.
  std::vector<std::string_view> words;
  // Splitting on single blanks means two blanks in a row give an empty word.
  std::size_t pos = 0;
  while (pos < line.size()) {
    std::size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(pos, end - pos));
    pos = end + 1;
  }
  // The host name, release and machine plus at least one version word make five.
  if (words.size() < 5 || startsWith(line, "uname error")) return std::nullopt;
  // The version is whatever lies between the third word and the last one. Take "Linux h 5.4 #1 SMP
  // x86_64": 5+1+3+3 gives 12, and versionEnd is 25-6-1=18, so the version is "#1 SMP". Each of
  // the first three words counts one blank, so runs of blanks shift the cut.
  std::size_t versionStart = words[0].size() + words[1].size() + words[2].size() + 3;
  std::size_t versionEnd = line.size() - words.back().size() - 1;
  // This guards against a line whose outer words leave no room for a version.
  if (versionEnd < versionStart) return std::nullopt;
  return HostLine{str(words[0]), str(words[1]), str(words[2]),
                  str(line.substr(versionStart, versionEnd - versionStart)), str(words.back())};
}

std::optional<ListingEntry> parseListingLine(std::string_view t) {
  ListingEntry e;
  // An entry that could not be stat'ed keeps only its name; mode, owner, group, size and date stay
  // at their defaults.
  if (startsWith(t, "????  ")) {
    e.name = str(t.substr(6));
    return e;
  }
  if (t.size() < 12 || !isModeField(t.substr(0, 10)) || t.substr(10, 2) != "  ") return std::nullopt;
  std::string_view rest = t.substr(12);
  std::size_t sp1 = rest.find(' ');
  if (sp1 == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, sp1);
  rest.remove_prefix(sp1 + 1);
  std::size_t sp2 = rest.find(' ');
  if (sp2 == std::string_view::npos) return std::nullopt;
  std::string_view group = rest.substr(0, sp2);
  rest.remove_prefix(sp2 + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  std::size_t sizeEnd = 0;
  while (sizeEnd < rest.size() && std::isdigit(static_cast<unsigned char>(rest[sizeEnd]))) ++sizeEnd;
  auto size = parseUnsigned(rest.substr(0, sizeEnd));
  rest.remove_prefix(sizeEnd);
  // "  Mon Dec 07 2026  name"
  if (!size || rest.size() < 19 || rest.substr(0, 2) != "  " || rest.substr(17, 2) != "  ") return std::nullopt;
  e.mode = str(t.substr(0, 10));
  e.owner = str(owner);
  e.group = str(group);
  e.size = *size;
  e.date = str(rest.substr(2, 15));
  e.name = str(rest.substr(19));
  // A link is listed as itself, its target after its name ("name -> target").
  if (t[0] == 'l') {
    if (std::size_t arrow = e.name.find(" -> "); arrow != std::string::npos) {
      e.linkTarget = e.name.substr(arrow + 4);
      e.name.erase(arrow);
    }
  }
  return e;
}

DaemonInfo parseDaemonInfo(std::string_view text) {
  auto lines = splitLines(text);
  DaemonInfo facts;
  if (!lines.empty() && isCtimeLine(lines[0].text)) facts.timestamp = str(lines[0].text);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view t = lines[i].text;
    if (i == 2) facts.host = parseHostLine(t);
    if (matchOne(t, msg::kUnableToOpen)) {  // the installation directory, the only one it opens
      facts.installDirReadable = false;
      facts.unreadableLine = lines[i].no;
    }
    for (const char* format : {msg::kFailureToOpen, msg::kFailureToCopy})
      if (auto path = matchOne(t, format))
        facts.copyFailures.push_back({str(*path), str(baseName(*path)), lines[i].no});
    // Parsing stops at the listing, so copy failures written after the heading are not read.
    if (isFileInfoHeading(lines, i)) {
      facts.files = parseListing(lines, i + 2);
      break;
    }
  }
  return facts;
}

Webpage parseWebpage(std::string_view text) {
  auto lines = splitLines(text);
  Webpage facts;
  if (!lines.empty() && isCtimeLine(lines[0].text)) facts.timestamp = str(lines[0].text);
  // The release file's path is the first line after the header's blank
  // lines; its text stands, unchanged, between that line and the first
  // separator (whose leading newline is the separator's own).
  constexpr std::string_view kSeparator = layout::kSeparator;
  // The search starts after the first line (the timestamp) and skips the blank lines after it.
  // When the text has no newline, start stays past the end and no release is found.
  std::size_t start = text.find('\n');
  while (start < text.size() && text[start] == '\n') ++start;
  // Without a path line starting with '/' there is no separator search, and release, host and
  // listing all stay empty.
  std::size_t pathEnd = start < text.size() && text[start] == '/' ? text.find('\n', start) : std::string_view::npos;
  std::size_t sep = pathEnd == std::string_view::npos ? pathEnd : text.find(kSeparator, pathEnd);
  if (sep != std::string_view::npos) {
    // A separator right at the path's newline gives an empty release.
    std::string_view release = sep > pathEnd ? text.substr(pathEnd + 1, sep - pathEnd - 1) : std::string_view();
    // An open error on the release's first line leaves release and distribution unset.
    if (!matchOne(release.substr(0, release.find('\n')), msg::kFileOpenError)) {
      facts.release = str(release);
      std::string_view first = release.substr(0, release.find('\n'));
      facts.distribution = str(trim(first));
    }
    // Counting the newlines up to the end of the separator gives the 1-based number of the line
    // just after it, the host line.
    int hostLineNo = 1;
    for (std::size_t i = 0; i < sep + kSeparator.size(); ++i) hostLineNo += text[i] == '\n';
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].no == hostLineNo) facts.host = parseHostLine(lines[i].text);
      if (lines[i].no > hostLineNo && isFileInfoHeading(lines, i)) {
        facts.files = parseListing(lines, i + 2);
        break;
      }
    }
  }
  return facts;
}

DiskSpace parseDiskSpace(std::string_view text) {
  DiskSpace facts;
  for (const Line& l : splitLines(text)) {
    std::string_view t = l.text;
    // The line must fit the format and begin with '/'. A size that does not parse drops the line
    // rather than recording it.
    if (auto fields = matchFormat(t, layout::kDiskSpaceLine); fields && startsWith(t, "/")) {
      if (auto bytes = parseUnsigned((*fields)[1]))
        facts.dirs.push_back({str((*fields)[0]), *bytes, l.no});
    } else if (auto dir = matchOne(t, msg::kErrorStating)) {
      // A directory that could not be stat'ed is kept with no byte count, so it can still be
      // reported.
      facts.dirs.push_back({str(*dir), std::nullopt, l.no});
    }
  }
  return facts;
}

PidFiles parsePidList(std::string_view text) {
  PidFiles facts;
  bool inList = false, inFirstLines = false;
  // The first-lines heading is built from the contents title minus its first character.
  const std::string_view firstLinesHeading = headingLine(std::string_view(layout::kPidContentsTitle).substr(1));
  for (const Line& l : splitLines(text)) {
    if (l.text == headingLine(layout::kPidListTitle)) {
      inList = true;
      continue;
    }
    // Under the listing, a newer collector writes "name: first line".
    if (inList && l.text == firstLinesHeading) {
      inFirstLines = true;
      continue;
    }
    // Once the first-lines part begins it runs to the end, and no later line is read as a listing
    // line.
    if (inFirstLines) {
      std::size_t colon = l.text.find(": ");
      if (colon != std::string_view::npos)
        facts.firstLines.push_back({str(l.text.substr(0, colon)), l.no, str(l.text.substr(colon + 2))});
      continue;
    }
    if (!inList) continue;
    std::optional<ListingEntry> entry = parseListingLine(l.text);
    if (!entry) continue;
    entry->line = l.no;
    facts.files.push_back(std::move(*entry));
  }
  return facts;
}

ProcessList parseProcList(std::string_view text) {
  // Two searches, each under its own timestamp header: the daemon's
  // programs first, then the database server's.
  static const char* const kSearches[] = {"Halver", "postgres"};
  ProcessList facts;
  // Lines before the first timestamp, or after a third one, get an empty search name.
  int search = -1;
  for (const Line& l : splitLines(text)) {
    std::string_view t = l.text;
    if (isCtimeLine(t)) {
      ++search;
      continue;
    }
    Process p;
    if (search >= 0 && search < 2) p.search = kSearches[search];
    p.line = l.no;
    const std::string_view uid = formatPrefix(layout::kProcUid), pid = formatPrefix(layout::kProcPid),
                           cmd = formatPrefix(layout::kProcCmd);
    // The user field is optional; when present it is cut at its tab and the rest is read as pid
    // and command.
    if (startsWith(t, uid)) {
      std::size_t tab = t.find('\t');
      if (tab == std::string_view::npos) continue;
      p.user = str(t.substr(uid.size(), tab - uid.size()));
      t.remove_prefix(tab + 1);
    }
    if (!startsWith(t, pid)) continue;
    std::size_t tab = t.find('\t');
    // A line must carry the pid, a tab and the command prefix in that order, or it is passed over.
    if (tab == std::string_view::npos || !startsWith(t.substr(tab + 1), cmd)) continue;
    p.pid = str(t.substr(pid.size(), tab - pid.size()));
    p.cmd = str(t.substr(tab + 1 + cmd.size()));
    facts.processes.push_back(std::move(p));
  }
  return facts;
}

Syslog parseSyslog(std::string_view text) {
  // Header: the timestamp and a blank line; every later line is a match.
  LogExcerpt e = logExcerpt(splitLines(text), 2);
  return {std::move(e.lines), e.count, e.leftOut};
}

}  // namespace grindle::inspect
