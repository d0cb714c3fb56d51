// SPDX-License-Identifier: MIT
// The recorded session and its replay, without a line: what the board sent is tied to the right
// request with the right delay, live requests find their recorded occurrence, sequence numbers
// follow the live request, the memory image answers what it knows, and a divergence is reported.
#include "recorded_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "capture_builder.h"
#include "output_schedule.h"
#include "replay_answers.h"
#include "wire_format.h"

namespace zel::test {
namespace {

using replay::RecordedSession;
using sim::OutputSchedule;
// Nanoseconds in a millisecond. The builder's default interface counts in nanoseconds, so a packet
// time of n * kMs lies n ms into the capture and compares directly with delayNs.
constexpr uint64_t kMs = 1'000'000;

// Loads a capture that is expected to be valid; without `interface` the loader picks the board.
// The session is shared because several ReplayAnswers may use it. ASSERT needs a void function, so
// a failed load is recorded by EXPECT and the session is returned as it stands.
std::shared_ptr<RecordedSession> Load(CaptureBuilder& capture,
                                      std::optional<uint32_t> interface = std::nullopt) {
  auto session = std::make_shared<RecordedSession>();
  replay::MemorySource source(capture.Bytes().data(), capture.Bytes().size());
  std::string error;
  EXPECT_TRUE(replay::LoadSession(source, interface, *session, error)) << error;
  return session;
}

// A session keeps its outputs in one array and their contents in one byte buffer: a request names
// its first output, and an output names its offset and length. `piece` must be below the request's
// outputCount, which is not checked here.
std::vector<uint8_t> OutputBytes(const RecordedSession& session, uint32_t request, uint32_t piece) {
  const auto& output = session.outputs[session.requests[request].firstOutput + piece];
  return {session.bytes.begin() + output.bytesAt, session.bytes.begin() + output.bytesAt + output.length};
}

TEST(RecordedSession, TiesWhatTheBoardSentToItsRequest) {
  const auto read10 = AnswerFrame(wire::READ_WORD, 100, {1, 0x00, 0x10});
  const auto late = AnswerFrame(wire::READ_WORD, 101, {1, 0x00, 0x20});
  const auto other = AnswerFrame(wire::READ_WORD, 105, {1, 0x00, 0x30});
  const auto snapshot = AnswerFrame(wire::SNAPSHOT, 1, std::vector<uint8_t>(520, 7), 1);
  CaptureBuilder capture;
  capture.Section().Interface("/dev/ttyACM0");
  capture.Packet(0, 1 * kMs, false, {0x55});  // before any request: left out
  capture.Packet(0, 10 * kMs, true, RequestFrame(wire::READ_WORD, 100, {0x00, 0x10}));
  // The answer in two reads, with noise in front of it.
  std::vector<uint8_t> first{0xFF, 0xFE};
  // This read holds the two noise bytes and the first four bytes of the answer; the next packet
  // brings the rest.
  first.insert(first.end(), read10.begin(), read10.begin() + 4);
  capture.Packet(0, 11 * kMs, false, first);
  capture.Packet(0, 12 * kMs, false, {read10.begin() + 4, read10.end()});
  capture.Packet(0, 20 * kMs, true, RequestFrame(wire::READ_WORD, 101, {0x00, 0x20}));  // answered late
  capture.Packet(0, 300 * kMs, true, RequestFrame(wire::READ_WORD, 102, {0x00, 0x30}));
  // No request carries 105. The answer must land on request 102, sent 1 ms before, with its
  // foreign number kept.
  capture.Packet(0, 301 * kMs, false, other);  // another sequence number
  // Sent at 20 ms and answered at 320 ms, so the delay is 300 ms. The sequence number ties it to
  // request 101 although 102 was sent in between.
  capture.Packet(0, 320 * kMs, false, late);
  capture.Packet(0, 400 * kMs, true, RequestFrame(wire::START_AUTO, 103, {0x00, 0x64}));
  capture.Packet(0, 401 * kMs, false, AnswerFrame(wire::START_AUTO, 103, {1}, 1));
  capture.Packet(0, 420 * kMs, true, RequestFrame(wire::READ_WORD, 104, {0x00, 0x40}));
  capture.Packet(0, 421 * kMs, false, AnswerFrame(wire::READ_WORD, 104, {1, 0x00, 0x40}, 1));
  // Request 104 is the latest one by now, but a snapshot belongs to the stream and must not be
  // added to it.
  capture.Packet(0, 500 * kMs, false, snapshot);
  const auto session = Load(capture);
  // ASSERT, since the checks below index into the requests.
  ASSERT_EQ(session->requests.size(), 5u);
  // The lone 0x55 that came before the first request.
  EXPECT_EQ(session->bytesLeftOut, 1u);

  const auto& firstRequest = session->requests[0];
  // Noise and frame become separate outputs, although they shared a read and the frame was split
  // over two.
  ASSERT_EQ(firstRequest.outputCount, 2u);
  EXPECT_EQ(OutputBytes(*session, 0, 0), (std::vector<uint8_t>{0xFF, 0xFE}));
  EXPECT_EQ(session->outputs[firstRequest.firstOutput].delayNs, 1 * kMs);
  EXPECT_EQ(OutputBytes(*session, 0, 1), read10);
  EXPECT_EQ(session->outputs[firstRequest.firstOutput + 1].delayNs, 2 * kMs);  // when it was whole

  ASSERT_EQ(session->requests[1].outputCount, 1u);
  EXPECT_EQ(OutputBytes(*session, 1, 0), late);
  EXPECT_EQ(session->outputs[session->requests[1].firstOutput].delayNs, 300 * kMs);
  ASSERT_EQ(session->requests[2].outputCount, 1u);
  EXPECT_EQ(OutputBytes(*session, 2, 0), other);

  // The snapshot belongs to the stream START_AUTO began, timed from it.
  ASSERT_EQ(session->requests[3].outputCount, 2u);
  // Output 0 of this request is the answer to START_AUTO itself, so the snapshot is output 1. It
  // came at 500 ms and the request at 400 ms, hence 100 ms.
  const auto& streamed = session->outputs[session->requests[3].firstOutput + 1];
  EXPECT_TRUE(streamed.snapshot);
  EXPECT_EQ(streamed.delayNs, 100 * kMs);
  // Just its own answer, without the snapshot that followed it.
  EXPECT_EQ(session->requests[4].outputCount, 1u);
}

TEST(RecordedSession, OneBoardIsOneLocationOpenedAnyNumberOfTimes) {
  CaptureBuilder capture;
  capture.Section().Interface("/dev/ttyACM0").Interface("/dev/ttyACM1");
  capture.Packet(0, 1 * kMs, true, RequestFrame(wire::GET_VERSION, 1, {}));
  capture.Packet(1, 2 * kMs, true, RequestFrame(wire::GET_VERSION, 9, {}));
  // The third interface in the file, so its index is 2. The equal name is what makes it the same
  // board as interface 0.
  capture.Interface("/dev/ttyACM0");  // the first board opened again
  capture.Packet(2, 3 * kMs, true, RequestFrame(wire::READ_WORD, 50, {0, 2}));

  const auto first = Load(capture);
  EXPECT_EQ(first->location, "/dev/ttyACM0");
  // Both connections to /dev/ttyACM0 are merged into one session, and their requests are counted
  // together below.
  EXPECT_EQ(first->interfaces, (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(first->requests.size(), 2u);
  // The capture holds a second board that was not chosen, so the session carries a note on how to
  // pick it.
  ASSERT_EQ(first->notes.size(), 1u);
  EXPECT_NE(first->notes[0].find("--interface N"), std::string::npos);

  // Any interface of a board selects that board; interface 1 leads to /dev/ttyACM1 and its single
  // request.
  const auto second = Load(capture, 1);
  EXPECT_EQ(second->location, "/dev/ttyACM1");
  EXPECT_EQ(second->requests.size(), 1u);

  replay::MemorySource source(capture.Bytes().data(), capture.Bytes().size());
  RecordedSession none;
  std::string error;
  // The capture describes interfaces 0 to 2, so 7 must fail and not fall back to another board.
  EXPECT_FALSE(replay::LoadSession(source, 7, none, error));
  EXPECT_NE(error.find("no interface 7"), std::string::npos) << error;
}

// A live board's output, as the replay schedules it.
struct Sent {
  std::vector<uint8_t> bytes;
  // Counted from the `start` given to Take, in whole milliseconds.
  std::chrono::milliseconds after;
};
// Empties the schedule without waiting: the due times themselves serve as the clock, so delays of
// a day are checked at once.
std::vector<Sent> Take(OutputSchedule& output, OutputSchedule::Clock::time_point start) {
  std::vector<Sent> sent;
  while (auto due = output.NextDue()) {
    const auto bytes = output.Writable(*due);
    // The bytes are copied before Consumed drops them from the schedule. Consuming the full size
    // is also what lets the loop reach its end.
    sent.push_back(
        {{bytes.begin(), bytes.end()}, std::chrono::duration_cast<std::chrono::milliseconds>(*due - start)});
    output.Consumed(bytes.size(), *due);
  }
  return sent;
}

// A request as a live client would send it, with its own sequence number, independent of the
// recorded ones.
sim::Request Live(uint8_t command, uint16_t sequence, std::vector<uint8_t> payload) {
  return sim::Request{command, sequence, std::move(payload)};
}

// Three recorded requests share command and payload, so only their order tells them apart: the
// first live one gets the answer ending in 0x01, the second 0x02, the third 0x03.
TEST(ReplayAnswers, KthOccurrenceGetsItsAnswerWithTheLiveSequenceNumber) {
  CaptureBuilder capture;
  capture.Section().Interface("b");
  capture.Packet(0, 10 * kMs, true, RequestFrame(wire::READ_WORD, 500, {0, 0x10}));
  capture.Packet(0, 11 * kMs, false, AnswerFrame(wire::READ_WORD, 500, {1, 0xAA, 0x01}));
  capture.Packet(0, 20 * kMs, true, RequestFrame(wire::READ_WORD, 501, {0, 0x10}));
  // Request 501 was answered with 503. The replay keeps the distance and not the number: live
  // request 8 must be answered with 10.
  capture.Packet(0, 21 * kMs, false, AnswerFrame(wire::READ_WORD, 503, {1, 0xAA, 0x02}));  // offset +2
  capture.Packet(0, 30 * kMs, true, RequestFrame(wire::READ_WORD, 502, {0, 0x10}));
  capture.Packet(0, 130 * kMs, false, AnswerFrame(wire::READ_WORD, 502, {1, 0xAA, 0x03}));  // 100 ms late
  replay::ReplayAnswers answers(Load(capture), {});
  OutputSchedule output;
  const auto start = OutputSchedule::Clock::now();

  answers.Answer(Live(wire::READ_WORD, 7, {0, 0x10}), start, output);
  answers.Answer(Live(wire::READ_WORD, 8, {0, 0x10}), start, output);
  answers.Answer(Live(wire::READ_WORD, 9, {0, 0x10}), start, output);
  const auto sent = Take(output, start);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, AnswerFrame(wire::READ_WORD, 7, {1, 0xAA, 0x01}));
  EXPECT_EQ(sent[0].after.count(), 0);  // the recorded board's own turnaround is not added
  EXPECT_EQ(sent[1].bytes, AnswerFrame(wire::READ_WORD, 10, {1, 0xAA, 0x02}));
  EXPECT_EQ(sent[2].bytes, AnswerFrame(wire::READ_WORD, 9, {1, 0xAA, 0x03}));
  // This answer was late in the recording, and unlike the ordinary turnaround its 100 ms are kept,
  // so a client's timeout behaves as it did then.
  EXPECT_EQ(sent[2].after.count(), 100);
  EXPECT_TRUE(answers.Summary().Followed());
}

TEST(ReplayAnswers, SnapshotStreamKeepsItsSpacingScaledBySpeed) {
  CaptureBuilder capture;
  capture.Section().Interface("b");
  capture.Packet(0, 0, true, RequestFrame(wire::START_AUTO, 1, {0, 100}));
  capture.Packet(0, 1 * kMs, false, AnswerFrame(wire::START_AUTO, 1, {1}, 1));
  for (uint16_t n = 1; n <= 3; ++n) {
    // Snapshots at 100, 200 and 300 ms after START_AUTO, which was sent at time 0.
    capture.Packet(0, n * 100 * kMs, false, AnswerFrame(wire::SNAPSHOT, n, std::vector<uint8_t>(520, n), 1));
  }
  capture.Packet(0, 350 * kMs, true, RequestFrame(wire::STOP_AUTO, 2, {}));
  capture.Packet(0, 351 * kMs, false, AnswerFrame(wire::STOP_AUTO, 2, {1}));
  const auto session = Load(capture);
  // Speed 2 halves the gaps to 50, 100 and 150 ms; speed 0 means no waiting at all.
  for (double speed : {1.0, 2.0, 0.0}) {
    replay::ReplayAnswers answers(session, {.strict = true, .speed = speed});
    OutputSchedule output;
    const auto start = OutputSchedule::Clock::now();
    answers.Answer(Live(wire::START_AUTO, 40, {0, 100}), start, output);
    const auto sent = Take(output, start);
    // The answer to START_AUTO and three snapshots; the loop below starts at 1 to pass over the
    // answer.
    ASSERT_EQ(sent.size(), 4u);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(sent[n].bytes[1], wire::SNAPSHOT);
      // Speed 0 is handled apart, because dividing by it would give no usable time.
      EXPECT_EQ(sent[n].after.count(), speed > 0 ? static_cast<long>(n * 100 / speed) : 0) << speed;
    }
  }
  // STOP_AUTO ends the stream still waiting.
  replay::ReplayAnswers answers(session, {});
  OutputSchedule output;
  const auto start = OutputSchedule::Clock::now();
  answers.Answer(Live(wire::START_AUTO, 40, {0, 100}), start, output);
  // Both requests arrive at `start`, before the first snapshot is due at 100 ms. The three waiting
  // snapshots must be dropped, which leaves the two answers.
  answers.Answer(Live(wire::STOP_AUTO, 41, {}), start, output);
  const auto sent = Take(output, start);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].bytes, AnswerFrame(wire::STOP_AUTO, 41, {1}));
}

