/*
 * Builds the fake access server's cryptography from OpenSSL's big numbers, SHA-1 and random bytes,
 * plus an eight-round ChaCha written here. RsaKeyPair holds a 1024-bit key whose private operation
 * unwraps the session key a client sends with its certificate request. wrapReplyKey and rsaPublic
 * wrap a reply's key under the terminal's public modulus. keyIdOf names a modulus by a short SHA-1
 * prefix, and accessKey derives the access request's key from the root key and a counter. Every
 * RSA result is padded to kRsaSize bytes, and any failure yields an empty optional rather than a
 * short block.
 */
#include "access_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

namespace fakecloud {

namespace {

// n must lie in 1..31, since a shift by 32 is undefined. The callers use only 16, 12, 8 and 7.
uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter(uint32_t* x, int a, int b, int c, int d) {
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 16);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 12);
    x[a] += x[b];
    x[d] = rotl(x[d] ^ x[a], 8);
    x[c] += x[d];
    x[b] = rotl(x[b] ^ x[c], 7);
}

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

Bytes be32Bytes(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// BN_bn2binpad fails when the number needs more than size bytes. The empty result lets callers
// tell that apart from a padded value.
Bytes toBytes(const BIGNUM* n, size_t size) {
    Bytes out(size);
    if (BN_bn2binpad(n, out.data(), int(size)) != int(size))
        return {};
    return out;
}

// Refuses a block whose value is not below the modulus, as well as any allocation or arithmetic
// failure. Every number is freed on each path.
std::optional<Bytes> modExp(const Bytes& block, const BIGNUM* exponent, const BIGNUM* modulus) {
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* x = BN_bin2bn(block.data(), int(block.size()), nullptr);
    BIGNUM* r = BN_new();
    std::optional<Bytes> out;
    if (ctx && x && r && BN_cmp(x, modulus) < 0 && BN_mod_exp(r, x, exponent, modulus, ctx) == 1) {
        Bytes b = toBytes(r, kRsaSize);
        if (!b.empty())
            out = b;
    }
    BN_free(r);
    BN_free(x);
    BN_CTX_free(ctx);
    return out;
}

} // namespace

void chacha8(const uint8_t key[kSessionKeySize], const uint8_t iv[8], uint8_t* data, size_t size) {
    static const char sigma[] = "expand 16-byte k";
    uint32_t in[16];
    for (int i = 0; i < 4; ++i)
        in[i] = le32(reinterpret_cast<const uint8_t*>(sigma) + 4 * i);
    // With a 16-byte key, the key fills both key halves of the state, after the four words of the
    // 16-byte-key constant.
    for (int i = 0; i < 4; ++i)
        in[4 + i] = in[8 + i] = le32(key + 4 * i);
    uint64_t counter = 0;
    in[14] = le32(iv);
    in[15] = le32(iv + 4);
    // The counter in words 12 and 13 grows by one per 64-byte block. A final partial block XORs
    // only the bytes left, so 70 bytes use two blocks and six bytes of the second.
    for (size_t done = 0; done < size; done += 64, ++counter) {
        in[12] = uint32_t(counter);
        in[13] = uint32_t(counter >> 32);
        uint32_t x[16];
        std::memcpy(x, in, sizeof x);
        // Four passes of a column round and a diagonal round make the eight rounds.
        for (int round = 0; round < 8; round += 2) {
            quarter(x, 0, 4, 8, 12);
            quarter(x, 1, 5, 9, 13);
            quarter(x, 2, 6, 10, 14);
            quarter(x, 3, 7, 11, 15);
            quarter(x, 0, 5, 10, 15);
            quarter(x, 1, 6, 11, 12);
            quarter(x, 2, 7, 8, 13);
            quarter(x, 3, 4, 9, 14);
        }
        uint8_t stream[64];
        // Each word is added back to its input word and written out little-endian.
        for (int i = 0; i < 16; ++i) {
            uint32_t v = x[i] + in[i];
            for (int k = 0; k < 4; ++k)
                stream[4 * i + k] = uint8_t(v >> (8 * k));
        }
        for (size_t i = 0; i < 64 && done + i < size; ++i)
            data[done + i] ^= stream[i];
    }
}

void chacha8Nonce(const Bytes& key, uint32_t nonce, Bytes& data) {
    uint8_t iv[8] = {0, 0, 0, 0, uint8_t(nonce >> 24), uint8_t(nonce >> 16), uint8_t(nonce >> 8), uint8_t(nonce)};
    // Any key not exactly 16 bytes leaves data untouched rather than failing.
    if (key.size() == kSessionKeySize)
        chacha8(key.data(), iv, data.data(), data.size());
}

