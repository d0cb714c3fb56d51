// SPDX-License-Identifier: MIT
// A throw-away sysfs and /dev tree in a temporary folder, laid out as the kernel lays out USB
// serial ports: class/tty/<name> -> devices/.../<interface>/tty/<name>, whose `device` link leads
// to the interface (cdc_acm) or to a usb-serial port below it (other drivers).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

namespace zel::test {

class FakeSysfs {
 public:
  FakeSysfs() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zel-sysfs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    root_ = pattern;
    std::filesystem::create_directories(Sys() / "class" / "tty");
    std::filesystem::create_directories(Dev());
    // The root hub carries IDs of its own; a tty must be matched to its nearest USB device.
    const auto hub = UsbRoot();
    std::filesystem::create_directories(hub);
    Write(hub / "idVendor", "1d6b\n");
    Write(hub / "idProduct", "0002\n");
  }
  ~FakeSysfs() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeSysfs(const FakeSysfs&) = delete;
  FakeSysfs& operator=(const FakeSysfs&) = delete;

  std::filesystem::path Sys() const { return root_ / "sys"; }
  std::filesystem::path Dev() const { return root_ / "dev"; }

  // A USB device on bus port `busPort` (e.g. "1-2") with one interface bound to `driver`.
  // Returns the interface directory.
  std::filesystem::path AddUsbDevice(const std::string& busPort, const std::string& vendor,
                                     const std::string& product, const std::optional<std::string>& serial,
                                     const std::string& driver) {
    const auto device = UsbRoot() / busPort;
    const auto interface = device / (busPort + ":1.0");
    std::filesystem::create_directories(interface);
    Write(device / "idVendor", vendor + "\n");
    Write(device / "idProduct", product + "\n");
    if (serial) Write(device / "serial", *serial + "\n");
    Write(interface / "bInterfaceNumber", "00\n");
    BindDriver(interface, driver);
    return interface;
  }

  // ttyACMn of a CDC device: its `device` link is the interface itself.
  void AddAcmTty(unsigned number, const std::string& busPort, const std::string& vendor,
                 const std::string& product, const std::optional<std::string>& serial,
                 const std::string& driver = "cdc_acm") {
    const auto interface = AddUsbDevice(busPort, vendor, product, serial, driver);
    AddTty("ttyACM" + std::to_string(number), interface);
  }

  // ttyUSBn of a usb-serial driver: its `device` link is a port below the interface.
  void AddUsbSerialTty(unsigned number, const std::string& busPort, const std::string& vendor,
                       const std::string& product, const std::string& driver) {
    const auto interface = AddUsbDevice(busPort, vendor, product, "S" + busPort, driver);
    const std::string name = "ttyUSB" + std::to_string(number);
    const auto port = interface / name;
    std::filesystem::create_directories(port);
    BindDriver(port, driver);
    AddTty(name, port);
  }

  // A serial port on the platform bus: a device link, but no USB device above it.
  void AddPlatformTty(const std::string& name) {
    const auto device = Sys() / "devices" / "platform" / "serial8250";
    std::filesystem::create_directories(device);
    BindDriver(device, "serial8250");
    AddTty(name, device);
  }

  // A tty without any device behind it (console, virtual terminal).
  void AddPlainTty(const std::string& name) {
    const auto dir = Sys() / "devices" / "virtual" / "tty" / name;
    std::filesystem::create_directories(dir);
    std::filesystem::create_directory_symlink(dir, Sys() / "class" / "tty" / name);
  }

  // Takes a tty away as the kernel does when its device goes: its class entry first.
  void RemoveTty(const std::string& name) {
    const auto entry = Sys() / "class" / "tty" / name;
    std::error_code ignored;
    const auto dir = std::filesystem::canonical(entry, ignored);
    std::filesystem::remove(entry, ignored);
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }

  static void Write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file) << text;
  }

 private:
  std::filesystem::path UsbRoot() const { return Sys() / "devices" / "pci0000:00" / "usb1"; }

  void BindDriver(const std::filesystem::path& device, const std::string& driver) {
    const auto driverDir = Sys() / "bus" / "usb" / "drivers" / driver;
    std::filesystem::create_directories(driverDir);
    std::filesystem::create_directory_symlink(driverDir, device / "driver");
  }

  void AddTty(const std::string& name, const std::filesystem::path& device) {
    const auto dir = device / "tty" / name;
    std::filesystem::create_directories(dir);
    // Relative links, as the kernel makes them, so the tree works wherever it lies.
    std::filesystem::create_directory_symlink(std::filesystem::relative(device, dir), dir / "device");
    const auto classDir = Sys() / "class" / "tty";
    std::filesystem::create_directory_symlink(std::filesystem::relative(dir, classDir), classDir / name);
  }

  std::filesystem::path root_;
};

}  // namespace zel::test
