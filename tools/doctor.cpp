// SPDX-License-Identifier: MIT
// zelctl doctor, the parts that are the same everywhere: the listed locations, ZELPORT_SCAN, the
// open of each board that nobody else holds, and the report.
#include "doctor.h"

#include <algorithm>
#include <ostream>
#include <string_view>

#include "commands.h"
#include "location_probe.h"
#include "output.h"
#include "platform.h"
#include "tool_internals.h"
#include "zelport.h"

namespace zelctl {
namespace {

// Gathers the findings of zelctl doctor and prints them as text or JSON. RunDoctor calls Diagnose,
// which runs the machine checks first, then the listed locations, then the scan setting, and last
// tries the boards the library finds. Two lists link these steps: the device paths from the
// machine checks decide whether a switched-off scan deserves a warning, and the unreached network
// entries tell the final walk what to skip. The closing count and the exit code rest on the
// findings named "open" alone, so that name is part of the logic.
std::vector<std::string> SplitListed(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const size_t end = text.find(';');
    std::string_view entry = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    const size_t first = entry.find_first_not_of(" \t");
    // Blank entries are dropped, so " /dev/ttyACM0 ; ;COM7" gives two entries, "/dev/ttyACM0" and
    // "COM7", and a trailing ';' adds none.
    if (first == std::string_view::npos) continue;
    entries.emplace_back(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
  }
  return entries;
}

// Resolves the name first and connects second, so a wrong host name is told apart from a server
// that does not answer. The first failure decides the finding.
Finding CheckNetworkLocation(const std::string& entry, const zel::Location& location) {
  const std::string where = std::string(location.host) + ":" + std::to_string(location.port);
  if (!NameResolves(location.host, location.port)) {
    return {Finding::Status::Problem, "ZELPORT_DEVICES",
            entry + ": the name " + location.host + " does not resolve (within " +
                std::to_string(zel::kConnectBoundMs / 1000) + " s)",
            "correct the host name, or give its address"};
  }
  // Connect, the TLS handshake where the form has one, and what the server says (a server busy
  // with another client says so).
  if (const std::optional<std::string> why = WhyLocationWontOpen(entry, zel::kConnectBoundMs)) {
    // These phrases are matched against the text from WhyLocationWontOpen, so a change of wording
    // there changes the advice given here. An unreached server gets the hint to start one; other
    // reasons point to the set-up document.
    const bool unreached = why->find("refused the connection") != std::string::npos ||
                           why->starts_with("no reply") || why->starts_with("no route") ||
                           why->starts_with("the network");
    return {Finding::Status::Problem, "ZELPORT_DEVICES", entry + ": " + *why,
            unreached ? "start the server there (ser2net, or zelsim --listen " +
                            std::to_string(location.port) + "), or correct the host or the port"
                      : "see " + InstalledDocument("lab.md") + " for the server's set-up"};
  }
  return {Finding::Status::Ok, "ZELPORT_DEVICES", entry + ": a server accepts connections at " + where, ""};
}

// Whether a device location is held by another program: such a board is not opened. A holder
// that locks it stops the open; one that merely has it open does not.
struct Held {
  Holders holders;
  bool locked = false;
};
// Empty for anything but a device path, and for a device with neither a holder nor a lock. The two
// are asked for separately because a lock can show where the holder itself could not be seen, so
// `found` may be empty with `locked` set.
std::optional<Held> HeldDevice(const std::string& location, const SystemPaths& paths) {
  if (zel::ParseLocation(location.c_str()).kind != zel::LocationKind::Device) return std::nullopt;
  Held held{HoldersOf(location, paths), LockerOf(location, paths).has_value()};
  if (held.holders.found.empty() && !held.locked) return std::nullopt;
  return held;
}

}  // namespace

const char* StatusName(Finding::Status status) {
  switch (status) {
    case Finding::Status::Ok: return "ok";
    case Finding::Status::Problem: return "problem";
    case Finding::Status::Warning: return "warning";
    case Finding::Status::Note: return "note";
    case Finding::Status::NotChecked: return "not checked";
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new status lacks a name.
  return "?";
}

std::vector<Finding> CheckListedLocations(const char* listed, const SystemPaths& paths,
                                          const UserIdentity& user, std::vector<std::string>* unreached) {
  std::vector<Finding> findings;
  // The null test comes first because a string_view cannot be built from null. A value of blanks
  // and semicolons alone, such as " ; ", counts as unset too.
  if (listed == nullptr || SplitListed(listed).empty()) {
    findings.push_back({Finding::Status::Ok, "ZELPORT_DEVICES", "unset: no locations are listed", ""});
    return findings;
  }
  for (const std::string& entry : SplitListed(listed)) {
    const zel::Location location = zel::ParseLocation(entry.c_str());
    switch (location.kind) {
      case zel::LocationKind::Malformed:
        findings.push_back(
            {Finding::Status::Problem, "ZELPORT_DEVICES", "'" + entry + "' is not a location",
             "write a device path (/dev/ttyACM0, COM7), socket://HOST:PORT or rfc2217://HOST:PORT; "
             "entries are apart with ;"});
        break;
      case zel::LocationKind::Device: findings.push_back(CheckListedDevice(entry, paths, user)); break;
      default:
        findings.push_back(CheckNetworkLocation(entry, location));
        // back() is the finding just pushed. The trimmed entry is stored as text, since Diagnose
        // compares it with the location text that the library's search returns.
        if (unreached != nullptr && findings.back().status == Finding::Status::Problem)
          unreached->push_back(entry);
        break;
    }
  }
  return findings;
}

// Null is read as empty, which leaves the scan on. " 0 " is trimmed to "0" and turns it off, while
// "00" or "off" leave it on, as the comparison is by text and not by number.
bool ScanIsOff(const char* scan) {
  // As the library reads it: off only when the value is 0, blanks around it aside.
  std::string_view value = scan != nullptr ? scan : "";
  const size_t first = value.find_first_not_of(" \t");
  value = first == std::string_view::npos ? std::string_view{}
                                          : value.substr(first, value.find_last_not_of(" \t") - first + 1);
  return value == "0";
}

Finding CheckScanSetting(const char* scan, bool boardDevicePresent) {
  const bool off = ScanIsOff(scan);
  if (!off) return {Finding::Status::Ok, "ZELPORT_SCAN", "the machine's boards are looked for", ""};
  if (boardDevicePresent) {
    return {Finding::Status::Warning, "ZELPORT_SCAN",
            "ZELPORT_SCAN=0 leaves out the board plugged into this machine; only listed locations count",
            "unset ZELPORT_SCAN to use the plugged-in board"};
  }
  return {Finding::Status::Ok, "ZELPORT_SCAN", "ZELPORT_SCAN=0: only the listed locations count", ""};
}

std::vector<Finding> Diagnose(const SystemPaths& paths, const UserIdentity& user) {
  std::vector<std::string> devicePaths;
  const char* scan = std::getenv("ZELPORT_SCAN");
  // Must run before CheckScanSetting: devicePaths is filled even with the scan off, and that is
  // how a board left out by the setting is noticed.
  std::vector<Finding> findings = CheckMachine(paths, user, devicePaths, !ScanIsOff(scan));
  std::vector<std::string> unreached;
  for (Finding& finding : CheckListedLocations(std::getenv("ZELPORT_DEVICES"), paths, user, &unreached))
    findings.push_back(std::move(finding));
  findings.push_back(CheckScanSetting(scan, !devicePaths.empty()));

  // The library's own walk, board by board; a board another program holds is left alone.
  int openable = 0;
  int boards = 0;
  // The index has no upper bound; the walk ends when the library reports no board there.
  // ZelOpenHandle below takes the same index, so the location shown and the port opened belong
  // together as long as the set of boards does not change in between.
  for (int32_t index = 0;; ++index) {
    const zel::BoardSearch search = zel::FindBoard(index);
    if (!search.found) break;
    ++boards;
    const std::string shown = DisplayedLocation(search.location);
    if (std::find(unreached.begin(), unreached.end(), search.location) != unreached.end()) {
      findings.push_back(
          {Finding::Status::Problem, "open",
           "board " + std::to_string(index) + " (" + shown + ") was not opened: it cannot be reached",
           "see ZELPORT_DEVICES above"});
      continue;
    }
    if (const std::optional<Held> held = HeldDevice(search.location, paths)) {
      // Left alone either way: opening a port another program reads would take its bytes.
      if (held->locked) {
        findings.push_back({Finding::Status::Problem, "open",
                            "board " + std::to_string(index) + " (" + shown +
                                ") was not opened: another program holds it and locks it",
                            "see the findings above"});
      } else {
        findings.push_back({Finding::Status::Note, "open",
                            "board " + std::to_string(index) + " (" + shown +
                                ") should open: it is not locked, only open in another program, "
                                "which doctor leaves alone",
                            ""});
      }
      continue;
    }
    const ZelHandle handle = ZelOpenHandle(index);
    if (handle == ZEL_INVALID_HANDLE || handle == nullptr) {
      // Read at once, before another library call can replace the error code.
      const uint32_t code = ZelGetLastError();
      findings.push_back({Finding::Status::Problem, "open",
                          "board " + std::to_string(index) + " (" + shown + ") does not open: error " +
                              std::to_string(code) + ", " + ErrorMeaning(code),
                          "see the findings above"});
      continue;
    }
    // The open is only a trial, so the port is given back straight away.
    ZelCloseHandle(handle);
    ++openable;
    findings.push_back(
        {Finding::Status::Ok, "open", "board " + std::to_string(index) + " (" + shown + ") opens", ""});
  }
  if (boards == 0) {
    findings.push_back({Finding::Status::Problem, "open", "the library finds no board",
                        "plug one in, or list one in ZELPORT_DEVICES; without a board, try `zelctl demo`"});
  }
  return findings;
}

int RunDoctor(CommandContext& context) {
  const std::vector<Finding> findings = Diagnose(SystemPaths{}, CurrentUser());
  // Counted from the findings, so the number agrees with what is printed: with one "open" finding
  // of Ok, one of Note and one of Problem it is 2, and the exit code is kExitOk.
  int openable = 0;
  for (const Finding& finding : findings) {
    // A board left alone because another program has it open (unlocked) counts: it opens.
    if (finding.check == "open" &&
        (finding.status == Finding::Status::Ok || finding.status == Finding::Status::Note))
      ++openable;
  }
  if (context.options.json) {
    context.out << "{\"openable\": " << openable << ", \"findings\": [";
    for (size_t i = 0; i < findings.size(); ++i) {
      const Finding& finding = findings[i];
      // The separator goes before each object, so no comma follows the last one. An empty fix
      // becomes a bare null and not an empty string.
      context.out << (i == 0 ? "\n  " : ",\n  ") << "{\"status\": " << JsonQuoted(StatusName(finding.status))
                  << ", \"check\": " << JsonQuoted(finding.check)
                  << ", \"finding\": " << JsonQuoted(Printable(finding.finding))
                  << ", \"fix\": " << (finding.fix.empty() ? "null" : JsonQuoted(Printable(finding.fix)))
                  << "}";
    }
    context.out << (findings.empty() ? "]}\n" : "\n]}\n");
  } else {
    for (const Finding& finding : findings) {
      std::string line = std::string(StatusName(finding.status));
      // The longest status, "not checked", has 11 characters, so 12 columns keep at least one
      // space before the check name.
      line.resize(12, ' ');
      // Findings carry text from outside (process names, sysfs, paths): shown escaped.
      context.out << line << finding.check << ": " << Printable(finding.finding);
      if (!finding.fix.empty()) context.out << " -- fix: " << Printable(finding.fix);
      context.out << '\n';
    }
    context.out << (openable > 0 ? std::to_string(openable) + " board(s) can be opened\n"
                                 : std::string("no board can be opened\n"));
  }
  return openable > 0 ? kExitOk : kExitFailure;
}

}  // namespace zelctl
