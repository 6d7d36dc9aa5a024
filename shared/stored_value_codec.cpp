#include "stored_value_codec.h"

#include "deployment_settings.h"

StoredValueCodec::StoredValueCodec(unsigned char mask) : mask_(mask) {}

QByteArray StoredValueCodec::xorStoredBytes(const QByteArray& bytes) const {
    QByteArray out = bytes;
    for (char& c : out)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ mask_);
    return out;
}

// The XOR works on the bytes themselves, never on text decoded in between: a value
// with characters beyond ASCII then comes back whole. For ASCII values the stored
// form is the same as the other programs write.
QString StoredValueCodec::encode(const QString& text) const {
    if (text.isEmpty())
        return QString();
    return QString::fromLatin1(xorStoredBytes(text.toUtf8()).toBase64());
}

QString StoredValueCodec::decode(const QString& text) const {
    if (text.isEmpty())
        return QString();
    const auto raw = base64Decode(text);
    if (!raw)
        return QString();
    // The Base64 length is the value's length. A stored byte 0 is no end mark: it is
    // the mask character itself ("+" with the default mask), common in tokens.
    return QString::fromUtf8(xorStoredBytes(*raw));
}

std::optional<QByteArray> StoredValueCodec::base64Decode(const QString& text) {
    auto sextet = [](ushort c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    QByteArray out;
    quint32 group = 0;
    int place = 0;
    for (const QChar qc : text) {
        const ushort c = qc.unicode();
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-')
            continue;
        if (c == '=') {
            if (place < 2)
                return std::nullopt;
            // Padding: the group's remaining bytes are what its full sextets give.
            if (place == 2)
                out.append(static_cast<char>((group >> 4) & 0xFF));
            else {
                out.append(static_cast<char>((group >> 10) & 0xFF));
                out.append(static_cast<char>((group >> 2) & 0xFF));
            }
            return out;
        }
        const int v = sextet(c);
        if (v < 0)
            return std::nullopt;
        group = (group << 6) | static_cast<quint32>(v);
        if (++place == 4) {
            out.append(static_cast<char>((group >> 16) & 0xFF));
            out.append(static_cast<char>((group >> 8) & 0xFF));
            out.append(static_cast<char>(group & 0xFF));
            group = 0;
            place = 0;
        }
    }
    if (place != 0)
        return std::nullopt;
    return out;
}

namespace nimbo {

QString encodeStoredValue(const QString& text) { return StoredValueCodec(storedValueMask()).encode(text); }

QString decodeStoredValue(const QString& text) { return StoredValueCodec(storedValueMask()).decode(text); }

} // namespace nimbo