TEST(ReplayAnswers, UnseenRequestsComeFromTheImageOrDivergeForGood) {
  CaptureBuilder capture;
  capture.Section().Interface("b");
  // Reads 4 bytes from 0x0100, so the image learns 11 22 33 44 at 0x0100 to 0x0103.
  capture.Packet(0, 0, true, RequestFrame(wire::READ_DATA, 1, {0x01, 0x00, 0x00, 0x04}));
  capture.Packet(0, 1 * kMs, false, AnswerFrame(wire::READ_DATA, 1, {1, 0x11, 0x22, 0x33, 0x44}));
  capture.Packet(0, 2 * kMs, true, RequestFrame(wire::WRITE_WORD, 2, {0x02, 0x00, 0xBE, 0xEF}));
  capture.Packet(0, 3 * kMs, false, AnswerFrame(wire::WRITE_WORD, 2, {1}));
  const auto session = Load(capture);

  replay::ReplayAnswers answers(session, {});
  OutputSchedule output;
  const auto now = OutputSchedule::Clock::now();
  // The word at 0x0102 from the block read (memory order), then a write where one was seen and
  // the word read back.
  answers.Answer(Live(wire::READ_WORD, 5, {0x01, 0x02}), now, output);
  // The recording wrote 0xBEEF to this address; the live value differs, so no recorded request
  // matches and the image has to take the write.
  answers.Answer(Live(wire::WRITE_WORD, 6, {0x02, 0x00, 0x12, 0x34}), now, output);
  answers.Answer(Live(wire::READ_WORD, 7, {0x02, 0x00}), now, output);
  // Never seen: the replay stops answering, also what it would have matched.
  answers.Answer(Live(wire::READ_WORD, 8, {0x03, 0x00}), now, output);
  // This request is in the recording word for word, yet it gets no answer, because the divergence
  // before it is final.
  answers.Answer(Live(wire::READ_DATA, 9, {0x01, 0x00, 0x00, 0x04}), now, output);
  const auto sent = Take(output, now);
  ASSERT_EQ(sent.size(), 3u);
  // Bytes 0x0102 and 0x0103 hold 33 44. The lower address is the low byte, so the word is 0x4433,
  // which the frame carries high byte first.
  EXPECT_EQ(sent[0].bytes, AnswerFrame(wire::READ_WORD, 5, {1, 0x44, 0x33}));
  EXPECT_EQ(sent[1].bytes, AnswerFrame(wire::WRITE_WORD, 6, {1}));
  // The image returns the live write, 0x1234, and not the recorded 0xBEEF.
  EXPECT_EQ(sent[2].bytes, AnswerFrame(wire::READ_WORD, 7, {1, 0x12, 0x34}));
  const auto summary = answers.Summary();
  EXPECT_FALSE(summary.Followed());
  // Three requests were answered from the image and none from a recorded occurrence.
  EXPECT_EQ(summary.fromImage, 3u);
  EXPECT_EQ(summary.matched, 0u);
  // Live requests are counted from 0, so the fourth one is request 3. Its frame is quoted: command
  // 01, sequence 0008, length 0002, then the address 0300.
  EXPECT_NE(summary.divergence.find("diverged at request 3 (02 01 00 08 00 02 03 00 03)"), std::string::npos)
      << summary.divergence;
  // Recorded request 0, the block read, was never matched, so it is still the one expected next.
  EXPECT_NE(summary.divergence.find("#0 (02 21 00 01 00 04 01 00 00 04 03) expected next"), std::string::npos)
      << summary.divergence;

  // Strict: the image answers nothing.
  OutputSchedule strictOutput;
  std::string reported;
  replay::ReplayAnswers reporting(session, {.strict = true},
                                  [&](const std::string& text) { reported = text; });
  // The same request the image answered above; under strict it must diverge at once and reach the
  // callback.
  reporting.Answer(Live(wire::READ_WORD, 5, {0x01, 0x02}), now, strictOutput);
  EXPECT_TRUE(Take(strictOutput, now).empty());
  EXPECT_NE(reported.find("diverged at request 0"), std::string::npos) << reported;
}

