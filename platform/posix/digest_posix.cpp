// SHA-256 through OpenSSL's libcrypto.
#include "platform/digest.h"

#include <openssl/evp.h>

// Gives two lowercase hex digits per digest byte, or an empty string when the hashing call fails.
std::string plat_sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1) return "";
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: 0xa7 becomes "a7".
    text += HEX[digest[i] >> 4];
    text += HEX[digest[i] & 0xf];
  }
  return text;
}
