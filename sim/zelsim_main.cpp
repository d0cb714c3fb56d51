// SPDX-License-Identifier: MIT
// zelsim: one virtual board as a program, for trying the library and its tools by hand.
#include <cstdio>
#include <memory>
#include <string>

#include "control_channel.h"
#include "control_port.h"
#include "stop_signal.h"
#include "replay_answers.h"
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
  // Replaying: the board answers from the capture (loaded before anything is served).
  std::shared_ptr<zel::replay::ReplayAnswers> replay;
  if (!settings.replayPath.empty()) {
    auto session = std::make_shared<zel::replay::RecordedSession>();
    if (!zel::replay::LoadSessionFile(settings.replayPath, settings.replayInterface, *session, error)) {
      std::fprintf(stderr, "zelsim: %s\n", error.c_str());
      return 1;
    }
    for (const std::string& note : session->notes) std::fprintf(stderr, "zelsim: %s\n", note.c_str());
    replay = std::make_shared<zel::replay::ReplayAnswers>(
        session, zel::replay::ReplaySettings{settings.replayStrict, settings.replaySpeed},
        [](const std::string& message) { std::fprintf(stderr, "zelsim: replay %s\n", message.c_str()); });
    settings.board.answers = replay;
  }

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
  if (replay) {
    std::fprintf(stderr,
                 "zelsim: replaying %s on %s\n"
                 "zelsim: try: zelctl --port %s info   Ctrl-C stops and says whether the run followed it\n",
                 settings.replayPath.c_str(), location.c_str(), location.c_str());
  } else {
    std::fprintf(
        stderr,
        "zelsim: a virtual board (firmware 0x%X, board id %u) on %s\n"
        "zelsim: try: zelctl --port %s info   (or watch, read 0 16, ...)   Ctrl-C stops\n",
        static_cast<unsigned>(settings.board.versionBytes[0] | (settings.board.versionBytes[1] & 0x0F) << 8),
        static_cast<unsigned>(settings.board.identityWord & 3), location.c_str(), location.c_str());
  }

  zel::sim::WaitForStopSignal();
  // A control client may sit in wait-requests for up to an hour: its wait ends first, so that the
  // channels stop at once.
  board.EndWaits();
  if (controlPort) controlPort->Stop();
  control.Stop();
  board.Stop();
  if (replay) {
    const zel::replay::ReplaySummary summary = replay->Summary();
    std::fprintf(stderr, "zelsim: %s\n", summary.Text().c_str());
    return summary.Followed() ? 0 : zel::sim::kExitLeftCapture;
  }
  return 0;
}
