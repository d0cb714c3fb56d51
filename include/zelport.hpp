// SPDX-License-Identifier: MIT
/**
 * @file zelport.hpp
 * @brief zelport from C++: a header over the C interface of zelport.h (C++17 or later).
 *
 * Nothing here is compiled into the library: every wrapper calls the functions of zelport.h,
 * so a program links the same library (the same CMake target, the same pkg-config entry).
 *
 * - zel::Board owns an open board and closes it in its destructor; it is move-only.
 * - Reads and writes take spans (zel::span: std::span from C++20, a small stand-in before).
 * - zel::Board::auto_transfer() returns a guard that stops the stream when it leaves scope.
 * - zel::EventMonitor owns a monitor of boards arriving and leaving (zelport_events.h); only a
 *   program that uses it links the events library as well.
 * - A failure throws zel::Error (function, code and the code's name). Every call also has a
 *   form that throws nothing: its last argument is a std::error_code, set to the library's
 *   code in zel::error_category() (or cleared on success).
 *
 * Each wrapper makes its call and reads the code it left (ZelGetLastError()) under a lock, so
 * two threads using this header never see each other's codes. Which lock depends on
 * `ZELPORT_ERRORS`, which this header reads with std::getenv at its first call and the library
 * reads at its first ZelGetLastError(); set it before the first call of either:
 * - unset, or any value but `thread`: the library keeps one code for the whole process, and
 *   every wrapper takes one lock shared by every wrapper of the program (per module on Windows).
 *   A call on one board then waits for a call on any other, a board that times out among them.
 *   A program that also calls the C functions directly from other threads must not rely on
 *   the codes being each call's own.
 * - `thread`: the library keeps each thread's own code, and a wrapper takes only its board's
 *   lock (one thread at a time per board, as the library requires); calls that need no board
 *   (count_boards(), search_boards(), Board::open()) take none. A call on one board never waits
 *   for a call on another. Before it relies on that, the header checks once that the library
 *   keeps codes per thread (the variable could have been set after the library read it); if
 *   not, it takes the one lock as above.
 *
 * @code
 * zel::Board board = zel::Board::open(0);
 * std::printf("firmware 0x%03X\n", board.firmware_version());
 * std::array<std::uint16_t, 4> words{};
 * board.read_words(0x0100, words);
 * {
 *   auto stream = board.auto_transfer(100);  // stopped again at the closing brace
 *   if (auto snapshot = board.snapshot()) use(snapshot->gm);
 * }
 * @endcode
 */
#ifndef ZELPORT_HPP
#define ZELPORT_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__has_include)
#if __has_include(<version>)
#include <version>
#endif
#endif
#if defined(__cpp_lib_span)
#include <span>
#endif

#include "zelport.h"
#include "zelport_events.h"

