// SPDX-License-Identifier: MIT
// A client that reopens the board's line right after another one closed it: the board's serving
// thread is stopped between its wait, which saw the line let go, and its read, and the next client
// opens the line and sends its first request just then.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "raw_port.h"
#include "virtual_board.h"
#include "wire_format.h"

namespace zel::sim {
namespace {

using namespace std::chrono_literals;
using test::RawPort;
using test::RequestFrame;
using test::ResponseFrame;
using Bytes = std::vector<uint8_t>;

using Step = std::function<void(const std::string& location)>;

// The pseudo-terminal line, with steps that run once each on the serving thread: one before the
// board's first wait, one right after a wait that saw the holder leave, before the board reads.
class LineWithSteps final : public BoardLine {
 public:
  LineWithSteps(Step beforeFirstWait, Step afterLeaving)
      : inner_(MakePseudoTerminalLine()),
        beforeFirstWait_(std::move(beforeFirstWait)),
        afterLeaving_(std::move(afterLeaving)) {}

  bool Open(std::string& error) override { return inner_->Open(error); }
  void Close() override { inner_->Close(); }
  std::string Location() const override { return inner_->Location(); }
  bool HeldAtStart() const override { return inner_->HeldAtStart(); }
  bool Held() const override { return inner_->Held(); }
  bool Wait(std::optional<Clock::time_point> until, bool wantWrite, bool held) override {
    if (beforeFirstWait_) std::exchange(beforeFirstWait_, nullptr)(inner_->Location());
    const bool readable = inner_->Wait(until, wantWrite, held);
    if (held && !inner_->Held() && afterLeaving_) std::exchange(afterLeaving_, nullptr)(inner_->Location());
    return readable;
  }
  size_t Read(uint8_t* buffer, size_t capacity) override { return inner_->Read(buffer, capacity); }
  ptrdiff_t Write(const uint8_t* bytes, size_t length) override { return inner_->Write(bytes, length); }
  void Wake() override { inner_->Wake(); }

 private:
  std::unique_ptr<BoardLine> inner_;
  Step beforeFirstWait_;
  Step afterLeaving_;
};

const Bytes kVersionAnswer = ResponseFrame(wire::GET_VERSION, 1, 0, {1, 0x23, 0x01, 0x00});

class VirtualBoardReopenTest : public ::testing::Test {
 protected:
  // The next client opens the line between the board's wait and its read, and sends a
  // GET_VERSION request at once.
  void StartBoard(Step beforeFirstWait) {
    auto line =
        std::make_unique<LineWithSteps>(std::move(beforeFirstWait), [this](const std::string& location) {
          auto client = std::make_unique<RawPort>(location);
          client->Write(RequestFrame(wire::GET_VERSION, 1));
          nextClient.set_value(std::move(client));
        });
    board = std::make_unique<VirtualBoard>(BoardOptions{}, std::move(line));
    ASSERT_TRUE(board->Start());
  }

  std::unique_ptr<RawPort> TakeNextClient() {
    auto client = nextClient.get_future().get();
    EXPECT_TRUE(client->IsOpen());
    return client;
  }

  std::promise<std::unique_ptr<RawPort>> nextClient;
  std::unique_ptr<VirtualBoard> board;
};

// The first client leaves a byte of line noise unread, so the wait that sees it go also finds
// bytes to read: the next client's request is read along with them.
TEST_F(VirtualBoardReopenTest, FirstRequestOfTheNextClientIsAnswered) {
  StartBoard([](const std::string& location) {
    RawPort first(location);
    first.Write({0xFF});
  });
  const auto next = TakeNextClient();
  EXPECT_EQ(next->ReadFrame(), kVersionAnswer);
  EXPECT_EQ(board->SlaveCloseCount(), 1u);
}

// A late answer the first client never waited for is not written to the next one, whose own
// answers come in order.
TEST_F(VirtualBoardReopenTest, LateAnswerOfTheClosedSessionStaysThere) {
  StartBoard(nullptr);
  board->SetWord(0x0010, 0x1234);
  board->Script(Fault{.kind = Fault::Kind::Delay, .delay = 50ms});
  auto first = std::make_unique<RawPort>(board->SlavePath());
  first->Write(RequestFrame(wire::READ_WORD, 7, {0x00, 0x10}));
  ASSERT_TRUE(board->WaitForRequests(1, RawPort::kDeadline));
  first.reset();
  const auto next = TakeNextClient();
  EXPECT_EQ(next->ReadFrame(), kVersionAnswer);
  std::this_thread::sleep_for(100ms);  // past the late answer's time
  EXPECT_EQ(next->Exchange(wire::READ_WORD, 2, {0x00, 0x10}),
            ResponseFrame(wire::READ_WORD, 2, 0, {1, 0x12, 0x34}));
}

}  // namespace
}  // namespace zel::sim
