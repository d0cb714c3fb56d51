// SPDX-License-Identifier: MIT
// What the trace tests share: a scratch folder, ZELPORT_TRACE set for a test's life, and what the
// library writes on standard error meanwhile.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zel::test {

// The folder every test's files go in, removed afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-trace-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets ZELPORT_TRACE for the test's life.
class TraceVariable {
 public:
  explicit TraceVariable(const std::string& value) { setenv("ZELPORT_TRACE", value.c_str(), 1); }
  ~TraceVariable() { unsetenv("ZELPORT_TRACE"); }
};

// What the library writes on standard error while it lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const std::string& file) : file_(file) {
    std::fflush(stderr);
    saved_ = dup(2);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StandardErrorCapture() { Restore(); }
  std::vector<std::string> Lines() {
    Restore();
    std::ifstream in(file_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::string file_;
  int saved_ = -1;
};

}  // namespace zel::test
