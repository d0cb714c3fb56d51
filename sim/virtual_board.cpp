// SPDX-License-Identifier: MIT
#include "virtual_board.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "answer_shaping.h"
#include "answer_source.h"
#include "board_firmware.h"
#include "frame_codec.h"
#include "output_schedule.h"
#include "board_line.h"

namespace zel::sim {

namespace {

using Clock = std::chrono::steady_clock;

// A request frame whose rest has not come this long after its last byte is given up. The library
// writes each frame at once, so only noise that looks like a frame start waits this long.
constexpr std::chrono::milliseconds kStalledFrameTimeout{100};
}  // namespace

struct VirtualBoard::Impl {
  // The line lives as long as the board, so that PushSnapshot may wake its thread at any time.
  Impl(const BoardOptions& options, std::unique_ptr<BoardLine> boardLine)
      : firmware(options), answers(options.answers), line(std::move(boardLine)) {}

  void Serve();
  // The serving thread's turn when the line's holder left: a partial request and everything
  // queued for that holder go with it, so that nothing of its session reaches the next one.
  void EndSession();
  // Under the lock: the serving thread's turns.
  void QueueDueSnapshot(Clock::time_point now, bool held);
  void QueueSnapshot(Clock::time_point now);
  bool WriteDue(Clock::time_point now);  // false when the line is full
  std::optional<Clock::time_point> NextWake(bool writeBlocked, bool held) const;
  bool Handle(const std::vector<Request>& received, Clock::time_point now);  // true: hung up
  // Queues the answer a NextSession fault kept for this command in an earlier session, if any.
  void ReleaseHeldAnswer(uint8_t command, Clock::time_point now);

  // Guards everything below up to the serving thread's own members.
  mutable std::mutex mutex;
  mutable std::condition_variable requestsChanged;
  BoardFirmware firmware;
  std::shared_ptr<AnswerSource> answers;  // null: the firmware answers
  std::deque<Fault> script;
  std::deque<Request> requests;  // the latest kRequestHistory
  // Answers kept by a NextSession fault, with the number of line closes seen when they were kept.
  struct HeldAnswer {
    uint8_t command;
    uint32_t closesBefore;
    std::vector<uint8_t> bytes;
  };
  std::vector<HeldAnswer> held;
  OutputSchedule output;
  uint32_t snapshotCount = 0;
  uint32_t slaveCloseCount = 0;
  Clock::time_point nextSnapshotAt;
  bool stopping = false;
  bool waitsEnded = false;
  bool serving = false;
  std::string location;

  // Null where the face asked for does not exist (no pseudo-terminals on this system).
  const std::unique_ptr<BoardLine> line;
  // Serialises Start and Stop.
  std::mutex lifecycle;
  // The serving thread's own; Start and Stop touch it only while no serving thread runs.
  RequestParser parser;
  std::thread thread;
};

void VirtualBoard::Impl::Serve() {
  // Whether someone holds the line: a new pseudo-terminal counts as held before anyone opened
  // it, since it keeps what is written for its first opener; a TCP port waits for a client.
  bool held = line->HeldAtStart();
  std::vector<Request> received;
  std::array<uint8_t, 4096> buffer;
  Clock::time_point lastReceivedAt;
  for (;;) {
    bool writeBlocked = false;
    std::optional<Clock::time_point> wakeAt;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      const auto now = Clock::now();
      QueueDueSnapshot(now, held);
      if (!held) output.DropDue(now);
      writeBlocked = !WriteDue(now);
      wakeAt = NextWake(writeBlocked, held);
    }
    if (parser.HasPartialFrame()) {
      wakeAt = std::min(wakeAt.value_or(Clock::time_point::max()), lastReceivedAt + kStalledFrameTimeout);
    }

    // A holder that left before the wait ended takes its session along before anything is read:
    // the bytes read next may already come from a client that opened the line since. Which holder
    // the bytes came from is known only after reading them (the line looks again as it reads).
    const bool readable = line->Wait(wakeAt, writeBlocked, held);
    if (held && !line->Held()) {
      EndSession();
      held = false;
    }
    if (readable) {
      while (const size_t count = line->Read(buffer.data(), buffer.size())) {
        parser.Feed(buffer.data(), count, received);
        lastReceivedAt = Clock::now();
      }
    }
    const bool heldNow = line->Held();
    if (parser.HasPartialFrame() && Clock::now() - lastReceivedAt >= kStalledFrameTimeout) {
      parser.AbandonPartialFrame(received);
    }

    if (!received.empty()) {
      std::lock_guard lock(mutex);
      const bool gone = Handle(received, Clock::now());
      received.clear();
      if (gone) break;
    }
    // A holder that left while its last bytes were read: the board still carries out what it
    // sent, and the answers go with its session.
    if (held && !heldNow) EndSession();
    held = heldNow;
  }
  std::lock_guard lock(mutex);
  serving = false;
  // A closed pseudo-terminal's path goes to the next process that asks for one: a board that no
  // longer serves (stopped or unplugged) has no location, so nobody is sent to another's line.
  location.clear();
}

