// The AES component's exports, in the order of aes.h, each with its return type and its
// parameters as aes.h declares them. Its .def and version script are derived from these
// lines (src/CMakeLists.txt), as Corvane's are from abi/export_table.h; the
// C calling convention needs no @N in the .def. So each export keeps one line, in exactly
// this form:
//   AES_EXPORT(Name, ReturnType, (parameters))
//
// No include guard: define AES_EXPORT(name, result, params), include, undefine.
// clang-format off
AES_EXPORT(AESCBCNew, bool, (int keySize, const char* plaintext, const char* key, const char* iv, char* output))
AES_EXPORT(AESCBCNewSized, bool, (int keySize, const char* plaintext, size_t plaintextLength, const char* key, const char* iv, char* output, size_t outputSize))
AES_EXPORT(AESCBCOutputSize, size_t, (size_t plaintextLength))
// clang-format on
