// The programs' texts are Chinese: where the GUI tests run, the font system must have
// a font that covers it, or every such text is drawn as empty boxes.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QString>

#include <cstdio>
#include <memory>
#include <string>

namespace {

std::string commandOutput(const char* command) {
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
    if (!pipe)
        return out;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
        out.append(buffer, n);
    return out;
}

TEST(CjkFont, TheFontSystemHasAFontForChinese) { EXPECT_NE(commandOutput("fc-list :lang=zh 2>/dev/null"), ""); }

TEST(CjkFont, QtDrawsTheLaunchersTextsWithRealGlyphs) {
    EXPECT_FALSE(QFontDatabase().families(QFontDatabase::SimplifiedChinese).isEmpty());
    // The default font, as the windows use it, finds every character of a window title.
    const QFontMetrics metrics{QFont()};
    for (QChar c : QStringLiteral("正在检查更新助手工具显示客户端"))
        EXPECT_TRUE(metrics.inFont(c)) << std::hex << c.unicode();
}

} // namespace
