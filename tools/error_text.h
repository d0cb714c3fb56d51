// What each library error code means, in words; the one table zelctl and its help draw from.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string_view>

namespace zelctl {

struct ErrorCodeText {
  uint32_t code;
  const char* name;     // the ZEL_... macro of zelport.h
  const char* meaning;  // one line for a person
};

std::span<const ErrorCodeText> ErrorCodeTable();
// The meaning of a code; codes outside the table get a generic text.
const char* ErrorMeaning(uint32_t code);
// Prints "zelctl: CALL failed: error N (NAME): MEANING" for the library's current error code.
void PrintLibraryFailure(std::ostream& err, std::string_view call);

}  // namespace zelctl
