// The output directory of a run and the files written into it.
//
// The driver makes one OutputDir from the directory's path and hands it to
// every collector; collectors open their reports and make their copies
// through it. It remembers every file of the bundle that could not be
// written in full (no space left, an I/O error), so the run can say so and
// end with its own exit status.
//
// Inside a section's child process (see section.h) the same OutputDir sends
// its requests to the driver, which owns the files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "report/report.h"

namespace grindle {

class Obfuscator;
class SectionChannel;

// Keeps only the newest bytes written to a file region, in a ring of at most
// `budget` bytes starting at `start`, so a huge source never takes more room
// than that. finish() puts the kept bytes in order and, when anything was
// left out, starts them with one line (at a line boundary) saying how much.
class TailWriter {
 public:
  TailWriter(int fd, off_t start, std::uint64_t budget);

  // False on a write error.
  bool write(std::string_view data);
  // Counts `bytes` of the source as left out without their being written.
  void skip(std::uint64_t bytes) { skipped_ += bytes; }
  // After finish: how many bytes of the source were kept.
  std::uint64_t kept() const { return kept_; }

  // Orders the kept bytes; when some were left out, writes the line that
  // `line(leftOut, kept)` makes before them. Returns the offset just past
  // the kept bytes, or -1 on an I/O error.
  using LineMaker = std::function<std::string(std::uint64_t leftOut, std::uint64_t kept)>;
  off_t finish(const LineMaker& line);
  // After finish: how many bytes of the source were left out.
  std::uint64_t leftOut() const { return leftOut_; }

 private:
  int fd_;
  off_t start_;
  std::uint64_t budget_;
  std::uint64_t offered_ = 0;  // bytes given to write()
  std::uint64_t skipped_ = 0;  // bytes left out before them
  std::uint64_t leftOut_ = 0;
  std::uint64_t kept_ = 0;
};

// The modes of the bundle's files and folders, whatever the umask.
inline constexpr mode_t kMemberMode = 0600;
inline constexpr mode_t kFolderMode = 0700;

// The room a capped copy may take on the file system of `fd`: `cap`, or less
// when /tmp could not then hold both the bundle (as large as the run's files,
// `footprint` bytes before this copy, at worst) and its promised free space,
// 5% of the file system (and at least 256 MiB on one larger than 5 GiB).
std::uint64_t copyBudget(int fd, std::uint64_t cap, std::uint64_t footprint);

// The first line of a capped copy.
std::string cappedLine(const std::string& what, std::uint64_t leftOut, std::uint64_t kept,
                       bool forSpace);

class OutputDir {
 public:
  // `path` ends with "/".
  explicit OutputDir(std::string path);
  ~OutputDir();
  OutputDir(const OutputDir&) = default;

  // From here on, every report and copy has each occurrence of `secret`
  // (the daemon's admin password) replaced by the mask, unless it is so
  // short that it occurs in ordinary text (see secret.h).
  void maskEverywhere(const std::string& secret);
  // The secret to mask in every file, or "" for none.
  std::string maskedEverywhere() const { return *secret_; }
  // How many places of the host's text the mask changed so far, in this
  // process and the sections' child processes.
  std::uint64_t maskedPlaces() const { return masked_->load(); }
  std::atomic<std::uint64_t>* maskedCounter() const { return masked_.get(); }
  // How many secrets the host's own text marked as such (a `password=`
  // value, a private key) were masked in the bundle.
  std::uint64_t secretFieldsMasked() const { return secretFields_->load(); }
  std::atomic<std::uint64_t>* secretFieldsCounter() const { return secretFields_.get(); }

  // From here on, every report, copy and file name of the bundle has the
  // host's names and addresses replaced by `obfuscator`'s tokens (see
  // obfuscate.h).
  void obfuscateWith(std::shared_ptr<Obfuscator> obfuscator);
  Obfuscator* obfuscator() const { return obfuscator_->get(); }
  // `text` as the bundle shows it: obfuscated when the run obfuscates.
  std::string shown(const std::string& text) const;
  // The path a copy to `dest` gets: in the bundle, the file's own name
  // obfuscated (the host's), its folders not (the collector's).
  std::string memberName(const std::string& dest) const;

  const std::string& path() const { return path_; }

