#include "corvane/mac_password.h"

#include <tomcrypt.h>

#include <cstring>

#include "vesp.h"

namespace {

constexpr unsigned long kSha1Size = 20;

// LibTomCrypt finds its hashes by name only once they are registered; once per
// process is enough, and a function-local static makes it once across threads.
bool hashesRegistered() {
  static const bool registered = register_hash(&sha1_desc) != -1 && register_hash(&sha224_desc) != -1;
  return registered;
}

}  // namespace

int Crypt_MakeMac(const uint8_t* data, uint32_t length, uint8_t out[4]) {
  Common_MakeCrcMac(data, length, out);
  return 0;
}

int Crypt_CheckMac(const uint8_t* data, uint32_t length, const uint8_t received[4]) {
  uint8_t mac[4];
  Crypt_MakeMac(data, length, mac);
  if (std::memcmp(mac, received, 4) == 0) return 0;
  Vesp_Print("[Enrypt] Check Mac Error!\n");
  return 1;
}

int Crypt_HmacKey(const char* userId, const char* password, const uint8_t* body, uint32_t bodyLength,
                  CorvaneUserMac* out) {
  if (!userId || !password || !body || !out) return 1;
  const size_t idLength = std::strlen(userId);
  if (idLength > sizeof out->userId || !hashesRegistered()) return 1;
  unsigned char key[kSha1Size];
  unsigned long keyLength = sizeof key;
  if (hash_memory(find_hash("sha1"), reinterpret_cast<const unsigned char*>(password), std::strlen(password), key,
                  &keyLength) != CRYPT_OK)
    return 1;
  unsigned long macLength = CORVANE_MAC_PASSWORD_SIZE;
  const int rc = hmac_memory(find_hash("sha224"), key, keyLength, body, bodyLength, out->macPassword, &macLength);
  // The key stands for the password: it does not outlive the call.
  zeromem(key, sizeof key);
  if (rc != CRYPT_OK || macLength != CORVANE_MAC_PASSWORD_SIZE) return 1;
  out->userIdLen = static_cast<uint8_t>(idLength);
  std::memcpy(out->userId, userId, idLength);
  out->macLen = CORVANE_MAC_PASSWORD_SIZE;
  return 0;
}
