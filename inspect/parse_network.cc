// Parser of network.txt: the host line, the interface blocks, the ifcfg
// scripts, the udev rules, the route table, the connection tests and the
// socket table, each section ended by the separator line.
#include <map>

#include "network/netconfig.h"
#include "parse.h"
#include "report_format.h"
#include "text.h"

namespace grindle::inspect {

namespace {

constexpr std::string_view kSeparator = layout::kSeparator;
constexpr std::string_view kScriptDir = grindle::kNetworkScriptsDir;

// A part's title line as the collector writes it ("routes:\n\n" starts
// with "routes:\n").
std::string titleLine(const char* title) { return std::string(headingLine(title)) + "\n"; }

std::string str(std::string_view s) { return std::string(s); }

// A part of the report, with the number of its first line.
struct Section {
  std::string_view text;
  int firstLine;
};

std::vector<Line> linesOf(const Section& s) {
  auto lines = splitLines(s.text);
  for (auto& l : lines) l.no += s.firstLine - 1;
  return lines;
}

int lineAt(std::string_view whole, std::size_t offset) {
  int no = 1;
  for (std::size_t i = 0; i < offset && i < whole.size(); ++i) no += whole[i] == '\n';
  return no;
}

// "tx_packets = 12; rx_packets = 3" and the like: every "name = number" pair.
void readCounters(std::string_view t, std::map<std::string, std::uint64_t>& counters) {
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t end = t.find(';', pos);
    if (end == std::string_view::npos) end = t.size();
    std::string_view part = trim(t.substr(pos, end - pos));
    std::size_t eq = part.find(" = ");
    if (eq != std::string_view::npos)
      if (auto v = parseUnsigned(trim(part.substr(eq + 3)))) counters[str(trim(part.substr(0, eq)))] = *v;
    pos = end + 1;
  }
}

// One item of an interface block: counters, "mac: [..]", "ip4: [..]", "ip6: [..]".
void readItem(std::string_view t, Interface& iface) {
  t = trim(t);
  for (const char* label : {"mac", "ip4", "ip6"}) {
    std::string prefix = std::string(label) + ": [";
    if (startsWith(t, prefix) && endsWith(t, "]")) {
      std::string value = str(t.substr(prefix.size(), t.size() - prefix.size() - 1));
      if (label == std::string_view("mac")) iface.mac = value;
      else (label == std::string_view("ip4") ? iface.ip4 : iface.ip6).push_back(value);
      return;
    }
  }
  if (contains(t, " = ")) readCounters(t, iface.counters);
}

std::vector<Interface> parseDevices(const Section& s) {
  std::vector<Interface> ifaces;
  bool inDevices = false;
  for (const Line& l : linesOf(s)) {
    std::string_view t = l.text;
    if (t == headingLine(layout::kDevicesHeading)) {
      inDevices = true;
      continue;
    }
    if (!inDevices || t.empty() || t == layout::kUnderline) continue;
    if (t.front() == '\t') {
      if (!ifaces.empty()) readItem(t, ifaces.back());
      continue;
    }
    std::size_t colon = t.find(layout::kInterfaceBlockStart);
    if (colon == std::string_view::npos) {
      // The counter line that follows an "error adding interface" note.
      if (!ifaces.empty()) readItem(t, ifaces.back());
      continue;
    }
    Interface iface;
    iface.name = str(t.substr(0, colon));
    iface.line = l.no;
    std::string_view rest = t.substr(colon + 2);
    if (!startsWith(rest, formatPrefix(msg::kSeenTableFull))) readItem(rest, iface);
    ifaces.push_back(std::move(iface));
  }
  return ifaces;
}

std::vector<IfcfgScript> parseScripts(const Section& s) {
  std::vector<IfcfgScript> scripts;
  std::string_view body = s.text;
  std::vector<std::size_t> starts;  // offsets of path lines
  for (std::size_t pos = 0; pos < body.size();) {
    if (startsWith(body.substr(pos), kScriptDir)) starts.push_back(pos);
    std::size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t pathEnd = body.find('\n', starts[k]);
    if (pathEnd == std::string_view::npos) break;
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] : body.size();
    // Each script's text is followed by one newline of the section's own.
    std::string_view content = body.substr(pathEnd + 1, end - pathEnd - 1);
    bool opened = !content.empty();
    if (opened) content.remove_suffix(1);
    scripts.push_back({str(body.substr(starts[k], pathEnd - starts[k])), s.firstLine + lineAt(body, starts[k]) - 1,
                       opened ? std::optional<std::string>(str(content)) : std::nullopt});
  }
  return scripts;
}

