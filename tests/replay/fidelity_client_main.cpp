// SPDX-License-Identifier: MIT
// A client program for the replay tests: a fixed session on board 0 through the public interface
// only, printing one line per call with its result, error code and data. Run once against a
// board with scripted faults and once against the replay of that run's capture, the two outputs
// must be the same.
//
// The session opens the board three times, since a request without an answer leaves a
// connection link-lost: every fault the fidelity test scripts lands on a fixed call here.
#include <zelport.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

void Print(const char* call, int32_t result, const std::string& data = {}) {
  std::printf("%s -> %d error %u%s%s\n", call, static_cast<int>(result),
              static_cast<unsigned>(ZelGetLastError()), data.empty() ? "" : " data ", data.c_str());
}

std::string Hex(const uint8_t* bytes, size_t length) {
  std::string text;
  char hex[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
    text += hex;
  }
  return text;
}

std::string Word(uint16_t word) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", word);
  return text;
}

ZelHandle Open() {
  ZelHandle board = ZelOpenHandle(0);
  Print("ZelOpenHandle(0)", board != ZEL_INVALID_HANDLE ? 1 : 0);
  return board;
}

void ReadWord(ZelHandle board, uint32_t address) {
  uint16_t word = 0;
  const int32_t result = ZelReadWord(board, address, &word);  // before Print reads `word`
  Print(("ZelReadWord(" + Word(static_cast<uint16_t>(address)) + ")").c_str(), result, Word(word));
}

// Waits until the latest snapshot's MFR is not `previous` (at most a few seconds), then prints
// the snapshot's first GM bytes and its MFR.
void AwaitSnapshot(ZelHandle board, uint8_t previous[8]) {
  uint8_t mfr[8] = {};
  uint8_t gm[512] = {};
  for (int turn = 0; turn < 1000; ++turn) {
    if (ZelReadMFR(board, mfr) == 1 && std::memcmp(mfr, previous, sizeof mfr) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int32_t result = ZelReadGM(board, gm);
  Print("ZelReadGM", result, Hex(gm, 8));
  const int32_t mfrResult = ZelReadMFR(board, mfr);
  Print("ZelReadMFR", mfrResult, Hex(mfr, sizeof mfr));
  std::memcpy(previous, mfr, sizeof mfr);
}

}  // namespace

int main() {
  ZelHandle board = Open();
  if (board == ZEL_INVALID_HANDLE) return 1;
  Print("ZelGetFirmwareVersion", ZelGetFirmwareVersion(board));
  ReadWord(board, 0x0010);
  Print("ZelWriteWord(0020, 1234)", ZelWriteWord(board, 0x0020, 0x1234));
  ReadWord(board, 0x0020);  // noise before the answer
  ReadWord(board, 0x0030);  // an answer with another sequence number
  // Each call before its Print: the order in which arguments are evaluated is not fixed.
  uint8_t block[16] = {};
  int32_t result = ZelReadData(board, 0x0100, 8, block);  // a late answer, within the timeout
  Print("ZelReadData(0100, 8)", result, Hex(block, sizeof block));
  uint8_t entry[8] = {};
  result = ZelReadProtect(board, 3, entry);  // an answer written byte by byte
  Print("ZelReadProtect(3)", result, Hex(entry, sizeof entry));
  const uint8_t written[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
  Print("ZelWriteProtect(4)", ZelWriteProtect(board, 4, written));
  result = ZelReadProtect(board, 4, entry);
  Print("ZelReadProtect(4)", result, Hex(entry, sizeof entry));
  Print("ZelBoardID", ZelBoardID(board));
  // The longest interval, so that each snapshot is read long before the next one comes.
  Print("ZelStartAutoTrans(800)", ZelStartAutoTrans(board, 800));
  uint8_t mfr[8] = {};
  AwaitSnapshot(board, mfr);
  AwaitSnapshot(board, mfr);
  Print("ZelStopAutoTrans", ZelStopAutoTrans(board));
  ZelSetTimeOutMs(board, 300);
  ReadWord(board, 0x0040);  // a malformed answer: no answer in time, and the link is lost
  ReadWord(board, 0x0042);
  Print("ZelCloseHandle", ZelCloseHandle(board));

  board = Open();
  if (board == ZEL_INVALID_HANDLE) return 1;
  ZelSetTimeOutMs(board, 200);
  ReadWord(board, 0x0060);  // answered after the timeout, during the recovery
  Print("ZelCloseHandle", ZelCloseHandle(board));

  board = Open();
  if (board == ZEL_INVALID_HANDLE) return 1;
  ZelSetTimeOutMs(board, 200);
  ReadWord(board, 0x0070);  // no answer, only the start of a frame
  Print("ZelCloseHandle", ZelCloseHandle(board));
  return 0;
}
