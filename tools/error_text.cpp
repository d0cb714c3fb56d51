/*
 * Turns the library's numeric error codes into words, all from one table. ErrorCodeTable lends the
 * table to PrintHelp, ErrorMeaning searches it for one code, and PrintLibraryFailure asks the
 * library for its current code and puts number, name and meaning on one line. A code without an
 * entry still gets printable text, so no caller has to handle a null.
 */
#include "error_text.h"

#include <array>
#include <ostream>

#include "zelport.h"

namespace zelctl {
namespace {

// The array size must match the entries: a size too small does not compile, and one too large
// leaves trailing entries with code 0 and null texts, which PrintHelp would stream.
constexpr std::array<ErrorCodeText, 14> kTable{{
    {ZEL_OK, "ZEL_OK", "success"},
    {ZEL_ERR_NO_BOARD, "ZEL_ERR_NO_BOARD", "no board with that index is present"},
    {ZEL_ERR_OPEN_FAILED, "ZEL_ERR_OPEN_FAILED",
     "the board's port could not be opened (is it in use?), or four boards are open already"},
    {ZEL_ERR_NOT_OPEN, "ZEL_ERR_NOT_OPEN", "the handle is not open"},
    {ZEL_ERR_INVALID_ARG, "ZEL_ERR_INVALID_ARG",
     "invalid argument: an address, index, count or value out of range, or a bad handle"},
    {ZEL_ERR_COMM, "ZEL_ERR_COMM",
     "communication failure: the board refused or gave a wrong answer, or no snapshot is ready yet"},
    {ZEL_ERR_AUTO_RUNNING, "ZEL_ERR_AUTO_RUNNING", "auto transfer is already running"},
    {ZEL_ERR_AUTO_STOPPED, "ZEL_ERR_AUTO_STOPPED", "auto transfer is not running"},
    {ZEL_ERR_TIMEOUT, "ZEL_ERR_TIMEOUT",
     "the board did not answer in time; the recovery that followed worked (reopen the board to go on)"},
    {ZEL_ERR_TIMEOUT_FATAL, "ZEL_ERR_TIMEOUT_FATAL",
     "the board did not answer in time, and it did not answer the recovery either"},
    {ZEL_ERR_LINK_LOST, "ZEL_ERR_LINK_LOST",
     "the link is lost after an unanswered request: close and reopen the board"},
    {ZEL_ERR_BAD_FIRMWARE, "ZEL_ERR_BAD_FIRMWARE", "the board's firmware version is 0 or above 0x199"},
    {ZEL_ERR_SEQUENCE, "ZEL_ERR_SEQUENCE", "the answer belonged to another request (sequence number)"},
    {ZEL_ERR_NOT_CALLED, "ZEL_ERR_NOT_CALLED", "no library function has been called yet"},
}};

}  // namespace

// The span refers to static storage, so it stays valid for the whole run.
std::span<const ErrorCodeText> ErrorCodeTable() { return kTable; }

const char* ErrorMeaning(uint32_t code) {
  for (const ErrorCodeText& entry : kTable) {
    if (entry.code == code) return entry.meaning;
  }
  return "unknown error code";
}

void PrintLibraryFailure(std::ostream& err, std::string_view call) {
  // Read once, so that the number, name and meaning printed below belong to the same code.
  const uint32_t code = ZelGetLastError();
  const char* name = "?";
  for (const ErrorCodeText& entry : kTable) {
    if (entry.code == code) name = entry.name;
  }
  err << "zelctl: " << call << " failed: error " << code << " (" << name << "): " << ErrorMeaning(code) << '\n';
}

}  // namespace zelctl
