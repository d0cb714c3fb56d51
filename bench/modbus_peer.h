// SPDX-License-Identifier: MIT
// The peer exchange_bench measures the connection against: libmodbus's RTU client reading holding
// registers from a libmodbus RTU server, over the same kind of pseudo-terminal the virtual board
// serves. The server runs in a child process (its work is not the measuring process's) on the
// master side; the client opens the slave side, as the connection does. Built only when
// pkg-config finds libmodbus (ZEL_BENCH_LIBMODBUS); the library and its tests never use it.
#pragma once

#if defined(ZEL_BENCH_LIBMODBUS)

#include <fcntl.h>
#include <modbus.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace zel::bench {

// Registers the server holds: enough for the 125-register read at any address the bench uses.
inline constexpr int kModbusRegisters = 0x2400 / 2 + 128;
inline constexpr int kModbusBlockRegisters = 125;  // the most one read may ask for

struct ModbusServerProcess {
  pid_t pid = -1;
  std::string slavePath;

  bool Start() {
    int toParent[2];
    if (pipe(toParent) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      close(toParent[0]);
      Serve(toParent[1]);
      _exit(1);
    }
    close(toParent[1]);
    char c = 0;
    while (read(toParent[0], &c, 1) == 1 && c != '\n') slavePath.push_back(c);
    close(toParent[0]);
    return !slavePath.empty();
  }
  void Stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
    slavePath.clear();
  }

 private:
  // The child: a pseudo-terminal whose master side the server reads and writes. The child keeps
  // the slave side open itself (raw), so that the master never reports a hang-up between the
  // client's opens.
  static void Serve(int toParent) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    const char* name = ptsname(master);
    if (name == nullptr) return;
    const std::string path = name;
    const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    if (slave < 0 || tcgetattr(slave, &tio) != 0) return;
    cfmakeraw(&tio);
    if (tcsetattr(slave, TCSANOW, &tio) != 0) return;
    modbus_t* server = modbus_new_rtu("/dev/null", 115200, 'N', 8, 1);
    modbus_mapping_t* mapping = modbus_mapping_new(0, 0, kModbusRegisters, 0);
    if (server == nullptr || mapping == nullptr) return;
    for (int i = 0; i < kModbusRegisters; ++i) mapping->tab_registers[i] = static_cast<uint16_t>(i * 2);
    modbus_set_slave(server, 1);
    modbus_set_socket(server, master);
    const std::string line = path + "\n";
    if (write(toParent, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return;
    close(toParent);
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
    for (;;) {
      const int length = modbus_receive(server, query);
      if (length > 0) (void)modbus_reply(server, query, length, mapping);
    }
  }
};

// One client connection to the server's pseudo-terminal.
class ModbusClient {
 public:
  ~ModbusClient() { Close(); }
  bool Open(const std::string& path) {
    context_ = modbus_new_rtu(path.c_str(), 115200, 'N', 8, 1);
    if (context_ == nullptr) return false;
    modbus_set_slave(context_, 1);
    modbus_set_response_timeout(context_, 1, 0);
    return modbus_connect(context_) == 0;
  }
  void Close() {
    if (context_ != nullptr) {
      modbus_close(context_);
      modbus_free(context_);
    }
    context_ = nullptr;
  }
  // One holding register at the register the byte address names; true when its value came back.
  bool ReadOne(uint16_t byteAddress) {
    const int at = byteAddress / 2;
    uint16_t value = 0;
    return modbus_read_registers(context_, at, 1, &value) == 1 && value == static_cast<uint16_t>(at * 2);
  }
  bool ReadBlock(uint16_t byteAddress) {
    uint16_t values[kModbusBlockRegisters];
    return modbus_read_registers(context_, byteAddress / 2 % (kModbusRegisters - kModbusBlockRegisters),
                                 kModbusBlockRegisters, values) == kModbusBlockRegisters;
  }

 private:
  modbus_t* context_ = nullptr;
};

}  // namespace zel::bench

#endif

namespace zel::bench {
// Registers in the peer's block read; 0 in a build without the peer.
#if defined(ZEL_BENCH_LIBMODBUS)
inline constexpr int kModbusBlockRegistersOrZero = kModbusBlockRegisters;
#else
inline constexpr int kModbusBlockRegistersOrZero = 0;
#endif
}  // namespace zel::bench
