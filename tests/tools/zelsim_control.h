// SPDX-License-Identifier: MIT
// The client end of zelsim --control for the end-to-end tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace zeltest {

// The client end of zelsim --control: one command line out, one reply line back.
class ControlClient {
 public:
  explicit ControlClient(const std::string& path)
      : commands_(open(path.c_str(), O_WRONLY | O_CLOEXEC)),
        replies_(open((path + ".reply").c_str(), O_RDONLY | O_CLOEXEC)) {
    // Replies an earlier client left unread are skipped up to our own token.
    Send("ping zelctl-test");
    while (Reply() != "ok zelctl-test" && commands_ >= 0 && replies_ >= 0) {
    }
  }
  ~ControlClient() {
    if (commands_ >= 0) close(commands_);
    if (replies_ >= 0) close(replies_);
  }
  std::string Ask(const std::string& line) {
    Send(line);
    return Reply();
  }

 private:
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    if (write(commands_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      ADD_FAILURE() << line;
  }
  std::string Reply() {
    std::string line;
    char c = 0;
    while (read(replies_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  int commands_;
  int replies_;
};

}  // namespace zeltest
