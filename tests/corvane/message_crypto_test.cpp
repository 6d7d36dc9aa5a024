// The encrypted mode's primitives: published known answers for SHA-1, SHA-224,
// HMAC-SHA224 and ChaCha with 8 rounds and a 128-bit key; the layouts of the key
// derivation and the check values; and the RSA wrap and unwrap of session keys, each
// checked against the stand-in access server's own code (OpenSSL and its own cipher).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "access_crypto.h"
#include "corvane/access/crypto_random.h"
#include "corvane/access/mac_password.h"
#include "corvane/access/message_crypto.h"
#include "corvane/access/terminal_key.h"
#include "corvane/core/crc32.h"
#include "test_bytes.h"

namespace {

using corvanetest::bytes;
using corvanetest::lowerHex;
using Bytes = std::vector<uint8_t>;

// Takes the string's characters as bytes, with no terminator; an empty string gives an empty
// vector.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// At 56 bytes, the length field no longer fits in the first 64-byte block, so padding spills into
// a second block.
const std::string kLongMessage = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";

// FIPS 180-2 examples (and the digests of the empty message).
TEST(MessageCrypto, ShaDigestsMatchThePublishedExamples) {
    struct Case {
        std::string message, sha1, sha224;
    } cases[] = {
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
        {kLongMessage, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    };
    // Each message is hashed with both digests; the output sizes come from the library's own size
    // constants.
    for (const Case& c : cases) {
        Bytes m = text(c.message);
        uint8_t sha1[CRYPT_SHA1_SIZE], sha224[CRYPT_SHA224_SIZE];
        ASSERT_EQ(Crypt_Sha1(m.data(), static_cast<uint32_t>(m.size()), sha1), 0);
        ASSERT_EQ(Crypt_Sha224(m.data(), static_cast<uint32_t>(m.size()), sha224), 0);
        EXPECT_EQ(lowerHex(sha1, sizeof sha1), c.sha1) << c.message;
        EXPECT_EQ(lowerHex(sha224, sizeof sha224), c.sha224) << c.message;
    }
}

// RFC 4231 test cases 1, 2, 3, 5 (truncated to 128 bits) and 6 (a key longer than
// the block, hashed first).
TEST(MessageCrypto, HmacSha224MatchesTheRfcTestCases) {
    // outLength picks how many leading bytes of the MAC are written and compared; case 5 asks for
    // 16 of the 28.
    struct Case {
        const char* name;
        Bytes key, data;
        uint32_t outLength;
        std::string mac;
    } cases[] = {
        {"1", Bytes(20, 0x0b), text("Hi There"), 28, "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
        {"2", text("Jefe"), text("what do ya want for nothing?"), 28,
         "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
        {"3", Bytes(20, 0xaa), Bytes(50, 0xdd), 28, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
        {"5", Bytes(20, 0x0c), text("Test With Truncation"), 16, "0e2aea68a90c8d37c988bcdb9fca6fa8"},
        {"6", Bytes(131, 0xaa), text("Test Using Larger Than Block-Size Key - Hash Key First"), 28,
         "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    };
    for (const Case& c : cases) {
        uint8_t mac[CRYPT_SHA224_SIZE] = {};
        ASSERT_EQ(Hmac_Sha224(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(),
                              static_cast<uint32_t>(c.data.size()), mac, c.outLength),
                  0)
            << c.name;
        EXPECT_EQ(lowerHex(mac, c.outLength), c.mac) << "test case " << c.name;
    }
    // A length above the 28-byte SHA-224 size, or a length of 0, is refused with 1.
    uint8_t mac[CRYPT_SHA224_SIZE];
    const uint8_t key[1] = {1};
    EXPECT_EQ(Hmac_Sha224(key, 1, key, 1, mac, 29), 1);
    EXPECT_EQ(Hmac_Sha224(key, 1, key, 1, mac, 0), 1);
}

// The MacPassword: HMAC-SHA224 keyed with the 20-byte SHA-1 of the password, also for
// a password longer than a block.
TEST(MessageCrypto, MacPasswordIsTheHmacKeyedWithThePasswordsSha1) {
    const Bytes body = bytes("00 01 00 02 24 00 04 00 00 00 00");
    // The 100-character password is longer than a 64-byte block, but the HMAC key is its 20-byte
    // SHA-1, so the key length stays the same.
    for (const std::string& password : {std::string("pw"), std::string(100, 'p')}) {
        CorvaneUserMac record{};
        ASSERT_EQ(Crypt_HmacKey("user", password.c_str(), body.data(), static_cast<uint32_t>(body.size()), &record), 0);
        uint8_t key[CRYPT_SHA1_SIZE];
        ASSERT_EQ(
            Crypt_Sha1(reinterpret_cast<const uint8_t*>(password.data()), static_cast<uint32_t>(password.size()), key),
            0);
        uint8_t expected[CRYPT_SHA224_SIZE];
        ASSERT_EQ(Hmac_Sha224(key, sizeof key, body.data(), static_cast<uint32_t>(body.size()), expected, 28), 0);
        // The record's MAC must match both the HMAC computed here and fakecloud's macPassword. The
        // user id "user" gives length 4, and the MAC length is the full 28.
        EXPECT_EQ(lowerHex(record.macPassword, 28), lowerHex(expected, 28));
        EXPECT_EQ(lowerHex(record.macPassword, 28), lowerHex(fakecloud::macPassword(password, body)));
        EXPECT_EQ(record.userIdLen, 4);
        EXPECT_EQ(record.macLen, 28);
    }
}

struct ChaChaVector {
    const char* name;
    std::string key, iv, stream;
};

// draft-strombergson-chacha-test-vectors: TC1 and TC8 with a 128-bit key and 8 rounds
// (the first two blocks of key stream).
const ChaChaVector kChaCha8Vectors[] = {
    {"TC1", "00000000000000000000000000000000", "0000000000000000",
     "e28a5fa4a67f8c5defed3e6fb7303486aa8427d31419a729572d777953491120b64ab8e72b8deb85cd6aea7cb6089a10"
     "1824beeb08814a428aab1fa2c816081b8a26af448a1ba906368fd8c83831c18cec8ced811a028e675b8d2be8fce08116"
     "5ceae9f1d1b7a975497749480569ceb83de6a0a587d4984f19925f5d338e430d"},
    {"TC8", "c46ec1b18ce8a878725a37e780dfb735", "1ada31d5cf688221",
     "6a870108859f679118f3e205e2a56a6826ef5a60a4102ac8d4770059fcb7c7bae02f5ce004a6bfbbea53014dd82107c0"
     "aa1c7ce11b7d78f2d50bd3602bbd25940560bb6a84289e0b38f5dd21d6ef6d7737e3ec0fb772da2c71c2397762e5dbbb"
     "f449e3d1639ccbfa3e069c4d871ed6395b22aaf35c8da6de2dec3d77880da8e8"},
};

// Encrypting 128 zero bytes yields the raw key stream, since the cipher XORs the stream into the
// data; 128 bytes are two 64-byte blocks.
TEST(MessageCrypto, ChaCha8KeyStreamMatchesThePublishedVectors) {
    for (const ChaChaVector& v : kChaCha8Vectors) {
        const Bytes key = bytes(v.key), iv = bytes(v.iv);
        Bytes data(128, 0);
        ASSERT_EQ(ChaCha_EncryptBytes(key.data(), iv.data(), data.data(), static_cast<uint32_t>(data.size())), 0);
        EXPECT_EQ(lowerHex(data), v.stream) << v.name;
        // The stand-in's own cipher meets the same vectors.
        Bytes fake(128, 0);
        fakecloud::chacha8(key.data(), iv.data(), fake.data(), fake.size());
        EXPECT_EQ(lowerHex(fake), v.stream) << v.name << " (stand-in)";
    }
    // Nonce value 0 is the all-zero IV.
    Bytes data(128, 0);
    const Bytes zeroKey(16, 0);
    // The 32-bit nonce form with value 0 must reproduce TC1, the all-zero key and IV.
    ASSERT_EQ(Crypt_ChaChaEncrypt(zeroKey.data(), 0, data.data(), 128), 0);
    EXPECT_EQ(lowerHex(data), kChaCha8Vectors[0].stream);
}

// 300 bytes span five 64-byte blocks, so the block counter advances past the first block. The i*7
// pattern keeps the plaintext from being all zero.
TEST(MessageCrypto, ChaChaNonceIsFourZeroBytesAndTheValueBigEndian) {
    const Bytes key = bytes("000102030405060708090a0b0c0d0e0f");
    Bytes plain(300);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<uint8_t>(i * 7);
    for (uint32_t nonce : {0x00000001u, 0x12345678u, 0xFFFFFFFFu}) {
        Bytes ours = plain, theirs = plain;
        ASSERT_EQ(Crypt_ChaChaEncrypt(key.data(), nonce, ours.data(), static_cast<uint32_t>(ours.size())), 0);
        fakecloud::chacha8Nonce(key, nonce, theirs);
        EXPECT_EQ(ours, theirs) << std::hex << nonce;
        // The key stream is not all zero, so the ciphertext must differ from the plaintext.
        EXPECT_NE(ours, plain);
        // The same operation deciphers.
        ASSERT_EQ(Crypt_ChaChaDecrypt(key.data(), nonce, ours.data(), static_cast<uint32_t>(ours.size())), 0);
        EXPECT_EQ(ours, plain);
    }
}

// Lengths 0 and anything above 0x4200 return 1; 1 and exactly 0x4200 succeed. Each buffer has one
// extra byte, which would show a write past the length.
TEST(MessageCrypto, ChaChaRefusesEmptyAndOversizedDataAndLeavesItUnchanged) {
    const Bytes key(16, 0x42);
    struct Case {
        uint32_t length;
        int result;
    } cases[] = {{0, 1}, {1, 0}, {0x4200, 0}, {0x4201, 1}};
    for (const Case& c : cases) {
        Bytes data(c.length + 1, 0x5A);
        const Bytes before = data;
        EXPECT_EQ(Crypt_ChaChaEncrypt(key.data(), 7, data.data(), c.length), c.result) << c.length;
        if (c.result) {
            EXPECT_EQ(data, before) << c.length;
        }
        // The byte after the length is never touched.
        EXPECT_EQ(data.back(), 0x5A) << c.length;
    }
}

// The root key bytes count down from 255. Counters 0, 1 and a large value are checked against
// fakecloud's accessKey layout.
TEST(MessageCrypto, AccessKeyAndCheckValuesFollowTheirLayouts) {
    Bytes root(128);
    for (size_t i = 0; i < root.size(); ++i)
        root[i] = static_cast<uint8_t>(255 - i);
    for (uint32_t counter : {0u, 1u, 0xCAFEBABEu}) {
        uint8_t key[CRYPT_SESSION_KEY_SIZE];
        ASSERT_EQ(Crypt_AccessKey(root.data(), 0x33, counter, key), 0);
        EXPECT_EQ(lowerHex(key, sizeof key), lowerHex(fakecloud::accessKey(root, counter))) << counter;
    }
    // The check value is the CRC of key, word and body laid end to end.
    const Bytes key = bytes("00112233445566778899aabbccddeeff");
    const Bytes body = text("123456789");
    // whole is the 16 key bytes, then the word 0x01020304 written big-endian as 01 02 03 04, then
    // the body.
    Bytes whole = key;
    for (uint8_t b : bytes("01 02 03 04"))
        whole.push_back(b);
    whole.insert(whole.end(), body.begin(), body.end());
    EXPECT_EQ(Crypt_KeyCheckValue(key.data(), 0x01020304, body.data(), static_cast<uint32_t>(body.size())),
              fakecloud::crc32Mpeg2(whole.data(), whole.size()));
    // MakeMac writes 4 bytes over the body, compared with a fixed expected value.
    uint8_t mac[4];
    Crypt_MakeMac(body.data(), static_cast<uint32_t>(body.size()), mac);
    EXPECT_EQ(corvanetest::hex(mac, 4), "03 76 E6 E7");
}

// Fixed bytes through the random seam, so a test can see what went into a block.
uint8_t g_fill = 0;
// Fills the output with g_fill and reports success (0); failingSource reports failure (1) without
// writing.
int fixedSource(uint8_t* out, uint32_t length) {
    std::memset(out, g_fill, length);
    return 0;
}
int failingSource(uint8_t*, uint32_t) { return 1; }

// The terminal key blob (exponent 65537) and the server key pair are made once per suite, because
// RSA key generation is slow. After each test the random source is reset to nullptr, so a fixed or
// failing source set by one test does not carry into the next.
class TerminalKeyTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        blob_ = new uint8_t[TERMINAL_KEY_BLOB_SIZE];
        ASSERT_EQ(TerminalKey_Build(65537, blob_), 0);
        server_ = new fakecloud::RsaKeyPair();
        ASSERT_TRUE(server_->ok());
    }
    static void TearDownTestSuite() {
        delete[] blob_;
        delete server_;
    }
    void TearDown() override { Crypt_SetRandomSource(nullptr); }

    // Copies the server's 128-byte modulus and derives its key id with the library's own
    // Crypt_KeyIdOf.
    static CryptAccessServerKey serverKey() {
        CryptAccessServerKey key;
        std::memcpy(key.modulus, server_->modulus().data(), 128);
        Crypt_KeyIdOf(key.modulus, key.keyId);
        return key;
    }
    // The terminal's public modulus must come out as exactly 128 bytes.
    static Bytes terminalModulus() {
        Bytes modulus(128);
        EXPECT_EQ(TerminalKey_PublicModulus(blob_, modulus.data()), 128u);
        return modulus;
    }

    static uint8_t* blob_;
    static fakecloud::RsaKeyPair* server_;
};
uint8_t* TerminalKeyTest::blob_ = nullptr;
fakecloud::RsaKeyPair* TerminalKeyTest::server_ = nullptr;

// 65537 is hex 10001. A 1024-bit modulus is 256 hex characters. Every part text is non-empty,
// shorter than 257 characters and upper-case hex. The blob starts with the 4-byte key id of its
// public key.
TEST_F(TerminalKeyTest, BlobHoldsUpperCaseHexTextsAndTheKeyIdOfItsPublicKey) {
    EXPECT_STREQ(reinterpret_cast<const char*>(blob_ + TERMINAL_KEY_E), "10001");
    const char* n = reinterpret_cast<const char*>(blob_ + TERMINAL_KEY_N);
    EXPECT_EQ(strnlen(n, 257), 256u);
    for (uint32_t offset : {TERMINAL_KEY_N, TERMINAL_KEY_D, TERMINAL_KEY_P, TERMINAL_KEY_Q, TERMINAL_KEY_QP,
                            TERMINAL_KEY_DP, TERMINAL_KEY_DQ}) {
        const char* t = reinterpret_cast<const char*>(blob_ + offset);
        const size_t length = strnlen(t, 257);
        ASSERT_GT(length, 0u) << offset;
        ASSERT_LT(length, 257u) << offset;
        EXPECT_EQ(std::string(t).find_first_not_of("0123456789ABCDEF"), std::string::npos) << offset;
    }
    const Bytes id = fakecloud::keyIdOf(terminalModulus());
    EXPECT_EQ(Bytes(blob_, blob_ + 4), id);
}

TEST_F(TerminalKeyTest, AWrappedSessionKeyIsUnwrappedByTheStandInsOwnCode) {
    const CryptAccessServerKey server = serverKey();
    const Bytes key = bytes("0f0e0d0c0b0a09080706050403020100");
    // With fill 0x5C the padding bytes keep that value. With fill 0x00 every random padding byte
    // is zero, so the wrapper must turn each into 1. After the 00 02 lead, byte 2 is therefore
    // 0x5C or 1.
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0x5C}}) {
        g_fill = fill;
        Crypt_SetRandomSource(fixedSource);
        CorvaneKeyBlock block{};
        ASSERT_EQ(Crypt_RsaWrapKey(&server, key.data(), 0xA1B2C3D4, &block), 0);
        EXPECT_EQ(Bytes(block.keyId, block.keyId + 4), fakecloud::keyIdOf(server_->modulus()));
        // The stand-in checks the 00 02 layout, non-zero padding (zero random bytes
        // become 1) and the zero bytes before the key.
        auto unwrapped = fakecloud::unwrapClientKey(*server_, Bytes(block.block, block.block + 128));
        ASSERT_TRUE(unwrapped.has_value()) << int(fill);
        EXPECT_EQ(unwrapped->key, key);
        EXPECT_EQ(unwrapped->check, 0xA1B2C3D4u);
        auto plain = server_->privateOp(Bytes(block.block, block.block + 128));
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ((*plain)[2], fill ? fill : 1);
    }
    // Without random bytes there is no wrapped key.
    Crypt_SetRandomSource(failingSource);
    CorvaneKeyBlock block{};
    EXPECT_EQ(Crypt_RsaWrapKey(&server, key.data(), 0, &block), 1);
}

// The reply key is wrapped under the terminal's modulus and sent with the blob's key id. Flipping
// one bit of that id makes unwrapping fail. A non-hex character in the private exponent text also
// makes it fail.
TEST_F(TerminalKeyTest, AReplyKeyWrappedByTheStandInIsUnwrappedOnlyUnderTheTerminalsKeyId) {
    const Bytes key = bytes("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    auto wrapped = fakecloud::wrapReplyKey(terminalModulus(), key);
    ASSERT_TRUE(wrapped.has_value());
    CorvaneKeyBlock received{};
    std::memcpy(received.keyId, blob_, 4);
    std::memcpy(received.block, wrapped->data(), 128);
    uint8_t out[16] = {};
    ASSERT_EQ(Crypt_RsaUnwrapKey(blob_, &received, out), 0);
    EXPECT_EQ(Bytes(out, out + 16), key);

    received.keyId[3] ^= 1;
    EXPECT_EQ(Crypt_RsaUnwrapKey(blob_, &received, out), 1);
    // A blob whose texts are spoiled gives no key.
    std::vector<uint8_t> spoiled(blob_, blob_ + TERMINAL_KEY_BLOB_SIZE);
    spoiled[TERMINAL_KEY_D] = 'x';
    std::memcpy(received.keyId, blob_, 4);
    EXPECT_EQ(Crypt_RsaUnwrapKey(spoiled.data(), &received, out), 1);
}

// Both environment settings are cleared after each test, so values set by the cases do not leak
// into other tests.
class AccessServerKeySetting : public testing::Test {
protected:
    void TearDown() override {
        unsetenv("NIMBO_ACCESS_PUBLIC_KEY");
        unsetenv("NIMBO_ACCESS_KEY_ID");
    }
};

// good is the modulus as 256 lower-case hex digits. A last digit 0 makes the modulus even. A
// leading 7 clears the top bit, leaving under 1024 bits. Dropping two digits leaves 254. The key
// id must be exactly eight hex digits, in either case. An empty key counts as missing.
TEST_F(AccessServerKeySetting, TakesA1024BitModulusAndAnEightDigitKeyId) {
    fakecloud::RsaKeyPair pair;
    ASSERT_TRUE(pair.ok());
    const std::string good = lowerHex(pair.modulus());
    std::string even = good;
    even.back() = '0';
    std::string shortTop = good;
    shortTop[0] = '7';
    std::string notHex = good;
    notHex[0] = notHex[1] = 'z';
    struct Case {
        const char* name;
        std::optional<std::string> key, id;
        int result;
    } cases[] = {
        {"unset", std::nullopt, std::nullopt, CRYPT_KEY_SETTING_MISSING},
        {"empty", "", std::nullopt, CRYPT_KEY_SETTING_MISSING},
        {"good", good, std::nullopt, CRYPT_KEY_SETTING_OK},
        {"good with id", good, "0A0b0C0d", CRYPT_KEY_SETTING_OK},
        {"short", good.substr(2), std::nullopt, CRYPT_KEY_SETTING_MALFORMED},
        {"not hex", notHex, std::nullopt, CRYPT_KEY_SETTING_MALFORMED},
        {"even", even, std::nullopt, CRYPT_KEY_SETTING_MALFORMED},
        {"under 1024 bits", shortTop, std::nullopt, CRYPT_KEY_SETTING_MALFORMED},
        {"id too short", good, "0a0b0c", CRYPT_KEY_SETTING_MALFORMED},
        {"id not hex", good, "0a0b0c0g", CRYPT_KEY_SETTING_MALFORMED},
    };
    // Each case sets or unsets both variables, so nothing from the previous case carries over.
    for (const Case& c : cases) {
        if (c.key)
            setenv("NIMBO_ACCESS_PUBLIC_KEY", c.key->c_str(), 1);
        else
            unsetenv("NIMBO_ACCESS_PUBLIC_KEY");
        if (c.id)
            setenv("NIMBO_ACCESS_KEY_ID", c.id->c_str(), 1);
        else
            unsetenv("NIMBO_ACCESS_KEY_ID");
        CryptAccessServerKey out{};
        EXPECT_EQ(Crypt_LoadAccessServerKey(&out), c.result) << c.name;
        if (c.result != CRYPT_KEY_SETTING_OK)
            continue;
        EXPECT_EQ(Bytes(out.modulus, out.modulus + 128), pair.modulus()) << c.name;
        // Without an explicit id, the loaded key id must equal the one derived from the modulus.
        const Bytes expectedId = c.id ? bytes(*c.id) : fakecloud::keyIdOf(pair.modulus());
        EXPECT_EQ(Bytes(out.keyId, out.keyId + 4), expectedId) << c.name;
    }
}

} // namespace
