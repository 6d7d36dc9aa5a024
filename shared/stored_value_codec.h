#pragma once
#include <QByteArray>
#include <QString>

#include <optional>

// The scrambling of per-machine values in pref.ini, shared with the main client and
// the repair tool: each byte of the value's UTF-8 form is XORed with one mask byte,
// and the result is written as standard Base64.
class StoredValueCodec {
public:
    explicit StoredValueCodec(unsigned char mask);

    unsigned char mask() const { return mask_; }

    // The text's UTF-8 bytes, each XORed with the mask (the XOR is its own inverse).
    QByteArray xorStoredBytes(const QByteArray& bytes) const;
    // Empty stays empty; else Base64 of the XORed UTF-8 bytes.
    QString encode(const QString& text) const;
    // Empty stays empty; else the reverse of encode, as long as the Base64 says. Text
    // that is not valid Base64 gives an empty text.
    QString decode(const QString& text) const;

    // Standard Base64: skips tab, line feed, carriage return, space and "-"; stops at
    // "=" in the third or fourth place of a group; rejects any other character, "="
    // in the first or second place, and input that ends inside a group.
    static std::optional<QByteArray> base64Decode(const QString& text);

private:
    unsigned char mask_;
};

namespace nimbo {
// The codec with the deployment's mask.
QString encodeStoredValue(const QString& text);
QString decodeStoredValue(const QString& text);
} // namespace nimbo
