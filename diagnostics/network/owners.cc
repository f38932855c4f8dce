#include "network/owners.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "report/terminal.h"

namespace grindle {
namespace {

bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "socket:[" and "]" around the inode.
constexpr std::size_t kSocketFrame = 9;

}  // namespace

bool linkMatchesInode(std::string_view target, std::string_view inode) {
  return target.find("socket") != std::string_view::npos &&
         target.find(inode) != std::string_view::npos &&
         target.size() == inode.size() + kSocketFrame;
}

std::optional<std::string> readWholeLink(int dirFd, const char* name) {
  char small[128];
  ssize_t n = readlinkat(dirFd, name, small, sizeof small);
  if (n < 0) return std::nullopt;
  if (static_cast<std::size_t>(n) < sizeof small)
    return std::string(small, static_cast<std::size_t>(n));
  // A full buffer may mean a cut target: read again with room to spare.
  std::string target(2 * sizeof small, '\0');
  for (;;) {
    n = readlinkat(dirFd, name, target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) break;
    target.resize(2 * target.size());
  }
  target.resize(static_cast<std::size_t>(n));
  return target;
}

std::optional<std::string> readProgramName(const std::string& commPath) {
  File comm = openRead(commPath);
  if (!comm) return std::nullopt;
  LineReader lines(comm.get());
  std::optional<std::string_view> line = lines.next();
  if (!line) return std::string();  // opened, but nothing to read
  return std::string(*line);
}

void writeProgramName(const std::optional<std::string>& line, Report& fp) {
  if (!line || line->empty()) {
    fp.write("-\n");
    return;
  }
  // A process names itself: an escape byte in its name stays escaped.
  std::string_view name = *line;
  if (name.back() == '\n') name.remove_suffix(1);
  fp.write(lineSafe(name));
  fp.write("\n");
}

SocketOwners SocketOwners::take(const std::string& procRoot) {
  SocketOwners owners;
  owners.root_ = procRoot;
  while (owners.root_.size() > 1 && owners.root_.back() == '/') owners.root_.pop_back();

  Dir proc = openDir(owners.root_ + "/");
  if (!proc) {
    owners.procUnreadable_ = true;
    return owners;
  }
  const int procFd = dirfd(proc.get());
  while (const dirent* entry = readdir(proc.get())) {
    // Process directories are those whose name reads as a non-zero number.
    if (std::atoi(entry->d_name) == 0) continue;
    const std::size_t position = owners.processes_++;

    std::string fdDirName = std::string(entry->d_name) + "/fd";
    Fd fdDirFd(openat(procFd, fdDirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    Dir fdDir(fdDirFd ? fdopendir(fdDirFd.get()) : nullptr);
    if (!fdDir) {
      owners.unreadable_.push_back({position, owners.root_ + "/" + fdDirName});
      continue;
    }
    fdDirFd.release();  // now owned by fdDir

    std::optional<std::size_t> holder;
    while (const dirent* fd = readdir(fdDir.get())) {
      if (fd->d_type != DT_LNK) continue;
      std::optional<std::string> target = readWholeLink(dirfd(fdDir.get()), fd->d_name);
      if (!target || target->size() < kSocketFrame ||
          target->find("socket") == std::string::npos)
        continue;
      if (!holder) {
        holder = owners.holders_.size();
        owners.holders_.push_back({position, entry->d_name, false, std::nullopt});
      }
      owners.index(std::move(*target), *holder);
    }
  }
  return owners;
}

void SocketOwners::index(std::string target, std::size_t holder) {
  // The inode texts this target answers to are its substrings of the
  // target's length less the frame; a kernel socket link has exactly one
  // made of digits, its inode.
  const std::size_t inodeLength = target.size() - kSocketFrame;
  if (inodeLength > 0) {
    for (std::size_t at = 0; at + inodeLength <= target.size(); ++at) {
      std::string_view window(target.data() + at, inodeLength);
      if (allDigits(window)) byInode_.try_emplace(std::string(window), holder);
    }
  }
  links_.push_back({std::move(target), holder});
}

std::optional<std::size_t> SocketOwners::find(std::string_view inode) const {
  if (allDigits(inode)) {
    auto it = byInode_.find(std::string(inode));
    if (it == byInode_.end()) return std::nullopt;
    return it->second;
  }
  for (const Link& link : links_)
    if (linkMatchesInode(link.target, inode)) return link.holder;
  return std::nullopt;
}

void SocketOwners::printPIDandProgramName(std::string_view inode, Report& fp) {
  if (procUnreadable_) {
    fp.printf(msg::kCantOpenDirectory, (root_ + "/").c_str());
    fp.write("-\n");
    return;
  }
  std::optional<std::size_t> holder = find(inode);
  // A walk for this row would pass every unreadable process listed before
  // the holder, or all of them when no process holds the socket.
  const std::size_t stop = holder ? holders_[*holder].position : processes_;
  for (const Unreadable& u : unreadable_) {
    if (u.position >= stop) break;
    fp.printf(msg::kCantOpenDirectory, u.path.c_str());
  }
  if (!holder) {
    fp.write("-\n");
    return;
  }
  writeHolder(holders_[*holder], fp);
}

void SocketOwners::writeHolder(Holder& holder, Report& fp) {
  fp.write(holder.pid);
  fp.write("/");
  // The name is read once per holding process, when a row first needs it.
  if (!holder.nameRead) {
    holder.name = readProgramName(root_ + "/" + holder.pid + "/comm");
    holder.nameRead = true;
  }
  writeProgramName(holder.name, fp);
}

}  // namespace grindle
