#pragma once
// The fake access server's own encrypted mode, written apart from the client's: RSA
// on OpenSSL's big numbers, SHA-1 from OpenSSL, and ChaCha with 8 rounds and a 16-byte
// key written here from its published definition.
#include "cloud_codec.h"

#include <memory>
#include <optional>

namespace fakecloud {

constexpr size_t kRsaSize = 128;
constexpr size_t kSessionKeySize = 16;

// ChaCha, 8 rounds, 16-byte key, 8-byte IV, block counter from 0; data in place.
void chacha8(const uint8_t key[kSessionKeySize], const uint8_t iv[8], uint8_t* data, size_t size);
// The messages' IV: four zero bytes and the value big-endian.
void chacha8Nonce(const Bytes& key, uint32_t nonce, Bytes& data);

Bytes sha1(const Bytes& data);
// First four bytes of SHA-1 over 00 01 00 01 and the modulus.
Bytes keyIdOf(const Bytes& modulus);
// The first 16 bytes of SHA-1 over the root key (padded to 128 bytes), 0x33 and the counter.
Bytes accessKey(const Bytes& rootKey, uint32_t counter);

Bytes randomBytes(size_t size);

// x^65537 mod the modulus, as 128 bytes.
std::optional<Bytes> rsaPublic(const Bytes& modulus, const Bytes& block);

// The access server's key pair, made at start.
class RsaKeyPair {
public:
    RsaKeyPair();
    ~RsaKeyPair();
    bool ok() const { return ok_; }
    const Bytes& modulus() const { return modulus_; }
    std::optional<Bytes> privateOp(const Bytes& block) const;

private:
    struct Numbers;
    std::unique_ptr<Numbers> n_;
    Bytes modulus_;
    bool ok_ = false;
};

// A session key the client wrapped: 00 02, 101 non-zero bytes, 00, four zero bytes, the
// key and its check value. Nothing when the block is not shaped so.
struct WrappedKey {
    Bytes key;
    uint32_t check = 0;
};
std::optional<WrappedKey> unwrapClientKey(const RsaKeyPair& pair, const Bytes& block);
// A reply's session key for the terminal: the key at offset 27 of a 00 02 block of
// random bytes.
std::optional<Bytes> wrapReplyKey(const Bytes& terminalModulus, const Bytes& key);

} // namespace fakecloud
