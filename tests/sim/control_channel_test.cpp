// SPDX-License-Identifier: MIT
// The control channel's two carriers (FIFOs, TCP) against what a careless script sends: a line
// with no end, an unknown command of kilobytes, and more replies than it reads. Each reply must
// come whole and on its own line, and the channel must stay usable.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "control_channel.h"
#include "control_port.h"
#include "pending_replies.h"
#include "virtual_board.h"

namespace zel::sim {
namespace {

namespace fs = std::filesystem;

// One client of a control channel: writes bytes, reads reply lines (a generous deadline only
// catches a hang).
class Client {
 public:
  virtual ~Client() = default;
  virtual bool Send(const std::string& bytes) = 0;
  // The next reply line without its line feed; "<none>" when none came in time.
  std::string ReadLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline) return "<none>";
      pollfd ready{readFd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char chunk[65536];
      const ssize_t got = read(readFd_, chunk, sizeof chunk);
      if (got <= 0) return "<none>";
      buffered_.append(chunk, static_cast<size_t>(got));
    }
  }

 protected:
  int readFd_ = -1;
  std::string buffered_;
};

class FifoClient : public Client {
 public:
  explicit FifoClient(const std::string& path) {
    readFd_ = open((path + ".reply").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writeFd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  }
  ~FifoClient() override {
    close(readFd_);
    close(writeFd_);
  }
  bool Send(const std::string& bytes) override {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t wrote = write(writeFd_, bytes.data() + sent, bytes.size() - sent);
      if (wrote <= 0) return false;
      sent += static_cast<size_t>(wrote);
    }
    return true;
  }

 private:
  int writeFd_ = -1;
};

