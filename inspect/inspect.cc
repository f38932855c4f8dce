#include "inspect.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include <unistd.h>

#include "checks.h"
#include "diff.h"
#include "fleet_status.h"
#include "html.h"
#include "parse.h"
#include "text.h"
#include "report/utf8.h"

namespace grindle::inspect {

using nlohmann::json;

namespace {

constexpr unsigned kMaxWorkers = 2;
// Results kept waiting for their turn to be printed; a fast worker waits
// rather than let finished hosts pile up in memory.
constexpr std::size_t kWindow = 32;

const char* const kUsage =
    "usage: grindle-inspect [--json | --html FILE] [--fail-on warning|critical] BUNDLE.tgz|DIR...\n"
    "       grindle-inspect diff [--json | --html FILE] [--force] OLD.tgz NEW.tgz\n"
    "  Reads Grindleprobe bundles and reports what is wrong with each host.\n"
    "  --json       the findings and parsed facts as one JSON document\n"
    "  --html FILE  a self-contained fleet page, and the summary on the terminal\n"
    "  --fail-on S  exit status 3 when a host's state is S or worse\n"
    "  A DIR stands for the *.tgz bundles in it.\n"
    "  Exit status: 0 all read, 1 a bundle unreadable, 2 usage error, 3 --fail-on reached.\n";

struct Options {
  bool json = false;
  // --fail-on: the host states that make the exit status kFailOnStatus.
  std::vector<std::string> failOn;
  std::string html;
  std::vector<std::string> bundles;
  std::vector<std::string> dirs;  // the directories given, for their fleet status record
};

// Expands directories into their *.tgz files (sorted, so runs repeat).
std::optional<std::string> expand(const std::string& arg, std::vector<std::string>& out,
                                  std::vector<std::string>& dirs) {
  struct stat st;
  if (stat(arg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    out.push_back(arg);  // a missing file is reported as unreadable later
    return std::nullopt;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(arg.c_str()), closedir);
  if (!dir) return "cannot read directory " + arg;
  std::vector<std::string> found;
  while (dirent* e = readdir(dir.get())) {
    std::string name = e->d_name;
    if (endsWith(name, ".tgz")) found.push_back(arg + (endsWith(arg, "/") ? "" : "/") + name);
  }
  std::sort(found.begin(), found.end());
  dirs.push_back(arg);
  // A fleet run in which no host gave a bundle still has its record.
  if (found.empty() && !readFleetStatus(arg)) return "no *.tgz bundles in " + arg;
  out.insert(out.end(), found.begin(), found.end());
  return std::nullopt;
}

}  // namespace

// The page is written over an existing file only when that file is a page
// this program made (its generator line says so): `--html *.tgz`, with the
// page name forgotten, must not overwrite the first bundle.
std::optional<std::string> refuseOverwrite(const std::string& page) {
  struct stat st;
  if (lstat(page.c_str(), &st) != 0) return std::nullopt;  // a new file
  std::string why = "--html " + page + ": refusing to overwrite ";
  if (!S_ISREG(st.st_mode)) return why + "what is not a regular file";
  std::ifstream in(page, std::ios::binary);
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (!startsWith(head, "<!DOCTYPE html>") || !contains(head, kPageGenerator))
    return why + "a file that is not a fleet page made by grindle-inspect";
  return std::nullopt;
}

namespace {

std::optional<std::string> parseArgs(const std::vector<std::string>& args, Options& o) {
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!endOfOptions && a == "--") {
      endOfOptions = true;
    } else if (!endOfOptions && a == "--json") {
      o.json = true;
    } else if (!endOfOptions && a == "--html") {
      if (i + 1 >= args.size()) return "--html needs a file name";
      o.html = args[++i];
    } else if (!endOfOptions && (a == "--fail-on" || startsWith(a, "--fail-on="))) {
      std::string level;
      if (a == "--fail-on") {
        if (i + 1 >= args.size()) return "--fail-on needs warning or critical";
        level = args[++i];
      } else {
        level = a.substr(std::string("--fail-on=").size());
      }
      if (level == "critical") o.failOn = {"critical"};
      else if (level == "warning") o.failOn = {"critical", "warning"};
      else return "--fail-on takes warning or critical, not " + level;
    } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else if (auto e = expand(a, o.bundles, o.dirs)) {
      return e;
    }
  }
  if (o.json && !o.html.empty()) return "--json and --html cannot be used together";
  if (o.bundles.empty() && o.dirs.empty()) return "no bundle given";
  if (!o.html.empty())
    if (auto e = refuseOverwrite(o.html)) return e;
  return std::nullopt;
}

}  // namespace

