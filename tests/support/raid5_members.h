#pragma once
// A volume image split into the member images of a RAID 5 set, as the RAID 5
// reader (devices/composite_readers.h) lays it out: rotating parity,
// left-asymmetric (row r keeps its parity on member n - 1 - r % n, its data blocks
// fill the other members in order), parity written as the XOR of the row's data.
// The volume is padded with zeros to whole rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/command.h"

inline bool splitIntoRaid5(const std::string& volume, const std::vector<std::string>& members, uint64_t stripe) {
  const std::string script =
      "import sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "bs = int(sys.argv[2])\n"
      "names = sys.argv[3:]\n"
      "n = len(names)\n"
      "data += bytes(-len(data) % ((n - 1) * bs))\n"
      "out = [bytearray() for _ in range(n)]\n"
      "for row in range(len(data) // ((n - 1) * bs)):\n"
      "    blocks = [data[(row * (n - 1) + j) * bs:(row * (n - 1) + j + 1) * bs] for j in range(n - 1)]\n"
      "    parity = (n - 1) - row % n\n"
      "    xor = bytearray(bs)\n"
      "    for block in blocks:\n"
      "        xor = bytearray(a ^ b for a, b in zip(xor, block))\n"
      "    j = 0\n"
      "    for m in range(n):\n"
      "        if m == parity:\n"
      "            out[m] += xor\n"
      "        else:\n"
      "            out[m] += blocks[j]\n"
      "            j += 1\n"
      "for m in range(n):\n"
      "    open(names[m], 'wb').write(out[m])\n";
  std::string command = "python3 -c " + shellQuote(script) + " " + shellQuote(volume) + " " + std::to_string(stripe);
  for (const std::string& member : members) command += " " + shellQuote(member);
  const CommandResult result = runCommand(command + " 2>&1");
  if (result.status != 0) ADD_FAILURE() << "splitting " << volume << " failed:\n" << result.output;
  return result.status == 0 && members.size() >= 2;
}
