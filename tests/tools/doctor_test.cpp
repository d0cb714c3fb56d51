// SPDX-License-Identifier: MIT
// zelctl doctor: its checks over a prepared device tree (a fake sysfs, /dev, /proc, group file,
// udev rules and udev database), a file held open by another process, and the program itself
// against listed locations that refuse, do not resolve, are malformed, are held, or work.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../discovery/fake_sysfs.h"
#include "doctor.h"
#include "zelctl_runner.h"

namespace zelctl {
namespace {

namespace fs = std::filesystem;
using zel::test::FakeSysfs;

// One board at ttyACM0 whose node is group `nodeGroup` (the gid the test's files get), mode 0660;
// a user "tester" outside every group; ModemManager running; no rule and no udev record.
struct PreparedMachine {
  PreparedMachine() {
    tree.AddAcmTty(0, "1-2", "7f3e", "5a0c", std::string("SER1"));
    FakeSysfs::Write(tree.Sys() / "class" / "tty" / "ttyACM0" / "dev", "166:0\n");
    node = (tree.Dev() / "ttyACM0").string();
    FakeSysfs::Write(node, "");
    chmod(node.c_str(), 0660);
    struct stat info {};
    stat(node.c_str(), &info);
    nodeGid = info.st_gid;
    root = tree.Sys().parent_path();
    paths.sys = tree.Sys().string();
    paths.dev = tree.Dev().string();
    paths.proc = (root / "proc").string();
    paths.groupFile = (root / "group").string();
    paths.udevRuleDirs = {(root / "rules").string()};
    paths.udevData = (root / "udev-data").string();
    fs::create_directories(root / "proc" / "100");
    FakeSysfs::Write(root / "proc" / "100" / "comm", "ModemManager\n");
    fs::create_directories(root / "rules");
    fs::create_directories(root / "udev-data");
    WriteGroups("");
    user = {4242, "tester", {4242}};
  }

  void WriteGroups(const std::string& dialoutMembers) {
    FakeSysfs::Write(root / "group", "dialout:x:" + std::to_string(nodeGid) + ":" + dialoutMembers +
                                         "\nplugdev:x:" + std::to_string(nodeGid + 1) + ":\n");
  }
  void InstallRule() {
    FakeSysfs::Write(
        root / "rules" / "60-zelport.rules",
        "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"7f3e\", ATTRS{idProduct}==\"5a0c\", GROUP=\"plugdev\", "
        "MODE=\"0660\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n");
  }

  std::vector<Finding> Check() {
    std::vector<std::string> devices;
    auto findings = CheckMachine(paths, user, devices);
    EXPECT_EQ(devices, std::vector<std::string>{node});
    return findings;
  }

