/* The AES component (AES.dll / libAES.so): AES-CBC encryption of a text into Base64.
 *
 * keySize is 128, 192 or 256 (bits); anything else fails. The key bytes are the key text's
 * bytes cut or zero-padded to keySize/8, the IV bytes the iv text's bytes cut or
 * zero-padded to 16. Padding is PKCS#7; the output is standard Base64 (RFC 4648, with '='
 * padding, no line breaks), NUL-terminated. Null text pointers read as empty texts.
 * Calling convention: the C default (cdecl), also on 32-bit Windows.
 */
#ifndef CORVANE_AES_H
#define CORVANE_AES_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#define AES_API
#elif defined(AES_BUILDING)
#define AES_API __attribute__((visibility("default")))
#else
#define AES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Writes into output, which holds 2048 bytes; never past them: false when the Base64 text
 * and its NUL would not fit. */
AES_API bool AESCBCNew(int keySize, const char* plaintext, const char* key, const char* iv,
                       char* output);

/* The same for a plaintext of any length: plaintextLength bytes (NULs included) and an
 * output of outputSize bytes. AESCBCOutputSize tells the size that always suffices. */
AES_API bool AESCBCNewSized(int keySize, const char* plaintext, size_t plaintextLength,
                            const char* key, const char* iv, char* output, size_t outputSize);
AES_API size_t AESCBCOutputSize(size_t plaintextLength);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_AES_H */