void VirtualBoard::Impl::EndSession() {
  // What was written to a pseudo-terminal's slave and not read stays in the kernel across the
  // close; the next opener flushes it, as a real port's open does. The board never opens the
  // slave itself: an open of its own races with the next client's open and can lose that
  // client's first request.
  parser.Reset();
  std::lock_guard lock(mutex);
  output.Clear();
  ++slaveCloseCount;
}

void VirtualBoard::Impl::QueueDueSnapshot(Clock::time_point now, bool held) {
  if (!firmware.AutoTransferRunning() || now < nextSnapshotAt) return;
  // A board cannot queue without end: while the line still holds a snapshot, or nobody holds the
  // line, this one is left out.
  if (held && !output.HoldsSnapshot()) QueueSnapshot(now);
  const std::chrono::milliseconds interval{firmware.AutoTransferInterval()};
  nextSnapshotAt += interval;
  if (nextSnapshotAt <= now) nextSnapshotAt = now + interval;
}

void VirtualBoard::Impl::QueueSnapshot(Clock::time_point now) {
  ++snapshotCount;
  const auto body = SnapshotBody(snapshotCount);
  OutputSchedule::Item item;
  item.bytes = EncodeResponse(wire::SNAPSHOT, static_cast<uint16_t>(snapshotCount), firmware.DeviceStatus(),
                              {body.begin(), body.end()});
  item.snapshot = true;
  output.Add(now, std::move(item));
}

bool VirtualBoard::Impl::WriteDue(Clock::time_point now) {
  for (;;) {
    const auto bytes = output.Writable(now);
    if (bytes.empty()) return true;
    const ptrdiff_t written = line->Write(bytes.data(), bytes.size());
    if (written > 0) {
      output.Consumed(static_cast<size_t>(written), now);
    } else if (written == 0) {
      return false;
    } else {
      output.DropActive();  // the line is gone
    }
  }
}

std::optional<Clock::time_point> VirtualBoard::Impl::NextWake(bool writeBlocked, bool held) const {
  // A blocked write waits for room, not for a time. Output that comes due while nobody holds the
  // line is dropped at its time; snapshots are not made then, so they wake nobody.
  std::optional<Clock::time_point> wakeAt = writeBlocked ? std::nullopt : output.NextDue();
  if (held && firmware.AutoTransferRunning())
    wakeAt = std::min(wakeAt.value_or(nextSnapshotAt), nextSnapshotAt);
  return wakeAt;
}