// Timestamps near the end of what 64 bits hold: the delays stay those of a day at most, whatever
// the resolution, the gap or the speed (run under the undefined-behaviour sanitizer, the old
// arithmetic overflowed here).
TEST(ReplayAnswers, FarTimestampsWaitAtMostTheLongestDelay) {
  constexpr uint64_t kDayNs = 24ull * 3600 * 1000 * kMs;
  CaptureBuilder capture;
  capture.Section().Interface("b");
  capture.Packet(0, 1, true, RequestFrame(wire::READ_WORD, 1, {0, 0x10}));
  // The gap is 2^63 + 4 ns, more than a signed 64-bit count can hold, so the delay must be limited
  // without overflowing.
  capture.Packet(0, (1ull << 63) + 5, false, AnswerFrame(wire::READ_WORD, 1, {1, 0, 0x10}));
  capture.Interface("b", 252, 0x80);  // the same board again, in ticks of 2^0 seconds
  capture.Packet(1, 1, true, RequestFrame(wire::READ_WORD, 2, {0, 0x20}));
  // In ticks of one second this time does not fit into 64 bits of nanoseconds, so the conversion
  // itself is put to the test.
  capture.Packet(1, UINT64_MAX, false, AnswerFrame(wire::READ_WORD, 2, {1, 0, 0x20}));
  // Tick 2 comes after the largest possible tick, so time runs backwards here. The stream's delay
  // must still come out as one second, from tick 2 to tick 3.
  capture.Packet(1, 2, true, RequestFrame(wire::START_AUTO, 3, {0, 100}));
  capture.Packet(1, 3, false, AnswerFrame(wire::SNAPSHOT, 1, std::vector<uint8_t>(520, 1), 1));
  const auto session = Load(capture);
  ASSERT_EQ(session->requests.size(), 3u);
  EXPECT_EQ(session->outputs[session->requests[0].firstOutput].delayNs, kDayNs);
  EXPECT_EQ(session->outputs[session->requests[1].firstOutput].delayNs, kDayNs);
  // Two answers were limited, but a single note covers them.
  ASSERT_EQ(session->notes.size(), 1u);
  EXPECT_NE(session->notes[0].find("more than 24 hours after their request"), std::string::npos)
      << session->notes[0];

  const std::chrono::milliseconds day{kDayNs / kMs};
  for (double speed : {1.0, 1e-12}) {
    replay::ReplayAnswers answers(session, {.strict = true, .speed = speed});
    OutputSchedule output;
    const auto start = OutputSchedule::Clock::now();
    answers.Answer(Live(wire::READ_WORD, 7, {0, 0x10}), start, output);
    answers.Answer(Live(wire::READ_WORD, 8, {0, 0x20}), start, output);
    answers.Answer(Live(wire::START_AUTO, 9, {0, 100}), start, output);
    const auto sent = Take(output, start);
    // Two late answers and one snapshot; START_AUTO has no recorded answer of its own. At speed 1
    // the snapshot is due first, after 1000 ms. At 1e-12 the three are due together, so only times
    // are compared, not which output is which.
    ASSERT_EQ(sent.size(), 3u);
    // The snapshot's second at speed 1e-12 is 10^12 s: held at a day like the late answers.
    EXPECT_EQ(sent[0].after, speed == 1.0 ? std::chrono::milliseconds{1000} : day) << speed;
    EXPECT_EQ(sent[1].after, day);
    EXPECT_EQ(sent[2].after, day);
    // Limiting a delay does not stop a request from matching, even under strict.
    EXPECT_EQ(answers.Summary().matched, 3u);
  }
}

