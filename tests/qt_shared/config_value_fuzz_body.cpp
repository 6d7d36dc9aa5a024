#include "config_value_fuzz_body.h"

#include <QByteArray>
#include <QString>

#include "deployment_settings.h"

bool configValueFuzzContents(const uint8_t* data, size_t size) {
    if (size > (1u << 16))
        return true;
    const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<int>(size));
    // Whatever a key's line holds, its value is one trimmed line.
    for (const char* key :
         {"Login/Check_Update", "Security/StoredValueMask", "FeedbackUploadFiles/signingSalt", "TopLevel"}) {
        const auto value = nimbo::rawIniValue(contents, QString::fromLatin1(key));
        if (value && (*value != value->trimmed() || value->contains(QLatin1Char('\n'))))
            return false;
    }
    // A key written last, in a section of its own, reads back whole, with the
    // commas and semicolons a hand-written value may carry, whatever came before it.
    const QByteArray appended = contents + "\n[FuzzGroup]\nFuzzKey = a,b;c d \n";
    if (nimbo::rawIniValue(appended, QStringLiteral("FuzzGroup/FuzzKey")) != QStringLiteral("a,b;c d"))
        return false;
    // A key only ever belongs to its own section: one added to another section
    // changes nothing for it.
    const QByteArray otherSection = contents + "\n[OtherGroup]\nFuzzOnlyKey=x\n";
    const QString key = QStringLiteral("FuzzOnlyGroup/FuzzOnlyKey");
    if (nimbo::rawIniValue(otherSection, key) != nimbo::rawIniValue(contents, key))
        return false;
    return true;
}