namespace zel {

// --- buffers ---

#if defined(__cpp_lib_span)
/** A run of elements a call reads from or writes to: std::span. */
template <class T>
using span = std::span<T>;
#else
/** A run of elements a call reads from or writes to: what std::span is in C++20. */
template <class T>
class span {
 public:
  constexpr span() noexcept = default;
  constexpr span(T* data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <class Range,
            class = std::enable_if_t<std::is_convertible_v<
                std::remove_pointer_t<decltype(std::data(std::declval<Range&>()))> (*)[], T (*)[]> > >
  constexpr span(Range&& range) noexcept : data_(std::data(range)), size_(std::size(range)) {}
  constexpr T* data() const noexcept { return data_; }
  constexpr std::size_t size() const noexcept { return size_; }
  constexpr bool empty() const noexcept { return size_ == 0; }
  constexpr T& operator[](std::size_t i) const noexcept { return data_[i]; }
  constexpr T* begin() const noexcept { return data_; }
  constexpr T* end() const noexcept { return data_ + size_; }
  constexpr span subspan(std::size_t offset, std::size_t count) const noexcept {
    return {data_ + offset, count};
  }

 private:
  T* data_ = nullptr;
  std::size_t size_ = 0;
};
#endif

inline constexpr std::uint32_t kMemoryEnd = 0x2400;  ///< the chip's memory is 0x0000 to 0x23FF
inline constexpr std::size_t kBlockWords = 384;      ///< the most words one exchange carries
inline constexpr std::size_t kProtectEntries = 64;
using ProtectEntry = std::array<std::uint8_t, 8>;  ///< one protect entry, as the board holds it

// --- errors ---

/** The library's codes, as the ZEL_... macros of zelport.h define them. */
enum class errc : std::uint32_t {
  ok = ZEL_OK,
  no_board = ZEL_ERR_NO_BOARD,
  open_failed = ZEL_ERR_OPEN_FAILED,
  not_open = ZEL_ERR_NOT_OPEN,
  invalid_arg = ZEL_ERR_INVALID_ARG,
  comm = ZEL_ERR_COMM,
  auto_running = ZEL_ERR_AUTO_RUNNING,
  auto_stopped = ZEL_ERR_AUTO_STOPPED,
  timeout = ZEL_ERR_TIMEOUT,
  timeout_fatal = ZEL_ERR_TIMEOUT_FATAL,
  link_lost = ZEL_ERR_LINK_LOST,
  bad_firmware = ZEL_ERR_BAD_FIRMWARE,
  sequence = ZEL_ERR_SEQUENCE,
  not_called = ZEL_ERR_NOT_CALLED,
};

namespace detail {

class ErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "zelport"; }
  std::string message(int code) const override {
    const char* meaning = nullptr;
    ZelErrorName(static_cast<std::uint32_t>(code), &meaning);
    return meaning;
  }
  // Lets a caller test a code against the standard conditions, e.g. std::errc::timed_out.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<errc>(code)) {
      case errc::no_board: return std::errc::no_such_device;
      case errc::open_failed: return std::errc::device_or_resource_busy;
      case errc::invalid_arg: return std::errc::invalid_argument;
      case errc::timeout:
      case errc::timeout_fatal: return std::errc::timed_out;
      case errc::link_lost: return std::errc::not_connected;
      default: return {code, *this};
    }
  }
};

}  // namespace detail

/** The category of the library's codes; message() is the meaning zelport.h gives. */
inline const std::error_category& error_category() noexcept {
  static const detail::ErrorCategory category;
  return category;
}

inline std::error_code make_error_code(errc code) noexcept {
  return {static_cast<int>(code), error_category()};
}

/** The constant name of a code, e.g. "ZEL_ERR_TIMEOUT"; "?" for a code zelport.h lacks. */
inline const char* error_name(std::uint32_t code) noexcept {
  const char* name = ZelErrorName(code, nullptr);
  return name != nullptr ? name : "?";
}

/**
 * A library function failed. code() is in error_category(); what() reads
 * "ZelReadWord failed with ZEL_ERR_LINK_LOST (11): <meaning>".
 */
class Error : public std::system_error {
 public:
  Error(const char* function, std::error_code code)
      : std::system_error(code, std::string(function) + " failed with " +
                                    error_name(static_cast<std::uint32_t>(code.value())) + " (" +
                                    std::to_string(code.value()) + ")"),
        function_(function) {}
  /** The C function that failed, e.g. "ZelReadWord". */
  const char* function() const noexcept { return function_; }
  /** The library's code, ZEL_ERR_... */
  std::uint32_t value() const noexcept { return static_cast<std::uint32_t>(code().value()); }
  /** The code's constant name, e.g. "ZEL_ERR_LINK_LOST". */
  const char* name() const noexcept { return error_name(value()); }

 private:
  const char* function_;
};

}  // namespace zel

namespace std {
template <>
struct is_error_code_enum<zel::errc> : true_type {};
}  // namespace std

