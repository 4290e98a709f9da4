// A file's bytes as a test writes and reads them, with nothing of the port between.
#ifndef CORVANE_TESTS_SUPPORT_FILE_BYTES_H
#define CORVANE_TESTS_SUPPORT_FILE_BYTES_H

#include <fstream>
#include <sstream>
#include <string>

namespace corvane::test {

inline void AppendBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// The whole file; the empty text when there is none.
inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace corvane::test

#endif