bool VirtualBoard::Impl::Handle(const std::vector<Request>& received, Clock::time_point now) {
  bool gone = false;
  for (const Request& request : received) {
    if (requests.size() == kRequestHistory) requests.pop_front();
    requests.push_back(request);
    if (answers) {
      answers->Answer(request, now, output);
      continue;
    }
    ReleaseHeldAnswer(request.command, now);
    Fault fault;
    if (!script.empty()) {
      fault = std::move(script.front());
      script.pop_front();
    }
    if (fault.kind == Fault::Kind::HangUp) {
      // Unplugged: the line closes and the board stops; later requests are never read.
      line->Close();
      firmware.StopAutoTransfer();
      output.Clear();
      gone = true;
      break;
    }
    // A refusing board carries out nothing; every other fault only changes the answer.
    FirmwareAnswer answer = fault.kind == Fault::Kind::ResultCode
                                ? FirmwareAnswer{firmware.DeviceStatus(), {}}
                                : firmware.Execute(request.command, request.payload);
    if (request.command == wire::START_AUTO && firmware.AutoTransferRunning() && !answer.body.empty() &&
        answer.body[0] == wire::kResultOk) {
      nextSnapshotAt = now + std::chrono::milliseconds{firmware.AutoTransferInterval()};
    }
    ShapedAnswer shaped = ShapeAnswer(request, std::move(answer), fault);
    if (fault.kind == Fault::Kind::NextSession) {
      held.push_back({request.command, slaveCloseCount, std::move(shaped.bytes)});
    } else if (!shaped.bytes.empty()) {
      output.Add(now + shaped.delay, OutputSchedule::Item{std::move(shaped.bytes), shaped.byteGap, false});
    }
  }
  requestsChanged.notify_all();
  return gone;
}

void VirtualBoard::Impl::ReleaseHeldAnswer(uint8_t command, Clock::time_point now) {
  const auto from_an_earlier_session = [&](const HeldAnswer& answer) {
    return answer.command == command && answer.closesBefore < slaveCloseCount;
  };
  const auto found = std::find_if(held.begin(), held.end(), from_an_earlier_session);
  if (found == held.end()) return;
  output.Add(now, OutputSchedule::Item{std::move(found->bytes), {}, false});
  held.erase(found);
}

VirtualBoard::VirtualBoard(BoardOptions options, BoardFace face)
    : VirtualBoard(std::move(options), face.kind == BoardFace::Kind::PseudoTerminal ? MakePseudoTerminalLine()
                                                                                    : MakeTcpLine(face)) {}

VirtualBoard::VirtualBoard(BoardOptions options, std::unique_ptr<BoardLine> line)
    : impl_(std::make_unique<Impl>(options, std::move(line))) {}

VirtualBoard::~VirtualBoard() { Stop(); }

bool VirtualBoard::Start() {
  std::string error;
  return Start(error);
}

bool VirtualBoard::Start(std::string& error) {
  std::lock_guard lifecycle(impl_->lifecycle);
  if (impl_->thread.joinable()) {
    if (Serving()) return true;
    impl_->thread.join();  // hung up: its thread has ended
  }
  if (!impl_->line) {
    error = "this system has no pseudo-terminals";
    return false;
  }
  if (!impl_->line->Open(error)) return false;
  impl_->parser.Reset();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = false;
    impl_->serving = true;
    impl_->location = impl_->line->Location();
    impl_->output.Clear();
    impl_->nextSnapshotAt = Clock::now() + std::chrono::milliseconds{impl_->firmware.AutoTransferInterval()};
  }
  impl_->thread = std::thread([this] { impl_->Serve(); });
  return true;
}

void VirtualBoard::Stop() {
  std::lock_guard lifecycle(impl_->lifecycle);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  if (impl_->thread.joinable()) {
    impl_->line->Wake();
    impl_->thread.join();
  }
  if (impl_->line) impl_->line->Close();
  std::lock_guard lock(impl_->mutex);
  impl_->serving = false;
  impl_->location.clear();  // see the end of Serve: the path may be another's now
}

std::string VirtualBoard::Location() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->location;
}

std::string VirtualBoard::SlavePath() const { return Location(); }

bool VirtualBoard::Serving() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->serving;
}

void VirtualBoard::Script(Fault fault) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(fault));
}

void VirtualBoard::ClearScript() {
  std::lock_guard lock(impl_->mutex);
  impl_->script.clear();
}

