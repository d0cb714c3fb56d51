// SPDX-License-Identifier: MIT
// Runs zelctl (and python3 over its output) for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace zeltest {

// zelctl with these arguments.
ProcessResult Zelctl(const std::vector<std::string>& args, const std::string& input = {});
// True when `json` is valid UTF-8, python3 parses it, and the extra `check` (Python, over the
// parsed `d`) holds.
// Empty `why` on success, else what python3 said.
bool JsonHolds(const std::string& json, const std::string& check, std::string& why);
bool HavePython();
// A folder of its own for one test's files, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zeltest