namespace zel {

namespace detail {

/** The one lock every wrapper of the program takes around a call while codes are process-wide. */
inline std::mutex& call_lock() {
  static std::mutex lock;
  return lock;
}

/** Whether ZELPORT_ERRORS asks for codes per thread (std::getenv: this header stays standard C++). */
inline bool errors_variable_says_thread() {
#if defined(_MSC_VER)
#pragma warning(push)
#pragma warning(disable : 4996)  // getenv: the value is only compared, never kept
#endif
  const char* mode = std::getenv("ZELPORT_ERRORS");
#if defined(_MSC_VER)
#pragma warning(pop)
#endif
  return mode != nullptr && std::strcmp(mode, "thread") == 0;
}

/**
 * True when each thread reads its own code: the variable says so and the library does it. The
 * check, once per program: this thread leaves a refusal (ZelSetTimeOutMs on no handle sends
 * nothing), a second thread then leaves success; with codes per thread this thread still reads
 * its refusal. Under the one lock, so no other wrapper's call comes between.
 */
inline bool codes_per_thread() {
  static const bool per_thread = [] {
    if (!errors_variable_says_thread()) return false;
    std::lock_guard<std::mutex> guard(call_lock());
    ZelSetTimeOutMs(nullptr, 0);
    try {
      std::thread([] { ZelGetVersion(); }).join();
    } catch (...) {
      return false;  // no thread to check with: the one lock is always right
    }
    return ZelGetLastError() == ZEL_ERR_INVALID_ARG;
  }();
  return per_thread;
}

/**
 * The lock a call takes: the one lock of the program while codes are process-wide; with codes
 * per thread, its board's lock, or none for a call that needs no board (`board` null).
 */
inline std::unique_lock<std::mutex> lock_for_call(std::mutex* board) {
  if (!codes_per_thread()) return std::unique_lock<std::mutex>(call_lock());
  if (board != nullptr) return std::unique_lock<std::mutex>(*board);
  return std::unique_lock<std::mutex>();
}

/** Runs one library call and reads the code it left, with no other wrapper's call between. */
template <class Call>
auto locked_call(std::error_code& ec, std::mutex* board, Call&& call) {
  const auto guard = lock_for_call(board);
  auto result = call();
  ec = make_error_code(static_cast<errc>(ZelGetLastError()));
  return result;
}

/** Sets ec and returns false when a 1-or-0 function failed; clears ec on success. */
inline bool succeeded(std::int32_t result, std::error_code& ec) {
  if (result == 1) {
    ec.clear();
    return true;
  }
  return false;
}

inline void throw_if(const char* function, const std::error_code& ec) {
  if (ec) throw Error(function, ec);
}

/** The throwing form of a call that has an error_code form. */
template <class Call>
auto throwing(const char* function, Call&& call) {
  std::error_code ec;
  if constexpr (std::is_void_v<decltype(call(ec))>) {
    call(ec);
    throw_if(function, ec);
  } else {
    auto result = call(ec);
    throw_if(function, ec);
    return result;
  }
}

/** Refuses an argument the way the library would, before anything is sent. */
inline bool refuse(std::error_code& ec) {
  ec = make_error_code(errc::invalid_arg);
  return false;
}

}  // namespace detail

// --- boards ---

/** How many boards are present, 0 to 4; 5 stands for five or more (the library serves four). */
inline int count_boards() noexcept {
  const auto guard = detail::lock_for_call(nullptr);
  const std::int32_t count = ZelCountDevice();
  return count < 0 ? 5 : static_cast<int>(count);
}

/** One board found by search_boards(). */
struct BoardSlot {
  enum class State {
    found,   ///< identified: id holds its board id
    in_use,  ///< its port could not be opened (open already, here or in another program)
    failed,  ///< opening or identifying it failed otherwise
  };
  int index = 0;  ///< the index Board::open() takes
  State state = State::failed;
  int id = -1;  ///< the board id, 0 to 3, when found
};

/**
 * Identifies every board by opening, identifying and closing each in turn (ZelSearchBoard).
 * Empty when five or more boards are present: the library then identifies none.
 */
inline std::vector<BoardSlot> search_boards(std::error_code& ec) {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 4> ids{};
  const std::int32_t result =
      detail::locked_call(ec, nullptr, [&] { return ZelSearchBoard(&count, ids.data()); });
  std::vector<BoardSlot> slots;
  if (!detail::succeeded(result, ec) || count > ids.size()) return slots;
  for (std::uint8_t i = 0; i < count; ++i) {
    BoardSlot slot;
    slot.index = i;
    if (ids[i] == 0x80) {
      slot.state = BoardSlot::State::in_use;
    } else if (ids[i] <= 3) {
      slot.state = BoardSlot::State::found;
      slot.id = ids[i];
    }
    slots.push_back(slot);
  }
  return slots;
}

inline std::vector<BoardSlot> search_boards() {
  std::error_code ec;
  auto slots = search_boards(ec);
  detail::throw_if("ZelSearchBoard", ec);
  return slots;
}

// --- snapshots ---

/** The board's streamed state: GM (512 bytes) and MFR (8 bytes, the board's byte order). */
struct Snapshot {
  std::array<std::uint8_t, 512> gm{};
  std::array<std::uint8_t, 8> mfr{};
  /** MFR as one number, read in the board's byte order (big-endian). */
  std::uint64_t mfr_value() const noexcept {
    std::uint64_t value = 0;
    for (std::uint8_t byte : mfr) value = value << 8 | byte;
    return value;
  }
  friend bool operator==(const Snapshot& a, const Snapshot& b) noexcept {
    return a.gm == b.gm && a.mfr == b.mfr;
  }
  friend bool operator!=(const Snapshot& a, const Snapshot& b) noexcept { return !(a == b); }
};

class Board;

/**
 * Auto transfer running on a board: the destructor stops it (any failure is dropped; call
 * stop() to see it). Move-only; it must not outlive its Board.
 */
class AutoTransfer {
 public:
  AutoTransfer() noexcept = default;
  AutoTransfer(AutoTransfer&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)), lock_(std::move(other.lock_)) {}
  AutoTransfer& operator=(AutoTransfer&& other) noexcept {
    if (this != &other) {
      release_stream();
      handle_ = std::exchange(other.handle_, nullptr);
      lock_ = std::move(other.lock_);
    }
    return *this;
  }
  AutoTransfer(const AutoTransfer&) = delete;
  AutoTransfer& operator=(const AutoTransfer&) = delete;
  ~AutoTransfer() { release_stream(); }

