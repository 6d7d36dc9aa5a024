#include "stored_value_fuzz_body.h"

#include <QByteArray>
#include <QString>

#include "stored_value_codec.h"

bool storedValueFuzzText(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return true;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const StoredValueCodec codec(0x2B);
    for (const QString& text : {QString::fromLatin1(bytes), QString::fromUtf8(bytes)}) {
        const auto raw = StoredValueCodec::base64Decode(text);
        const QString decoded = codec.decode(text);
        if (!raw) {
            if (!decoded.isEmpty())
                return false;
            continue;
        }
        // Four characters give at most three bytes.
        if (raw->size() > text.size() / 4 * 3 + 3)
            return false;
        // Written again as Base64, the bytes read back the same.
        if (StoredValueCodec::base64Decode(QString::fromLatin1(raw->toBase64())) != raw)
            return false;
        // The value is all the unmasked bytes, as UTF-8.
        if (decoded != QString::fromUtf8(codec.xorStoredBytes(*raw)))
            return false;
        // A value without undecodable bytes survives being stored again, the mask
        // character in it too.
        if (!decoded.isEmpty() && !decoded.contains(QChar(0xFFFD)) && codec.decode(codec.encode(decoded)) != decoded)
            return false;
    }
    return true;
}
