// SPDX-License-Identifier: MIT
/**
 * @file zelport.h
 * @brief zelport: the host-side C interface of the USB board that carries a VLK chip.
 *
 * The board carries a network-controller chip of the VLK family and shows up on the host as a
 * USB serial (CDC) device. zelport finds boards, opens up to four of them at a time, reads and
 * writes the chip's 9216-byte memory and the board's 64-entry protect table, and reads the
 * snapshots the board streams while auto transfer runs. VLK is the chip's family. A snapshot is
 * 520 bytes of the board's state in two areas, named as the board names them: GM, its first 512
 * bytes, and MFR, the 8 bytes after them.
 *
 * @section results Results and error codes
 * A function returns 1 on success and 0 on failure, or a value and -1 on failure
 * (ZelOpenHandle() returns #ZEL_INVALID_HANDLE). The reason is left in an error code that
 * ZelGetLastError() returns: #ZEL_OK or one of the `ZEL_ERR_...` codes. Every function sets it on
 * every path, except ZelGetLastError() and the two setters, which leave it alone on success. The
 * code is one value for the whole process, or one per thread with `ZELPORT_ERRORS=thread` (see
 * @ref threads).
 *
 * Two groups of codes recur, and the functions below name them once:
 * - **Handle codes**, tested first, in this order, before any other argument:
 *   #ZEL_ERR_INVALID_ARG for NULL, #ZEL_INVALID_HANDLE or a handle that is not open, then
 *   #ZEL_ERR_LINK_LOST for a handle whose link is lost.
 * - **Exchange codes**, of a call that talks to the board: #ZEL_ERR_COMM (the request was
 *   refused, or the answer had the wrong command, a result code other than success, or the
 *   wrong data length), #ZEL_ERR_TIMEOUT or #ZEL_ERR_TIMEOUT_FATAL (no answer in time), and
 *   #ZEL_ERR_SEQUENCE (the answer carried another sequence number).
 *
 * @section handles Handles
 * A handle is valid from the ZelOpenHandle() that returned it until the ZelCloseHandle() that
 * succeeds on it. A handle value is never given out twice in a process, so a stale handle is
 * refused with #ZEL_ERR_INVALID_ARG (by ZelCloseHandle() with #ZEL_ERR_NOT_OPEN) and can never
 * reach another board.
 *
 * Arguments are checked before anything is sent: a refused argument never causes traffic.
 *
 * @section linklost A lost link
 * A handle becomes link-lost when a request gets no answer in time, or at once when the board
 * goes away (unplugged, or its network connection closed). After a missed answer the library
 * tries to leave the board quiet (it writes 0 to the word at 0x0504 and, when auto transfer
 * runs, stops it) and reports #ZEL_ERR_TIMEOUT or #ZEL_ERR_TIMEOUT_FATAL. From then on every
 * call that needs the link fails with #ZEL_ERR_LINK_LOST without waiting. Close the handle
 * (that always succeeds on a link-lost handle) and open the board again.
 *
 * @section threads Threads
 * - Different handles may be used from different threads at the same time.
 * - One handle must not be used from two threads at once (one request is outstanding per
 *   board); serialise calls on a handle yourself.
 * - By default the error code is one value for the whole process, not per thread: read
 *   ZelGetLastError() right after the call, on the same thread, and expect a call on another
 *   thread to overwrite it.
 * - With `ZELPORT_ERRORS=thread` in the environment, ZelGetLastError() returns the code of the
 *   calling thread's own last call, whatever other threads call meanwhile. A thread that has
 *   made no call yet gets the last code of any thread's call, so a thread that hands a call to
 *   another and reads the code once it is done still sees it. The variable is read once, by the
 *   process's first ZelGetLastError(): set it before the first call into the library. Any other
 *   value, and none, keeps the process-wide code (other values are ignored, not refused).
 * - The table of open handles and the error code are free of data races.
 * - Closing a handle while another thread uses it is safe: a call already running on the handle
 *   finishes first (the close waits for it), and a call that starts once the close has begun
 *   is refused as on a closed handle (#ZEL_ERR_INVALID_ARG). Of several ZelCloseHandle() calls
 *   on one handle at once exactly one closes it; the others fail with #ZEL_ERR_NOT_OPEN. No
 *   call ever touches the memory of a closed handle.
 * - Every open board has a reader thread of its own inside the library.
 *
 * @section environment Environment
 * The library reads these variables; none is needed.
 * - `ZELPORT_DEVICES`: board locations separated by `;`, listed after the boards found on the
 *   machine: a device path or port name (`/dev/ttyACM3`, `COM7`), `socket://HOST:PORT` (a raw
 *   TCP stream), `rfc2217://HOST:PORT` (a serial port served over the network), or either inside
 *   TLS: `tls://HOST:PORT`, `rfc2217+tls://HOST:PORT`. A board held by another client of the
 *   server, and every TLS refusal, fail ZelOpenHandle() with #ZEL_ERR_OPEN_FAILED.
 * - `ZELPORT_TLS_CA=FILE`: the CA certificates (PEM) a TLS server's certificate must chain to;
 *   unset, the system's trust store; set but empty, every TLS open fails. The server's name is
 *   checked against HOST among the certificate's subject alternative names only.
 * - `ZELPORT_TLS_CERT=FILE`, `ZELPORT_TLS_KEY=FILE`: the client certificate and its key (PEM)
 *   presented to a TLS server that asks for one (a CERT file holding both needs no KEY).
 *   TLS is built on OpenSSL off Windows when it is found at build time; otherwise TLS locations
 *   fail to open.
 * - `ZELPORT_SCAN=0`: leaves the machine's own boards out, so only the listed ones count.
 * - `ZELPORT_TRACE=PATH`: every open board records what goes over its wire to PATH, a pcapng
 *   capture (`%p` in PATH becomes the process id). Tracing never holds up an exchange or ends
 *   the process: records queue in memory (about 1 MiB for the file) and a thread of the
 *   library's own writes them. When the file does not keep up (a pipe nobody reads, a slow
 *   disk), records that find the queue full are dropped and counted: the capture's interface
 *   statistics (isb_ifdrop) carry each board's count and standard error says so once. A path
 *   that cannot be opened (a pipe no process reads among them) and a write that fails (a pipe
 *   whose reader left, which is an error here, never SIGPIPE) are each reported once on standard
 *   error, and the boards go on untraced. ZelCloseHandle() waits up to 2 s for the board's
 *   records to be written, then returns regardless (and says so once); the records of boards
 *   still open when the process exits are written then, for at most 2 s as well. Once a process
 *   has traced, the library stays loaded until it exits, since the writer thread runs its code.
 * - `ZELPORT_ERRORS=thread`: ZelGetLastError() reports each thread's own last code (see
 *   @ref threads); unset or any other value, one code for the whole process.
 * - `ZELPORT_DISCOVERY=thread`: a thread that called ZelCountDevice() (or ZelSearchBoard())
 *   opens board i of the list that count found: ZelOpenHandle() looks no further, so neither a
 *   board plugged in since nor a changed `ZELPORT_DEVICES` moves its indexes, and the environment
 *   needs to hold still only for the count. Each thread keeps its own list until its next count;
 *   a thread that never counted discovers at every open. Unset or any other value, every open
 *   discovers afresh. Read once, at the first discovery of the process.
 * - `ZELPORT_INTERRUPT_FD=N` (POSIX): an open descriptor the library watches on a thread of its
 *   own. A byte equal to SIGINT's number read from it ends the wait of the call running then on
 *   the thread that loaded the library: the call sends no recovery and fails with
 *   #ZEL_ERR_TIMEOUT_FATAL, and the handle is link-lost. Other bytes, other threads' calls and
 *   calls made later are untouched. A signal handler that writes its signal's number to the pipe
 *   (a host language's wakeup descriptor) makes a blocked call answer Ctrl-C at once. Read once,
 *   when the library is loaded; not read on Windows.
 *
 * @section example Example
 * @code
 * #include <stdio.h>
 * #include <zelport.h>
 *
 * int main(void) {
 *   ZelHandle board = ZelOpenHandle(0);
 *   uint16_t word = 0;
 *   if (board == ZEL_INVALID_HANDLE) return 1;
 *   if (ZelReadWord(board, 0x0000, &word)) printf("0x%04X\n", word);
 *   else fprintf(stderr, "read failed: error %u\n", (unsigned)ZelGetLastError());
 *   ZelCloseHandle(board);
 *   return 0;
 * }
 * @endcode
 */
