#include "network/netconfig.h"

#include <vector>

#include "network/decode.h"
#include "report/terminal.h"

namespace grindle {
namespace {

// The kernel writes every address of the table as exactly eight hex digits.
std::optional<std::string> decodeAddress(std::string_view field) {
  if (field.size() != 8 || !allHexDigits(field))
    return std::nullopt;
  return hex2ip(field);
}

// An address column: the text and a tab, and a second tab for a short text
// so that the columns line up.
void writeColumn(Report& fp, const std::string& text) {
  fp.write(text);
  fp.write(text.size() <= 7 ? "\t\t" : "\t");
}

}  // namespace

void ifcfg(Report& fp, const std::string& dir) {
  fp.write(layout::kIfcfgTitle);
  std::string refused;
  std::optional<HeldListing> listing = listAndHoldDirectory(dir, Order::AsRead, &refused);
  if (!listing) {
    fp.write(refused);  // a link or another user's folder on the way, said first
    fp.printf(msg::kDirectoryOpenError, dir.c_str());
  } else {
    for (const DirEntry& entry : listing->entries) {
      // Only what the directory itself calls a regular file: links and
      // directories named like scripts are not followed. It is opened in
      // the folder listed and checked once open: a script swapped for a
      // link meanwhile is not read either.
      if (entry.type != DT_REG || entry.name.find("ifcfg") == std::string::npos) continue;
      // The script's name stays on its line, whatever bytes it holds.
      std::string path = lineSafe(dir + entry.name);
      fp.write(path);
      fp.write("\n");
      OpenedSource script = openRegularFile(listing->dir.get(), entry.name);
      if (script.notRegular) fp.printf(msg::kNotRegularFile, path.c_str(), script.notRegular);
      if (script.hardLinks) fp.printf(msg::kHardLinked, path.c_str(), script.hardLinks);
      if (fp.copyText(std::move(script.fd)) == CopyResult::OpenFailed) continue;
      // A script without a final newline must not run into the next path.
      fp.write("\n");
    }
  }
  fp.separator();
}

void udevRules(Report& fp, const std::string& path) {
  fp.write(layout::kUdevTitle);
  fp.write(path);
  fp.write("\n");
  if (fp.copyText(path) == CopyResult::OpenFailed) fp.printf(msg::kFileOpenError, path.c_str());
  fp.separator();
}

std::optional<RouteRow> parseRouteLine(std::string_view line) {
  // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT
  std::vector<std::string_view> fields = splitFields(line);
  if (fields.size() < 8) return std::nullopt;
  std::optional<std::string> destination = decodeAddress(fields[1]);
  std::optional<std::string> gateway = decodeAddress(fields[2]);
  std::optional<std::string> mask = decodeAddress(fields[7]);
  if (!destination || !gateway || !mask) return std::nullopt;
  return RouteRow{std::string(fields[0]), *destination, *gateway, *mask};
}

void routes(Report& fp, const std::string& path) {
  fp.write(layout::kRoutesTitle);
  File in = openRead(path);
  if (!in) {
    // No newline of its own: the separator's leading newline ends the line.
    fp.printf(msg::kFileOpenErrorNoNewline, path.c_str());
  } else {
    LineReader lines(in.get());
    lines.next();  // the column heading, whatever it holds
    fp.write(layout::kRoutesTableTitle);
    fp.write(layout::kRoutesHeader);
    while (std::optional<std::string_view> line = lines.next()) {
      std::optional<RouteRow> row = parseRouteLine(*line);
      if (!row) continue;
      writeColumn(fp, row->destination);
      writeColumn(fp, row->gateway);
      writeColumn(fp, row->mask);
      fp.write(row->iface);
      fp.write("\n");
    }
  }
  fp.separator();
}

}  // namespace grindle
