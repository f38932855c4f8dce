#include "Grindleprobe/obfuscation.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include "network/connection.h"
#include "privacy/secret.h"
#include "privacy/token_journal.h"
#include "report/files.h"
#include "report/limits.h"
#include "report/messages.h"

namespace grindle {
namespace {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Names every host has, which say nothing about this one.
bool isGenericName(const std::string& name) {
  const std::string n = lowered(name);
  const std::string service = lowered(kServiceName);
  return n.empty() || n == "localhost" || n.rfind("localhost.", 0) == 0 ||
         n.rfind("ip6-", 0) == 0 || n == "localdomain" || n == service ||
         (n.size() > service.size() && n.compare(n.size() - service.size(), service.size(),
                                                  service) == 0 &&
          n[n.size() - service.size() - 1] == '.');
}

void addOnce(std::vector<std::string>& list, const std::string& value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// All that `fd` holds, or nothing on a read error.
std::optional<std::string> readAll(int fd) {
  std::string text;
  char block[65536];
  ssize_t n;
  while ((n = readSome(fd, block, sizeof block)) > 0) text.append(block, static_cast<std::size_t>(n));
  if (n < 0) return std::nullopt;
  return text;
}

// The whole of a small file, or "" when it cannot be read.
std::string slurp(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  std::optional<std::string> text = fd ? readAll(fd.get()) : std::nullopt;
  return text ? *text : std::string();
}

// The lines of `text` without comments, as fields.
template <typename Each>
void eachConfigLine(const std::string& text, Each each) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(words),
                                    std::istream_iterator<std::string>()};
    if (!fields.empty()) each(fields);
  }
}

// The domain of a fully qualified name: all after its first label.
std::optional<std::string> domainOf(const std::string& name) {
  std::size_t dot = name.find('.');
  if (dot == std::string::npos || dot + 1 == name.size()) return std::nullopt;
  return name.substr(dot + 1);
}

bool writeWhole(int fd, const std::string& text) { return writeAll(fd, text.data(), text.size()); }

std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// Writes `text` into a new file beside `path` (0600) and gives it that
// name: by rename (replacing what is there) or, with `keepExisting`, by
// link (so a file made meanwhile by someone else stays). False with `why`
// on an error; with keepExisting an existing file is not an error.
bool installFile(const std::string& path, const std::string& text, bool keepExisting,
                 std::string& why) {
  if (!privateFolder(directoryOf(path), true, why)) return false;
  std::string temp = path + ".XXXXXX";
  Fd fd(mkostemp(temp.data(), O_CLOEXEC));  // mode 0600
  if (!fd) {
    why = temp + ": " + std::strerror(errno);
    return false;
  }
  bool done = writeWhole(fd.get(), text) && fsync(fd.get()) == 0;
  done = ::close(fd.release()) == 0 && done;
  if (done) {
    done = keepExisting ? (link(temp.c_str(), path.c_str()) == 0 || errno == EEXIST)
                        : rename(temp.c_str(), path.c_str()) == 0;
  }
  if (!done) why = path + ": " + std::strerror(errno);
  unlink(temp.c_str());  // after a rename: gone already
  return done;
}

// Whether a key or map file is root's alone: a regular file of the user
// who runs, that group and others may not use.
bool isPrivate(const std::string& path, const struct stat& st, std::string& why) {
  if (!S_ISREG(st.st_mode)) {
    why = path + ": not a regular file";
    return false;
  }
  if (st.st_uid != geteuid()) {
    why = path + ": owned by uid " + std::to_string(st.st_uid) + ", not by the user who runs";
    return false;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    why = path + ": group or others may use it (it must be mode 0600)";
    return false;
  }
  return true;
}

// Calls `line` with the token and original of each whole line of the map
// file at `path`, in order; an absent file has none.
template <class Line>
bool eachMapLine(const std::string& path, std::string& why, Line line) {
  // Pairs from a folder another user may write could claim tokens.
  if (!privateFolder(directoryOf(path), false, why)) return false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return true;
    why = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  if (!isPrivate(path, st, why)) return false;
  // Line by line as it is read: a map may hold tens of MiB.
  auto each = [&line](std::string_view whole) {
    if (std::size_t tab = whole.find('\t'); tab != std::string_view::npos && tab > 0)
      line(whole.substr(0, tab), whole.substr(tab + 1));
  };
  std::string carried;  // the start of a line the last block cut
  char block[65536];
  ssize_t n;
  while ((n = readSome(fd.get(), block, sizeof block)) > 0) {
    std::string_view rest(block, static_cast<std::size_t>(n));
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      if (carried.empty()) {
        each(rest.substr(0, end));
      } else {
        carried.append(rest.substr(0, end));
        each(carried);
        carried.clear();
      }
    }
    carried.append(rest);
  }
  if (n < 0) {
    why = path + ": " + std::strerror(errno);
    return false;
  }
  return true;  // what is carried is a line cut short by a kill
}