#ifndef ZELPORT_H
#define ZELPORT_H

#include <stdint.h>

/** @cond INTERNAL */
#if defined(_WIN32)
#if defined(ZELPORT_BUILDING)
#define ZELPORT_API __declspec(dllexport)
#elif defined(ZELPORT_STATIC)
#define ZELPORT_API
#else
#define ZELPORT_API __declspec(dllimport)
#endif
#else
#define ZELPORT_API __attribute__((visibility("default")))
#endif
/** @endcond */

#ifdef __cplusplus
extern "C" {
#endif

/** An open board. Opaque; NULL and #ZEL_INVALID_HANDLE are never handles. */
typedef struct ZelBoard* ZelHandle;
/** What ZelOpenHandle() returns on failure: the pointer with all bits set. */
#define ZEL_INVALID_HANDLE ((ZelHandle)(uintptr_t)-1)

/**
 * @name Error codes
 * The values ZelGetLastError() returns. There is no code 5: a request that gets no answer
 * always ends in #ZEL_ERR_TIMEOUT or #ZEL_ERR_TIMEOUT_FATAL.
 * @{
 */
#define ZEL_OK 0u                 /**< Success. */
#define ZEL_ERR_NO_BOARD 1u       /**< No board with that index is present. */
#define ZEL_ERR_OPEN_FAILED 2u    /**< The board's port could not be opened, or four boards are open. */
#define ZEL_ERR_NOT_OPEN 3u       /**< ZelCloseHandle(): the handle is not open. */
#define ZEL_ERR_INVALID_ARG 4u    /**< Invalid argument: bad handle, NULL buffer, value out of range. */
#define ZEL_ERR_COMM 6u           /**< Wrong or failed answer, request refused, or no snapshot ready. */
#define ZEL_ERR_AUTO_RUNNING 7u   /**< Auto transfer is already running. */
#define ZEL_ERR_AUTO_STOPPED 8u   /**< Auto transfer is not running. */
#define ZEL_ERR_TIMEOUT 9u        /**< No answer in time; the recovery that followed succeeded. */
#define ZEL_ERR_TIMEOUT_FATAL 10u /**< No answer in time, and the recovery failed too. */
#define ZEL_ERR_LINK_LOST 11u     /**< The link is lost (no answer earlier, or the board went away). */
#define ZEL_ERR_BAD_FIRMWARE 12u  /**< The board's firmware version is 0 or above 0x199. */
#define ZEL_ERR_SEQUENCE 13u      /**< The answer carried another sequence number than the request. */
#define ZEL_ERR_NOT_CALLED 99u    /**< No function has been called since the library was loaded. */
/** @} */

/** @cond INTERNAL */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define ZELPORT_INLINE static inline
#else
#define ZELPORT_INLINE static __inline
#endif
/** @endcond */

/**
 * The constant name of an error code and its meaning in one line, for messages and logs.
 * Compiled into the caller (it is not one of the library's functions), so it works with any
 * version of the library.
 * @param code A value ZelGetLastError() returned.
 * @param meaning NULL, or gets the meaning: a line for a person, without a final full stop;
 * "unknown error code" for a code this header does not define.
 * @return The macro's name, e.g. "ZEL_ERR_TIMEOUT", or NULL for a code this header does not define.
 *
 * @code
 * const char* meaning;
 * const char* name = ZelErrorName(ZelGetLastError(), &meaning);
 * fprintf(stderr, "error %s: %s\n", name ? name : "?", meaning);
 * @endcode
 */
ZELPORT_INLINE const char* ZelErrorName(uint32_t code, const char** meaning) {
  /* One entry a line, in the order of the codes; the other languages' tables are made from it. */
  static const struct {
    uint32_t code;
    const char* name;
    const char* meaning;
  } kTable[] = {
      {ZEL_OK, "ZEL_OK", "success"},
      {ZEL_ERR_NO_BOARD, "ZEL_ERR_NO_BOARD", "no board with that index is present"},
      {ZEL_ERR_OPEN_FAILED, "ZEL_ERR_OPEN_FAILED",
       "the board's port could not be opened (it is busy, missing or not permitted), or four boards are "
       "open"},
      {ZEL_ERR_NOT_OPEN, "ZEL_ERR_NOT_OPEN", "the handle is not open"},
      {ZEL_ERR_INVALID_ARG, "ZEL_ERR_INVALID_ARG",
       "invalid argument: a bad handle, a NULL buffer or a value out of range"},
      {ZEL_ERR_COMM, "ZEL_ERR_COMM", "the board refused or gave a wrong answer, or no snapshot is ready yet"},
      {ZEL_ERR_AUTO_RUNNING, "ZEL_ERR_AUTO_RUNNING", "auto transfer is already running"},
      {ZEL_ERR_AUTO_STOPPED, "ZEL_ERR_AUTO_STOPPED", "auto transfer is not running"},
      {ZEL_ERR_TIMEOUT, "ZEL_ERR_TIMEOUT",
       "no answer in time; the board is link-lost now: close it and open it again"},
      {ZEL_ERR_TIMEOUT_FATAL, "ZEL_ERR_TIMEOUT_FATAL",
       "no answer in time, and none to the recovery either: close the board and open it again"},
      {ZEL_ERR_LINK_LOST, "ZEL_ERR_LINK_LOST",
       "the link is lost (no answer earlier, or the board went away): close the board and open it again"},
      {ZEL_ERR_BAD_FIRMWARE, "ZEL_ERR_BAD_FIRMWARE", "the board's firmware version is 0 or above 0x199"},
      {ZEL_ERR_SEQUENCE, "ZEL_ERR_SEQUENCE",
       "the answer belonged to another request (its sequence number differs)"},
      {ZEL_ERR_NOT_CALLED, "ZEL_ERR_NOT_CALLED", "no function has been called since the library was loaded"},
  };
  unsigned i;
  for (i = 0; i < sizeof kTable / sizeof kTable[0]; ++i) {
    if (kTable[i].code == code) {
      if (meaning) *meaning = kTable[i].meaning;
      return kTable[i].name;
    }
  }
  if (meaning) *meaning = "unknown error code";
  return 0;
}

/**
 * @name Library and boards
 * @{
 */

/**
 * The library version, packed as `(major << 8) | (minor << 4) | patch`.
 * @return 0x100 for version 1.0.0. Sets #ZEL_OK.
 */
ZELPORT_API int32_t ZelGetVersion(void);

/**
 * The error code of the last call, left unchanged by this call.
 *
 * By default one code serves the whole process: the code of the last call on any thread. With
 * `ZELPORT_ERRORS=thread` (read once, at the process's first ZelGetLastError()), the code of the
 * calling thread's own last call; a thread that has made no call yet gets the last code of any
 * call. Any other value of the variable is ignored.
 * @return That code, or #ZEL_ERR_NOT_CALLED until the first call.
 */
ZELPORT_API uint32_t ZelGetLastError(void);

/**
 * Counts the boards present.
 * @return 0 to 4, or -1 for five or more. Always sets #ZEL_OK.
 */
ZELPORT_API int32_t ZelCountDevice(void);

/**
 * Opens a board and asks its firmware version.
 * @param index 0 for the first board found, in discovery order.
 * @return The handle, or #ZEL_INVALID_HANDLE (never NULL). A failed open leaves nothing open.
 * Codes: #ZEL_ERR_NO_BOARD for no board at that index (also index -1);
 * #ZEL_ERR_OPEN_FAILED when its port could not be opened (for instance it is open already) or
 * four handles are open; #ZEL_ERR_BAD_FIRMWARE for a firmware version of 0 or above 0x199;
 * when the version query itself fails, that query's exchange code.
 */
ZELPORT_API ZelHandle ZelOpenHandle(int32_t index);

/**
 * Closes a handle, stopping auto transfer first when it runs.
 * @param handle An open handle.
 * @return 1, or 0 on failure. Codes: #ZEL_ERR_NOT_OPEN when the handle is not open (NULL, or
 * closed already; also #ZEL_INVALID_HANDLE when four handles are open);
 * #ZEL_ERR_INVALID_ARG for #ZEL_INVALID_HANDLE otherwise; the codes of ZelStopAutoTrans() when
 * stopping fails, and the handle then stays open. A link-lost handle always closes: with no
 * link to stop auto transfer over, the stop is skipped.
 */
ZELPORT_API int32_t ZelCloseHandle(ZelHandle handle);

/**
 * Identifies every board by opening, identifying and closing each in turn.
 * @param count Gets the number of boards (one byte; five or more as 0xFF). Must not be NULL.
 * @param ids NULL, or room for 4 bytes: the board id of the boards at indexes 0 to 3, that is
 * 0 to 3, 0x80 when the board could not be opened with #ZEL_ERR_OPEN_FAILED (for instance it is
 * open already), 0xFF for no board or another failure. With five or more boards nothing is
 * opened and all four entries are 0xFF.
 * @return 1, or 0 on failure. Codes: #ZEL_ERR_INVALID_ARG for a NULL count; when a board id
 * read fails, that failure's code, and *count is not written.
 */
ZELPORT_API int32_t ZelSearchBoard(uint8_t* count, uint8_t* ids);

/**
 * The board id (0 to 3): the low two bits of the identity word at 0x3F02.
 * @return The id, or -1 with the handle codes or those of ZelReadWord().
 */
ZELPORT_API int32_t ZelBoardID(ZelHandle handle);

/**
 * The board's firmware version.
 * @return 0 to 0xFFF, or -1 with the handle codes or exchange codes.
 */
ZELPORT_API int32_t ZelGetFirmwareVersion(ZelHandle handle);

/** @} */

/**
 * @name Memory
 * The chip's memory is 9216 bytes at 0x0000 to 0x23FF, in 16-bit words at even addresses.
 * @{
 */

/**
 * Reads one word.
 * @param handle An open handle.
 * @param address An even address below 0x2400, or 0x3F02, the board identity word.
 * @param destination Gets the word in host order; may be NULL for 0x3F02 only.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_INVALID_ARG for another address or
 * a NULL destination; exchange codes.
 */
ZELPORT_API int32_t ZelReadWord(ZelHandle handle, uint32_t address, uint16_t* destination);

/**
 * Writes one word.
 * @param handle An open handle.
 * @param address An even address below 0x2400, or 0x3F00 (the word 1 there resets the chip).
 * @param value The word, in host order.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_INVALID_ARG for another address;
 * exchange codes.
 */
ZELPORT_API int32_t ZelWriteWord(ZelHandle handle, uint32_t address, uint16_t value);

/**
 * Reads a block of words in one exchange.
 * @param handle An open handle.
 * @param address An even address; the block lies wholly below 0x2400.
 * @param count 1 to 384 words.
 * @param destination Gets 2 x count bytes in the board's memory order, unchanged. The board may
 * answer 1 to 768 bytes: a shorter answer fills only the start of the destination, a longer one
 * succeeds with its first 2 x count bytes; nothing is ever written past 2 x count bytes.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_INVALID_ARG for an odd or
 * out-of-range address, count 0 or above 384, a block past 0x2400, or a NULL destination;
 * exchange codes.
 *
 * @code
 * uint8_t block[768];
 * if (!ZelReadData(board, 0x0000, 384, block)) report(ZelGetLastError());
 * @endcode
 */
ZELPORT_API int32_t ZelReadData(ZelHandle handle, uint16_t address, uint16_t count, void* destination);

/**
 * Writes a block of words in one exchange: 2 x count bytes from source, unchanged.
 * The bounds and codes are those of ZelReadData(). The source is read once, before anything is
 * sent.
 */
ZELPORT_API int32_t ZelWriteData(ZelHandle handle, uint16_t address, uint16_t count, const void* source);

/**
 * Reads one byte through the word that holds it: an even address gives the word's low 8 bits,
 * an odd one its high 8 bits.
 * @param handle An open handle.
 * @param address 0x0000 to 0x23FF, 0x3F02 or 0x3F03.
 * @param destination Gets the byte.
 * @return 1, or 0 on failure. Codes: as ZelReadWord() (a NULL destination gives
 * #ZEL_ERR_INVALID_ARG and sends nothing).
 */
ZELPORT_API int32_t ZelReadByte(ZelHandle handle, uint32_t address, uint8_t* destination);

/**
 * Writes one byte by reading the word that holds it and writing it back: two exchanges, not
 * atomic on the board.
 * @param handle An open handle.
 * @param address 0x0000 to 0x23FF.
 * @param value The byte to store.
 * @return 1, or 0 on failure. Codes: those of the word read, then of the word write (0x3F02
 * and 0x3F03 fail with #ZEL_ERR_INVALID_ARG after the read).
 */
ZELPORT_API int32_t ZelWriteByte(ZelHandle handle, uint32_t address, uint8_t value);

/**
 * Resets the chip by writing the word 1 to 0x3F00.
 * @return 1, or 0 on failure with the codes of ZelWriteWord().
 */
ZELPORT_API int32_t ZelResetVLK(ZelHandle handle);

/** @} */

/**
 * @name Protect table
 * The board's protect table: 64 entries of 8 bytes, kept as the board holds them.
 * @{
 */

/**
 * Reads one protect entry.
 * @param handle An open handle.
 * @param index 0 to 63.
 * @param destination Gets 8 bytes.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_INVALID_ARG for an index above 63
 * or a NULL destination; exchange codes.
 */
ZELPORT_API int32_t ZelReadProtect(ZelHandle handle, uint16_t index, uint8_t* destination);

/**
 * Writes one protect entry from 8 bytes.
 * @param handle An open handle.
 * @param index 0 to 63.
 * @param source The 8 bytes of the entry.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_INVALID_ARG for an index above 63
 * or a NULL source; exchange codes.
 */
ZELPORT_API int32_t ZelWriteProtect(ZelHandle handle, uint16_t index, const uint8_t* source);

/** @} */

/**
 * @name Auto transfer
 * While auto transfer runs the board streams snapshots on its own and the reader thread keeps
 * the latest one; ZelReadGM() and ZelReadMFR() copy from it without any exchange.
 * @{
 */

/**
 * Makes the board stream snapshots.
 * @param handle An open handle.
 * @param interval 8 to 800, passed to the board unchanged.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_AUTO_RUNNING when auto transfer
 * already runs; #ZEL_ERR_INVALID_ARG for an interval out of range (nothing sent); exchange codes
 * (#ZEL_ERR_INVALID_ARG instead of #ZEL_ERR_COMM when the request is refused). After a wrong
 * answer (#ZEL_ERR_COMM or #ZEL_ERR_SEQUENCE) auto transfer counts as running when the answer
 * says the board runs it.
 *
 * @code
 * uint8_t gm[512];
 * if (ZelStartAutoTrans(board, 100)) {
 *   // ... later, once a snapshot has arrived:
 *   if (ZelReadGM(board, gm)) use(gm);
 *   ZelStopAutoTrans(board);
 * }
 * @endcode
 */
ZELPORT_API int32_t ZelStartAutoTrans(ZelHandle handle, uint16_t interval);

/**
 * Stops auto transfer.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_AUTO_STOPPED when it is not
 * running; exchange codes.
 */
ZELPORT_API int32_t ZelStopAutoTrans(ZelHandle handle);

/**
 * Copies the GM area of the latest snapshot; no exchange. The same snapshot is returned again
 * until a newer one arrives.
 * @param handle An open handle.
 * @param destination Gets 512 bytes.
 * @return 1, or 0 on failure. Codes: handle codes; #ZEL_ERR_INVALID_ARG for a NULL destination;
 * #ZEL_ERR_AUTO_STOPPED when auto transfer is not running; #ZEL_ERR_COMM when no snapshot has
 * arrived since auto transfer was started.
 */
ZELPORT_API int32_t ZelReadGM(ZelHandle handle, uint8_t* destination);

/**
 * Copies the MFR area of the latest snapshot, as ZelReadGM() does. A GM and an MFR read are two
 * copies and may come from two different snapshots.
 * @param handle An open handle.
 * @param destination Gets 8 bytes, in the board's byte order.
 */
ZELPORT_API int32_t ZelReadMFR(ZelHandle handle, uint8_t* destination);

/** @} */

/**
 * @name Timing
 * @{
 */

/**
 * Sets the reader thread's pause: waitTimeMs milliseconds once every waitCount turns.
 * @param handle An open handle.
 * @param waitTimeMs 0 to 100.
 * @param waitCount 0 to 5000.
 * @return Always 1. A NULL, #ZEL_INVALID_HANDLE or not open handle, or a value out of range,
 * sets #ZEL_ERR_INVALID_ARG and stores nothing; success leaves the error code unchanged. Works
 * on a link-lost handle.
 */
ZELPORT_API int32_t ZelSetWaitTimeMs_WaitCount(ZelHandle handle, uint32_t waitTimeMs, uint32_t waitCount);

/**
 * Sets how long a request waits for its answer.
 * @param handle An open handle.
 * @param milliseconds Any value; 1000 after open.
 * @return Always 1. A NULL, #ZEL_INVALID_HANDLE or not open handle sets #ZEL_ERR_INVALID_ARG
 * and stores nothing; success leaves the error code unchanged. A request without answer puts
 * the timeout back to 1000 ms.
 */
ZELPORT_API int32_t ZelSetTimeOutMs(ZelHandle handle, uint16_t milliseconds);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* ZELPORT_H */
