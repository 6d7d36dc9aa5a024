// Writes the seed corpus of the stored-value codec (corpus_codec/) with the codec's
// own encoder: login values as the programs store them, one beyond ASCII, one with
// the line breaks and dashes a hand-edited file may hold.
//   stored_value_corpus_writer <folder>
#include <QString>

#include <cstdio>
#include <string>
#include <vector>

#include "stored_value_codec.h"
#include "support/fuzz_inputs.h"

namespace {

void write(const std::string& folder, const std::string& name, const QString& text) {
    const QByteArray bytes = text.toLatin1();
    testsupport::writeSeed(folder, name + ".txt", std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const StoredValueCodec codec(0x2B);
    write(dir, "account", codec.encode(QStringLiteral(R"({"account":"player01"})")));
    write(dir, "token", codec.encode(QStringLiteral(R"({"accessToken":"eyJhbGciOiJIUzI1NiJ9.e30.sig","userId":42})")));
    write(dir, "chinese", codec.encode(QStringLiteral(R"({"nickName":"云游戏玩家"})")));
    write(dir, "one_byte", codec.encode(QStringLiteral("x")));
    write(dir, "two_bytes", codec.encode(QStringLiteral("xy")));
    QString wrapped = codec.encode(QStringLiteral(R"({"refreshToken":"r-0123456789abcdef0123456789"})"));
    wrapped.insert(16, QStringLiteral("\r\n"));
    wrapped.insert(8, QStringLiteral(" - "));
    write(dir, "wrapped_with_dashes", wrapped);
    return 0;
}
