// SHA-256 through Windows' CryptoAPI in advapi32.dll (the AES provider has SHA-256 since
// XP SP3), which the DLL imports already: hashing adds no DLL to what it loads.
#include "platform/digest.h"

#include <windows.h>
#include <wincrypt.h>

namespace {

constexpr DWORD SHA256_SIZE = 32;

bool hash_with(HCRYPTPROV provider, const std::string& bytes, BYTE (&digest)[SHA256_SIZE]) {
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) return false;
  DWORD size = SHA256_SIZE;
  bool made = CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), 0) &&
              CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == SHA256_SIZE;
  CryptDestroyHash(hash);
  return made;
}

}  // namespace

std::string plat_sha256_hex(const std::string& bytes) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return "";
  BYTE digest[SHA256_SIZE];
  bool made = hash_with(provider, bytes, digest);
  CryptReleaseContext(provider, 0);
  if (!made) return "";
  static const char HEX[] = "0123456789abcdef";
  std::string text;
  for (BYTE value : digest) {
    text += HEX[value >> 4];
    text += HEX[value & 0xf];
  }
  return text;
}
