// SPDX-License-Identifier: MIT
// The Telnet decoder of rfc2217:// links under arbitrary server bytes. Two halves per input:
// 1. Raw: the input itself, in chunks the input chooses; nothing may be read or written out of
//    bounds, the data never outgrows what came in, and the owed answers stay bounded and whole.
// 2. Round trip: board data the input chooses, escaped as the client escapes it, with commands,
//    option requests and subnegotiations (0xFF inside included) put between any two bytes;
//    decoded in any chunks it must give back exactly the board data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "telnet_codec.h"

namespace {

using namespace zel;

void CheckReplies(const telnet::Decoder& decoder) {
  const size_t length = decoder.ReplyLength();
  if (length > telnet::kReplyCapacity || length % 3 != 0) std::abort();
  for (size_t i = 0; i < length; i += 3) {
    const uint8_t verb = decoder.Replies()[i + 1];
    if (decoder.Replies()[i] != telnet::kIac || verb < telnet::kWill || verb > telnet::kDont) std::abort();
  }
}

// Decodes `stream` in chunks whose sizes come from `sizes`, appending the data to `out`.
void DecodeInChunks(telnet::Decoder& decoder, std::vector<uint8_t> stream, const uint8_t* sizes,
                    size_t sizeCount, std::vector<uint8_t>& out) {
  size_t at = 0;
  size_t turn = 0;
  while (at < stream.size()) {
    size_t chunk = sizeCount == 0 ? stream.size() : 1 + sizes[turn++ % sizeCount] % 64;
    if (chunk > stream.size() - at) chunk = stream.size() - at;
    const size_t data = decoder.Decode(stream.data() + at, chunk);
    if (data > chunk) std::abort();
    out.insert(out.end(), stream.begin() + static_cast<long>(at),
               stream.begin() + static_cast<long>(at + data));
    CheckReplies(decoder);
    if (decoder.ReplyLength() > 0 && (sizes[0] & 1)) decoder.TakeReplies();
    at += chunk;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t split = data[0] % size;

  {
    telnet::Decoder decoder;
    uint8_t offers[15];
    if (data[1] & 1) (void)decoder.WriteOffers(offers);
    std::vector<uint8_t> ignored;
    DecodeInChunks(decoder, std::vector<uint8_t>(data, data + size), data, split, ignored);
    if (ignored.size() > size) std::abort();
  }

  // Round trip: data[split..] is the board data; data[..split] picks where commands go.
  const uint8_t* board = data + split;
  const size_t boardSize = size - split;
  std::vector<uint8_t> stream;
  size_t pick = 0;
  const auto choice = [&]() -> uint8_t { return split == 0 ? 0 : data[pick++ % split]; };
  for (size_t i = 0; i < boardSize; ++i) {
    const uint8_t what = choice();
    switch (what % 8) {
      case 0:
        stream.insert(stream.end(),
                      {telnet::kIac, static_cast<uint8_t>(telnet::kWill + choice() % 4), choice()});
        break;
      case 1: {
        stream.insert(stream.end(), {telnet::kIac, telnet::kSb, choice()});
        const size_t length = choice() % 16;
        for (size_t j = 0; j < length; ++j) {
          const uint8_t byte = choice();
          stream.push_back(byte);
          if (byte == telnet::kIac) stream.push_back(telnet::kIac);
        }
        stream.insert(stream.end(), {telnet::kIac, telnet::kSe});
        break;
      }
      case 2:
        stream.insert(stream.end(), {telnet::kIac, static_cast<uint8_t>(241 + choice() % 9)});  // NOP .. GA
        break;
      default: break;
    }
    uint8_t escaped[2];
    size_t consumed = 0;
    const size_t written = telnet::EscapeData(board + i, 1, escaped, sizeof escaped, &consumed);
    if (consumed != 1) std::abort();
    stream.insert(stream.end(), escaped, escaped + written);
  }
  telnet::Decoder decoder;
  std::vector<uint8_t> decoded;
  DecodeInChunks(decoder, stream, data, split, decoded);
  if (decoded.size() != boardSize || (boardSize > 0 && std::memcmp(decoded.data(), board, boardSize) != 0)) {
    std::abort();
  }
  return 0;
}