// Whether a map's token may be a label's ("h-5a1f93") or a MAC's (with ':'
// or '-'): the tokens an earlier run's claims decide. Not a name's of
// several labels, whose labels have pairs of their own, nor an address's,
// whose pseudonym is a permutation and needs no claim.
bool mayBeClaimed(std::string_view token) {
  return token.size() >= kShortestLabelToken &&
         (token[1] == '-' || token[2] == ':' || token[2] == '-') &&
         token.find('.') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> readKey(const std::string& path, bool create, std::string& why) {
  // The collector's own key lies in its own folder, which must be root's
  // alone; a key the administrator names is judged as a file only.
  if (create && !privateFolder(directoryOf(path), false, why)) return std::nullopt;
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd && errno == ENOENT && create) {
    std::string key(kObfuscationKeyBytes, '\0');
    if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size())) {
      why = std::string("no random bytes for a key: ") + std::strerror(errno);
      return std::nullopt;
    }
    bool made = installFile(path, key, true, why);
    wipe(key);
    if (!made) return std::nullopt;
    fd.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  }
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (!isPrivate(path, st, why)) return std::nullopt;
  std::string key(kObfuscationKeyBytes + 1, '\0');
  ssize_t got = readSome(fd.get(), key.data(), key.size());
  if (got != static_cast<ssize_t>(kObfuscationKeyBytes)) {
    wipe(key);
    why = path + ": a key is exactly 32 bytes";
    return std::nullopt;
  }
  key.resize(kObfuscationKeyBytes);
  return key;
}

HostNames hostNames(const std::string& root) {
  HostNames host;
  std::vector<std::string> candidates;
  struct utsname uts;
  const std::string node = uname(&uts) == 0 ? std::string(uts.nodename) : std::string();
  candidates.push_back(node);
  eachConfigLine(slurp(root + "/etc/hostname"),
                 [&](const std::vector<std::string>& f) { candidates.push_back(f[0]); });
  // Every name of /etc/hosts: the host's own and its neighbours'.
  eachConfigLine(slurp(root + "/etc/hosts"), [&](const std::vector<std::string>& f) {
    candidates.insert(candidates.end(), f.begin() + 1, f.end());
  });
  for (const std::string& name : candidates) {
    if (isGenericName(name)) continue;
    addOnce(host.names, name);
  }
  // The names given for the node itself, and the domain of each.
  std::string shortNode = node.substr(0, node.find('.'));
  for (const std::string& name : host.names) {
    if (lowered(name.substr(0, name.find('.'))) != lowered(shortNode)) continue;
    host.own.push_back(name);
    if (auto domain = domainOf(name)) addOnce(host.domains, *domain);
  }
  eachConfigLine(slurp(root + "/etc/resolv.conf"), [&](const std::vector<std::string>& f) {
    if (f[0] != "domain" && f[0] != "search") return;
    for (auto it = f.begin() + 1; it != f.end(); ++it)
      if (!isGenericName(*it)) addOnce(host.domains, *it);
  });
  // The people: accounts of uid 1000 and up, which system accounts never
  // have; nobody (65534) is one of the system's.
  std::istringstream passwd(slurp(root + "/etc/passwd"));
  for (std::string line; std::getline(passwd, line);) {
    const std::size_t nameEnd = line.find(':');
    const std::size_t uidStart = nameEnd == std::string::npos ? nameEnd : line.find(':', nameEnd + 1);
    if (uidStart == std::string::npos || nameEnd == 0) continue;
    const std::string name = line.substr(0, nameEnd);
    char* end = nullptr;
    const unsigned long uid = std::strtoul(line.c_str() + uidStart + 1, &end, 10);
    if (end == line.c_str() + uidStart + 1 || *end != ':' || uid < 1000 || uid == 65534) continue;
    bool product = isGenericName(name);
    for (const char* own : layout::kProductNames) product |= lowered(name) == lowered(own);
    if (!product) addOnce(host.users, name);
  }
  return host;
}

