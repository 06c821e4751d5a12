// SHA-256 through Windows' own cryptography (CNG, bcrypt.dll), in the calls every
// version since Vista has.
#include "platform/digest.h"

#include <windows.h>
#include <bcrypt.h>

namespace {

bool hash_with(BCRYPT_ALG_HANDLE algorithm, const std::string& bytes, unsigned char (&digest)[32]) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0) return false;
  bool made = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                             static_cast<ULONG>(bytes.size()), 0) == 0 &&
              BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  BCryptDestroyHash(hash);
  return made;
}

}  // namespace

std::string plat_sha256_hex(const std::string& bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) return "";
  unsigned char digest[32];
  bool made = hash_with(algorithm, bytes, digest);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!made) return "";
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (unsigned char value : digest) {
    text += HEX[value >> 4];
    text += HEX[value & 0xf];
  }
  return text;
}