  /** True until stop() or the destructor ran. */
  bool running() const noexcept { return handle_ != nullptr; }

  void stop(std::error_code& ec) {
    if (handle_ == nullptr) {
      ec.clear();
      return;
    }
    const std::int32_t result =
        detail::locked_call(ec, lock_.get(), [&] { return ZelStopAutoTrans(handle_); });
    // Tried once: a failed stop leaves nothing this guard could do better later.
    handle_ = nullptr;
    detail::succeeded(result, ec);
  }
  void stop() {
    std::error_code ec;
    stop(ec);
    detail::throw_if("ZelStopAutoTrans", ec);
  }

 private:
  friend class Board;
  AutoTransfer(ZelHandle handle, std::shared_ptr<std::mutex> lock) noexcept
      : handle_(handle), lock_(std::move(lock)) {}
  void release_stream() noexcept {
    std::error_code ignored;
    stop(ignored);
  }
  ZelHandle handle_ = nullptr;
  std::shared_ptr<std::mutex> lock_;  // its board's
};

// --- one board ---

/**
 * An open board. The destructor closes it (stopping auto transfer first); move-only. One
 * Board must not be used from two threads at once (its calls are serialised all the same).
 */
class Board {
 public:
  /** Not open; every call fails with errc::invalid_arg. */
  Board() noexcept = default;

  /** Opens the board at `index` (0 is the first found); throws Error. */
  static Board open(int index = 0) {
    std::error_code ec;
    Board board = open(index, ec);
    detail::throw_if("ZelOpenHandle", ec);
    return board;
  }
  /** The same, a Board that is not open on failure. */
  static Board open(int index, std::error_code& ec) {
    auto lock = std::make_shared<std::mutex>();  // made first: nothing can fail once it is open
    const ZelHandle handle = detail::locked_call(ec, nullptr, [&] { return ZelOpenHandle(index); });
    if (handle == ZEL_INVALID_HANDLE || handle == nullptr) return Board();
    ec.clear();
    return Board(handle, index, std::move(lock));
  }