std::optional<TokenMap> readTokenMap(const std::string& path, std::string& why) {
  TokenMap map;
  auto keep = [&map](std::string_view token, std::string_view original) {
    map[std::string(token)] = std::string(original);
  };
  if (!eachMapLine(path + kRotatedMapSuffix, why, keep) || !eachMapLine(path, why, keep))
    return std::nullopt;
  return map;
}

std::optional<ClaimedPairs> readClaimedPairs(const std::string& path, std::string& why) {
  ClaimedPairs claimed;
  std::string& pairs = claimed.lines;
  auto keep = [&pairs](std::string_view token, std::string_view original) {
    pairs.append(token);
    pairs += '\t';
    pairs.append(original);
    pairs += '\n';
  };
  auto keepClaim = [&keep](std::string_view token, std::string_view original) {
    if (mayBeClaimed(token)) keep(token, original);
  };
  if (!eachMapLine(path + kRotatedMapSuffix, why, keepClaim)) return std::nullopt;
  claimed.current = pairs.size();
  if (!eachMapLine(path, why, keep)) return std::nullopt;
  return claimed;
}

void tellClaimedPairs(Obfuscator& obfuscator, std::string_view lines, std::size_t current) {
  std::size_t claims = 0;
  eachMapPair(lines,
              [&claims](std::string_view token, std::string_view) { claims += mayBeClaimed(token); });
  obfuscator.expectKnown(claims);
  // Told from the last line: the first claim of a token stands.
  std::size_t end = lines.size();
  while (end > 0) {
    const std::size_t start = lines.rfind('\n', end - 1);
    const std::size_t from = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view line = lines.substr(from, end - from);
    // A pair of the map itself is not written again when this run uses
    // it; one of the rotated map is, or the next rotation would lose it.
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos && mayBeClaimed(line.substr(0, tab))) {
      if (from >= current)
        obfuscator.knowSaved(line.substr(0, tab), line.substr(tab + 1));
      else
        obfuscator.know(line.substr(0, tab), line.substr(tab + 1));
    }
    end = start == std::string_view::npos ? 0 : start;
  }
  // The map's own pairs are not appended again (those of the rotated map
  // are, when used: the next rotation drops them).
  if (TokenJournal* journal = obfuscator.journal(); journal && !journal->failed())
    journal->holds(lines.substr(std::min(current, lines.size())));
}

Fd openTokenMap(const std::string& path, std::string& why, bool* rotated) {
  if (!privateFolder(directoryOf(path), true, why)) return Fd();
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) >= limits::kObfuscationMapRotateBytes) {
    if (rename(path.c_str(), (path + kRotatedMapSuffix).c_str()) != 0) {
      why = path + ": cannot rotate it: " + std::strerror(errno);
      return Fd();
    }
    if (rotated) *rotated = true;
  }
  Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
               0600));
  if (!fd || fstat(fd.get(), &st) != 0) {
    why = path + ": " + std::strerror(errno);
    return Fd();
  }
  if (!isPrivate(path, st, why)) return Fd();
  return fd;
}

bool journalToMap(Obfuscator& obfuscator, const std::string& path, std::string_view claimedLines,
                  std::size_t current, std::string& why) {
  bool rotated = false;
  Fd map = why.empty() ? openTokenMap(path, why, &rotated) : Fd();
  // Rotated now: the pairs read as the map's are the rotated map's.
  if (rotated) current = claimedLines.size();
  obfuscator.journalTo(map ? std::make_shared<TokenJournal>(std::move(map))
                           : std::make_shared<TokenJournal>());
  tellClaimedPairs(obfuscator, claimedLines, current);
  return !obfuscator.journal()->failed();
}

int revealFiles(const std::vector<std::string>& files, const std::string& mapPath) {
  std::string why;
  std::optional<TokenMap> map = readTokenMap(mapPath, why);
  if (!map) {
    std::fprintf(stderr, "Grindleprobe: cannot read the obfuscation map %s\n", why.c_str());
    return 1;
  }
  int status = 0;
  for (const std::string& file : files) {
    Fd owned;
    int fd = STDIN_FILENO;
    if (file != "-") {
      owned.reset(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
      fd = owned.get();
    }
    std::optional<std::string> text = fd < 0 ? std::nullopt : readAll(fd);
    if (!text) {
      std::fprintf(stderr, "Grindleprobe: cannot read %s: %s, continuing...\n", file.c_str(),
                   std::strerror(errno));
      status = 1;
      continue;
    }
    std::string shown = reveal(*text, *map);
    if (!writeAll(STDOUT_FILENO, shown.data(), shown.size())) return 1;
  }
  return status;
}

}  // namespace grindle
