// SPDX-License-Identifier: MIT
// The dissector against captures no board would produce: garbage, false starts with huge lengths,
// frames cut across packets and a capture file cut short. It must finish, itemise a bounded
// number of problems per packet and never fail inside the script.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "pcapng_writer.h"
#include "tshark_runner.h"

namespace zel::test {
namespace {

using pcapng::Direction;

class CaptureFile {
 public:
  CaptureFile() {
    Append(pcapng::SectionHeaderSize(),
           [](uint8_t* out, size_t n) { return pcapng::WriteSectionHeader(out, n); });
    const std::string name = "/dev/ttyACM0";
    Append(pcapng::InterfaceSize(name.size()), [&name](uint8_t* out, size_t n) {
      return pcapng::WriteInterface(out, n, name.data(), name.size());
    });
  }
  void Packet(Direction direction, const std::vector<uint8_t>& data) {
    Append(pcapng::PacketSize(data.size()), [&](uint8_t* out, size_t n) {
      return pcapng::WritePacket(out, n, 0, 1'700'000'000'000'000'000ull + bytes_.size(), direction,
                                 data.data(), data.size());
    });
  }
  // Writes the file, cut after `keep` bytes when given.
  std::string Save(const std::string& name, size_t keep = SIZE_MAX) const {
    const std::string path =
        std::string(P_tmpdir) + "/zel-dissector-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes_.data()),
               static_cast<std::streamsize>(std::min(keep, bytes_.size())));
    return path;
  }
  size_t Size() const { return bytes_.size(); }

 private:
  template <typename Write>
  void Append(size_t size, Write write) {
    const size_t at = bytes_.size();
    bytes_.resize(at + size);
    ASSERT_EQ(write(bytes_.data() + at, size), size);
  }
  std::vector<uint8_t> bytes_;
};

// A reproducible byte source.
class Bytes {
 public:
  uint8_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint8_t>(state_ >> 56);
  }
  std::vector<uint8_t> Take(size_t n) {
    std::vector<uint8_t> out(n);
    for (uint8_t& byte : out) byte = Next();
    return out;
  }

 private:
  uint64_t state_ = 42;
};

// Runs tshark over the capture: every packet listed, no script failure, bounded problems.
void ExpectCalmDecode(const std::string& path, size_t packets) {
  const std::string text = RunTshark(path, "-V");
  EXPECT_EQ(text.find("Lua Error"), std::string::npos) << text.substr(0, 4000);
  EXPECT_EQ(text.find("Dissector bug"), std::string::npos);
  // Per packet at most 16 itemised problems and one note that more were left out.
  size_t frames = 0;
  size_t problems = 0;
  size_t most = 0;
  size_t at = 0;
  while ((at = text.find('\n', at)) != std::string::npos) {
    ++at;
    if (text.compare(at, 6, "Frame ") == 0) {
      ++frames;
      problems = 0;
    }
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.find("[Expert Info") != std::string::npos) most = std::max(most, ++problems);
  }
  if (text.compare(0, 6, "Frame ") == 0) ++frames;
  EXPECT_EQ(frames, packets);
  EXPECT_LE(most, 17u);
}

TEST(Dissector, GarbageFalseStartsAndCutFramesDecodeCalmly) {
  const auto HasFailure = [] { return ::testing::Test::HasFailure(); };
  if (FindTshark().empty())
    GTEST_SKIP() << "tshark is not installed (CI installs it): the dissector is not run";
  CaptureFile capture;
  Bytes random;
  size_t packets = 0;
  // Random chunks both ways, large and small.
  for (size_t size : {1u, 7u, 300u, 2048u, 4096u}) {
    capture.Packet(Direction::kFromBoard, random.Take(size));
    capture.Packet(Direction::kToBoard, random.Take(size));
    packets += 2;
  }
  // False starts with the largest length: STX, header, 0xFFFF, again and again.
  std::vector<uint8_t> falseStarts;
  for (int i = 0; i < 500; ++i)
    falseStarts.insert(falseStarts.end(), {0x02, 0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF});
  capture.Packet(Direction::kFromBoard, falseStarts);
  // Nothing but STX bytes, which look like frames of 514 body bytes without ETX.
  capture.Packet(Direction::kFromBoard, std::vector<uint8_t>(4096, 0x02));
  // A snapshot cut into three packets, then a header that never completes.
  std::vector<uint8_t> snapshot = {0x02, 0xA0, 0x00, 0x00, 0x01, 0x02, 0x08};
  for (int i = 0; i < 520; ++i) snapshot.push_back(static_cast<uint8_t>(i));
  snapshot.push_back(0x03);
  capture.Packet(Direction::kFromBoard, {snapshot.begin(), snapshot.begin() + 3});
  capture.Packet(Direction::kFromBoard, {snapshot.begin() + 3, snapshot.begin() + 300});
  capture.Packet(Direction::kFromBoard, {snapshot.begin() + 300, snapshot.end()});
  capture.Packet(Direction::kFromBoard, {0x02, 0x01, 0x00});
  // An empty packet.
  capture.Packet(Direction::kToBoard, {});
  packets += 7;

  const std::string path = capture.Save("garbage.pcapng");
  ExpectCalmDecode(path, packets);
  // The joined snapshot still decodes to its GM and MFR.
  const auto rows = Decode(path, {"frame.number", "zelport.mfr", "zelport.reassembled"});
  bool snapshotSeen = false;
  for (const Row& row : rows) snapshotSeen |= row.at("zelport.mfr") == "0001020304050607";
  EXPECT_TRUE(snapshotSeen);

  // The same capture cut in the middle of its last blocks: tshark says so and stops; the script
  // has no part in it.
  for (size_t cut : {capture.Size() - 3, capture.Size() - 40}) {
    const std::string cutPath = capture.Save("cut.pcapng", cut);
    const std::string text = RunTshark(cutPath, "-V");
    EXPECT_EQ(text.find("Lua Error"), std::string::npos);
    unlink(cutPath.c_str());
  }
  if (!HasFailure()) unlink(path.c_str());
}

}  // namespace
}  // namespace zel::test