  // Opens the report `name` in the directory (created or emptied, or
  // appended to), never through a symbolic link planted there. When it
  // cannot be opened, says "File open error for <path>, continuing..." on
  // standard output and returns a closed Report.
  Report open(const std::string& name, Report::Mode mode = Report::Mode::Truncate);
  // A document the collector composes itself (manifest.json, facts.json):
  // masked and obfuscated like a report, but its keys are the collector's
  // own, so no key of it marks a value as a host's secret.
  Report openDocument(const std::string& name);

  // Makes a copy of `src` at `dest` (never writing through a symbolic link
  // planted at `dest`): an exact copy, or with a `cap` only its newest `cap`
  // bytes after a line saying how much was left out. A source or destination
  // that cannot be opened gives "failure to open <path>, continuing..."; a
  // read or write error part way gives "failure to copy <src>,
  // continuing..." — both into `report`. Like a report, the copy has the
  // password masked and, with --obfuscate, the host's values replaced.
  // Only a regular file is copied, opened without following a symbolic
  // link at its last component: anything else gives "SRC is a FIFO (a
  // symbolic link, ...), not a regular file, continuing...".
  // `read`, when given, sees every byte read from the source as it was
  // read, before the mask or the pseudonyms change it (with a cap, only the
  // part read). True when the whole file was read and written.
  using SourceReader = std::function<void(std::string_view)>;
  bool copyFile(const std::string& src, const std::string& dest, Report& report,
                std::uint64_t cap = 0, const SourceReader& read = nullptr);
  // The same for the entry `name` of a folder the caller listed and holds
  // open as `dirFd` (see listAndHoldDirectory): opened relative to it, so
  // the copy is of what the listing found. `src` is its path for the lines.
  //
  // A source's path is walked from "/" (walkToFolder): a folder on the way
  // that is a link or that another user may have put there is not
  // entered, and the report says so. The paths in the report's lines are
  // escaped (lineSafe). A copy cut at its cap reads only the newest data it
  // keeps (a sparse file's holes are not read), and is named in `report`
  // ("SRC is N bytes, more than its copy may hold...") and in the
  // manifest with its original's size; `cutCopy`, when given, says whether
  // it was.
  bool copyFileAt(int dirFd, const std::string& name, const std::string& src,
                  const std::string& dest, Report& report, std::uint64_t cap = 0,
                  const SourceReader& read = nullptr, bool* cutCopy = nullptr);

  // A copy cut at its cap: `src` (as the bundle shows it), the copy's path
  // `member`, the original's size and the bytes kept, for the manifest.
  void noteCutCopy(const std::string& src, const std::string& member, std::uint64_t size,
                   std::uint64_t kept);

  // A file of the bundle could not be written in full: says so on standard
  // output, once per file, and remembers it.
  void noteIncomplete(const std::string& path, int error);
  // A file of the bundle kept short because /tmp had no more room (not
  // because of its size cap): named on standard output with what was left
  // out, and counted as incomplete, so the run ends with exit status 3.
  void noteCutForRoom(const std::string& path, std::uint64_t leftOut);

  // The bytes of the run's files written so far (the reports and the
  // licence copies).
  std::uint64_t footprint() const;

  // The files noted as incomplete, in the order they were noted.
  const std::vector<std::string>& incomplete() const { return *incomplete_; }

  // The same directory as seen from a section's child process.
  OutputDir throughChannel(SectionChannel& channel) const;

 private:
  std::string path_;
  std::shared_ptr<std::vector<std::string>> incomplete_;
  std::shared_ptr<std::string> secret_;
  // Shared by every copy of the directory, so that one set before the
  // sections start holds for all of them.
  std::shared_ptr<std::shared_ptr<Obfuscator>> obfuscator_;
  std::shared_ptr<std::atomic<std::uint64_t>> masked_;
  std::shared_ptr<std::atomic<std::uint64_t>> secretFields_;
  SectionChannel* channel_ = nullptr;
};

// What a report holds, for the masks: the host's text, where a key that
// names a secret marks its value as one, or a document the collector
// composes itself (manifest.json), whose keys are its own words.
enum class Content { HostText, OwnDocument };

// Opens `path` as a report with checked writes; failures go to `out`.
Report openReportFile(const std::string& path, Report::Mode mode, OutputDir& out,
                      Content content = Content::HostText);

}  // namespace grindle