// Bundle text shown on a terminal: control characters (escape sequences
// from a hostile bundle), C1 controls and the marks that reorder text
// (bidi overrides and isolates) are shown as escapes, never sent; a tab
// becomes spaces to the next multiple of 8.
std::string printable(const std::string& raw) {
  static const char* hex = "0123456789abcdef";
  const std::string s = utf8Safe(raw);
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] == '\t') {
      do out += ' '; while (++column % 8 != 0);
      ++i;
      continue;
    }
    // No unit is Broken: utf8Safe replaced those bytes.
    const utf8::Unit unit = utf8::next(std::string_view(s).substr(i));
    if (unit.kind == utf8::Kind::Control) {
      out += std::string("\\x") + hex[unit.cp >> 4] + hex[unit.cp & 15];
      column += 4;
    } else if (unit.kind == utf8::Kind::Hidden) {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(unit.cp));
      out += buffer;
      column += 6;
    } else {
      out.append(s, i, unit.size);
      ++column;
    }
    i += unit.size;
  }
  return out;
}

namespace {

// The host sections of the fleet page, written as each host is read into
// an unnamed file in the page's directory (so they cost no memory, and the
// space is taken where the page goes), then copied into the page after its
// table.
struct PageSpool {
  std::fstream file;

  std::optional<std::string> open(const std::string& page) {
    std::size_t slash = page.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : page.substr(0, slash);
    std::string name = dir + "/.grindle-inspect-page.XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) return "cannot write in " + dir + ": " + std::strerror(errno);
    file.open(name, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    ::close(fd);
    ::unlink(name.c_str());  // gone with the last descriptor, even if we are killed
    if (!file) return "cannot write in " + dir;
    return std::nullopt;
  }

  std::optional<std::string> writePage(const std::string& page, std::vector<FleetRow> rows, const json& unreadable) {
    file.flush();
    file.seekg(0);
    if (!file) return "cannot write " + page + ": no room for its host sections in its directory?";
    std::ofstream out(page, std::ios::binary | std::ios::trunc);
    if (out) writeFleetPage(out, std::move(rows), unreadable, file);
    out.close();
    if (!out || file.bad()) return "cannot write " + page;
    return std::nullopt;
  }
};

struct Colours {
  const char* critical = "";
  const char* warning = "";
  const char* info = "";
  const char* ok = "";
  const char* reset = "";
  const char* dim = "";
  const char* of(const std::string& s) const {
    return s == "critical" ? critical : s == "warning" ? warning : s == "ok" ? ok : s == "info" ? info : dim;
  }
};

void printSummary(std::ostream& out, const HostResult& r, const Colours& c) {
  if (!r.error.empty()) {
    out << printable(r.bundle) << ": " << c.critical << "unreadable" << c.reset << ": " << printable(r.error) << "\n";
    return;
  }
  const json& h = r.host;
  std::string state = h["state"].get<std::string>();
  std::string upper = state;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  std::size_t counts[4] = {0, 0, 0, 0};
  for (const auto& f : h["findings"])
    ++counts[f["severity"] == "critical" ? 0 : f["severity"] == "warning" ? 1 : f["severity"] == "info" ? 2 : 3];
  out << c.of(state) << upper << c.reset << "  " << printable(h["host"].is_string() ? h["host"].get<std::string>() : "(unknown host)")
      << "  " << printable(r.bundle) << "  (" << counts[0] << " critical, " << counts[1] << " warning, " << counts[2]
      << " info, " << counts[3] << " not evaluated"
      // Its names and addresses are pseudonyms: they match no other bundle's.
      << (h.value("obfuscated", false) ? "; obfuscated" : "") << ")\n";
  for (const auto& f : h["findings"]) {
    std::string sev = f["severity"].get<std::string>();
    std::string where = f["report"].get<std::string>();
    if (where.empty()) where = "bundle";
    if (f["line"].get<int>() > 0) where += ":" + std::to_string(f["line"].get<int>());
    out << "  " << c.of(sev) << sev << c.reset << "  " << f["id"].get<std::string>() << "  " << printable(where)
        << "  " << printable(f["message"].get<std::string>()) << "\n";
    if (!f["evidence"].get<std::string>().empty() && f["id"] != "collection-incomplete")
      out << "      " << c.dim << "> " << printable(f["evidence"].get<std::string>()) << c.reset << "\n";
    const std::string& compared = f["compared"].get_ref<const std::string&>();
    if (!compared.empty()) out << "      " << c.dim << "compared with " << printable(compared) << c.reset << "\n";
  }
}

}  // namespace

json utf8SafeJson(const json& j) {
  if (j.is_string()) return utf8Safe(j.get_ref<const std::string&>());
  if (j.is_array()) {
    json out = json::array();
    for (const auto& v : j) out.push_back(utf8SafeJson(v));
    return out;
  }
  if (j.is_object()) {
    json out = json::object();
    for (const auto& [k, v] : j.items()) out[utf8Safe(k)] = utf8SafeJson(v);
    return out;
  }
  return j;
}

namespace {

HostResult inspectReadable(const std::string& path, bool withPage, const ReadLimits& limits, std::size_t pageIndex) {
  HostResult r;
  r.bundle = utf8Safe(path);
  Bundle b = readBundle(path, limits);
  if (!b.readable()) {
    r.error = utf8Safe(b.error);
    return r;
  }
  BundleFacts facts = parseBundleFacts(b);
  json findings = runChecks(facts, b);
  json host = facts.host ? json(facts.host->nodename) : json(nullptr);
  r.host = utf8SafeJson(json{{"bundle", path},
                             {"host", host},
                             {"state", hostState(findings)},
                             {"obfuscated", facts.obfuscated()},
                             {"facts", facts.toJson()},
                             {"findings", std::move(findings)}});
  if (withPage) {
    std::vector<PageReport> reports;
    for (const Member& m : b.members) reports.push_back({utf8Safe(m.name), m.text, m.truncated});
    r.section = hostSection(pageIndex, r.host, reports);
  }
  return r;
}

}  // namespace

// Whatever goes wrong inside one bundle stays there: an exception (a value
// no reader foresaw, memory running out) makes the bundle one unreadable
// row with its reason, and the run goes on with the others.
HostResult inspectBundle(const std::string& path, bool withPage, const ReadLimits& limits, std::size_t pageIndex) {
  try {
    return inspectReadable(path, withPage, limits, pageIndex);
  } catch (const std::exception& e) {
    HostResult r;
    r.bundle = utf8Safe(path);
    r.error = utf8Safe(std::string("cannot be inspected: ") + e.what());
    return r;
  }
}

int runInspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, bool outIsTerminal) {
  if (!args.empty() && args[0] == "diff")
    return runDiff(std::vector<std::string>(args.begin() + 1, args.end()), out, err, outIsTerminal);
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    out << kUsage;
    return 0;
  }
  Options o;
  if (auto e = parseArgs(args, o)) {
    err << "grindle-inspect: " << *e << "\n" << kUsage;
    return 2;
  }
  Colours colours;
  const char* term = std::getenv("TERM");
  if (outIsTerminal && !o.json && !std::getenv("NO_COLOR") && !(term && std::string(term) == "dumb")) {
    colours.critical = "\033[1;31m";
    colours.warning = "\033[33m";
    colours.info = "\033[36m";
    colours.ok = "\033[32m";
    colours.reset = "\033[0m";
    colours.dim = "\033[2m";
  }

  // The fleet page's host sections wait in an unnamed file beside the page
  // until every host is known: the table, sorted by urgency, comes first.
  std::optional<PageSpool> spool;
  if (!o.html.empty()) {
    spool.emplace();
    if (auto e = spool->open(o.html)) {
      err << "grindle-inspect: " << *e << "\n";
      return 1;
    }
  }

  // Workers take bundles in command-line order; the printer prints each
  // result in that order as soon as it and all before it are done, and
  // keeps nothing of it but a fleet-table row: memory does not grow with
  // the number of bundles.
  const std::size_t n = o.bundles.size();
  const bool withPage = spool.has_value();
  std::vector<std::optional<HostResult>> results(n);
  std::mutex mu;
  std::condition_variable ready, room;
  std::size_t printed = 0;
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      std::size_t i = next++;
      if (i >= n) return;
      {
        std::unique_lock<std::mutex> lock(mu);
        room.wait(lock, [&] { return i < printed + kWindow; });
      }
      HostResult r = inspectBundle(o.bundles[i], withPage, {}, i);
      std::lock_guard<std::mutex> lock(mu);
      results[i] = std::move(r);
      ready.notify_all();
    }
  };
  unsigned workers = std::max(1u, std::min(kMaxWorkers, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers && w < n; ++w) pool.emplace_back(work);

  bool anyUnreadable = false, failOnReached = false;
  json unreadable = json::array();
  std::vector<FleetRow> rows;  // for the fleet page only
  if (o.json) out << "{\"hosts\":[";
  bool firstHost = true;
  for (std::size_t i = 0; i < n; ++i) {
    HostResult r;
    {
      std::unique_lock<std::mutex> lock(mu);
      ready.wait(lock, [&] { return results[i].has_value(); });
      r = std::move(*results[i]);
      results[i].reset();
      printed = i + 1;
      room.notify_all();
    }
    if (!r.error.empty()) {
      anyUnreadable = true;
      if (spool) rows.push_back(unreadableRow(r.bundle, r.error, unreadable.size()));
      unreadable.push_back({{"bundle", r.bundle}, {"error", r.error}});
    }
    if (r.error.empty() && !o.failOn.empty()) {
      const json& state = r.host["state"];
      failOnReached |= std::find(o.failOn.begin(), o.failOn.end(), state.get<std::string>()) != o.failOn.end();
    }
    if (o.json) {
      if (r.error.empty()) {
        out << (firstHost ? "\n" : ",\n") << r.host.dump();
        firstHost = false;
      }
    } else {
      printSummary(out, r, colours);
      if (spool && r.error.empty()) {
        rows.push_back(hostRow(r.host, i));
        spool->file << r.section;
      }
    }
  }
  for (auto& t : pool) t.join();
  // The hosts of a fleet run that gave no bundle: a line and a row each.
  json noBundle = json::array();
  for (const std::string& dir : o.dirs)
    if (auto status = readFleetStatus(dir)) {
      if (!status->error.empty()) err << "grindle-inspect: " << printable(status->error) << "\n";
      for (auto& h : hostsWithoutBundle(*status, o.bundles)) noBundle.push_back(std::move(h));
    }
  noBundle = utf8SafeJson(noBundle);
  if (!o.json)
    for (const auto& h : noBundle)
      out << colours.critical << "NO BUNDLE" << colours.reset << "  " << printable(h["host"].get<std::string>()) << "  "
          << printable(h["reason"].get<std::string>()) << "\n";
  if (o.json) out << "\n],\"unreadable\":" << unreadable.dump() << ",\"noBundle\":" << noBundle.dump() << "}\n";

  if (spool) {
    for (const auto& h : noBundle) rows.push_back(noBundleRow(h));
    if (auto e = spool->writePage(o.html, std::move(rows), unreadable)) {
      err << "grindle-inspect: " << *e << "\n";
      return 1;
    }
    out << "fleet page: " << o.html << "\n";
  }
  // A host at the --fail-on severity is what a script asked about: it
  // outranks an unreadable bundle.
  if (failOnReached) return kFailOnStatus;
  return anyUnreadable ? 1 : 0;
}

}  // namespace grindle::inspect
