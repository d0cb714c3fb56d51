// SPDX-License-Identifier: MIT
#include "sysfs_source_linux.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

namespace zel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAcmPrefix = "ttyACM";
constexpr std::string_view kAcmDriver = "cdc_acm";
constexpr std::string_view kAcmService = "usbser";
constexpr std::string_view kSerialClass = "Ports";
constexpr std::string_view kFriendlyPrefix = "USB Serial Device (";

// A tty name split into its stem and trailing number ("ttyACM12" -> "ttyACM", 12), so that
// ttyACM10 sorts after ttyACM9 whatever order the directory gives.
struct TtyName {
  std::string name;
  std::string stem;  // a copy, not a view: names move while they are sorted
  std::optional<uint64_t> number;

  explicit TtyName(std::string text) : name(std::move(text)) {
    const std::string_view view = name;
    size_t digits = view.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(view[digits - 1])) != 0) --digits;
    stem = std::string(view.substr(0, digits));
    uint64_t value = 0;
    const char* last = view.data() + view.size();
    const auto [end, error] = std::from_chars(view.data() + digits, last, value);
    if (digits < view.size() && error == std::errc() && end == last) {
      number = value;
    }
  }

  bool operator<(const TtyName& other) const {
    return std::tie(stem, number, name) < std::tie(other.stem, other.number, other.name);
  }
};

// Text a device reports about itself (a serial number, a name) goes into an instance ID, where
// "\", "#" and "&" separate the tokens the board rules look for; in a device's own text they
// would add tokens of its choosing ("&VID_..."), or split a real board's. Each becomes "_", as
// the other platform does with such characters in serial numbers.
std::string WithoutSeparators(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\\' || c == '#' || c == '&'; }, '_');
  return text;
}

// The first line of a sysfs attribute without its line end and separator characters; empty when
// it cannot be read.
std::optional<std::string> ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  if (!std::getline(in, line) && !in.eof()) return std::nullopt;
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())) != 0) {
    line.pop_back();
  }
  return WithoutSeparators(std::move(line));
}

bool IsWithin(const fs::path& path, const fs::path& root) {
  return std::mismatch(root.begin(), root.end(), path.begin(), path.end()).first == root.end();
}

// The USB device a tty belongs to: the nearest directory at or above its device that carries
// idVendor and idProduct (the interface's parent for cdc_acm, one more level for usb-serial
// drivers, whose tty hangs off a port below the interface). Empty for a tty that is not USB.
std::optional<fs::path> UsbDeviceOf(const fs::path& ttyDevice, const fs::path& sysRoot) {
  std::error_code ec;
  for (fs::path dir = ttyDevice; dir != sysRoot && IsWithin(dir, sysRoot); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", ec) && fs::exists(dir / "idProduct", ec)) return dir;
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// "USB\VID_xxxx&PID_xxxx\<serial>", as the board rules expect instance IDs to look.
std::optional<std::string> InstanceIdOf(const fs::path& usbDevice) {
  const std::optional<std::string> vendor = ReadAttribute(usbDevice / "idVendor");
  const std::optional<std::string> product = ReadAttribute(usbDevice / "idProduct");
  if (!vendor || !product || vendor->empty() || product->empty()) return std::nullopt;
  std::optional<std::string> serial = ReadAttribute(usbDevice / "serial");
  // A device without a serial number is named by its place on the bus (e.g. "1-1.2"), which
  // stays the same while it stays plugged into the same port.
  if (!serial || serial->empty()) serial = WithoutSeparators(usbDevice.filename().string());
  return "USB\\VID_" + UpperCase(*vendor) + "&PID_" + UpperCase(*product) + "\\" + *serial;
}

// The driver bound to the tty's device; cdc_acm is the CDC serial driver, "usbser" by the rules.
std::optional<std::string> ServiceOf(const fs::path& ttyDevice) {
  std::error_code ec;
  const fs::path driver = fs::read_symlink(ttyDevice / "driver", ec);
  if (ec || driver.filename().empty()) return std::nullopt;
  const std::string name = WithoutSeparators(driver.filename().string());
  return name == kAcmDriver ? std::string(kAcmService) : name;
}

// The bInterfaceNumber (two hex digits) of the USB interface at or above the tty's device.
std::optional<int32_t> InterfaceNumberOf(const fs::path& ttyDevice, const fs::path& usbDevice) {
  for (fs::path dir = ttyDevice; dir != usbDevice && IsWithin(dir, usbDevice); dir = dir.parent_path()) {
    const std::optional<std::string> text = ReadAttribute(dir / "bInterfaceNumber");
    if (!text) continue;
    int32_t number = 0;
    const char* last = text->data() + text->size();
    const auto [end, error] = std::from_chars(text->data(), last, number, 16);
    if (error == std::errc() && end == last && !text->empty()) return number;
    return std::nullopt;
  }
  return std::nullopt;
}

// ttyACMn is COM port n. Other ttys get no COM number: only ttyACM ports have a device path.
std::string FriendlyNameOf(const TtyName& tty) {
  if (tty.stem == kAcmPrefix && tty.number) {
    return std::string(kFriendlyPrefix) + "COM" + std::to_string(*tty.number) + ")";
  }
  return std::string(kFriendlyPrefix) + WithoutSeparators(tty.name) + ")";
}

}  // namespace

SysfsDeviceSource::SysfsDeviceSource(std::string sysRoot, std::string devRoot)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)) {}

bool SysfsDeviceSource::ListDevices(std::vector<DeviceRecord>& devices) {
  devices.clear();
  std::error_code ec;
  const fs::path classTty = fs::path(sysRoot_) / "class" / "tty";
  std::vector<TtyName> ttys;
  fs::directory_iterator entry(classTty, ec);
  if (ec) return false;
  for (; entry != fs::directory_iterator(); entry.increment(ec)) {
    ttys.emplace_back(entry->path().filename().string());
  }
  // A directory that failed half-way gives no list rather than a partial one.
  if (ec) return false;
  std::sort(ttys.begin(), ttys.end());

  fs::path root = fs::canonical(sysRoot_, ec);
  if (ec) return false;
  for (const TtyName& tty : ttys) {
    // A tty without a device link (a console, a pseudo-terminal) is no device at all.
    const fs::path device = fs::canonical(classTty / tty.name / "device", ec);
    if (ec) continue;
    const std::optional<fs::path> usbDevice = UsbDeviceOf(device, root);
    if (!usbDevice) continue;
    DeviceRecord record;
    record.instanceId = InstanceIdOf(*usbDevice);
    record.service = ServiceOf(device);
    record.setupClass = std::string(kSerialClass);
    record.friendlyName = FriendlyNameOf(tty);
    record.interfaceNumber = InterfaceNumberOf(device, *usbDevice);
    devices.push_back(std::move(record));
  }
  return true;
}

bool SysfsDeviceSource::DevicePath(uint32_t portNumber, std::string& path) {
  path = (fs::path(devRoot_) / (std::string(kAcmPrefix) + std::to_string(portNumber))).string();
  return true;
}

}  // namespace zel
