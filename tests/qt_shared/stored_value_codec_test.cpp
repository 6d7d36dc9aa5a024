/*
 * Checks StoredValueCodec against independentEncode, a hand-written XOR-then-Base64 encoder, over
 * texts of every padding length and several masks. Encoding must match that encoder character for
 * character, and decoding must accept both its output and the codec's own. Further tests pin the
 * Base64 reader's accept and reject rules directly, its tolerance of whitespace and dashes, and
 * the empty and unreadable cases. The last test reads the mask from the [Security] StoredValueMask
 * setting of an ini file and falls back to nimbo::kDefaultStoredValueMask.
 */
#include "deployment_settings.h"
#include "stored_value_codec.h"

#include "support/temp_dir.h"

#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace {

// The stored form written by another program: XOR each UTF-8 byte with the mask,
// then Base64 by hand, so that a misreading in the codec shows.
std::string independentEncode(const std::string& text, unsigned char mask) {
    // This is the standard Base64 alphabet, so indexing it by a 6-bit value gives the digit.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes = text;
    for (char& c : bytes)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ mask);
    std::string out;
    // Bytes are taken three at a time, and n counts how many of them the group really has. For
    // "ab", n is 2 on the only pass.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        // Padding follows the group size: n = 1 writes two '=', n = 2 writes one, and n = 3 writes
        // none.
        out += n > 1 ? alphabet[(group >> 6) & 63] : '=';
        out += n > 2 ? alphabet[group & 63] : '=';
    }
    return out;
}

// The first four texts are 1 to 4 bytes long and cover every padding case. "abcd" is a full group
// followed by a one-byte group with two '='.
const char* const kTexts[] = {
    "a",
    "ab",
    "abc",
    "abcd",
    "token-0123456789abcdef",
    "{\"6404582558586\":\"eyJhbGciOiJIUzI1NiJ9.payload.sig\"}",
    "with space and\ttab",
    "1234567890123456789",
    "\xe5\xbc\xa0\xe4\xb8\x89 account", // beyond ASCII
    "\xf0\x9f\x8e\xae",                 // four-byte character
};

} // namespace

TEST(StoredValueCodec, RoundTripsAndMatchesAnIndependentEncoder) {
    // The masks are the default, the lowest bit alone, and 0x7F, which flips all seven low bits of
    // every byte.
    for (unsigned char mask :
         {nimbo::kDefaultStoredValueMask, static_cast<unsigned char>(0x01), static_cast<unsigned char>(0x7F)}) {
        const StoredValueCodec codec(mask);
        for (const char* text : kTexts) {
            // The trace names both the text and the mask, so a failure points at one exact pair.
            SCOPED_TRACE(std::string(text) + " mask " + std::to_string(mask));
            const QString value = QString::fromUtf8(text);
            const QString theirs = QString::fromStdString(independentEncode(text, mask));
            EXPECT_EQ(codec.encode(value), theirs);
            EXPECT_EQ(codec.decode(theirs), value);
            // The codec's own output must read back, so both directions agree even without the
            // reference encoder.
            EXPECT_EQ(codec.decode(codec.encode(value)), value);
        }
    }
}

TEST(StoredValueCodec, EmptyStaysEmpty) {
    const StoredValueCodec codec(nimbo::kDefaultStoredValueMask);
    // A null QString maps to a null QString both ways, with no padding or stray bytes.
    EXPECT_EQ(codec.encode(QString()), QString());
    EXPECT_EQ(codec.decode(QString()), QString());
}

TEST(StoredValueCodec, DecodeSkipsWhitespaceAndDashes) {
    const StoredValueCodec codec(0x2B);
    const std::string encoded = independentEncode("access-token-value", 0x2B);
    std::string broken;
    for (size_t i = 0; i < encoded.size(); ++i) {
        broken += encoded[i];
        // A CRLF goes after every fifth character, and " \t-" after indices 3, 10, 17 and so on.
        // The decoder must drop all of them, the '-' included, though it is not a Base64 digit.
        if (i % 5 == 4)
            broken += "\r\n";
        if (i % 7 == 3)
            broken += " \t-";
    }
    EXPECT_EQ(codec.decode(QString::fromStdString(broken)), "access-token-value");
}

TEST(StoredValueCodec, Base64DecodeRules) {
    // Each case gives an input, whether decoding succeeds, and the bytes expected on success.
    struct Case {
        const char* in;
        bool ok;
        QByteArray out;
    } cases[] = {
        {"QQ==", true, "A"},
        {"QUI=", true, "AB"},
        {"QUJD", true, "ABC"},
        {"QQ=", true, "A"}, // stops at the first "="
        {"QUJDQQ==trailing", true, "ABCA"},
        {"", true, ""},
        {"QQ", false, {}}, // ends inside a group
        {"QUJDQ", false, {}},
        {"=QUJ", false, {}}, // "=" in the first place
        {"Q===", false, {}}, // "=" in the second place
        {"QU*D", false, {}}, // outside the alphabet
        {"QUJD_", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // base64Decode is the raw reader with no XOR step, so these cases test only the Base64
        // rules.
        const auto got = StoredValueCodec::base64Decode(QString::fromLatin1(c.in));
        // ASSERT rather than EXPECT, so *got is never read from an empty optional.
        ASSERT_EQ(got.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.out);
        }
    }
}

TEST(StoredValueCodec, TheMaskCharacterIsKeptWhereverItStandsAndBadInputGivesEmpty) {
    // With the default mask "+" is stored as the byte 0; the value goes on past it.
    const StoredValueCodec codec(0x2B);
    // '+' sits at the start, the end, doubled, and inside JSON. Decoding must not stop at the zero
    // byte it becomes.
    for (const char* text : {"ab+cd", "+", "tok+", "+tok", "a++b", "{\"fp\":\"x+y/z=\"}"}) {
        SCOPED_TRACE(text);
        const QString stored = QString::fromStdString(independentEncode(text, 0x2B));
        EXPECT_EQ(codec.decode(stored), QString::fromUtf8(text));
    }
    // Input the Base64 reader rejects decodes to an empty value, not an error.
    EXPECT_EQ(codec.decode("not base64!"), QString());
}

TEST(DeploymentSettings, StoredValueMaskIsASetting) {
    testsupport::TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "QuillonConfig.ini").string());
    // With no file at the path, the default mask comes back.
    EXPECT_EQ(nimbo::storedValueMask(path), nimbo::kDefaultStoredValueMask) << "no file";
    struct Case {
        const char* value;
        unsigned char expected;
    } cases[] = {{"0x35", 0x35},
                 {"17", 17},
                 {"127", 127},
                 {"0", nimbo::kDefaultStoredValueMask},
                 {"200", nimbo::kDefaultStoredValueMask},
                 {"abc", nimbo::kDefaultStoredValueMask},
                 {"", nimbo::kDefaultStoredValueMask}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        QFile file(path);
        // Truncate makes each case replace the previous file, so no earlier key lingers.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Security]\nStoredValueMask=") + c.value + "\n");
        file.close();
        EXPECT_EQ(nimbo::storedValueMask(path), c.expected);
    }
}
