// SPDX-License-Identifier: MIT
// zelctl doctor: what stands between this user and a board, each finding one line with its fix.
// It changes nothing on the system, never needs root, and opens no port that another program
// holds; what it cannot look at without rights it reports as not checked.
//
// The machine's own checks are per platform (doctor_linux.cpp: sysfs, device nodes, groups, the
// udev rule, ModemManager, /proc; doctor_win32.cpp: SetupAPI, COM ports, drivers); the listed
// locations, ZELPORT_SCAN and the final open of each board are the same everywhere (doctor.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelctl {

struct Finding {
  // Problem: it stops a board from opening. Warning: it may, or will once a board is plugged in.
  // Note: worth knowing, but the board opens.
  enum class Status { Ok, Problem, Warning, Note, NotChecked };
  Status status = Status::Ok;
  std::string check{};    // a short name: "usb", "permissions", "udev-rule", "ZELPORT_DEVICES", ...
  std::string finding{};  // what was found, one line
  std::string fix{};      // what to do; empty when nothing is to be done
};

const char* StatusName(Finding::Status status);  // "ok", "problem", "warning", "note", "not checked"

// Where the system's facts are read, so that tests can point the checks at a prepared tree.
struct SystemPaths {
  std::string sys = "/sys";
  std::string dev = "/dev";
  std::string proc = "/proc";
  std::string groupFile = "/etc/group";
  std::vector<std::string> udevRuleDirs = {"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/lib/udev/rules.d",
                                           "/lib/udev/rules.d"};
  std::string udevData = "/run/udev/data";  // udev's database: c<major>:<minor> per device
};

// Who is asking: the process's user and the groups it runs with now (which a usermod does not
// change until the next login).
struct UserIdentity {
  uint32_t uid = 0;
  std::string name;
  std::vector<uint32_t> processGroups;
};
UserIdentity CurrentUser();

// A process holding a file open.
struct Holder {
  int pid = 0;
  std::string name;
};
struct Holders {
  std::vector<Holder> found;
  int unreadable = 0;  // processes whose open files could not be looked at (other users')
};

// The machine's boards: present devices with the board's identity, their nodes or COM ports,
// access to them, and what else may take them. `devicePaths` gets each board device found.
// Without `scanning` (ZELPORT_SCAN=0) only devicePaths is filled: the machine's boards, their
// udev rule and ModemManager are not in use, so nothing about them is said.
std::vector<Finding> CheckMachine(const SystemPaths& paths, const UserIdentity& user,
                                  std::vector<std::string>& devicePaths, bool scanning = true);
// Which processes other than this one hold `path` open (Linux: /proc/*/fd); nothing where the
// system cannot tell.
Holders HoldersOf(const std::string& path, const SystemPaths& paths);
// The process that locks `path` as the library does on every port it opens (Linux: a flock in
// /proc/locks), which is what makes a second open fail; nothing when none does or the system
// cannot tell.
std::optional<int> LockerOf(const std::string& path, const SystemPaths& paths);
// Whether host resolves to a TCP address, within the library's connect bound.
bool NameResolves(const char* host, uint16_t port);
// A device path listed in ZELPORT_DEVICES: present, reachable, not held by another process.
Finding CheckListedDevice(const std::string& location, const SystemPaths& paths, const UserIdentity& user);

// Each ZELPORT_DEVICES entry: its form, then a device path as above or a TCP connect within the
// library's connect bound.
// `unreached` gets each network entry found unreachable, which the final open then leaves alone:
// asking again would only wait the same bound twice.
std::vector<Finding> CheckListedLocations(const char* listed, const SystemPaths& paths,
                                          const UserIdentity& user,
                                          std::vector<std::string>* unreached = nullptr);
// Whether ZELPORT_SCAN leaves the machine's boards out, as the library reads it.
bool ScanIsOff(const char* scan);
// ZELPORT_SCAN: whether the machine's boards are looked for, and whether that hides a present one.
Finding CheckScanSetting(const char* scan, bool boardDevicePresent);

// All of it, in the order a person reads it.
std::vector<Finding> Diagnose(const SystemPaths& paths, const UserIdentity& user);

}  // namespace zelctl
