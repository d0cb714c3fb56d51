// SPDX-License-Identifier: MIT
#include "zelctl_runner.h"

#include <stdlib.h>

#include <filesystem>

namespace zeltest {

// Runs child processes and scratch storage for the tests. Zelctl puts the program path ahead of
// the arguments and hands input on to RunProcess; JsonHolds can then check the printed JSON in
// python3.
ProcessResult Zelctl(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{ZELCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, input);
}

bool HavePython() { return std::string(PYTHON3_PATH).find("NOTFOUND") == std::string::npos && *PYTHON3_PATH; }

bool JsonHolds(const std::string& json, const std::string& check, std::string& why) {
  // check is pasted into an assert, so a false one exits nonzero with d in the error text.
  const std::string script =
      "import json,sys\nd=json.loads(sys.stdin.buffer.read().decode('utf-8'))\nassert " + check + ", d\n";
  const ProcessResult result = RunProcess({PYTHON3_PATH, "-c", script}, json);
  why = result.exitCode == 0 ? "" : result.err;
  return result.exitCode == 0;
}

ScratchDir::ScratchDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelctl_test_XXXXXX").string();
  // mkdtemp fills in the X's in place; path_ stays empty if it fails.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace zeltest
