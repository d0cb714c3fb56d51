// SPDX-License-Identifier: MIT
// zelctl doctor on Linux: the board's USB devices in sysfs and their nodes, who may open them,
// the udev rule, ModemManager, and the processes holding a port (/proc/*/fd). Everything is read;
// nothing is opened but directories and small text files.
#include <dirent.h>
#include <netdb.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "doctor.h"
#include "tool_internals.h"

namespace zelctl {
namespace {

// Works out from sysfs, /proc, the group file and the udev files whether a board's port can be
// opened, and what to do if not. CheckMachine finds the boards first, then takes each node through
// access rights, the installed rule's group and the other holders, and ends with the rule itself
// and ModemManager; the later steps use the paths, groups and rules gathered before them.
// CheckListedDevice puts a single listed path through the same access and holder checks. The small
// readers give an empty result for a file they cannot read, and their callers decide what that
// means.
constexpr char kRuleFile[] = "60-zelport.rules";
constexpr char kInstallRule[] =
    "sudo cp 60-zelport.rules /etc/udev/rules.d/ (from share/zelport, or tools/udev in the source) && sudo "
    "udevadm control --reload-rules && sudo udevadm trigger";

// A file that is missing or cannot be read gives an empty string, the same as an empty first line;
// callers treat both as no value.
std::string ReadFirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// A process name as the process set it: every byte of it (a newline included, which a name may
// hold), without the one newline the kernel ends the file with. Shown escaped by the output.
std::string ReadName(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string name((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

struct GroupEntry {
  std::string name;
  uint32_t gid = 0;
  std::vector<std::string> members;
};

// Reads lines of the form name:password:gid:member,member. "dialout:x:20:ann,bob" gives gid 20 and
// two members; "plugdev:x:46:" splits into three fields only, since getline yields nothing after
// the last colon, and so gets an empty member list.
std::vector<GroupEntry> ReadGroups(const std::string& groupFile) {
  std::vector<GroupEntry> groups;
  std::ifstream file(groupFile);
  for (std::string line; std::getline(file, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    if (fields.size() < 3) continue;
    GroupEntry entry{fields[0], static_cast<uint32_t>(std::strtoul(fields[2].c_str(), nullptr, 10)), {}};
    if (fields.size() > 3) {
      std::stringstream members(fields[3]);
      for (std::string member; std::getline(members, member, ',');) entry.members.push_back(member);
    }
    groups.push_back(std::move(entry));
  }
  return groups;
}

// Points into `groups`, so the result is valid only while that vector lives unchanged; null when
// no group has the number.
const GroupEntry* GroupById(const std::vector<GroupEntry>& groups, uint32_t gid) {
  for (const GroupEntry& group : groups)
    if (group.gid == gid) return &group;
  return nullptr;
}

const GroupEntry* GroupByName(const std::vector<GroupEntry>& groups, const std::string& name) {
  for (const GroupEntry& group : groups)
    if (group.name == name) return &group;
  return nullptr;
}

std::string ModeText(mode_t mode) {
  char text[8];
  // The mask drops the file type bits: a character device with st_mode 020660 gives "0660". Four
  // octal digits and the terminator fit in the 8 bytes.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool InProcessGroups(const UserIdentity& user, uint32_t gid) {
  return std::find(user.processGroups.begin(), user.processGroups.end(), gid) != user.processGroups.end();
}

// Who may read and write the node, and what to do when this user may not. The udev rule is the
// fix only for a board's USB port (`usbBoard`); it does nothing for a pseudo-terminal or another
// serial device.
Finding CheckAccess(const std::string& node, const struct stat& info, const UserIdentity& user,
                    const std::vector<GroupEntry>& groups, bool usbBoard) {
  Finding finding{.check = "permissions"};
  const GroupEntry* group = GroupById(groups, info.st_gid);
  const std::string groupName = group ? group->name : std::to_string(info.st_gid);
  const std::string described = node + " is group " + groupName + ", mode " + ModeText(info.st_mode);
  // Each class needs both bits, read and write. With mode 0660 the group has both and others have
  // neither, so a user who is neither root nor the owner depends on the groups of the process.
  const bool ownerMay = info.st_uid == user.uid && (info.st_mode & 0600) == 0600;
  const bool groupMay = (info.st_mode & 0060) == 0060;
  const bool othersMay = (info.st_mode & 0006) == 0006;
  // Membership is judged by the groups the process runs with and not by the group file, because
  // the kernel goes by the former.
  if (user.uid == 0 || ownerMay || othersMay || (groupMay && InProcessGroups(user, info.st_gid))) {
    finding.finding = described + "; you may read and write it";
    return finding;
  }
  finding.status = Finding::Status::Problem;
  if (!groupMay) {
    finding.finding = described + ": only its owner may open it";
    if (usbBoard) {
      finding.fix =
          std::string("install the udev rule, which gives the board to group plugdev: ") + kInstallRule;
    } else {
      // getpwuid returns null for a uid without an account, and then the number is shown in place
      // of a name.
      const passwd* owner = getpwuid(info.st_uid);
      finding.fix = "run the program as its owner (" +
                    (owner ? std::string(owner->pw_name) : std::to_string(info.st_uid)) +
                    "), or list a port you may open";
    }
    return finding;
  }
  // If the group file already names the user while the process lacks the group, the membership is
  // newer than the login and a new login is enough. Otherwise the user has to be added first.
  const bool listed =
      group && std::find(group->members.begin(), group->members.end(), user.name) != group->members.end();
  if (listed) {
    finding.finding = described + ": " + user.name + " joined " + groupName + " after this login began";
    finding.fix = "log out and back in (or run `newgrp " + groupName + "` in this shell)";
  } else {
    finding.finding = described + " and " + user.name + " is not in " + groupName;
    finding.fix = "sudo usermod -aG " + groupName + " " + user.name + ", then log out and back in";
  }
  return finding;
}

// The installed rule files that name the board's vendor and product.
struct InstalledRule {
  std::string file;
  std::string group;  // GROUP="..." on the board's line, empty when none
  std::string mode;   // MODE="..."
  bool ignoresModemManager = false;
};

// Returns the text between the quotes, or an empty string when the key or the closing quote is
// absent. For MODE="0660" at position 0 the value starts at 0 + 4 + 2 = 6 and ends before the
// quote at 10.
std::string Assignment(const std::string& line, const std::string& key) {
  const size_t at = line.find(key + "=\"");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 2;
  const size_t end = line.find('"', start);
  return end == std::string::npos ? std::string{} : line.substr(start, end - start);
}

// Gives at most one entry per file, in the order of udevRuleDirs and sorted by name within a
// directory, since readdir has no fixed order. The order matters because CheckMachine judges by
// the first entry alone.
std::vector<InstalledRule> FindRules(const SystemPaths& paths) {
  std::vector<InstalledRule> rules;
  for (const std::string& dir : paths.udevRuleDirs) {
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) continue;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name.size() > 6 && name.ends_with(".rules")) names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::ifstream file(dir + "/" + name);
      for (std::string line; std::getline(file, line);) {
        // The ids are looked for in lower case so that either spelling of the hex digits matches,
        // while the values are taken from the original line because group names are
        // case-sensitive.
        const std::string lower = Lower(line);
        if (line.starts_with("#") || lower.find("7f3e") == std::string::npos ||
            lower.find("5a0c") == std::string::npos) {
          continue;
        }
        rules.push_back({dir + "/" + name, Assignment(line, "GROUP"), Assignment(line, "MODE"),
                         line.find("ID_MM_DEVICE_IGNORE}=\"1\"") != std::string::npos});
        // The first line with both ids settles the file: group, mode and the ModemManager flag all
        // come from that one line.
        break;
      }
    }
  }
  return rules;
}

// Compares the comm file of each process. The kernel cuts that name to 15 characters, so a longer
// `name` would not match; "ModemManager" has 12.
bool ProcessRuns(const SystemPaths& paths, const std::string& name) {
  DIR* listing = opendir(paths.proc.c_str());
  if (listing == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(listing)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    if (ReadFirstLine(paths.proc + "/" + entry->d_name + "/comm") == name) {
      found = true;
      break;
    }
  }
  closedir(listing);
  return found;
}

// What udev recorded for the tty: "E:ID_MM_DEVICE_IGNORE=1" among its lines when ModemManager is
// told to leave it alone. Nothing when the record cannot be read.
std::optional<bool> ModemManagerIgnores(const SystemPaths& paths, const std::string& ttyName) {
  // sysfs gives the device number as major:minor, and udev names its record after it: "166:0"
  // leads to /run/udev/data/c166:0.
  const std::string number = ReadFirstLine(paths.sys + "/class/tty/" + ttyName + "/dev");
  if (number.empty()) return std::nullopt;
  std::ifstream record(paths.udevData + "/c" + number);
  if (!record) return std::nullopt;
  for (std::string line; std::getline(record, line);) {
    if (line == "E:ID_MM_DEVICE_IGNORE=1") return true;
  }
  return false;
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole string comes
// back.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Whether a device path is a CDC serial port, as the board is (what the udev rule is for); a
// pseudo-terminal or another kind of serial device is not.
bool IsUsbPort(const std::string& node) {
  char resolved[PATH_MAX];
  // Links are followed so that an entry under /dev/serial/by-id is judged by the node behind it. A
  // path that cannot be resolved is judged as written.
  const std::string target = realpath(node.c_str(), resolved) ? std::string(resolved) : node;
  return BaseName(target).starts_with("ttyACM");
}

}  // namespace

UserIdentity CurrentUser() {
  UserIdentity user;
  user.uid = geteuid();
  if (const passwd* entry = getpwuid(user.uid)) user.name = entry->pw_name;
  if (user.name.empty()) user.name = std::to_string(user.uid);
  // The call with size 0 only asks for the count. The list is taken only if the second call
  // returns the same count, so a failure leaves it empty apart from the effective group.
  const int count = getgroups(0, nullptr);
  std::vector<gid_t> groups(count > 0 ? static_cast<size_t>(count) : 0);
  if (count > 0 && getgroups(count, groups.data()) == count)
    user.processGroups.assign(groups.begin(), groups.end());
  // getgroups need not include the effective group, so it is added; a duplicate does no harm
  // because the list is only searched.
  user.processGroups.push_back(getegid());
  return user;
}

Holders HoldersOf(const std::string& path, const SystemPaths& paths) {
  Holders holders;
  char resolved[PATH_MAX];
  // The links in a process's fd directory name the real node, so a symbolic link has to be
  // resolved before the texts can be compared.
  const std::string target = realpath(path.c_str(), resolved) ? std::string(resolved) : path;
  const std::string self = std::to_string(getpid());
  DIR* listing = opendir(paths.proc.c_str());
  if (listing == nullptr) return holders;
  while (const dirent* entry = readdir(listing)) {
    const std::string pid = entry->d_name;
    if (!std::isdigit(static_cast<unsigned char>(pid[0])) || pid == self) continue;
    const std::string fdDir = paths.proc + "/" + pid + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (fds == nullptr) {
      // EACCES means the rights to look are lacking, which is counted so that CheckHolders does
      // not call the port free. Other errors, such as for a process that has just ended, are
      // passed over.
      if (errno == EACCES) ++holders.unreadable;
      continue;
    }
    bool holds = false;
    while (const dirent* fd = readdir(fds)) {
      char link[PATH_MAX];
      // readlink adds no terminator, so the text is built from the returned length. The entries .
      // and .. are not links; they give -1 and drop out by the length test.
      const ssize_t length = readlink((fdDir + "/" + fd->d_name).c_str(), link, sizeof link - 1);
      if (length > 0 && std::string(link, static_cast<size_t>(length)) == target) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (holds) holders.found.push_back({std::atoi(pid.c_str()), ReadName(paths.proc + "/" + pid + "/comm")});
  }
  closedir(listing);
  std::sort(holders.found.begin(), holders.found.end(),
            [](const Holder& a, const Holder& b) { return a.pid < b.pid; });
  return holders;
}

std::optional<int> LockerOf(const std::string& path, const SystemPaths& paths) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  char key[64];
  // The key has the form used in /proc/locks: major and minor in hex, inode in decimal. It takes
  // st_dev, the file system the node lies on, and not st_rdev, the device it stands for. With
  // major 0, minor 26 and inode 3 it is "00:1a:3".
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(info.st_dev), minor(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  // Lines such as "1: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF"; the library takes a whole-file
  // flock on every port it opens.
  std::ifstream locks(paths.proc + "/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file)) continue;
    // A process still waiting for a lock is listed with "->" before the kind, so `kind` is then
    // "->" and the waiter is not taken for the one that has the lock.
    if (kind == "FLOCK" && access == "WRITE" && file == key) return std::atoi(pid.c_str());
  }
  return std::nullopt;
}

namespace {

std::string Described(const Holder& holder) {
  return "PID " + std::to_string(holder.pid) + " (" + holder.name + ")";
}

// The port's holders as a finding: ok when nobody else has it open; a problem only when one of
// them locks it (as a program on the library does), since only that stops the open; a note when
// others merely have it open.
Finding CheckHolders(const std::string& node, const SystemPaths& paths, const std::string& check) {
  const Holders holders = HoldersOf(node, paths);
  Finding finding{.check = check};
  const std::optional<int> locker = LockerOf(node, paths);
  // A lock counts even when no holder was found: /proc/locks can show a process whose fd directory
  // this user may not read.
  if (!holders.found.empty() || locker) {
    std::string who;
    std::string kill;
    for (const Holder& holder : holders.found) {
      who += (who.empty() ? "" : ", ") + Described(holder);
      // Each PID brings its own leading space: holders 812 and 4242 give " 812 4242", which makes
      // `kill 812 4242` below.
      kill += " " + std::to_string(holder.pid);
    }
    if (locker) {
      finding.status = Finding::Status::Problem;
      const std::string lockedBy = who.empty() ? "PID " + std::to_string(*locker) : who;
      finding.finding = node + " is held and locked by " + lockedBy + ", so it will not open";
      finding.fix = "close that program first (or `kill" +
                    (kill.empty() ? " " + std::to_string(*locker) : kill) +
                    "`); zelctl doctor did not open the port";
    } else {
      finding.status = Finding::Status::Note;
      finding.finding = node + " is also open in " + who +
                        "; it is not locked, so a board there still opens, but both programs then read "
                        "its bytes";
      finding.fix = "if that program talks to the board, close it first (`kill" + kill + "`)";
    }
  } else if (holders.unreadable > 0) {
    // Reached only with no holder seen and no lock, so processes that could not be looked at turn
    // the answer from ok into not checked.
    finding.status = Finding::Status::NotChecked;
    finding.finding = "no process of yours holds " + node + "; the open files of " +
                      std::to_string(holders.unreadable) + " processes of other users could not be looked at";
    finding.fix = "`sudo fuser -v " + node + "` shows every holder";
  } else {
    finding.finding = "no other process holds " + node;
  }
  return finding;
}

}  // namespace

std::vector<Finding> CheckMachine(const SystemPaths& paths, const UserIdentity& user,
                                  std::vector<std::string>& devicePaths, bool scanning) {
  std::vector<Finding> findings;
  zel::SysfsDeviceSource source(paths.sys, paths.dev);
  std::vector<zel::DeviceRecord> records;
  if (!source.ListDevices(records)) {
    findings.push_back({Finding::Status::NotChecked, "usb", "cannot read " + paths.sys + "/class/tty", ""});
    return findings;
  }
  for (const zel::DeviceRecord& record : records) {
    if (!record.instanceId || !zel::HasBoardIdTokens(*record.instanceId)) continue;
    const std::optional<uint32_t> port = zel::BoardPortNumber(record);
    std::string path;
    // Without a port number or a path there is no serial node to work with. The device is reported
    // here and kept out of devicePaths, so the node checks below do not see it.
    if (!port || !source.DevicePath(*port, path)) {
      findings.push_back({Finding::Status::Problem, "usb",
                          "a device with the board's identity (" + *record.instanceId +
                              ") is bound to driver " + record.service.value_or("none") +
                              ", not the CDC serial driver",
                          "sudo modprobe cdc_acm, then re-plug the board"});
      continue;
    }
    devicePaths.push_back(path);
    findings.push_back({Finding::Status::Ok, "usb", "a board (" + *record.instanceId + ") at " + path, ""});
  }
  // The second test holds this warning back when a device without a usable port was reported
  // above, since then one is present. devicePaths is expected to come in empty.
  if (devicePaths.empty() && findings.empty()) {
    findings.push_back({Finding::Status::Warning, "usb",
                        "no USB device with the board's identity (7f3e:5a0c) is present",
                        "plug the board in (`lsusb` lists it as 7f3e:5a0c); try another cable or USB port"});
  }

  if (!scanning) {
    // Only listed locations are used: the machine's USB boards, their udev rule and ModemManager
    // do not matter (ZELPORT_SCAN says whether one is present and left out).
    findings.clear();
    return findings;
  }
  const std::vector<GroupEntry> groups = ReadGroups(paths.groupFile);
  const std::vector<InstalledRule> rules = FindRules(paths);
  bool someoneShutOut = false;
  for (const std::string& node : devicePaths) {
    struct stat info {};
    if (stat(node.c_str(), &info) != 0) {
      findings.push_back({Finding::Status::Problem, "node",
                          node + " is missing although sysfs lists the board",
                          "re-plug the board; `journalctl -u systemd-udevd` tells why udev made no node"});
      continue;
    }
    findings.push_back(CheckAccess(node, info, user, groups, true));
    if (findings.back().status == Finding::Status::Problem) someoneShutOut = true;
    // A rule without a GROUP value gives nothing to compare. A node in dialout with a rule that
    // says plugdev is a problem even when this user has access, because the rule's other settings
    // may not have reached the node either.
    if (!rules.empty() && !rules.front().group.empty()) {
      const GroupEntry* group = GroupById(groups, info.st_gid);
      const std::string has = group ? group->name : std::to_string(info.st_gid);
      if (has != rules.front().group) {
        findings.push_back(
            {Finding::Status::Problem, "udev-rule",
             rules.front().file + " is installed but not in effect on " + node + " (group " + has +
                 ", the rule says " + rules.front().group + ")",
             "sudo udevadm control --reload-rules && sudo udevadm trigger, or re-plug the board"});
      }
    }
    findings.push_back(CheckHolders(node, paths, "in-use"));
  }

  if (rules.empty()) {
    // Without the rule a board is open to its group only (dialout) and ModemManager may probe it;
    // that stops the open only where this user is shut out.
    findings.push_back({someoneShutOut ? Finding::Status::Problem : Finding::Status::Warning, "udev-rule",
                        std::string("no udev rule for the board is installed (") + kRuleFile + ")",
                        kInstallRule});
  } else {
    findings.push_back({Finding::Status::Ok, "udev-rule", "installed: " + rules.front().file, ""});
    if (!rules.front().group.empty() && !GroupByName(groups, rules.front().group)) {
      findings.push_back(
          {Finding::Status::Problem, "udev-rule",
           "the rule gives the board to group " + rules.front().group + ", which does not exist",
           "sudo groupadd " + rules.front().group + " && sudo usermod -aG " + rules.front().group + " " +
               user.name + ", then log out and back in"});
    }
  }

  if (!ProcessRuns(paths, "ModemManager")) {
    findings.push_back({Finding::Status::Ok, "modemmanager", "ModemManager is not running", ""});
  } else if (devicePaths.empty()) {
    // With no node there is no udev record to read, so the flag from the rule's own text decides.
    // rules.empty() is tested first because front() on an empty vector is undefined.
    findings.push_back(
        {rules.empty() || !rules.front().ignoresModemManager ? Finding::Status::Warning : Finding::Status::Ok,
         "modemmanager", "ModemManager runs; the udev rule is what keeps it away from a board",
         rules.empty() || !rules.front().ignoresModemManager ? kInstallRule : ""});
  } else {
    // With a node present, udev's record of that node decides and not the rule's text, because a
    // rule can be installed without having been applied.
    for (const std::string& node : devicePaths) {
      const std::optional<bool> ignores = ModemManagerIgnores(paths, BaseName(node));
      if (!ignores) {
        findings.push_back({Finding::Status::NotChecked, "modemmanager",
                            "ModemManager runs; udev's record of " + node + " could not be read", ""});
      } else if (*ignores) {
        findings.push_back(
            {Finding::Status::Ok, "modemmanager", "ModemManager runs and leaves " + node + " alone", ""});
      } else {
        findings.push_back(
            {Finding::Status::Problem, "modemmanager",
             "ModemManager runs and may probe " + node + " (its probe bytes reach the board)",
             std::string("install the udev rule, which tells ModemManager to leave the board alone: ") +
                 kInstallRule + "; or sudo systemctl stop ModemManager"});
      }
    }
  }
  return findings;
}

bool NameResolves(const char* host, uint16_t port) {
  addrinfo* addresses = zel::LookUpAddresses(host, port, zel::kConnectBoundMs);
  if (addresses == nullptr) return false;
  freeaddrinfo(addresses);
  return true;
}

Finding CheckListedDevice(const std::string& location, const SystemPaths& paths, const UserIdentity& user) {
  struct stat info {};
  if (stat(location.c_str(), &info) != 0) {
    return {Finding::Status::Problem, "ZELPORT_DEVICES", location + " does not exist",
            "correct the entry; `ls /dev/tty*` lists the serial ports"};
  }
  // The checks run from existence to rights to holders, and the first that is not Ok is returned,
  // so the user sees the cause to remove first.
  Finding access = CheckAccess(location, info, user, ReadGroups(paths.groupFile), IsUsbPort(location));
  if (access.status != Finding::Status::Ok) {
    access.check = "ZELPORT_DEVICES";
    return access;
  }
  Finding held = CheckHolders(location, paths, "ZELPORT_DEVICES");
  // Only the Ok text is replaced; a note, a problem or a not-checked result keeps its own.
  if (held.status == Finding::Status::Ok) held.finding = location + " is there and free";
  return held;
}

}  // namespace zelctl
