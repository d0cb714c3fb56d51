// SPDX-License-Identifier: MIT
// The Telnet side of rfc2217:// links: what reaches the frame engine, what the client answers.
#include "telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace zel::telnet {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes `in` in one call; the data bytes.
Bytes Decode(Decoder& decoder, Bytes in) {
  const size_t data = decoder.Decode(in.data(), in.size());
  in.resize(data);
  return in;
}

Bytes Replies(Decoder& decoder) {
  Bytes replies(decoder.Replies(), decoder.Replies() + decoder.ReplyLength());
  decoder.TakeReplies();
  return replies;
}

TEST(TelnetDecoder, OnlyBoardDataReachesTheEngine) {
  Decoder decoder;
  // Doubled 0xFF, CR LF and NUL as they are, a NOP, an option request, a subnegotiation with
  // an escaped 0xFF inside, a command split across two reads.
  EXPECT_EQ(Decode(decoder, {0x02, kIac, kIac, 0x0D, 0x0A, 0x00, kIac, 241, kIac, kWill, 1, 0x03}),
            (Bytes{0x02, 0xFF, 0x0D, 0x0A, 0x00, 0x03}));
  EXPECT_EQ(Decode(decoder, {0x10, kIac, kSb, kComPort, 101, kIac, kIac, 0x00, kIac}), (Bytes{0x10}));
  EXPECT_EQ(Decode(decoder, {kSe, 0x11, kIac}), (Bytes{0x11}));
  EXPECT_EQ(Decode(decoder, {kIac, 0x12}), (Bytes{0xFF, 0x12}));
  EXPECT_TRUE(decoder.BaudRateConfirmed());
}

TEST(TelnetDecoder, AnswersEachOptionOnceAndRefusesTheUnknown) {
  Decoder decoder;
  uint8_t offers[15];
  ASSERT_EQ(decoder.WriteOffers(offers), 15u);
  // Agreement to the client's own offers needs no answer; ECHO is refused either way.
  Decode(decoder,
         {kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kComPort, kIac, kWill, 1, kIac, kDo, 1});
  EXPECT_EQ(Replies(decoder), (Bytes{kIac, kDont, 1, kIac, kWont, 1}));
  EXPECT_TRUE(decoder.ComPortAccepted());
  // The same requests again change nothing and are not answered.
  Decode(decoder, {kIac, kDo, kBinary, kIac, kWill, kBinary, kIac, kDo, kComPort});
  EXPECT_TRUE(Replies(decoder).empty());
  // A switch off is acknowledged once, a switch back on is agreed to.
  Decode(decoder, {kIac, kWont, kBinary, kIac, kWont, kBinary, kIac, kWill, kBinary});
  EXPECT_EQ(Replies(decoder), (Bytes{kIac, kDont, kBinary, kIac, kDo, kBinary}));
  // Refusing the serial-port option is noted.
  Decode(decoder, {kIac, kDont, kComPort});
  EXPECT_TRUE(decoder.ComPortRefused());
}

TEST(TelnetDecoder, FloodsAndEndlessSubnegotiationsStayBounded) {
  Decoder decoder;
  Bytes flood;
  for (int i = 0; i < 10000; ++i) flood.insert(flood.end(), {kIac, kDo, static_cast<uint8_t>(100 + i % 50)});
  EXPECT_TRUE(Decode(decoder, flood).empty());
  EXPECT_LE(decoder.ReplyLength(), kReplyCapacity);
  // A subnegotiation that never ends swallows everything after it, data-looking bytes included,
  // without keeping any of it.
  Bytes endless = {kIac, kSb, kComPort};
  endless.insert(endless.end(), 100000, 0x02);
  EXPECT_TRUE(Decode(decoder, endless).empty());
  EXPECT_EQ(Decode(decoder, {kIac, kSe, 0x42}), (Bytes{0x42}));
}

TEST(TelnetCodec, LineRequestsAndEscaping) {
  uint8_t out[kLineRequestCapacity];
  const size_t length = WriteLineRequests({115200, 0, 8}, out);
  const Bytes requests(out, out + length);
  const Bytes speed = {kIac, kSb, kComPort, kSetBaudRate, 0x00, 0x01, 0xC2, 0x00, kIac, kSe};
  EXPECT_TRUE(std::equal(speed.begin(), speed.end(), requests.begin()));
  const auto has = [&](Bytes sub) {
    return std::search(requests.begin(), requests.end(), sub.begin(), sub.end()) != requests.end();
  };
  EXPECT_TRUE(has({kIac, kSb, kComPort, kSetDataSize, 8, kIac, kSe}));
  EXPECT_TRUE(has({kIac, kSb, kComPort, kSetParity, 1, kIac, kSe}));
  EXPECT_TRUE(has({kIac, kSb, kComPort, kSetStopSize, 1, kIac, kSe}));
  EXPECT_TRUE(has({kIac, kSb, kComPort, kSetControl, 1, kIac, kSe}));   // no flow control
  EXPECT_TRUE(has({kIac, kSb, kComPort, kSetControl, 8, kIac, kSe}));   // DTR off
  EXPECT_TRUE(has({kIac, kSb, kComPort, kSetControl, 12, kIac, kSe}));  // RTS off
  // A speed with a 0xFF byte is escaped inside the subnegotiation.
  EXPECT_EQ(WriteLineRequests({0x0000FF00, 0, 8}, out), length + 1);

  const uint8_t data[] = {0x01, 0xFF, 0x02, 0xFF};
  uint8_t escaped[5];
  size_t consumed = 0;
  EXPECT_EQ(EscapeData(data, 4, escaped, 5, &consumed), 4u);  // the last 0xFF does not fit doubled
  EXPECT_EQ(consumed, 3u);
  EXPECT_EQ(Bytes(escaped, escaped + 4), (Bytes{0x01, 0xFF, 0xFF, 0x02}));
}

}  // namespace
}  // namespace zel::telnet
