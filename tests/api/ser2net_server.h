// SPDX-License-Identifier: MIT
// A ser2net server for tests and the bench: serves one pseudo-terminal on 127.0.0.1 through both
// of its accepters, the plain TCP one (socket://) and telnet(rfc2217) (rfc2217://), in the
// foreground as a child process that the owner stops. Start uses the configuration the README
// documents (tools/ser2net/zelport.yaml) with only the device and the ports put in, so that what
// users are told to run is what the tests run; StartWithOptions generates one for comparisons.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zel::test {

inline constexpr char kSer2netProgram[] = "/usr/sbin/ser2net";

inline bool Ser2netInstalled() { return access(kSer2netProgram, X_OK) == 0; }

// The documented configuration files; the build names their folder.
inline std::string DocumentedSer2netFile(const char* name) {
  return std::string(ZEL_SER2NET_CONFIG_DIR "/") + name;
}

// `text` with every `from` replaced by `to`; false in `found` when `from` was not there.
inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to, bool& found) {
  found = false;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
    found = true;
  }
  return text;
}

class Ser2netServer {
 public:
  Ser2netServer() = default;
  ~Ser2netServer() { Stop(); }
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // Serves `device` on two free ports of 127.0.0.1 from the documented configuration: its device
  // path and its ports are replaced, nothing else. False when ser2net does not listen, or when
  // the file no longer has what is replaced (the documentation changed: the test must follow).
  bool Start(const std::string& device) {
    Stop();
    if (!PickPorts()) return false;
    std::ifstream file(DocumentedSer2netFile("zelport.yaml"));
    std::stringstream text;
    text << file.rdbuf();
    bool deviceFound = false, rawFound = false, telnetFound = false;
    std::string yaml = ReplaceAll(text.str(), "/dev/ttyACM0", device, deviceFound);
    yaml =
        ReplaceAll(yaml, "tcp(nodelay),3001", "tcp(nodelay),127.0.0.1," + std::to_string(rawPort_), rawFound);
    yaml = ReplaceAll(yaml, "tcp(nodelay),3002", "tcp(nodelay),127.0.0.1," + std::to_string(telnetPort_),
                      telnetFound);
    if (!deviceFound || !rawFound || !telnetFound)
      return Fail("zelport.yaml no longer has what the test replaces");
    return Run(yaml);
  }

  // Serves `device` over TLS on two free ports of 127.0.0.1 from the documented TLS configuration:
  // its device path, its ports and its two folders (the server's key and certificate in
  // `tlsFolder`, the admitted names' directories in `authFolder`) are replaced, nothing else.
  bool StartTls(const std::string& device, const std::string& tlsFolder, const std::string& authFolder) {
    Stop();
    if (!PickPorts()) return false;
    std::ifstream file(DocumentedSer2netFile("zelport-tls.yaml"));
    std::stringstream text;
    text << file.rdbuf();
    bool found[5] = {};
    std::string yaml = ReplaceAll(text.str(), "/dev/ttyACM0", device, found[0]);
    yaml =
        ReplaceAll(yaml, "tcp(nodelay),3003", "tcp(nodelay),127.0.0.1," + std::to_string(rawPort_), found[1]);
    yaml = ReplaceAll(yaml, "tcp(nodelay),3004", "tcp(nodelay),127.0.0.1," + std::to_string(telnetPort_),
                      found[2]);
    yaml = ReplaceAll(yaml, "/etc/ser2net/tls", tlsFolder, found[3]);
    yaml = ReplaceAll(yaml, "/etc/ser2net/auth", authFolder, found[4]);
    for (const bool replaced : found) {
      if (!replaced) return Fail("zelport-tls.yaml no longer has what the test replaces");
    }
    tls_ = true;
    return Run(yaml);
  }

  // Serves `device` on two free ports from a generated configuration: `options` are extra lines
  // of each connection's options block (e.g. "chardelay: false"), beside kickolduser.
  bool StartWithOptions(const std::string& device, const std::string& options) {
    Stop();
    if (!PickPorts()) return false;
    return Run(Configuration(device, options));
  }

