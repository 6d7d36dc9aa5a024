/*
 * Holds the RSA-1024 side of the encrypted access exchange through LibTomCrypt. TerminalKey_Build
 * makes the terminal's key pair, checks it by round trips and stores every component as a hex text
 * at a fixed blob offset. It then sets the key id from the modulus read back out of the blob.
 * Crypt_RsaUnwrapKey rebuilds the private key from those texts to recover a reply's session key.
 * Crypt_RsaWrapKey pads a session key into a block and runs it through the access server's public
 * key, which Crypt_LoadAccessServerKey reads from the environment. Build, wrap and unwrap each
 * call Crypt_LibraryReady first.
 */
#include "corvane/access/terminal_key.h"

#include <tomcrypt.h>

#include <cstdlib>
#include <cstring>

#include "corvane/access/crypto_random.h"
#include "corvane/core/cloud_instance.h"
#include "corvane/core/hex_text.h"
#include "vesp.h"

namespace {

// Exponent 65537 as four big-endian bytes; the wrap uses its last three bytes as e.
constexpr uint8_t kExponentBytes[4] = {0x00, 0x01, 0x00, 0x01};
// Offset of the session key in a reply's unwrapped block, and where the fields of
// our own wrapped block lie.
constexpr uint32_t kReplyKeyOffset = 27;
// The wrapped block has 00 02 at offsets 0 and 1 and padding at 2 to 102. Bytes 103 to 107 stay
// zero, the key sits at 108 to 123 and the check value at 124 to 127.
constexpr uint32_t kPaddingStart = 2;
constexpr uint32_t kPaddingLength = 101;
constexpr uint32_t kWrappedKeyOffset = 108;
constexpr uint32_t kWrappedCheckOffset = 124;
// A key that fails its own round trip is made again; a generator that never gives a
// sound key gives up instead of holding the work queue for ever.
constexpr int kBuildAttempts = 16;

// A hex number (an odd count of digits has a leading zero nibble) into big-endian
// bytes. The number of bytes, or 0 when the text is empty, not hex, or too long.
uint32_t hexNumber(const char* text, size_t digits, uint8_t* out, uint32_t capacity) {
    // Example: "ABC" has 3 digits and gives 2 bytes; the first nibble is taken as zero, so the
    // result is 0x0A 0xBC.
    if (digits == 0 || (digits + 1) / 2 > capacity)
        return 0;
    const uint32_t bytes = static_cast<uint32_t>((digits + 1) / 2);
    size_t at = 0;
    for (uint32_t i = 0; i < bytes; ++i) {
        int high = 0;
        if (i > 0 || digits % 2 == 0)
            high = Cloud_HexDigit(text[at++]);
        const int low = Cloud_HexDigit(text[at++]);
        if (high < 0 || low < 0)
            return 0;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

// One zero-terminated text field of the blob as a number.
uint32_t blobNumber(const uint8_t* blob, uint32_t offset, uint32_t room, uint8_t* out, uint32_t capacity) {
    const char* text = reinterpret_cast<const char*>(blob + offset);
    const size_t digits = strnlen(text, room);
    // The e field has 9 bytes of room (13 minus 4), so it holds at most 8 digits; the others hold
    // at most 256.
    if (digits == room)
        return 0; // no terminating zero inside the field
    return hexNumber(text, digits, out, capacity);
}

// Writes number as zero-terminated hex at offset.
bool writeHex(void* number, uint8_t* blob, uint32_t offset, uint32_t room) {
    // Every component of a 1024-bit key has at most 256 digits; the write has no bound
    // of its own, so the size is checked first.
    if (ltc_mp.count_bits(number) > static_cast<int>((room - 1) * 4))
        return false;
    // 257 bytes of digits plus slack, zero-filled, so strnlen below always finds an end.
    char text[TERMINAL_KEY_TEXT_ROOM + 8] = {};
    if (ltc_mp.write_radix(number, text, 16) != CRYPT_OK)
        return false;
    const size_t length = strnlen(text, sizeof text);
    // This second check also covers the room-9 e field: 32 bits write 8 digits, which leave room
    // for the zero.
    if (length >= room)
        return false;
    std::memcpy(blob + offset, text, length + 1);
    return true;
}

// The raw key operation on a whole block; true when it gave exactly 128 bytes.
bool exptmod(const uint8_t* in, uint8_t* out, int which, rsa_key* key, int* error, unsigned long* outLength) {
    *outLength = CRYPT_RSA_MODULUS_SIZE;
    *error = rsa_exptmod(in, CRYPT_RSA_MODULUS_SIZE, out, outLength, which, key);
    // outLength goes in as the buffer size and comes back as the length written; a shorter result
    // is treated as a failure.
    return *error == CRYPT_OK && *outLength == CRYPT_RSA_MODULUS_SIZE;
}

// A block of fill bytes (first byte 1) through the first operation and back through
// the second must come out as it went in.
bool roundTrip(rsa_key* key, uint8_t fill, int first, int second, const char* firstName, const char* secondName) {
    uint8_t block[CRYPT_RSA_MODULUS_SIZE], middle[CRYPT_RSA_MODULUS_SIZE], back[CRYPT_RSA_MODULUS_SIZE];
    std::memset(block, fill, sizeof block);
    // With a leading byte of 1 the block is below 2^1017, while a 1024-bit modulus is at least
    // 2^1023, so the input is always a valid number for the key.
    block[0] = 1;
    int error = 0;
    unsigned long length = 0;
    if (!exptmod(block, middle, first, key, &error, &length)) {
        Vesp_Print("%s %s\n", firstName, error_to_string(error));
        return false;
    }
    if (!exptmod(middle, back, second, key, &error, &length)) {
        Vesp_Print("%s %s\n", secondName, error_to_string(error));
        return false;
    }
    if (std::memcmp(block, back, sizeof block) != 0) {
        Vesp_Print("rsa_private_encrypt and rsa_public_decrypt is not equal.\n");
        return false;
    }
    return true;
}

bool selfTest(rsa_key* key) {
    // Both directions are tested, each with its own fill byte.
    return roundTrip(key, 0xA0, PK_PRIVATE, PK_PUBLIC, "rsa_private_encrypt", "rsa_public_decrypt") &&
           roundTrip(key, 0xA1, PK_PUBLIC, PK_PRIVATE, "rsa_public_encrypt", "rsa_private_decrypt");
}

bool TerminalKey_Export(rsa_key* key, uint8_t* blob) {
    // The e room is the gap between the two offsets, 9 bytes. A component that is too large or
    // fails to write stops the chain.
    return writeHex(key->e, blob, TERMINAL_KEY_E, TERMINAL_KEY_N - TERMINAL_KEY_E) &&
           writeHex(key->N, blob, TERMINAL_KEY_N, TERMINAL_KEY_TEXT_ROOM) &&
           writeHex(key->d, blob, TERMINAL_KEY_D, TERMINAL_KEY_TEXT_ROOM) &&
           writeHex(key->p, blob, TERMINAL_KEY_P, TERMINAL_KEY_TEXT_ROOM) &&
           writeHex(key->q, blob, TERMINAL_KEY_Q, TERMINAL_KEY_TEXT_ROOM) &&
           writeHex(key->qP, blob, TERMINAL_KEY_QP, TERMINAL_KEY_TEXT_ROOM) &&
           writeHex(key->dP, blob, TERMINAL_KEY_DP, TERMINAL_KEY_TEXT_ROOM) &&
           writeHex(key->dQ, blob, TERMINAL_KEY_DQ, TERMINAL_KEY_TEXT_ROOM);
}

// The private key again from the blob's texts. false when a field is not a number.
bool importPrivate(const uint8_t* blob, rsa_key* key) {
    // The order is N, e, d, p, q, dP, dQ, qP, which is the argument order of rsa_set_key,
    // rsa_set_factors and rsa_set_crt_params below.
    struct Part {
        uint32_t offset, room;
        uint8_t bytes[CRYPT_RSA_MODULUS_SIZE];
        uint32_t length;
    } parts[8] = {
        {TERMINAL_KEY_N, TERMINAL_KEY_TEXT_ROOM, {}, 0},  {TERMINAL_KEY_E, TERMINAL_KEY_N - TERMINAL_KEY_E, {}, 0},
        {TERMINAL_KEY_D, TERMINAL_KEY_TEXT_ROOM, {}, 0},  {TERMINAL_KEY_P, TERMINAL_KEY_TEXT_ROOM, {}, 0},
        {TERMINAL_KEY_Q, TERMINAL_KEY_TEXT_ROOM, {}, 0},  {TERMINAL_KEY_DP, TERMINAL_KEY_TEXT_ROOM, {}, 0},
        {TERMINAL_KEY_DQ, TERMINAL_KEY_TEXT_ROOM, {}, 0}, {TERMINAL_KEY_QP, TERMINAL_KEY_TEXT_ROOM, {}, 0}};
    bool ok = true;
    for (Part& p : parts) {
        p.length = blobNumber(blob, p.offset, p.room, p.bytes, sizeof p.bytes);
        ok = ok && p.length != 0;
    }
    ok = ok && rsa_set_key(parts[0].bytes, parts[0].length, parts[1].bytes, parts[1].length, parts[2].bytes,
                           parts[2].length, key) == CRYPT_OK;
    if (ok && (rsa_set_factors(parts[3].bytes, parts[3].length, parts[4].bytes, parts[4].length, key) != CRYPT_OK ||
               rsa_set_crt_params(parts[5].bytes, parts[5].length, parts[6].bytes, parts[6].length, parts[7].bytes,
                                  parts[7].length, key) != CRYPT_OK)) {
        // rsa_set_key succeeded here, so the partly filled key is freed before returning false.
        rsa_free(key);
        ok = false;
    }
    // The byte copies hold private numbers and are wiped on every path.
    for (Part& p : parts)
        zeromem(p.bytes, sizeof p.bytes);
    return ok;
}

} // namespace

int Crypt_KeyIdOf(const uint8_t modulus[CRYPT_RSA_MODULUS_SIZE], uint8_t out[4]) {
    // 132 bytes: the 4 exponent bytes followed by the 128-byte modulus.
    uint8_t material[sizeof kExponentBytes + CRYPT_RSA_MODULUS_SIZE];
    std::memcpy(material, kExponentBytes, sizeof kExponentBytes);
    std::memcpy(material + sizeof kExponentBytes, modulus, CRYPT_RSA_MODULUS_SIZE);
    uint8_t digest[CRYPT_SHA1_SIZE];
    if (Crypt_Sha1(material, sizeof material, digest) != 0)
        return 1;
    std::memcpy(out, digest, 4);
    return 0;
}

int Crypt_LoadAccessServerKey(CryptAccessServerKey* out) {
    const char* key = std::getenv("NIMBO_ACCESS_PUBLIC_KEY");
    if (!key || !key[0])
        return CRYPT_KEY_SETTING_MISSING;
    // Exactly 256 digits must give exactly 128 bytes; any other length is MALFORMED.
    if (std::strlen(key) != 2 * CRYPT_RSA_MODULUS_SIZE ||
        hexNumber(key, 2 * CRYPT_RSA_MODULUS_SIZE, out->modulus, CRYPT_RSA_MODULUS_SIZE) != CRYPT_RSA_MODULUS_SIZE)
        return CRYPT_KEY_SETTING_MALFORMED;
    // A 1024-bit modulus has its top bit set, and an RSA modulus is odd.
    if (!(out->modulus[0] & 0x80) || !(out->modulus[CRYPT_RSA_MODULUS_SIZE - 1] & 1))
        return CRYPT_KEY_SETTING_MALFORMED;
    const char* id = std::getenv("NIMBO_ACCESS_KEY_ID");
    // A key id set in the environment is used as given. On a MALFORMED result, out may already
    // hold a partly written modulus.
    if (id && id[0]) {
        if (std::strlen(id) != 8 || hexNumber(id, 8, out->keyId, sizeof out->keyId) != 4)
            return CRYPT_KEY_SETTING_MALFORMED;
        return CRYPT_KEY_SETTING_OK;
    }
    return Crypt_KeyIdOf(out->modulus, out->keyId) == 0 ? CRYPT_KEY_SETTING_OK : CRYPT_KEY_SETTING_MALFORMED;
}

int TerminalKey_Build(long e, uint8_t blob[TERMINAL_KEY_BLOB_SIZE]) {
    if (!Crypt_LibraryReady()) {
        Vesp_Print("Error registering sprng");
        return 1;
    }
    const int prng = find_prng("sprng");
    rsa_key key;
    bool made = false;
    // Failures of rsa_make_key also use up attempts, so there are at most 16 tries in all.
    for (int attempt = 0; attempt < kBuildAttempts && !made; ++attempt) {
        const int err = rsa_make_key(nullptr, prng, CRYPT_RSA_MODULUS_SIZE, e, &key);
        if (err != CRYPT_OK) {
            Vesp_Print("nimbo_rsa_make_key %s\n", error_to_string(err));
            continue;
        }
        made = selfTest(&key);
        if (!made)
            rsa_free(&key);
    }
    if (!made)
        return 1;
    // The blob is zeroed first, so every text ends in a zero and unused bytes are zero.
    std::memset(blob, 0, TERMINAL_KEY_BLOB_SIZE);
    const bool exported = TerminalKey_Export(&key, blob);
    rsa_free(&key);
    uint8_t modulus[CRYPT_RSA_MODULUS_SIZE];
    // The id is hashed from the modulus as read back from the blob, the same bytes that
    // TerminalKey_PublicModulus later returns. On any failure the whole blob is wiped.
    if (!exported || TerminalKey_PublicModulus(blob, modulus) != CRYPT_RSA_MODULUS_SIZE ||
        Crypt_KeyIdOf(modulus, blob + TERMINAL_KEY_ID) != 0) {
        Vesp_Print("Error hash by sha-1 %s\n", "terminal key");
        zeromem(blob, TERMINAL_KEY_BLOB_SIZE);
        return 1;
    }
    return 0;
}

uint32_t TerminalKey_PublicModulus(const uint8_t blob[TERMINAL_KEY_BLOB_SIZE], uint8_t out[CRYPT_RSA_MODULUS_SIZE]) {
    return blobNumber(blob, TERMINAL_KEY_N, TERMINAL_KEY_TEXT_ROOM, out, CRYPT_RSA_MODULUS_SIZE);
}

int Crypt_RsaWrapKey(const CryptAccessServerKey* server, const uint8_t sessionKey[CRYPT_SESSION_KEY_SIZE],
                     uint32_t check, CorvaneKeyBlock* out) {
    if (!server || !sessionKey || !out || !Crypt_LibraryReady())
        return 1;
    uint8_t block[CRYPT_RSA_MODULUS_SIZE] = {};
    block[1] = 0x02;
    if (Crypt_Random(block + kPaddingStart, kPaddingLength) != 0)
        return 1;
    // Zero padding bytes are changed to 1, so bytes 2 to 102 are all non-zero and byte 103 is the
    // first zero.
    for (uint32_t i = kPaddingStart; i < kPaddingStart + kPaddingLength; ++i)
        if (block[i] == 0)
            block[i] = 1;
    std::memcpy(block + kWrappedKeyOffset, sessionKey, CRYPT_SESSION_KEY_SIZE);
    Crypt_PutBe32(block + kWrappedCheckOffset, check);

    rsa_key key;
    // e is 01 00 01, which is 65537; no private part is given.
    int ok = rsa_set_key(server->modulus, CRYPT_RSA_MODULUS_SIZE, kExponentBytes + 1, 3, nullptr, 0, &key) == CRYPT_OK;
    if (ok) {
        int error = 0;
        unsigned long length = 0;
        ok = exptmod(block, out->block, PK_PUBLIC, &key, &error, &length);
        rsa_free(&key);
    }
    zeromem(block, sizeof block);
    if (!ok)
        return 1;
    // The key id is written only after the block succeeds.
    std::memcpy(out->keyId, server->keyId, sizeof out->keyId);
    return 0;
}

int Crypt_RsaUnwrapKey(const uint8_t blob[TERMINAL_KEY_BLOB_SIZE], const CorvaneKeyBlock* received,
                       uint8_t sessionKey[CRYPT_SESSION_KEY_SIZE]) {
    if (!blob || !received || !sessionKey || !Crypt_LibraryReady())
        return 1;
    // The key id is compared before the private key is rebuilt from the blob.
    if (std::memcmp(received->keyId, blob + TERMINAL_KEY_ID, 4) != 0) {
        Vesp_Print("[Enrypt] Check Key ID Error!\n");
        return 1;
    }
    rsa_key key;
    if (!importPrivate(blob, &key)) {
        // There is no error code from the import, so a fixed type error and length 0 are logged.
        Vesp_Print("[Enrypt] rsa_private_decrypt %d, dl %d\n", CRYPT_PK_INVALID_TYPE, 0);
        return 1;
    }
    uint8_t plain[CRYPT_RSA_MODULUS_SIZE];
    int error = 0;
    unsigned long length = 0;
    const bool ok = exptmod(received->block, plain, PK_PRIVATE, &key, &error, &length);
    rsa_free(&key);
    if (!ok) {
        Vesp_Print("[Enrypt] rsa_private_decrypt %d, dl %d\n", error, static_cast<int>(length));
        zeromem(plain, sizeof plain);
        return 1;
    }
    std::memcpy(sessionKey, plain + kReplyKeyOffset, CRYPT_SESSION_KEY_SIZE);
    zeromem(plain, sizeof plain);
    return 0;
}

// Ties the size of the instance's stored key blob and server modulus to the sizes used here.
static_assert(sizeof(CloudAccessInfo::terminalKey) == TERMINAL_KEY_BLOB_SIZE);
static_assert(sizeof(CloudAccessInfo::serverModulus) == CRYPT_RSA_MODULUS_SIZE);