// Interfaces are free until they carry a packet, and the connections a session may hold are
// bounded: a file of interface blocks cannot make the replay's memory grow with each one.
TEST(RecordedSession, InterfacesCostNothingUntilUsedAndConnectionsAreBounded) {
  CaptureBuilder quiet;
  quiet.Section();
  // Far more interfaces than kMostConnections, all for the same board. The load still succeeds,
  // because an interface without packets does not count as a connection.
  for (int i = 0; i < 100000; ++i) quiet.Interface("b");
  quiet.Packet(99999, 1, true, RequestFrame(wire::GET_VERSION, 1, {}));
  const auto session = Load(quiet);
  EXPECT_EQ(session->interfaces, (std::vector<uint32_t>{99999}));
  EXPECT_EQ(session->requests.size(), 1u);

  CaptureBuilder busy;
  busy.Section();
  // The <= makes one connection more than the limit: 16385 interfaces, each carrying a request.
  // The largest i, 16384, still fits the 16-bit sequence number.
  for (uint32_t i = 0; i <= replay::kMostConnections; ++i) {
    busy.Interface("b").Packet(i, i, true, RequestFrame(wire::GET_VERSION, static_cast<uint16_t>(i), {}));
  }
  replay::MemorySource source(busy.Bytes().data(), busy.Bytes().size());
  RecordedSession refused;
  std::string error;
  EXPECT_FALSE(replay::LoadSession(source, std::nullopt, refused, error));
  EXPECT_NE(error.find("opens the board at b more than 16384 times"), std::string::npos) << error;
}

