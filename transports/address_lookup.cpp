/*
 * Tries the host as a numeric address first, then hands a name to a detached thread and waits for
 * it up to the timeout. Caller and thread share one heap-held state, and its lock decides which of
 * them ends up owning the address list.
 */
#include "address_lookup.h"

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#endif

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zel {
namespace {

// Held by shared_ptr on both sides, so it outlives whichever lets go first; the lock guards done,
// abandoned and result.
struct PendingLookup {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  addrinfo* result = nullptr;
  std::string host;
  std::string service;
};

addrinfo Hints(bool numericOnly) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (numericOnly ? AI_NUMERICHOST : 0);
  return hints;
}

}  // namespace

addrinfo* LookUpAddresses(const char* host, uint16_t port, uint32_t timeoutMs) {
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  const addrinfo numeric = Hints(true);
  if (getaddrinfo(host, service.c_str(), &numeric, &found) == 0) return found;

  try {
    auto pending = std::make_shared<PendingLookup>();
    pending->host = host;
    pending->service = service;
    std::thread([pending] {
      const addrinfo hints = Hints(false);
      addrinfo* result = nullptr;
      if (getaddrinfo(pending->host.c_str(), pending->service.c_str(), &hints, &result) != 0)
        result = nullptr;
      std::lock_guard<std::mutex> guard(pending->lock);
      // The caller has already returned null, so this thread is the list's last owner and must
      // free it.
      if (pending->abandoned) {
        if (result != nullptr) freeaddrinfo(result);
        return;
      }
      pending->result = result;
      pending->done = true;
      pending->finished.notify_all();
    }).detach();
    std::unique_lock<std::mutex> guard(pending->lock);
    // Testing done also covers a lookup that finished before the wait began, whose notification
    // nobody heard.
    if (!pending->finished.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return pending->done; })) {
      pending->abandoned = true;
      return nullptr;
    }
    return pending->result;
  } catch (...) {
    return nullptr;  // no thread or no memory: the name cannot be resolved now
  }
}

}  // namespace zel
