// SPDX-License-Identifier: MIT
// zelsim's command line.
#include <gtest/gtest.h>

#include <vector>

#include "zelsim_options.h"

namespace zel::sim {
namespace {

// Feeds option lists to zelsim's argument parser and checks the settings it fills in or the reason
// it gives for refusing. Parse puts a program name in front, as in a real argv, and works on its
// own copy of the list, so the tables below stay unchanged. Each call gets fresh settings, so no
// option leaks into the next case.
bool Parse(std::vector<const char*> arguments, ZelsimSettings& settings, std::string& error) {
  arguments.insert(arguments.begin(), "zelsim");
  return ParseZelsimArguments(static_cast<int>(arguments.size()), arguments.data(), settings, error);
}

TEST(ZelsimOptions, AcceptedOptionsShapeTheBoard) {
  ZelsimSettings settings;
  std::string error;
  ASSERT_TRUE(Parse({"--firmware-version", "19a", "--board-id=2", "--pattern"}, settings, error)) << error;
  // The text is read as hex digits and stored low byte first: 19a is 0x19A, giving 0x9A, 0x01,
  // 0x00.
  EXPECT_EQ(settings.board.versionBytes, (std::array<uint8_t, 3>{0x9A, 0x01, 0x00}));
  EXPECT_EQ(settings.board.identityWord, 2);
  EXPECT_TRUE(settings.board.patternMemory);
  EXPECT_FALSE(settings.showHelp);

  ZelsimSettings defaults;
  // 0xFFF is accepted with its prefix, while 1000, one higher, is refused below. Asking for help
  // does not stop the other options from being parsed.
  ASSERT_TRUE(Parse({"--firmware-version=0xFFF", "--help"}, defaults, error)) << error;
  EXPECT_EQ(defaults.board.versionBytes, (std::array<uint8_t, 3>{0xFF, 0x0F, 0x00}));
  EXPECT_EQ(defaults.board.identityWord, 1);
  EXPECT_TRUE(defaults.showHelp);

  ZelsimSettings replay;
  ASSERT_TRUE(
      Parse({"--replay", "field.pcapng", "--interface=2", "--strict", "--speed", "0.5"}, replay, error))
      << error;
  EXPECT_EQ(replay.replayPath, "field.pcapng");
  EXPECT_EQ(replay.replayInterface, 2u);
  EXPECT_TRUE(replay.replayStrict);
  EXPECT_EQ(replay.replaySpeed, 0.5);
}

TEST(ZelsimOptions, ListenAddressesDefaultToLoopback) {
  struct Case {
    const char* text;
    const char* host;
    uint16_t port;
  };
  const Case cases[] = {
      {"5000", "127.0.0.1", 5000},
      {"0", "127.0.0.1", 0},
      {"0.0.0.0:5000", "0.0.0.0", 5000},
      {"localhost:65535", "localhost", 65535},
      {"[::1]:7", "::1", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZelsimSettings settings;
    std::string error;
    // Both options get the same text in one command line, so they must read it alike without
    // disturbing each other.
    ASSERT_TRUE(Parse({"--listen", c.text, "--control-port", c.text}, settings, error)) << error;
    EXPECT_EQ(settings.face.kind, BoardFace::Kind::Tcp);
    EXPECT_EQ(settings.face.host, c.host);
    EXPECT_EQ(settings.face.port, c.port);
    ASSERT_TRUE(settings.controlPort);
    EXPECT_EQ(settings.controlPort->first, c.host);
    EXPECT_EQ(settings.controlPort->second, c.port);
  }
}

TEST(ZelsimOptions, BadOptionsAreRefusedWithAReason) {
  // Besides values out of range, this covers a missing value, an empty one after the equals sign,
  // and a value given to --pattern, which takes none.
  const std::vector<std::vector<const char*>> cases = {
      {"--firmware-version", "1000"},
      {"--firmware-version", "12g"},
      {"--firmware-version"},
      {"--board-id", "4"},
      {"--board-id", "-1"},
      {"--board-id="},
      {"--pattern=yes"},
      {"--speed", "9"},  // replay options go with --replay
      {"--strict"},
      {"--replay", "c", "--speed", "-1"},
      {"--replay", "c", "--speed", "inf"},
      {"--replay", "c", "--speed", "1.2.3"},
      {"--replay", "c", "--interface", "first"},
      {"extra"},
      {"--listen", "70000"},
      {"--listen", "host:"},
      {"--listen", "::1:5000"},  // an IPv6 address needs brackets
      {"--listen", "[::1]5000"},
      {"--control-port", ":5000"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments[0]);
    ZelsimSettings settings;
    std::string error;
    EXPECT_FALSE(Parse(arguments, settings, error));
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace zel::sim
