// dump and load: the whole 9216-byte memory to and from a file, as the raw bytes of the blocks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <ostream>
#include <vector>

#include "block_transfer.h"
#include "command_support.h"

namespace zelctl {

int RunDump(CommandContext& context) {
  const std::string& path = context.options.args[0];
  const bool toStdout = path == "-";
  return WithBoard(context, [&](ZelHandle board) {
    std::vector<uint8_t> memory(kMemoryBytes);
    if (!ReadBlock(board, 0, memory, context.err)) return kExitFailure;
    if (toStdout) {
      context.out.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
      context.out.flush();
      return context.out ? kExitOk : kExitFailure;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    file.close();
    if (!file) {
      context.err << "zelctl: cannot write " << path << ": " << std::strerror(errno) << '\n';
      return kExitFailure;
    }
    context.out << "dumped " << memory.size() << " bytes (0x0000-0x23FF) to " << path << '\n';
    return kExitOk;
  });
}

int RunLoad(CommandContext& context) {
  const std::string& path = context.options.args[0];
  // The file is read and checked before the board is opened, so a wrong file sends nothing.
  std::vector<uint8_t> memory;
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      context.err << "zelctl: cannot open " << path << ": " << std::strerror(errno) << '\n';
      return kExitFailure;
    }
    // One byte more than the memory is enough to tell a too-long file.
    memory.resize(kMemoryBytes + 1);
    file.read(reinterpret_cast<char*>(memory.data()), static_cast<std::streamsize>(memory.size()));
    memory.resize(static_cast<size_t>(file.gcount()));
    if (file.bad()) {
      context.err << "zelctl: cannot read " << path << '\n';
      return kExitFailure;
    }
  }
  if (memory.size() != kMemoryBytes) {
    context.err << "zelctl: " << path << " must hold exactly " << kMemoryBytes << " bytes (a dump), it holds "
                << (memory.size() > kMemoryBytes ? "more" : std::to_string(memory.size())) << '\n';
    return kExitFailure;
  }
  return WithBoard(context, [&](ZelHandle board) {
    if (!WriteBlock(board, 0, memory, context.err)) return kExitFailure;
    context.out << "loaded " << memory.size() << " bytes (0x0000-0x23FF) from " << path << '\n';
    return kExitOk;
  });
}

}  // namespace zelctl