  Board(Board&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)),
        index_(std::exchange(other.index_, -1)),
        lock_(std::move(other.lock_)) {}
  Board& operator=(Board&& other) noexcept {
    if (this != &other) {
      close_quietly();
      handle_ = std::exchange(other.handle_, nullptr);
      index_ = std::exchange(other.index_, -1);
      lock_ = std::move(other.lock_);
    }
    return *this;
  }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board() { close_quietly(); }

  bool is_open() const noexcept { return handle_ != nullptr; }
  explicit operator bool() const noexcept { return is_open(); }
  /** The index it was opened with; -1 when not open. */
  int index() const noexcept { return index_; }
  /** The C handle, for calls this header does not wrap; still owned by the Board. */
  ZelHandle native_handle() const noexcept { return handle_; }

  /**
   * Closes the board; a second call does nothing. When stopping auto transfer fails the board
   * stays open (see ZelCloseHandle()).
   */
  void close(std::error_code& ec) {
    if (handle_ == nullptr) {
      ec.clear();
      return;
    }
    std::int32_t result = detail::locked_call(ec, lock_.get(), [&] { return ZelCloseHandle(handle_); });
    if (result != 1 && ec == errc::timeout) {
      // The stop before the close went unanswered but the recovery stopped the stream: the
      // handle is link-lost now, and a link-lost handle always closes.
      result = detail::locked_call(ec, lock_.get(), [&] { return ZelCloseHandle(handle_); });
    }
    if (detail::succeeded(result, ec)) {
      handle_ = nullptr;
      index_ = -1;
    }
  }
  void close() {
    detail::throwing("ZelCloseHandle", [&](std::error_code& ec) { close(ec); });
  }

  // Facts and settings.

  int id(std::error_code& ec) {
    return value(ec, [&] { return ZelBoardID(handle_); });
  }
  int id() {
    return detail::throwing("ZelBoardID", [&](std::error_code& ec) { return id(ec); });
  }
  int firmware_version(std::error_code& ec) {
    return value(ec, [&] { return ZelGetFirmwareVersion(handle_); });
  }
  int firmware_version() {
    return detail::throwing("ZelGetFirmwareVersion",
                            [&](std::error_code& ec) { return firmware_version(ec); });
  }
  /** How long a request waits for its answer (1000 ms after open). */
  void set_timeout_ms(std::uint16_t milliseconds, std::error_code& ec) {
    setter(ec, [&] { return ZelSetTimeOutMs(handle_, milliseconds); });
  }
  void set_timeout_ms(std::uint16_t milliseconds) {
    detail::throwing("ZelSetTimeOutMs", [&](std::error_code& ec) { set_timeout_ms(milliseconds, ec); });
  }
  /** The reader thread pauses wait_ms (0 to 100) once every `every` (0 to 5000) turns. */
  void set_pause(std::uint32_t wait_ms, std::uint32_t every, std::error_code& ec) {
    setter(ec, [&] { return ZelSetWaitTimeMs_WaitCount(handle_, wait_ms, every); });
  }
  void set_pause(std::uint32_t wait_ms, std::uint32_t every) {
    detail::throwing("ZelSetWaitTimeMs_WaitCount",
                     [&](std::error_code& ec) { set_pause(wait_ms, every, ec); });
  }

  // Memory: words at even addresses below 0x2400 (see zelport.h for the special addresses).

  std::uint16_t read_word(std::uint32_t address, std::error_code& ec) {
    std::uint16_t word = 0;
    check(ec, [&] { return ZelReadWord(handle_, address, &word); });
    return word;
  }
  std::uint16_t read_word(std::uint32_t address) {
    return detail::throwing("ZelReadWord", [&](std::error_code& ec) { return read_word(address, ec); });
  }
  void write_word(std::uint32_t address, std::uint16_t value, std::error_code& ec) {
    check(ec, [&] { return ZelWriteWord(handle_, address, value); });
  }
  void write_word(std::uint32_t address, std::uint16_t value) {
    detail::throwing("ZelWriteWord", [&](std::error_code& ec) { write_word(address, value, ec); });
  }
  std::uint8_t read_byte(std::uint32_t address, std::error_code& ec) {
    std::uint8_t byte = 0;
    check(ec, [&] { return ZelReadByte(handle_, address, &byte); });
    return byte;
  }
  std::uint8_t read_byte(std::uint32_t address) {
    return detail::throwing("ZelReadByte", [&](std::error_code& ec) { return read_byte(address, ec); });
  }
  void write_byte(std::uint32_t address, std::uint8_t value, std::error_code& ec) {
    check(ec, [&] { return ZelWriteByte(handle_, address, value); });
  }
  void write_byte(std::uint32_t address, std::uint8_t value) {
    detail::throwing("ZelWriteByte", [&](std::error_code& ec) { write_byte(address, value, ec); });
  }

  /**
   * Fills `bytes` from `address` on, in the board's memory order (byte A is the low byte of
   * the word at A). Any even size that fits below 0x2400, in exchanges of up to 384 words; a
   * block that does not fit is refused before anything is sent.
   */
  void read_block(std::uint32_t address, span<std::uint8_t> bytes, std::error_code& ec) {
    if (!fits(address, bytes.size(), ec)) return;
    for (std::size_t done = 0; done < bytes.size(); done += 2 * kBlockWords) {
      const std::size_t words = std::min(kBlockWords, (bytes.size() - done) / 2);
      if (!check(ec, [&] {
            return ZelReadData(handle_, at(address, done), words16(words), bytes.data() + done);
          }))
        return;
    }
  }
  void read_block(std::uint32_t address, span<std::uint8_t> bytes) {
    detail::throwing("ZelReadData", [&](std::error_code& ec) { read_block(address, bytes, ec); });
  }
  /** Writes `bytes` from `address` on, as read_block() reads them. */
  void write_block(std::uint32_t address, span<const std::uint8_t> bytes, std::error_code& ec) {
    if (!fits(address, bytes.size(), ec)) return;
    for (std::size_t done = 0; done < bytes.size(); done += 2 * kBlockWords) {
      const std::size_t words = std::min(kBlockWords, (bytes.size() - done) / 2);
      if (!check(ec, [&] {
            return ZelWriteData(handle_, at(address, done), words16(words), bytes.data() + done);
          }))
        return;
    }
  }
  void write_block(std::uint32_t address, span<const std::uint8_t> bytes) {
    detail::throwing("ZelWriteData", [&](std::error_code& ec) { write_block(address, bytes, ec); });
  }
  /** Fills `words` with the words from `address` on, in host order; as read_block(). */
  void read_words(std::uint32_t address, span<std::uint16_t> words, std::error_code& ec) {
    if (!fits(address, 2 * words.size(), ec)) return;
    std::array<std::uint8_t, 2 * kBlockWords> chunk{};
    for (std::size_t done = 0; done < words.size(); done += kBlockWords) {
      const std::size_t count = std::min(kBlockWords, words.size() - done);
      if (!check(ec,
                 [&] { return ZelReadData(handle_, at(address, 2 * done), words16(count), chunk.data()); }))
        return;
      for (std::size_t i = 0; i < count; ++i) {
        words[done + i] = static_cast<std::uint16_t>(chunk[2 * i] | chunk[2 * i + 1] << 8);
      }
    }
  }
  void read_words(std::uint32_t address, span<std::uint16_t> words) {
    detail::throwing("ZelReadData", [&](std::error_code& ec) { read_words(address, words, ec); });
  }
  /** Writes `words` (host order) from `address` on; as write_block(). */
  void write_words(std::uint32_t address, span<const std::uint16_t> words, std::error_code& ec) {
    if (!fits(address, 2 * words.size(), ec)) return;
    std::array<std::uint8_t, 2 * kBlockWords> chunk{};
    for (std::size_t done = 0; done < words.size(); done += kBlockWords) {
      const std::size_t count = std::min(kBlockWords, words.size() - done);
      for (std::size_t i = 0; i < count; ++i) {
        chunk[2 * i] = static_cast<std::uint8_t>(words[done + i]);
        chunk[2 * i + 1] = static_cast<std::uint8_t>(words[done + i] >> 8);
      }
      if (!check(ec,
                 [&] { return ZelWriteData(handle_, at(address, 2 * done), words16(count), chunk.data()); }))
        return;
    }
  }
  void write_words(std::uint32_t address, span<const std::uint16_t> words) {
    detail::throwing("ZelWriteData", [&](std::error_code& ec) { write_words(address, words, ec); });
  }
  /** Resets the VLK chip (writes 1 to 0x3F00). */
  void reset(std::error_code& ec) {
    check(ec, [&] { return ZelResetVLK(handle_); });
  }
  void reset() {
    detail::throwing("ZelResetVLK", [&](std::error_code& ec) { reset(ec); });
  }

  // Protect table: entries 0 to 63.

  ProtectEntry read_protect(std::uint16_t index, std::error_code& ec) {
    ProtectEntry entry{};
    check(ec, [&] { return ZelReadProtect(handle_, index, entry.data()); });
    return entry;
  }
  ProtectEntry read_protect(std::uint16_t index) {
    return detail::throwing("ZelReadProtect", [&](std::error_code& ec) { return read_protect(index, ec); });
  }
  void write_protect(std::uint16_t index, const ProtectEntry& entry, std::error_code& ec) {
    check(ec, [&] { return ZelWriteProtect(handle_, index, entry.data()); });
  }
  void write_protect(std::uint16_t index, const ProtectEntry& entry) {
    detail::throwing("ZelWriteProtect", [&](std::error_code& ec) { write_protect(index, entry, ec); });
  }

  // Auto transfer.

  /**
   * Makes the board stream snapshots until the returned guard stops it or leaves scope.
   * `interval` (8 to 800) goes to the board unchanged; the board defines its unit (the virtual
   * board takes milliseconds).
   */
  [[nodiscard]] AutoTransfer auto_transfer(std::uint16_t interval, std::error_code& ec) {
    if (!check(ec, [&] { return ZelStartAutoTrans(handle_, interval); })) return AutoTransfer();
    return AutoTransfer(handle_, lock_);
  }
  [[nodiscard]] AutoTransfer auto_transfer(std::uint16_t interval) {
    return detail::throwing("ZelStartAutoTrans",
                            [&](std::error_code& ec) { return auto_transfer(interval, ec); });
  }
  /**
   * The latest snapshot while auto transfer runs, or nothing before the first one arrived.
   * GM and MFR are two copies and may come from two consecutive snapshots.
   */
  std::optional<Snapshot> snapshot(std::error_code& ec) {
    Snapshot snapshot;
    if (!check(ec, [&] { return ZelReadGM(handle_, snapshot.gm.data()); }) ||
        !check(ec, [&] { return ZelReadMFR(handle_, snapshot.mfr.data()); })) {
      if (ec == errc::comm) ec.clear();  // none has arrived since the stream started
      return std::nullopt;
    }
    return snapshot;
  }
  std::optional<Snapshot> snapshot() {
    return detail::throwing("ZelReadGM", [&](std::error_code& ec) { return snapshot(ec); });
  }

 private:
  Board(ZelHandle handle, int index, std::shared_ptr<std::mutex> lock) noexcept
      : handle_(handle), index_(index), lock_(std::move(lock)) {}

  void close_quietly() noexcept {
    std::error_code ignored;
    try {
      close(ignored);
    } catch (...) {  // close(ec) throws only if the lock cannot be taken
    }
  }

  // Runs a 1-or-0 call; false with ec set on failure.
  template <class Call>
  bool check(std::error_code& ec, Call&& call) {
    return detail::succeeded(detail::locked_call(ec, lock_.get(), call), ec);
  }
  // Runs a value-or-minus-1 call; -1 with ec set on failure.
  template <class Call>
  int value(std::error_code& ec, Call&& call) {
    const std::int32_t result = detail::locked_call(ec, lock_.get(), call);
    if (result != -1) ec.clear();
    return static_cast<int>(result);
  }
  // The two setters return 1 always and leave the code alone on success, so they are judged
  // by the code they leave: cleared first, it is set only by a refusal.
  template <class Call>
  void setter(std::error_code& ec, Call&& call) {
    const auto guard = detail::lock_for_call(lock_.get());
    ZelGetVersion();  // sets ZEL_OK, so only the setter's own refusal shows
    call();
    ec = make_error_code(static_cast<errc>(ZelGetLastError()));
  }
  static bool fits(std::uint32_t address, std::size_t bytes, std::error_code& ec) {
    if (bytes % 2 != 0 || address % 2 != 0 || address > kMemoryEnd || bytes > kMemoryEnd - address) {
      return detail::refuse(ec);
    }
    ec.clear();
    return true;
  }
  static std::uint16_t at(std::uint32_t address, std::size_t offset) {
    return static_cast<std::uint16_t>(address + offset);
  }
  static std::uint16_t words16(std::size_t words) { return static_cast<std::uint16_t>(words); }

  ZelHandle handle_ = nullptr;
  int index_ = -1;
  std::shared_ptr<std::mutex> lock_;  // taken around each call when codes are per thread
};

