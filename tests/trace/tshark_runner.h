// SPDX-License-Identifier: MIT
// tshark with the project's dissector loaded, as the tests run it.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zel::test {

// The tshark on PATH; empty when there is none.
std::string FindTshark();

// Everything tshark prints (standard error included) for `arguments` after the dissector and -r.
std::string RunTshark(const std::string& capture, const std::string& arguments);

// One decoded packet: the fields asked for, by name; several frames in one packet give
// comma-separated values.
using Row = std::map<std::string, std::string>;
std::vector<Row> Decode(const std::string& capture, const std::vector<std::string>& fields);

}  // namespace zel::test
