// zelsim: one virtual board as a program, for trying the library and its tools by hand.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "control_channel.h"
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

  // Blocked before the serving thread starts, so that it inherits the mask and only sigwait
  // below takes the signals.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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

  zel::sim::VirtualBoard board(settings.board);
  if (!board.Start()) {
    std::fprintf(stderr, "zelsim: no pseudo-terminal could be made\n");
    return 1;
  }
  // Scripting from another process, e.g. a Windows test under wine that sees only a COM port.
  if (!settings.linkPath.empty() && !zel::sim::PointLinkAt(settings.linkPath, board.SlavePath())) {
    std::fprintf(stderr, "zelsim: cannot make the link %s\n", settings.linkPath.c_str());
    return 1;
  }
  zel::sim::ControlChannel control(board, settings.controlPath, settings.linkPath);
  if (!settings.controlPath.empty() && !control.Start(error)) {
    std::fprintf(stderr, "zelsim: %s\n", error.c_str());
    return 1;
  }
  // The path stands alone on the first line of standard output, where scripts read it; the
  // words for a person go to standard error, after it.
  std::printf("%s\n", board.SlavePath().c_str());
  std::fflush(stdout);
  if (replay) {
    std::fprintf(stderr,
                 "zelsim: replaying %s on %s\n"
                 "zelsim: try: zelctl --port %s info   Ctrl-C stops and says whether the run followed it\n",
                 settings.replayPath.c_str(), board.SlavePath().c_str(), board.SlavePath().c_str());
  } else {
    std::fprintf(
        stderr,
        "zelsim: a virtual board (firmware 0x%X, board id %u) on %s\n"
        "zelsim: try: zelctl --port %s info   (or watch, read 0 16, ...)   Ctrl-C stops\n",
        static_cast<unsigned>(settings.board.versionBytes[0] | (settings.board.versionBytes[1] & 0x0F) << 8),
        static_cast<unsigned>(settings.board.identityWord & 3), board.SlavePath().c_str(),
        board.SlavePath().c_str());
  }

  int signal = 0;
  sigwait(&stopSignals, &signal);
  board.Stop();
  if (replay) {
    const zel::replay::ReplaySummary summary = replay->Summary();
    std::fprintf(stderr, "zelsim: %s\n", summary.Text().c_str());
    return summary.Followed() ? 0 : zel::sim::kExitLeftCapture;
  }
  return 0;
}
