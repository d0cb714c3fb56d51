// SPDX-License-Identifier: MIT
// The benches' virtual board, served by a child process (so that its work is not the measuring
// process's) until the parent closes the pipe the child reads.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "virtual_board.h"

namespace zel::bench {

struct BoardProcess {
  pid_t pid = -1;
  int control = -1;  // the parent's end: closing it ends the child
  std::string slavePath;

  bool Start() {
    int toParent[2];
    int toChild[2];
    if (pipe(toParent) != 0 || pipe(toChild) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(toParent[0]);
      close(toChild[1]);
      if (control >= 0) close(control);  // a restarted board must not hold its predecessor open
      zel::sim::VirtualBoard board(zel::sim::BoardOptions{.patternMemory = true});
      if (!board.Start()) _exit(1);
      const std::string path = board.SlavePath() + "\n";
      if (write(toParent[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(1);
      char byte = 0;
      while (read(toChild[0], &byte, 1) > 0) {
      }
      board.Stop();
      _exit(0);
    }
    close(toParent[1]);
    close(toChild[0]);
    control = toChild[1];
    char c = 0;
    while (read(toParent[0], &c, 1) == 1 && c != '\n') slavePath.push_back(c);
    close(toParent[0]);
    return !slavePath.empty();
  }
  void Stop() {
    if (control >= 0) close(control);
    if (pid > 0) waitpid(pid, nullptr, 0);
    control = -1;
    pid = -1;
    slavePath.clear();
  }
};

}  // namespace zel::bench