std::vector<Request> VirtualBoard::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->requests.begin(), impl_->requests.end()};
}

void VirtualBoard::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

bool VirtualBoard::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  const bool reached = impl_->requestsChanged.wait_for(
      lock, timeout, [&] { return impl_->waitsEnded || impl_->requests.size() >= count; });
  return reached && impl_->requests.size() >= count;
}

void VirtualBoard::EndWaits() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->waitsEnded = true;
  }
  impl_->requestsChanged.notify_all();
}

uint16_t VirtualBoard::Word(uint16_t address) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->firmware.Word(address);
}

void VirtualBoard::SetWord(uint16_t address, uint16_t value) {
  std::lock_guard lock(impl_->mutex);
  impl_->firmware.SetWord(address, value);
}

std::array<uint8_t, 8> VirtualBoard::ProtectEntry(uint8_t index) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->firmware.ProtectEntry(index);
}

void VirtualBoard::SetProtectEntry(uint8_t index, const std::array<uint8_t, 8>& entry) {
  std::lock_guard lock(impl_->mutex);
  impl_->firmware.SetProtectEntry(index, entry);
}

bool VirtualBoard::AutoTransferRunning() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->firmware.AutoTransferRunning();
}

uint16_t VirtualBoard::AutoTransferInterval() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->firmware.AutoTransferInterval();
}

uint32_t VirtualBoard::ResetCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->firmware.ResetCount();
}

void VirtualBoard::PushSnapshot() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->QueueSnapshot(Clock::now());
  }
  if (impl_->line) impl_->line->Wake();
}

uint32_t VirtualBoard::SlaveCloseCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->slaveCloseCount;
}

uint32_t VirtualBoard::SnapshotCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->snapshotCount;
}

namespace {

// Where the live parts of GM sit: the snapshot number at the start and again at the end, two
// slow counters, and a marked byte that steps along a row of 64 places.
constexpr size_t kCounterBytes = 4;
constexpr size_t kMirrorAt = wire::kGmSize - kCounterBytes;
constexpr size_t kSlowCounterAt = 0x40;
constexpr size_t kStepperFirst = 0x100;
constexpr size_t kStepperPlaces = 64;
constexpr size_t kStepperStride = 4;

}  // namespace

std::array<uint8_t, wire::kSnapshotSize> VirtualBoard::SnapshotBody(uint32_t number) {
  std::array<uint8_t, wire::kSnapshotSize> body{};
  uint8_t* gm = body.data() + wire::kGmOffset;
  for (size_t i = 0; i < wire::kGmSize; ++i) gm[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < kCounterBytes; ++i) {
    gm[i] = static_cast<uint8_t>(number >> (8 * i));
    gm[kMirrorAt + i] = gm[i];
  }
  gm[kSlowCounterAt] = static_cast<uint8_t>(number >> 3);
  gm[kSlowCounterAt + 1] = static_cast<uint8_t>(number >> 11);
  gm[kStepperFirst + (number % kStepperPlaces) * kStepperStride] ^= 0xFF;
  const uint64_t wide = number;
  for (size_t i = 0; i < wire::kMfrSize; ++i) {
    body[wire::kMfrOffset + i] = static_cast<uint8_t>(wide >> (8 * (wire::kMfrSize - 1 - i)));
  }
  return body;
}

bool VirtualBoard::IsWholeGM(const uint8_t* gm) {
  uint32_t number = 0;
  for (size_t i = kCounterBytes; i-- > 0;) number = number << 8 | gm[i];
  const auto body = SnapshotBody(number);
  return std::equal(gm, gm + wire::kGmSize, body.begin() + wire::kGmOffset);
}

uint32_t VirtualBoard::SnapshotNumberOfMFR(const uint8_t* mfr) {
  uint32_t number = 0;
  for (size_t i = wire::kMfrSize - 4; i < wire::kMfrSize; ++i) number = number << 8 | mfr[i];
  return number;
}

}  // namespace zel::sim
