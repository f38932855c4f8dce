// Small owners for the handles the collector opens (FILE*, DIR*, file
// descriptors) and the file-system questions every collector asks.
//
// Every handle is wrapped on the line that creates it, so that each
// collector closes what it opened on every path by construction.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace grindle {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct DirCloser {
  void operator()(DIR* d) const {
    if (d) closedir(d);
  }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A move-only file descriptor; moving onto a live Fd closes the old one first.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Opens a text file for reading (close-on-exec). Empty on failure.
File openRead(const std::string& path);

// Opens a directory for reading. Empty on failure.
Dir openDir(const std::string& path);

// Opens `path` for writing without following a symbolic link at that path:
// a planted link makes the open fail instead of writing through it.
// `append` keeps what the file holds; otherwise it is created or emptied.
Fd openForWriting(const std::string& path, bool append = false);

// Reads what is there, up to `size` bytes, resuming after interruptions.
// Returns the count read, 0 at the end, -1 on a read error.
ssize_t readSome(int fd, void* into, std::size_t size);

// Writes all of `data` to `fd`, resuming after partial writes and
// interruptions. False on a write error.
bool writeAll(int fd, const void* data, std::size_t size);

// Makes the whole pages of [data, data + size), memory about to be written
// from start to end, present at once: one call instead of a page fault for
// each page (a few microseconds each on a virtual machine). Where the
// kernel cannot, the pages come one fault at a time as before.
void prefaultForWriting(void* data, std::size_t size);

// The existence test: a file-system statistics query on the path succeeds.
bool exists(const std::string& path);

// The ends-with rule: `pattern` occurs in `name` and its first occurrence ends
// the name. server.log matches "log"; log.old, log.log and catalog.log do not.
bool endsWith(std::string_view name, std::string_view pattern);

// Reads a text stream one whole line at a time, however long the line and
// whatever bytes (NUL included) it holds. The view returned by next() holds
// the line with its newline, when it has one, and lasts until the next call.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The next line, or nothing at the end of the stream or on a read error.
  std::optional<std::string_view> next();

 private:
  std::FILE* in_;
  char* buf_ = nullptr;
  std::size_t cap_ = 0;
};

// The fields of a text line, separated by blanks, tabs and its newline,
// as the kernel writes its tables and status files.
std::vector<std::string_view> splitFields(std::string_view line);

// One entry of a directory as the directory reading reports it.
struct DirEntry {
  std::string name;
  unsigned char type;  // d_type: DT_REG, DT_DIR, DT_LNK, DT_UNKNOWN, ...
};

// The entries of a directory, "." and ".." included, in the order the
// directory reading gives them, or sorted by the bytes of their names (what
// alphasort gives in the C locale). Empty optional when it cannot be read.
enum class Order { AsRead, ByName };
std::optional<std::vector<DirEntry>> listDirectory(const std::string& path,
                                                   Order order);

// The one judge of folders, for what the collector reads and for where it
// writes. A path another user may change is reached from "/" one
// component at a time (walkToFolder), never through a link another user
// could have made, and each folder on the way is judged here by its owner
// and mode, by the rule openRegularFile applies to the files read:
//
// - whoever could have given an entry its place in its folder must be root
//   or the entry's owner (othersMayPlace), so that nobody else can have
//   swapped it for a folder of their choosing: an entry of a folder that its
//   group or others may write fails (a sticky folder, such as /tmp, lets
//   only an entry's owner move it, so a folder there passes), and so does
//   one whose folder belongs to a user other than root and the entry's
//   owner;
// - a folder the collector writes into must moreover be its own user's and
//   writable by no one else.
enum class FolderUse { Read, Write };
enum class FolderVerdict { Usable, Link, NotFolder, PlacedByAnother, OwnedByAnother, OpenToOthers };

// Whether a user other than root and `owner` may have given an entry owned
// by `owner` its place in `folder` (a folder's status): the folder is
// written by its group or others (for a file even when the folder is sticky:
// anyone who may write there may give another's file a second name), or by
// an owner who is neither root nor `owner`.
bool othersMayPlace(const struct stat& folder, uid_t owner, bool entryIsFolder);

