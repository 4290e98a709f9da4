// Known answers computed by sha1sum and openssl (tools/make_crypto_vectors.sh), kept in
// tests/data as "name value" per line.
#ifndef CORVANE_TESTS_SUPPORT_VECTORS_H
#define CORVANE_TESTS_SUPPORT_VECTORS_H

#include <fstream>
#include <map>
#include <string>

namespace corvane::test {

inline std::map<std::string, std::string> ReadVectors(const char* file) {
  std::map<std::string, std::string> vectors;
  std::ifstream in(std::string(CORVANE_TEST_DATA) + "/" + file, std::ios::binary);
  std::string name, value;
  while (in >> name >> value) vectors[name] = value;
  return vectors;
}

}  // namespace corvane::test

#endif
