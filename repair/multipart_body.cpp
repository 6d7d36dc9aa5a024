/*
 * Builds a multipart/form-data body as a list of segments, each holding either bytes in memory or
 * an open file with the size it had when it was added. The add methods append a part's header
 * bytes, its payload and a line break, in that order. body() then appends the closing delimiter,
 * sums the sizes for the length and resets the read position. The reader it returns walks the
 * segments using segment_ and offset_.
 */
#include "multipart_body.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>

namespace tollis {

MultipartBody::MultipartBody() {
    // A boundary of 48 random characters cannot occur in a text by chance.
    QByteArray random(36, '\0');
    QRandomGenerator::system()->generate(random.begin(), random.end());
    // 36 random bytes encode to exactly 48 URL-safe Base64 characters with no padding, since 36 is
    // a multiple of 3.
    boundary_ = "boundary_.oOo._" + random.toBase64(QByteArray::Base64UrlEncoding);
}

MultipartBody::~MultipartBody() = default;

void MultipartBody::addBytes(const QByteArray& bytes) {
    Segment segment;
    segment.bytes = bytes;
    segment.size = bytes.size();
    segments_.push_back(std::move(segment));
}

void MultipartBody::addText(const QString& name, const QByteArray& value) {
    addBytes("--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n" + value +
             "\r\n");
}

bool MultipartBody::addFile(const QString& name, const QString& path) {
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly))
        return false;
    addBytes("--" + boundary_ +
             "\r\nContent-Type: application/x-7z-compressed\r\nContent-Disposition: form-data; name=\"" +
             name.toUtf8() + "\"; filename=\"" + QFileInfo(path).fileName().toUtf8() + "\";\r\n\r\n");
    Segment segment;
    // The size is fixed here, and the reader expects the file to still yield that many bytes when
    // the body is sent.
    segment.size = file->size();
    segment.file = std::move(file);
    segments_.push_back(std::move(segment));
    addBytes("\r\n");
    return true;
}

QByteArray MultipartBody::contentType() const { return "multipart/form-data; boundary=\"" + boundary_ + "\""; }

nimbo::HttpBody MultipartBody::body() {
    addBytes("--" + boundary_ + "--\r\n");
    nimbo::HttpBody body;
    for (const Segment& segment : segments_)
        body.size += segment.size;
    segment_ = 0;
    offset_ = 0;
    body.read = [this](char* buffer, qint64 room) -> qint64 {
        qint64 filled = 0;
        while (filled < room && segment_ < segments_.size()) {
            Segment& s = segments_[segment_];
            // Example: with 10 bytes of room and 4 left in this segment, 4 are copied, reading
            // moves to the next segment, and its first 6 bytes fill the rest; a call after the
            // last segment returns 0.
            const qint64 n = std::min(room - filled, s.size - offset_);
            if (s.file) {
                if (s.file->read(buffer + filled, n) != n)
                    return -1; // the file shrank or failed since it was added
            } else {
                std::memcpy(buffer + filled, s.bytes.constData() + offset_, size_t(n));
            }
            filled += n;
            offset_ += n;
            if (offset_ == s.size) {
                ++segment_;
                offset_ = 0;
            }
        }
        return filled;
    };
    return body;
}

} // namespace tollis
