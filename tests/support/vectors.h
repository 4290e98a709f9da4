// Known answers computed by sha1sum and openssl (tools/make_crypto_vectors.sh), kept in
// tests/data as "name value" per line.
#ifndef CORVANE_TESTS_SUPPORT_VECTORS_H
#define CORVANE_TESTS_SUPPORT_VECTORS_H

#include <fstream>
#include <map>
#include <string>

namespace corvane::test {

// "name value" lines of the file at path; empty when it cannot be read.
inline std::map<std::string, std::string> ReadNamedValues(const std::string& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path, std::ios::binary);
  std::string name, value;
  while (in >> name >> value) values[name] = value;
  return values;
}

inline std::map<std::string, std::string> ReadVectors(const char* file) {
  return ReadNamedValues(std::string(CORVANE_TEST_DATA) + "/" + file);
}

}  // namespace corvane::test

#endif