// A capture whose last block was cut (the disk filled while it was written) replays everything
// before the cut and says so; one cut before any request says that too.
TEST(RecordedSession, ACutCaptureKeepsEveryRequestBeforeTheCut) {
  CaptureBuilder capture;
  capture.Section().Interface("b");
  capture.Packet(0, 1 * kMs, true, RequestFrame(wire::READ_WORD, 1, {0, 0x10}));
  capture.Packet(0, 2 * kMs, false, AnswerFrame(wire::READ_WORD, 1, {1, 0, 0x10}));
  const size_t cutAt = capture.Bytes().size();
  capture.Packet(0, 3 * kMs, true, RequestFrame(wire::READ_WORD, 2, {0, 0x20}));
  // Bytes() gives access to the builder's own buffer, so this shortens the capture that Load
  // reads. Ten bytes are less than the last block, so the cut falls inside it and the block still
  // begins at cutAt.
  capture.Bytes().resize(capture.Bytes().size() - 10);
  const auto session = Load(capture);
  EXPECT_TRUE(session->cut);
  ASSERT_EQ(session->requests.size(), 1u);
  // The answer to the first request lies before the cut and must be kept; the second request is
  // gone with its block.
  EXPECT_EQ(session->requests[0].outputCount, 1u);
  ASSERT_EQ(session->notes.size(), 1u);
  EXPECT_EQ(session->notes[0], "the capture was cut short at byte " + std::to_string(cutAt) +
                                   " (inside a block, as when the disk filled while recording); replaying "
                                   "the 1 requests before the cut");

  CaptureBuilder early;
  early.Section().Interface("b").Packet(0, 1, true, RequestFrame(wire::READ_WORD, 1, {0, 0x10}));
  // One missing byte makes the only packet block incomplete. The reader takes this as a cut and
  // not as damage, but no request remains, so LoadSession has to fail and mention the cut.
  early.Bytes().resize(early.Bytes().size() - 1);
  replay::MemorySource source(early.Bytes().data(), early.Bytes().size());
  RecordedSession none;
  std::string error;
  EXPECT_FALSE(replay::LoadSession(source, std::nullopt, none, error));
  EXPECT_NE(error.find("no request to the board at b before it was cut short at byte"), std::string::npos)
      << error;
}

}  // namespace
}  // namespace zel::test
