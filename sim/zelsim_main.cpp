// zelsim: one virtual board as a program, for trying the library and its tools by hand.
#include <cstdio>
#include <memory>
#include <string>

#include "control_channel.h"
#include "control_port.h"
#include "stop_signal.h"
#include "virtual_board.h"
#include "zelsim_options.h"

int main(int argc, char** argv) {
  zel::sim::ZelsimSettings settings;
  std::string error;
  if (!zel::sim::ParseZelsimArguments(argc, argv, settings, error)) {
    std::fprintf(stderr, "zelsim: %s\n\n%s", error.c_str(), zel::sim::ZelsimUsage().c_str());
    return 2;
  }
  if (settings.showHelp) {
    std::fputs(zel::sim::ZelsimUsage().c_str(), stdout);
    return 0;
  }

  zel::sim::CatchStopSignals();
  zel::sim::VirtualBoard board(settings.board, settings.face);
  if (!board.Start(error)) {
    std::fprintf(stderr, "zelsim: %s\n", error.c_str());
    return 1;
  }
  // Scripting from another process, e.g. a Windows test under wine that sees only a COM port.
  if (!settings.linkPath.empty() && !zel::sim::PointLinkAt(settings.linkPath, board.Location())) {
    std::fprintf(stderr, "zelsim: cannot make the link %s\n", settings.linkPath.c_str());
    return 1;
  }
  zel::sim::ControlChannel control(board, settings.controlPath, settings.linkPath);
  if (!settings.controlPath.empty() && !control.Start(error)) {
    std::fprintf(stderr, "zelsim: %s\n", error.c_str());
    return 1;
  }
  std::unique_ptr<zel::sim::ControlPort> controlPort;
  if (settings.controlPort) {
    controlPort = std::make_unique<zel::sim::ControlPort>(board, settings.controlPort->first,
                                                          settings.controlPort->second);
    if (!controlPort->Start(error)) {
      std::fprintf(stderr, "zelsim: %s\n", error.c_str());
      return 1;
    }
  }
  // The location stands alone on the first line of standard output, where scripts read it (the
  // control port's address on the second); the words for a person go to standard error, after.
  const std::string location = board.Location();
  std::printf("%s\n", location.c_str());
  if (controlPort) std::printf("%s\n", controlPort->Address().c_str());
  std::fflush(stdout);
  std::fprintf(
      stderr,
      "zelsim: a virtual board (firmware 0x%X, board id %u) on %s\n"
      "zelsim: try: zelctl --port %s info   (or watch, read 0 16, ...)   Ctrl-C stops\n",
      static_cast<unsigned>(settings.board.versionBytes[0] | (settings.board.versionBytes[1] & 0x0F) << 8),
      static_cast<unsigned>(settings.board.identityWord & 3), location.c_str(), location.c_str());

  zel::sim::WaitForStopSignal();
  if (controlPort) controlPort->Stop();
  board.Stop();
  return 0;
}