std::optional<std::string> parseUdev(const Section& s) {
  // The title, the rules file's path on a line, then its text.
  std::string_view head = layout::kUdevTitle;
  if (!startsWith(s.text, head)) return std::nullopt;
  std::size_t pathEnd = s.text.find('\n', head.size());
  if (pathEnd == std::string_view::npos) return std::nullopt;
  std::string_view rest = s.text.substr(pathEnd + 1);
  if (startsWith(rest, formatPrefix(msg::kFileOpenError))) return std::nullopt;
  return str(rest);
}

std::vector<Route> parseRoutes(const Section& s) {
  std::vector<Route> routes;
  bool inTable = false;
  for (const Line& l : linesOf(s)) {
    if (l.text == headingLine(layout::kRoutesHeader)) {
      inTable = true;
      continue;
    }
    if (!inTable || l.text.empty()) continue;
    std::vector<std::string> cols;
    std::size_t pos = 0;
    while (pos <= l.text.size()) {
      std::size_t end = l.text.find('\t', pos);
      if (end == std::string_view::npos) end = l.text.size();
      if (end > pos) cols.push_back(str(l.text.substr(pos, end - pos)));
      pos = end + 1;
    }
    if (cols.size() != 4) continue;
    routes.push_back({cols[0], cols[1], cols[2], cols[3], l.no});
  }
  return routes;
}

std::vector<ConnectionTest> parseConnectionTests(const Section& s) {
  std::vector<ConnectionTest> tests;
  for (const Line& l : linesOf(s)) {
    auto fields = matchFormat(l.text, layout::kConnectionLine);
    if (!fields || fields->size() != 3) continue;
    auto port = parseUnsigned(trim((*fields)[0]));
    std::string_view result = (*fields)[2];
    if (!port || (result != layout::kConnectionSuccess && result != layout::kConnectionFailure)) continue;
    std::string endpoint = str(trim((*fields)[1]));
    bool numeric = !endpoint.empty() && endpoint.find_first_not_of("0123456789.") == std::string::npos;
    tests.push_back({*port, endpoint, numeric, result == layout::kConnectionSuccess, l.no});
  }
  return tests;
}

bool isStateWord(std::string_view w) {
  for (std::string_view s : {"ESTABLISHED", "SYN_SENT", "SYN_RECV", "FIN_WAIT1", "FIN_WAIT2", "TIME_WAIT",
                             "CLOSE", "CLOSE_WAIT", "LAST_ACK", "LISTEN", "CLOSING", "NEW_SYN_RECV"})
    if (w == s) return true;
  return false;
}

// "addr:port" with the port after the last colon (IPv6 addresses hold colons).
Endpoint endpoint(std::string_view col) {
  std::size_t colon = col.rfind(':');
  if (colon == std::string_view::npos) return {str(col), std::nullopt};
  return {str(col.substr(0, colon)), str(col.substr(colon + 1))};
}

// Drops "file open error for /proc/net/..., continuing..." notes that the
// table writes without a newline, so that they run into the next row.
std::string_view dropOpenErrors(std::string_view t) {
  while (startsWith(t, formatPrefix(msg::kFileOpenErrorNoNewline))) {
    std::size_t end = t.find(msg::kContinuing);
    if (end == std::string_view::npos) return {};
    t.remove_prefix(end + msg::kContinuing.size());
  }
  return t;
}