Bytes sha1(const Bytes& data) {
    Bytes out(SHA_DIGEST_LENGTH);
    SHA1(data.data(), data.size(), out.data());
    return out;
}

// Only the first 4 of SHA-1's 20 digest bytes are kept.
Bytes keyIdOf(const Bytes& modulus) {
    // The exponent 65537 as four bytes, then the modulus.
    Bytes material(4 + modulus.size(), 0);
    material[1] = material[3] = 0x01;
    std::copy(modulus.begin(), modulus.end(), material.begin() + 4);
    Bytes digest = sha1(material);
    return Bytes(digest.begin(), digest.begin() + 4);
}

// A shorter root key is zero-padded and a longer one truncated to 128 bytes, so the hashed
// material is 128 + 1 + 4 = 133 bytes. The first 16 digest bytes become the key.
Bytes accessKey(const Bytes& rootKey, uint32_t counter) {
    Bytes material = rootKey;
    material.resize(kRsaSize, 0);
    material.push_back(kAccessProtocol);
    Bytes c = be32Bytes(counter);
    material.insert(material.end(), c.begin(), c.end());
    Bytes digest = sha1(material);
    return Bytes(digest.begin(), digest.begin() + kSessionKeySize);
}

Bytes randomBytes(size_t size) {
    Bytes out(size);
    // Throws rather than return predictable bytes.
    if (RAND_bytes(out.data(), int(size)) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

// The modulus may be any length, but the result must fit in 128 bytes and the block must be below
// the modulus, or nothing is returned.
std::optional<Bytes> rsaPublic(const Bytes& modulus, const Bytes& block) {
    BIGNUM* n = BN_bin2bn(modulus.data(), int(modulus.size()), nullptr);
    BIGNUM* e = BN_new();
    std::optional<Bytes> out;
    if (n && e && BN_set_word(e, 65537) == 1)
        out = modExp(block, e, n);
    BN_free(e);
    BN_free(n);
    return out;
}

struct RsaKeyPair::Numbers {
    BIGNUM* n = nullptr;
    BIGNUM* d = nullptr;
    ~Numbers() {
        BN_free(n);
        // The private exponent is wiped as it is freed.
        BN_clear_free(d);
    }
};

// n_ is allocated before key generation so that a failed generation still destroys cleanly. A
// 1024-bit modulus has its top bit set, so it fills exactly kRsaSize bytes.
RsaKeyPair::RsaKeyPair() : n_(std::make_unique<Numbers>()) {
    EVP_PKEY* key = EVP_RSA_gen(1024);
    if (!key)
        return;
    ok_ = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n_->n) == 1 &&
          EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &n_->d) == 1;
    EVP_PKEY_free(key);
    if (ok_)
        modulus_ = toBytes(n_->n, kRsaSize);
    ok_ = ok_ && modulus_.size() == kRsaSize;
}

RsaKeyPair::~RsaKeyPair() = default;

std::optional<Bytes> RsaKeyPair::privateOp(const Bytes& block) const {
    // Requires a full 128-byte block.
    if (!ok_ || block.size() != kRsaSize)
        return std::nullopt;
    return modExp(block, n_->d, n_->n);
}

std::optional<WrappedKey> unwrapClientKey(const RsaKeyPair& pair, const Bytes& block) {
    auto plain = pair.privateOp(block);
    if (!plain)
        return std::nullopt;
    const Bytes& p = *plain;
    // privateOp's result is always 128 bytes, so these indexes stay in range. Bytes 2..102 must be
    // non-zero, 104..107 zero, the key is 108..123, and the check value is 124..127 big-endian.
    bool shaped = p[0] == 0 && p[1] == 2 && p[103] == 0;
    for (size_t i = 2; i < 103; ++i)
        shaped = shaped && p[i] != 0;
    for (size_t i = 104; i < 108; ++i)
        shaped = shaped && p[i] == 0;
    if (!shaped)
        return std::nullopt;
    return WrappedKey{Bytes(p.begin() + 108, p.begin() + 124), be32(p.data() + 124)};
}

std::optional<Bytes> wrapReplyKey(const Bytes& terminalModulus, const Bytes& key) {
    if (terminalModulus.size() != kRsaSize || key.size() != kSessionKeySize)
        return std::nullopt;
    Bytes block = randomBytes(kRsaSize);
    // The leading zero byte keeps the block's value below a full 1024-bit modulus. The random
    // bytes before and after the key at 27..42 stay as drawn.
    block[0] = 0x00;
    block[1] = 0x02;
    std::copy(key.begin(), key.end(), block.begin() + 27);
    return rsaPublic(terminalModulus, block);
}

} // namespace fakecloud