// The verdict on the folder `st`, an entry of the folder `parent`.
FolderVerdict judgeFolder(const struct stat& st, const struct stat& parent, FolderUse use);

// The line's words for a refused folder: "is a link: not followed", ...
const char* refusalWords(FolderVerdict verdict);

// A folder reached by walkToFolder, or the component where the walk
// stopped and why.
struct WalkedFolder {
  Fd fd;
  FolderVerdict verdict = FolderVerdict::Usable;  // of `stoppedAt`, when refused
  int error = 0;          // errno, when a component could not be opened
  std::string stoppedAt;  // the path up to the component refused or missing
  explicit operator bool() const { return static_cast<bool>(fd); }
  bool refused() const { return verdict != FolderVerdict::Usable; }
  // The report's line for a refused walk ("PATH is a link: not followed,
  // continuing...", the path escaped by lineSafe), or "" when it was not.
  std::string refusalLine() const;
  // Why the walk stopped, in a few words: "PATH is a link: not followed",
  // or "PATH: the system's error".
  std::string reason() const;
};

// Opens the folder `path` from "/" (a relative path: from the working
// directory), one component at a time with O_NOFOLLOW|O_DIRECTORY, and
// judges each folder on the way with judgeFolder: the last for `use`, the
// others for reading. A link is followed only where nobody but root can
// have made it: root's link in a folder only root writes (as /var/run ->
// /run); its target is walked the same way. The descriptor is open for
// reading (listable) with `listable`, otherwise an O_PATH one, enough to
// open its entries relative to it.
WalkedFolder walkToFolder(const std::string& path, FolderUse use = FolderUse::Read,
                          bool listable = true);

// Whether `dir`, a folder the collector keeps its own files in (its lock,
// key, map), is root's alone: judged for writing (walkToFolder), so a link
// there, or another user's folder, is refused rather than handing them what
// is written. With `create` a missing `dir` (one level) is made 0700 first;
// without, a missing one holds nothing to read and passes. `why` names the
// folder refused and why.
bool privateFolder(const std::string& dir, bool create, std::string& why);

// A folder opened once and read: what its listing found is then opened
// relative to `dir` (openRegularFile), so a folder renamed or replaced by a
// link after the listing cannot point the open elsewhere.
// The folder is reached by walkToFolder; when the walk is refused,
// `refused` (if given) gets its refusalLine() and nothing is listed.
struct HeldListing {
  Fd dir;
  std::vector<DirEntry> entries;
};
std::optional<HeldListing> listAndHoldDirectory(const std::string& path, Order order,
                                                std::string* refused = nullptr);
// The entries of the folder `dirFd` holds open (a descriptor of its own is
// used, so `dirFd` stays open and unmoved). Empty optional on an error.
std::optional<std::vector<DirEntry>> listHeldDirectory(int dirFd, Order order);

// What a file that is not a regular one is, in a few words ("a FIFO").
const char* fileKind(mode_t mode);

// A file opened for reading, or why not: `notRegular` names what was found
// instead of a regular file; `hardLinks` is set when it is one, but has
// names another user may have made (see openRegularFile); otherwise `error`
// holds the open's errno.
struct OpenedSource {
  Fd fd;
  const char* notRegular = nullptr;
  unsigned long hardLinks = 0;
  int error = 0;
  // The line for a folder on the way that was not entered (refusalLine);
  // nothing was opened.
  std::string refused;
};
// Opens `name` (relative to the folder `dirFd`, or a path with AT_FDCWD,
// whose folders are then walked and judged by walkToFolder) for reading:
// never through a symbolic link at any component, never
// waiting on a FIFO, and only a regular file, checked on what was opened
// (fstat), not on a name another user may have swapped meanwhile.
//
// Nor a hard link another user may have made to a file they cannot read
// (where the kernel does not forbid it, anyone who can write a folder can
// give root's files a name there): a file with more than one name is read
// only when whoever could have named it there could read it anyway, that
// is, when its folder is written by its owner alone and that owner is root
// or the file's owner. Otherwise nothing is read and `hardLinks` says how
// many names it has.
OpenedSource openRegularFile(int dirFd, const std::string& name);

inline bool isDotOrDotDot(std::string_view name) {
  return name == "." || name == "..";
}

}  // namespace grindle