// --- boards arriving and leaving ---

/**
 * A monitor of the events library (zelport_events.h): boards arriving and leaving. The
 * destructor closes it; move-only. A program that uses it links the events library too (CMake:
 * zelport::events, or -lzelport-events). next() may be called from one thread at a time.
 *
 * @code
 * zel::EventMonitor monitor = zel::EventMonitor::open();
 * // poll monitor.descriptor() for readability, then:
 * while (std::optional<ZelEvent> event = monitor.next()) std::puts(event->location);
 * @endcode
 */
class EventMonitor {
 public:
  /** Not open: descriptor() is -1 and next() gives nothing. */
  EventMonitor() noexcept = default;

  /** Opens a monitor; throws std::runtime_error with the library's reason. */
  static EventMonitor open() {
    std::string reason;
    EventMonitor monitor = open(reason);
    if (!monitor) throw std::runtime_error("ZelEventsOpen: " + reason);
    return monitor;
  }
  /** The same, a monitor that is not open on failure, with the library's reason. */
  static EventMonitor open(std::string& reason) {
    char text[256] = "";
    EventMonitor monitor(ZelEventsOpen(text, sizeof text));
    reason = monitor ? std::string() : std::string(text);
    return monitor;
  }

  EventMonitor(EventMonitor&& other) noexcept : monitor_(std::exchange(other.monitor_, nullptr)) {}
  EventMonitor& operator=(EventMonitor&& other) noexcept {
    if (this != &other) {
      close();
      monitor_ = std::exchange(other.monitor_, nullptr);
    }
    return *this;
  }
  EventMonitor(const EventMonitor&) = delete;
  EventMonitor& operator=(const EventMonitor&) = delete;
  ~EventMonitor() { close(); }

  bool is_open() const noexcept { return monitor_ != nullptr; }
  explicit operator bool() const noexcept { return is_open(); }
  /** What to wait on (see ZelEventsDescriptor()); -1 when not open. Owned by the monitor. */
  std::intptr_t descriptor() const noexcept { return ZelEventsDescriptor(monitor_); }
  /** The next event queued, without blocking; nothing when none is (or when not open). */
  std::optional<ZelEvent> next() {
    std::optional<ZelEvent> event(std::in_place);
    if (monitor_ == nullptr || ZelEventsNext(monitor_, &*event) != 1) return std::nullopt;
    return event;
  }
  /** Stops the monitor and joins its thread; a second call does nothing. */
  void close() noexcept { ZelEventsClose(std::exchange(monitor_, nullptr)); }
  /** The C monitor, for calls this header does not wrap; still owned here. */
  ZelEventMonitor* native_handle() const noexcept { return monitor_; }

 private:
  explicit EventMonitor(ZelEventMonitor* monitor) noexcept : monitor_(monitor) {}
  ZelEventMonitor* monitor_ = nullptr;
};

}  // namespace zel

#endif  // ZELPORT_HPP
