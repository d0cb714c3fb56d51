// SPDX-License-Identifier: MIT
#include "tshark_runner.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace zel::test {

// Runs tshark through the shell and turns its printed text into rows. Decode builds the field
// arguments, RunTshark collects the whole output of the command, and FindTshark supplies the
// program by walking PATH in order to the first executable match. If popen fails the text is
// empty, and so Decode returns no rows.
std::string FindTshark() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/tshark";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string RunTshark(const std::string& capture, const std::string& arguments) {
  const std::string command =
      FindTshark() + " -X lua_script:" ZEL_DISSECTOR " -n -r '" + capture + "' " + arguments + " 2>&1";
  std::string text;
  FILE* out = popen(command.c_str(), "r");
  if (out == nullptr) return text;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, got);
  pclose(out);
  return text;
}

std::vector<Row> Decode(const std::string& capture, const std::vector<std::string>& fields) {
  std::string arguments = "-T fields";
  for (const std::string& field : fields) arguments += " -e " + field;
  std::vector<Row> rows;
  std::stringstream lines(RunTshark(capture, arguments));
  for (std::string line; std::getline(lines, line);) {
    // tshark's own notes (running as root, a cut-short file) are not packets.
    if (line.find('\t') == std::string::npos && fields.size() > 1) continue;
    Row row;
    std::stringstream cells(line);
    std::string cell;
    for (const std::string& field : fields) {
      // Once the line is used up, getline leaves the previous value in cell, so it is cleared
      // here. A short line thus still gives a row with every requested name, and at() on those
      // names does not throw.
      if (!std::getline(cells, cell, '\t')) cell.clear();
      row[field] = cell;
    }
    rows.push_back(row);
  }
  return rows;
}

}  // namespace zel::test
