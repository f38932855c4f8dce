// Which process holds a socket: the end of every row of the socket tables.
//
// The kernel's tables name a socket only by its inode; the holder is found
// among the open descriptors under /proc/<pid>/fd, whose link targets read
// "socket:[<inode>]". Rather than walking every process's descriptors once
// per row, the report walks them once (SocketOwners::take) and answers
// every row from that snapshot, writing exactly what a walk made at that
// row would have written: the first holder in /proc listing order, and the
// "can't open directory" line of every unreadable descriptor directory that
// such a walk passes before reaching the holder.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/report.h"

namespace grindle {

class SocketOwners {
 public:
  // One pass over the process directories under `procRoot`.
  static SocketOwners take(const std::string& procRoot = "/proc");

  // Writes the end of a socket row for the socket whose inode text is
  // `inode`: "<pid>/<program name>\n" for its first holder, "<pid>/-\n" when
  // the holder's name cannot be read, "-\n" when no process holds it; each
  // preceded by the "can't open directory" lines of the processes that a
  // walk passes before the holder (all of them when there is none).
  void printPIDandProgramName(std::string_view inode, Report& fp);

  // The number of process entries walked.
  std::size_t processCount() const { return processes_; }

 private:
  struct Holder {
    std::size_t position;  // among the process entries, in listing order
    std::string pid;       // the entry's name, as the row shows it
    bool nameRead = false;
    std::optional<std::string> name;  // its name line, once read
  };
  struct Unreadable {
    std::size_t position;
    std::string path;
  };
  struct Link {
    std::string target;
    std::size_t holder;
  };

  void index(std::string target, std::size_t holder);
  std::optional<std::size_t> find(std::string_view inode) const;
  void writeHolder(Holder& holder, Report& fp);

  std::string root_;
  bool procUnreadable_ = false;
  std::size_t processes_ = 0;
  std::vector<Holder> holders_;
  std::vector<Unreadable> unreadable_;  // in walk order
  // Socket links by the inode text they answer to; the first holder wins.
  std::unordered_map<std::string, std::size_t> byInode_;
  // Every link target that names a socket, in walk order, for inode texts
  // that are not plain decimal numbers.
  std::vector<Link> links_;
};

// Whether a descriptor's link target answers to the inode text: it names a
// socket, holds the inode text and is exactly "socket:[]" longer than it.
bool linkMatchesInode(std::string_view target, std::string_view inode);

// Reads a symbolic link's target whole, however long (relative to the
// directory descriptor `dirFd`). Nothing when it cannot be read.
std::optional<std::string> readWholeLink(int dirFd, const char* name);

// Writes a process's name for a socket row from its name file: the file's
// first line (ending the row with a newline even when the file has none),
// or "-\n" when the file cannot be opened or holds nothing.
void writeProgramName(const std::optional<std::string>& line, Report& fp);

// The first line of a process's name file, or nothing.
std::optional<std::string> readProgramName(const std::string& commPath);

}  // namespace grindle
