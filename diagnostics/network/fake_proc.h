// Test fixture: a fake /proc tree with processes, their descriptor links
// and name files, for the owner lookup and the socket table tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "report/files.h"
#include "report/test_support.h"

namespace grindle::testing {

class FakeProc {
 public:
  explicit FakeProc(std::string root) : root_(std::move(root)) { makeDirs(root_); }

  const std::string& root() const { return root_; }

  // A process with descriptor links (fd number -> target; the target need
  // not exist) and a name file, or none when `comm` is nothing.
  void process(const std::string& pid, const std::optional<std::string>& comm,
               const std::map<std::string, std::string>& links) {
    makeDirs(root_ + "/" + pid + "/fd");
    if (comm) writeFile(root_ + "/" + pid + "/comm", *comm);
    for (const auto& [fd, target] : links)
      if (symlink(target.c_str(), (root_ + "/" + pid + "/fd/" + fd).c_str()) != 0)
        throw std::runtime_error("symlink " + target);
  }

  // A process whose descriptor directory cannot be opened. (As root a
  // directory's permissions do not stop opendir; a regular file does.)
  void unreadableProcess(const std::string& pid) {
    makeDirs(root_ + "/" + pid);
    writeFile(root_ + "/" + pid + "/fd", "");
    writeFile(root_ + "/" + pid + "/comm", "hidden\n");
  }

  // The process entries (names that read as a non-zero number) in the
  // order the directory reading gives them.
  std::vector<std::string> processOrder() const {
    std::vector<std::string> order;
    std::optional<std::vector<DirEntry>> entries = listDirectory(root_, Order::AsRead);
    for (const DirEntry& e : entries.value())
      if (std::atoi(e.name.c_str()) != 0) order.push_back(e.name);
    return order;
  }

 private:
  std::string root_;
};

}  // namespace grindle::testing