std::vector<Socket> parseSockets(const Section& s) {
  std::vector<Socket> sockets;
  auto lines = linesOf(s);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = dropOpenErrors(lines[i].text);
    std::size_t tab = t.find('\t');
    if (tab == std::string_view::npos) continue;
    std::string_view proto = t.substr(0, tab);
    if (proto != "tcp" && proto != "tcp6" && proto != "udp" && proto != "udp6") continue;
    std::vector<std::string_view> cols;
    std::size_t pos = tab + 1;
    // Local, remote and the state word; whatever follows is the owner.
    while (cols.size() < 3 && pos < t.size()) {
      while (pos < t.size() && t[pos] == '\t') ++pos;
      std::size_t end = t.find('\t', pos);
      if (end == std::string_view::npos) end = t.size();
      std::string_view col = t.substr(pos, end - pos);
      if (cols.size() == 2 && !isStateWord(col)) break;  // unknown state: "\t\t"
      cols.push_back(col);
      pos = end;
    }
    while (pos < t.size() && t[pos] == '\t') ++pos;
    if (cols.size() < 2) continue;
    std::string_view owner = t.substr(std::min(pos, t.size()));
    // Owner lookup notes ("can't open directory /proc/N/fd, continuing...")
    // end the row's line; the owner follows on the next line.
    auto isOwnerNote = [](std::string_view o) {
      return startsWith(o, formatPrefix(msg::kCantOpenDirectory)) || startsWith(o, formatPrefix(msg::kCantOpenFile));
    };
    while (isOwnerNote(owner) && i + 1 < lines.size()) owner = lines[++i].text;
    Socket row;
    row.proto = str(proto);
    row.local = endpoint(cols[0]);
    row.remote = endpoint(cols[1]);
    if (cols.size() > 2) row.state = str(cols[2]);
    row.line = lines[i].no;
    std::size_t slash = owner.find('/');
    if (slash != std::string_view::npos && slash > 0) {
      row.pid = str(owner.substr(0, slash));
      std::string_view program = owner.substr(slash + 1);
      if (program != "-") row.program = str(program);
    }
    sockets.push_back(std::move(row));
  }
  return sockets;
}

}  // namespace

Network parseNetwork(std::string_view text) {
  Network facts;
  auto lines = splitLines(text);
  if (!lines.empty() && isCtimeLine(lines[0].text)) facts.timestamp = str(lines[0].text);
  if (lines.size() > 2) facts.host = parseHostLine(lines[2].text);

  // Cut the report at its separators and name each part by its title. The
  // interface section has no separator when the interface list could not
  // be had, so the ifcfg title is also looked for inside the first part.
  std::vector<Section> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t sep = text.find(kSeparator, pos);
    std::size_t end = sep == std::string_view::npos ? text.size() : sep;
    parts.push_back({text.substr(pos, end - pos), lineAt(text, pos)});
    if (sep == std::string_view::npos) break;
    pos = sep + kSeparator.size();
  }
  if (!parts.empty()) {
    std::size_t at = parts[0].text.find("\n" + std::string(layout::kIfcfgTitle));
    if (at != std::string_view::npos) {
      Section rest{parts[0].text.substr(at + 1), parts[0].firstLine + lineAt(parts[0].text, at + 1) - 1};
      parts[0].text = parts[0].text.substr(0, at + 1);
      parts.insert(parts.begin() + 1, rest);
    }
    facts.interfaces = parseDevices(parts[0]);
  }
  for (const Section& p : parts) {
    auto after = [&](std::string_view title) {
      return Section{p.text.substr(title.size()), p.firstLine + lineAt(p.text, title.size()) - 1};
    };
    if (startsWith(p.text, layout::kIfcfgTitle)) {
      Section body = after(layout::kIfcfgTitle);
      if (startsWith(body.text, formatPrefix(msg::kDirectoryOpenError))) facts.ifcfg.reset();
      else facts.ifcfg = parseScripts(body);
    } else if (startsWith(p.text, titleLine(layout::kUdevTitle))) {
      facts.udevRules = parseUdev(p);
    } else if (startsWith(p.text, titleLine(layout::kRoutesTitle))) {
      if (contains(p.text, layout::kRoutesTableTitle)) facts.routes = parseRoutes(p);
      else facts.routes.reset();
      for (const Line& l : linesOf(p))
        if (l.text == headingLine(layout::kRoutesTableTitle)) {
          facts.routesHeaderLine = l.no;
          break;
        }
    } else if (startsWith(p.text, titleLine(layout::kConnectionTestsTitle))) {
      facts.connectionTests = parseConnectionTests(p);
    } else if (startsWith(p.text, titleLine(layout::kNetstatTitle))) {
      facts.sockets = parseSockets(p);
      for (const Line& l : linesOf(p))
        if (l.text == headingLine(layout::kSocketsHeader)) {
          facts.socketHeaderLine = l.no;
          break;
        }
    }
  }
  return facts;
}

}  // namespace grindle::inspect
