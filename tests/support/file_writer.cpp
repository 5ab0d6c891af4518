// A second writer of one file for the tests: writes `count` contents tagged
// `tag` to `path`, one after the other, as another instance of the program
// would. Exits with 1 on the first write that fails.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.h"
#include "write_contents.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PATH TAG COUNT\n", argv[0]);
    return 2;
  }
  const std::string path = argv[1], tag = argv[2];
  const int count = std::atoi(argv[3]);
  for (int n = 0; n < count; ++n) {
    if (auto r = nidora::base::WriteFileAtomic(path, nidora::testing::WriteContent(tag, n), 0600); !r) {
      std::fprintf(stderr, "%s: %s\n", tag.c_str(), r.error().Message().c_str());
      return 1;
    }
  }
  return 0;
}