  // Runs ser2net on `yaml`, a configuration whose accepters listen on the two ports picked. While
  // it waits for both to listen it watches the server: one that exits, or that refuses a line of
  // its configuration (it says so on standard error and keeps running, as when its address
  // lookup finds no name in a network namespace with only loopback), fails the start at once,
  // stopped and reaped, with the server's own words in Failure().
  bool Run(const std::string& yaml) {
    char folder[] = "/tmp/zel-ser2net-XXXXXX";
    if (mkdtemp(folder) == nullptr) return Fail("cannot make a folder for ser2net's configuration");
    folder_ = folder;
    const std::string config = folder_ + "/ser2net.yaml";
    const std::string said = folder_ + "/ser2net.err";
    std::ofstream(config) << yaml;
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      const int err = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, 0);
      dup2(err >= 0 ? err : null, 1);
      dup2(err >= 0 ? err : null, 2);
      // Nothing of the parent's (a board's pseudo-terminal, its pipes) stays open in the server.
      for (int fd = 3; fd < 1024; ++fd) close(fd);
      const std::string pidFile = folder_ + "/ser2net.pid";
      execl(kSer2netProgram, kSer2netProgram, "-n", "-d", "-u", "-P", pidFile.c_str(), "-c", config.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ < 0) return Fail("cannot start ser2net (fork failed)");
    // Listening is seen in the kernel's socket table, without connecting (a connection would
    // make ser2net open the device). The deadline only catches a server that hangs silently.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      if (Listening(rawPort_) && Listening(telnetPort_)) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return Fail("ser2net exited before it listened: " + Said(said));
      }
      // ser2net names the configuration file in each complaint about it.
      if (Said(said).find(config + ":") != std::string::npos) {
        return Fail("ser2net refused its configuration: " + Said(said));
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return Fail("ser2net did not listen on 127.0.0.1:" + std::to_string(rawPort_) +
                    " and :" + std::to_string(telnetPort_) + " within 20 s: " + Said(said));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Why the last start failed, in ser2net's words where it gave any.
  const std::string& Failure() const { return failure_; }

  // Ends the server at once, as a crash or a pulled cable would end it for its clients.
  void Kill() { End(SIGKILL); }
  void Stop() { End(SIGTERM); }

  // The two accepters' locations (tls:// and rfc2217+tls:// once started with StartTls).
  std::string RawLocation() const {
    return (tls_ ? "tls://127.0.0.1:" : "socket://127.0.0.1:") + std::to_string(rawPort_);
  }
  std::string TelnetLocation() const {
    return (tls_ ? "rfc2217+tls://127.0.0.1:" : "rfc2217://127.0.0.1:") + std::to_string(telnetPort_);
  }
  uint16_t RawPort() const { return rawPort_; }
  uint16_t TelnetPort() const { return telnetPort_; }

  std::string Configuration(const std::string& device, const std::string& options) const {
    std::ostringstream yaml;
    yaml << "%YAML 1.1\n---\n";
    const auto connection = [&](const char* name, const std::string& accepter) {
      yaml << "connection: &" << name << "\n"
           << "  accepter: " << accepter << "\n"
           << "  connector: serialdev," << device << ",115200n81,local\n"
           << "  options:\n"
           << "    kickolduser: true\n";
      if (!options.empty()) yaml << "    " << options << "\n";
    };
    connection("raw", "tcp,127.0.0.1," + std::to_string(rawPort_));
    connection("rfc2217", "telnet(rfc2217),tcp,127.0.0.1," + std::to_string(telnetPort_));
    return yaml.str();
  }

 private:
  bool PickPorts() {
    tls_ = false;
    failure_.clear();
    rawPort_ = FreePort();
    telnetPort_ = FreePort();
    if (rawPort_ != 0 && telnetPort_ != 0 && rawPort_ != telnetPort_) return true;
    return Fail("no two free ports on 127.0.0.1");
  }

  // Ends what was started, keeps `why` for Failure(), and returns false.
  bool Fail(const std::string& why) {
    End(SIGKILL);
    failure_ = why;
    return false;
  }

  // What ser2net wrote to `file` (its standard output and error), or a note that it said nothing.
  static std::string Said(const std::string& file) {
    std::ifstream text(file);
    std::stringstream said;
    said << text.rdbuf();
    return said.str().empty() ? std::string("(it said nothing)") : said.str();
  }

  void End(int signal) {
    if (pid_ > 0) {
      kill(pid_, signal);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (!folder_.empty()) {
      std::remove((folder_ + "/ser2net.yaml").c_str());
      std::remove((folder_ + "/ser2net.pid").c_str());
      std::remove((folder_ + "/ser2net.err").c_str());
      rmdir(folder_.c_str());
      folder_.clear();
    }
  }

  // A port the system just gave out and took back: free unless someone takes it meanwhile.
  static uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
  }

  // True when /proc/net/tcp lists a socket listening (state 0A) on 127.0.0.1:port.
  static bool Listening(uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (local == wanted && state == "0A") return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  uint16_t rawPort_ = 0;
  uint16_t telnetPort_ = 0;
  bool tls_ = false;
  std::string folder_;
  std::string failure_;
};

}  // namespace zel::test