class TcpClient : public Client {
 public:
  explicit TcpClient(const std::string& address) {
    readFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(readFd_, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ~TcpClient() override { close(readFd_); }
  bool Send(const std::string& bytes) override {
    return send(readFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
};

// A board's control channel of either kind and a client of it.
struct Carrier {
  const char* name;
  std::function<std::unique_ptr<Client>(VirtualBoard&, std::shared_ptr<void>&)> start;
};

// Test names and failure messages show the carrier by name, not its bytes.
void PrintTo(const Carrier& carrier, std::ostream* out) { *out << carrier.name; }

std::unique_ptr<Client> StartFifo(VirtualBoard& board, std::shared_ptr<void>& keep) {
  const std::string path =
      (fs::temp_directory_path() / ("zel-control-" + std::to_string(getpid()) + ".fifo")).string();
  auto channel = std::make_shared<ControlChannel>(board, path);
  std::string error;
  if (!channel->Start(error)) return nullptr;
  keep = channel;
  return std::make_unique<FifoClient>(path);
}

std::unique_ptr<Client> StartTcp(VirtualBoard& board, std::shared_ptr<void>& keep) {
  auto port = std::make_shared<ControlPort>(board, "127.0.0.1", 0);
  std::string error;
  if (!port->Start(error)) return nullptr;
  keep = port;
  return std::make_unique<TcpClient>(port->Address());
}

class ControlChannelCarriers : public testing::TestWithParam<Carrier> {
 protected:
  void SetUp() override {
    client_ = GetParam().start(board_, channel_);
    ASSERT_NE(client_, nullptr);
  }
  void TearDown() override {
    client_.reset();
    channel_.reset();  // stops the channel (and removes the FIFOs it made)
  }
  VirtualBoard board_;
  std::shared_ptr<void> channel_;
  std::unique_ptr<Client> client_;
};

TEST_P(ControlChannelCarriers, ALineWithNoEndIsRefusedEarlyAndTheChannelGoesOn) {
  // 1 MiB without a line feed: refused once it passes the bound, before its end ever comes.
  ASSERT_TRUE(client_->Send(std::string(1 << 20, 'x')));
  EXPECT_EQ(client_->ReadLine(), "error line longer than 4096 bytes");
  ASSERT_TRUE(client_->Send("still the same line\nping T1\n"));
  EXPECT_EQ(client_->ReadLine(), "ok T1");
  // A line just within the bound is a command like any other.
  ASSERT_TRUE(client_->Send("ping " + std::string(kLongestControlLine - 5, 'y') + "\n"));
  EXPECT_EQ(client_->ReadLine(), "ok " + std::string(kLongestControlLine - 5, 'y'));
}

TEST_P(ControlChannelCarriers, AnErrorQuotesOnlyTheStartOfWhatItRefuses) {
  const std::string word(4000, 'z');
  ASSERT_TRUE(client_->Send(word + "\nfault " + word + "\nfault none " + word + "=1\nping T2\n"));
  const std::string quoted = "'" + std::string(kQuotedBytes, 'z') + "...'";
  EXPECT_EQ(client_->ReadLine(), "error unknown command " + quoted);
  EXPECT_EQ(client_->ReadLine(), "error unknown fault " + quoted);
  EXPECT_EQ(client_->ReadLine(), "error unknown key " + quoted);
  EXPECT_EQ(client_->ReadLine(), "ok T2");
  // Bytes that would break a reply line come back as '?'.
  ASSERT_TRUE(client_->Send(std::string("bad\x01\x7Fword\n")));
  EXPECT_EQ(client_->ReadLine(), "error unknown command 'bad??word'");
}

TEST_P(ControlChannelCarriers, LongRepliesTheClientDoesNotReadAtOnceArriveWholeOrNotAtAll) {
  // About 160 KiB of 4 KiB replies, sent before the client reads any: more than a FIFO holds.
  const std::string token(4000, 't');
  std::string burst;
  for (int i = 0; i < 40; ++i) burst += "ping " + token + "\n";
  burst += "ping T3\n";
  std::thread sender([&] { EXPECT_TRUE(client_->Send(burst)); });
  if (std::string(GetParam().name) == "fifo") sender.join();  // the FIFO keeps what it can
  int whole = 0;
  for (int i = 0; i < 41; ++i) {
    const std::string line = client_->ReadLine();
    if (line == "ok T3") break;
    if (line != "ok " + token) {
      ADD_FAILURE() << "reply " << i << " is not whole (" << line.size() << " bytes)";
      break;
    }
    ++whole;
  }
  if (sender.joinable()) sender.join();
  // Neither loses a reply the client is this little behind on: the FIFO channel holds what the
  // FIFO cannot.
  EXPECT_EQ(whole, 40);
  ASSERT_TRUE(client_->Send("ping T4\n"));
  EXPECT_EQ(client_->ReadLine(), "ok T4");
}

// Numbered pings ("ping N"), 'count' of them from 'first'.
std::string NumberedPings(int first, int count) {
  std::string pings;
  for (int i = first; i < first + count; ++i) pings += "ping " + std::to_string(i) + "\n";
  return pings;
}

// Small replies left unread past what the FIFO holds, then a flood far past what the channel
// holds: the replies that come are in order, the newest are never the ones lost, and the client's
// "ping TOKEN" is answered each time.
TEST(FifoControlChannel, AClientFarBehindLosesOnlyTheOldestRepliesAndResyncs) {
  VirtualBoard board;
  std::shared_ptr<void> channel;
  const std::unique_ptr<Client> client = StartFifo(board, channel);
  ASSERT_NE(client, nullptr);
  struct Round {
    int count;
    bool allKept;  // within what the FIFO and the channel hold
  };
  int first = 0;
  for (const Round round : {Round{20000, true}, Round{300000, false}}) {
    SCOPED_TRACE(round.count);
    ASSERT_TRUE(client->Send(NumberedPings(first, round.count) + "ping SYNC\n"));
    int previous = first - 1;
    int got = 0;
    for (std::string line = client->ReadLine(); line != "ok SYNC"; line = client->ReadLine()) {
      ASSERT_EQ(line.rfind("ok ", 0), 0U) << line;
      const int number = std::stoi(line.substr(3));
      ASSERT_GT(number, previous) << "replies out of order";
      previous = number;
      ++got;
    }
    EXPECT_EQ(previous, first + round.count - 1) << "the newest reply was lost";
    if (round.allKept) {
      EXPECT_EQ(got, round.count);
    }
    first += round.count;
  }
  ASSERT_TRUE(client->Send("ping AFTER\n"));
  EXPECT_EQ(client->ReadLine(), "ok AFTER");
}

// The reply the FIFO has taken in part is finished before any other, whatever is dropped.
TEST(PendingReplies, DropsTheOldestWholeRepliesButNeverOneBegunNorTheNewest) {
  PendingReplies pending;
  pending.Add("ok begun\n");
  pending.Written(3);
  const std::string large(kHeldReplyBytes / 4, 'x');
  for (int i = 0; i < 5; ++i) pending.Add("ok " + std::to_string(i) + large + "\n");
  EXPECT_EQ(pending.Unwritten(), "begun\n");
  EXPECT_EQ(pending.Dropped(), 2U);  // "ok 0" and "ok 1"
  EXPECT_LE(pending.Bytes(), kHeldReplyBytes);
  pending.Written(6);
  EXPECT_EQ(pending.Unwritten().substr(0, 4), "ok 2");
  pending.Written(2);
  // A reply larger than the bound on its own: all else not begun goes, the newest stays.
  pending.Add(std::string(kHeldReplyBytes * 2, 'y') + "\n");
  EXPECT_EQ(pending.Unwritten().substr(0, 2), " 2");
  EXPECT_EQ(pending.Dropped(), 4U);
  pending.Written(pending.Unwritten().size());
  EXPECT_EQ(pending.Unwritten().size(), kHeldReplyBytes * 2 + 1);
}

INSTANTIATE_TEST_SUITE_P(Both, ControlChannelCarriers,
                         testing::Values(Carrier{"fifo", StartFifo}, Carrier{"tcp", StartTcp}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zel::sim
