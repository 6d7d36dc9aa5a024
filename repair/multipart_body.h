#pragma once
#include "http_transfer.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class QFile;

namespace tollis {

// A multipart/form-data body as the upload sends it: text parts and file parts, the
// files streamed from disk as the connection takes them, never held whole. Each part
// is "--" boundary, its header lines, a blank line, its bytes and a line break; the
// body ends with "--" boundary "--".
class MultipartBody {
public:
    MultipartBody();
    ~MultipartBody();
    MultipartBody(const MultipartBody&) = delete;
    MultipartBody& operator=(const MultipartBody&) = delete;

    // A part of form data named `name` holding `value`.
    void addText(const QString& name, const QByteArray& value);
    // A 7-Zip archive part named `name` from the file at path; false (and no part)
    // when it cannot be opened for reading.
    bool addFile(const QString& name, const QString& path);

    // "multipart/form-data; boundary=..." for the request's Content-Type.
    QByteArray contentType() const;
    // The body as the HTTP client reads it, once every part is in (call it once);
    // valid while this object lives. It fails
    // (reads -1) when a file no longer holds the bytes it had when it was added.
    nimbo::HttpBody body();

private:
    struct Segment {
        QByteArray bytes;
        std::unique_ptr<QFile> file; // read instead of bytes when set
        qint64 size = 0;
    };
    void addBytes(const QByteArray& bytes);

    QByteArray boundary_;
    std::vector<Segment> segments_;
    size_t segment_ = 0; // where reading stands
    qint64 offset_ = 0;
};

} // namespace tollis
