// The text of zelctl --help.
#pragma once

#include <iosfwd>

namespace zelctl {

void PrintHelp(std::ostream& out);

}  // namespace zelctl