  FakeSysfs tree;
  fs::path root;
  std::string node;
  uint32_t nodeGid = 0;
  SystemPaths paths;
  UserIdentity user;
};

const Finding* Find(const std::vector<Finding>& findings, const std::string& check, Finding::Status status) {
  for (const Finding& finding : findings)
    if (finding.check == check && finding.status == status) return &finding;
  return nullptr;
}

std::string Listing(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings)
    text += std::string(StatusName(f.status)) + " " + f.check + ": " + f.finding + " -- " + f.fix + "\n";
  return text;
}

TEST(DoctorMachine, EachPreparedSituationGivesItsFindingAndFix) {
  struct Case {
    const char* name;
    std::function<void(PreparedMachine&)> prepare;
    const char* check;
    Finding::Status status;
    const char* says;  // in the finding, or in the fix
  };
  const Case cases[] = {
      {"a user outside the node's group", [](PreparedMachine&) {}, "permissions", Finding::Status::Problem,
       "sudo usermod -aG dialout tester, then log out and back in"},
      {"a user who joined the group after logging in",
       [](PreparedMachine& m) { m.WriteGroups("someone,tester"); }, "permissions", Finding::Status::Problem,
       "log out and back in (or run `newgrp dialout`"},
      {"a user whose login has the group",
       [](PreparedMachine& m) { m.user.processGroups.push_back(m.nodeGid); }, "permissions",
       Finding::Status::Ok, "you may read and write it"},
      {"no udev rule", [](PreparedMachine&) {}, "udev-rule", Finding::Status::Problem,
       "sudo cp 60-zelport.rules"},
      {"a rule installed but not in effect", [](PreparedMachine& m) { m.InstallRule(); }, "udev-rule",
       Finding::Status::Problem, "not in effect on"},
      {"ModemManager without the rule's mark",
       [](PreparedMachine& m) { FakeSysfs::Write(m.root / "udev-data" / "c166:0", "E:ID_SERIAL=SER1\n"); },
       "modemmanager", Finding::Status::Problem, "may probe"},
      {"ModemManager and no udev record", [](PreparedMachine&) {}, "modemmanager",
       Finding::Status::NotChecked, "could not be read"},
      {"ModemManager told to leave the board alone",
       [](PreparedMachine& m) {
         FakeSysfs::Write(m.root / "udev-data" / "c166:0", "E:ID_MM_DEVICE_IGNORE=1\n");
       },
       "modemmanager", Finding::Status::Ok, "leaves"},
      {"ModemManager not running", [](PreparedMachine& m) { fs::remove_all(m.root / "proc" / "100"); },
       "modemmanager", Finding::Status::Ok, "not running"},
      {"the node missing", [](PreparedMachine& m) { fs::remove(m.node); }, "node", Finding::Status::Problem,
       "re-plug the board"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreparedMachine machine;
    c.prepare(machine);
    const std::vector<Finding> findings = machine.Check();
    const Finding* found = Find(findings, c.check, c.status);
    ASSERT_NE(found, nullptr) << Listing(findings);
    EXPECT_NE((found->finding + " -- " + found->fix).find(c.says), std::string::npos) << Listing(findings);
  }
}

TEST(DoctorMachine, NoBoardPresentIsSaidWithWhatToDo) {
  FakeSysfs tree;
  tree.AddAcmTty(0, "1-3", "1234", "5678", std::string("OTHER"));
  SystemPaths paths;
  paths.sys = tree.Sys().string();
  paths.dev = tree.Dev().string();
  paths.proc = (tree.Sys().parent_path() / "proc").string();
  paths.udevRuleDirs = {};
  std::vector<std::string> devices;
  const std::vector<Finding> findings = CheckMachine(paths, {4242, "tester", {}}, devices);
  EXPECT_TRUE(devices.empty());
  const Finding* usb = Find(findings, "usb", Finding::Status::Warning);
  ASSERT_NE(usb, nullptr) << Listing(findings);
  EXPECT_NE(usb->fix.find("plug the board in"), std::string::npos);
}

TEST(DoctorHolders, NamesTheOtherProcessHoldingAPort) {
  zeltest::ScratchDir scratch;
  const std::string port = scratch.File("port");
  std::ofstream(port) << "";
  zeltest::BackgroundProcess holder({"sh", "-c", "exec 3<'" + port + "'; echo ready; exec sleep 60"});
  std::string line;
  ASSERT_TRUE(holder.ReadLine(line));
  const Holders holders = HoldersOf(port, SystemPaths{});
  ASSERT_EQ(holders.found.size(), 1u);
  EXPECT_EQ(holders.found[0].pid, holder.pid());
  const Finding listed = CheckListedDevice(port, SystemPaths{}, CurrentUser());
  EXPECT_EQ(listed.status, Finding::Status::Note);  // open, not locked: the open would still work
  EXPECT_NE(listed.finding.find("PID " + std::to_string(holder.pid())), std::string::npos) << listed.finding;
  // Nobody else holds a file of its own.
  EXPECT_TRUE(HoldersOf(scratch.File("nothing"), SystemPaths{}).found.empty());
}

TEST(DoctorScan, ZeroHidesAPresentBoard) {
  EXPECT_EQ(CheckScanSetting(nullptr, true).status, Finding::Status::Ok);
  EXPECT_EQ(CheckScanSetting(" 0 ", true).status, Finding::Status::Warning);
  EXPECT_EQ(CheckScanSetting("0", false).status, Finding::Status::Ok);
  EXPECT_EQ(CheckScanSetting("1", true).status, Finding::Status::Ok);
}

// The program itself: every listed location is judged, and the exit status says whether a board
// opens.
TEST(ZelctlDoctor, ListedLocationsThatFailSayWhyAndTheExitStatusIsOne) {
  const zeltest::ProcessResult result = zeltest::RunProcess(
      {"env", "ZELPORT_SCAN=0",
       "ZELPORT_DEVICES=socket://127.0.0.1:1;socket://nonexistent-zel-board.invalid:2000;bogus://x",
       ZELCTL_PATH, "doctor"});
  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  for (const char* says : {"127.0.0.1:1 refused the connection", "does not resolve",
                           "'bogus://x' is not a location", "no board can be opened"}) {
    EXPECT_NE(result.out.find(says), std::string::npos) << says << "\n" << result.out;
  }
}

// A port another process holds is judged by whether that stops the open: merely open (the holder
// named with terminal escapes, a newline, a backslash and a byte that is not UTF-8, all of which
// doctor must show escaped) is a note and the board counts; locked, as a program on the library locks it, is
// a problem. Either way doctor leaves the port alone.
TEST(ZelctlDoctor, AHeldPortIsAProblemOnlyWhenItsHolderLocksIt) {
  if (!zeltest::HavePython()) GTEST_SKIP() << "python3 is not installed";
  // The holder renames itself (PR_SET_NAME, 15 bytes at most) before it opens the port.
  const std::string holderScript =
      "import ctypes,fcntl,os,signal,sys\n"
      "ctypes.CDLL(None).prctl(15, b'\\x1b[2J\\nEV\\\\IL\\xff', 0, 0, 0)\n"
      "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
      "if sys.argv[2] == 'lock': fcntl.flock(fd, fcntl.LOCK_EX)\n"
      "print('ready', flush=True)\n"
      "signal.pause()\n";
  struct Case {
    const char* hold;
    int exitCode;
    const char* status;  // of the port's finding
    const char* says;
  };
  const Case cases[] = {
      {"open", 0, "note", "is also open in PID"},
      {"lock", 1, "problem", "is held and locked by PID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    zeltest::BackgroundProcess onPty({ZELSIM_PATH});
    std::string pty;
    ASSERT_TRUE(onPty.ReadLine(pty));
    zeltest::BackgroundProcess holder({PYTHON3_PATH, "-c", holderScript, pty, c.hold});
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line));
    // The held port is the only board, so the exit status says whether doctor thinks it opens.
    const std::vector<std::string> doctor = {"env", "ZELPORT_SCAN=0", "ZELPORT_DEVICES=" + pty, ZELCTL_PATH,
                                             "doctor"};
    const zeltest::ProcessResult text = zeltest::RunProcess(doctor);
    EXPECT_EQ(text.exitCode, c.exitCode) << text.out << text.err;
    EXPECT_NE(text.out.find(c.says), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("(\\x1B[2J\\x0AEV\\\\IL\\xFF)"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
    EXPECT_EQ(text.out.find("\nEV"), std::string::npos) << "the name forged a line of its own";
    // Only listed locations are in use: nothing about USB, udev or ModemManager.
    for (const char* unrelated : {"usb:", "udev-rule:", "modemmanager:"})
      EXPECT_EQ(text.out.find(unrelated), std::string::npos) << unrelated << "\n" << text.out;

    std::vector<std::string> json = doctor;
    json.push_back("--json");
    const zeltest::ProcessResult parsed = zeltest::RunProcess(json);
    EXPECT_EQ(parsed.exitCode, c.exitCode);
    std::string why;
    EXPECT_TRUE(zeltest::JsonHolds(
        parsed.out,
        "any(f['status'] == '" + std::string(c.status) + "' and '" + pty + "' in f['finding'] and " +
            "'PID " + std::to_string(holder.pid()) +
            " (\\\\x1B[2J\\\\x0AEV\\\\\\\\IL\\\\xFF)' in f['finding'] " +
            "for f in d['findings']) and d['openable'] == " + std::to_string(c.exitCode == 0 ? 1 : 0),
        why))
        << why << "\n"
        << parsed.out;
  }
}

}  // namespace
}  // namespace zelctl
