#include "ValueText.h"

#include <QDateTime>

#include "decoding/Channels.h"

namespace plovantis {

namespace {
// The locale's long time form without its time-zone field.
QString TimeFormatWithoutZone(const QLocale& locale) {
    QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        out += c;
    }
    return out.trimmed();
}
}  // namespace

QString DateTimeText(const CivilDateTime& t, const QLocale& locale) {
    const QDate date(t.year, t.month, t.day);
    const QString dateText = locale.toString(date, QLocale::ShortFormat);
    if (t.isMidnight()) return dateText;
    const QTime time(t.hour, t.minute, t.second);
    return dateText + QLatin1Char(' ') + locale.toString(time, TimeFormatWithoutZone(locale));
}

char DecimalPoint(const QLocale& locale) {
    const QString point = locale.decimalPoint();
    return point.size() == 1 ? point.at(0).toLatin1() : '.';
}

QString ChannelValueText(int channel, double value, const QLocale& locale) {
    switch (kChannels.at(static_cast<std::size_t>(channel)).display) {
        case DisplayKind::Flag: {
            const auto text = FlagText(value);
            return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
        }
        case DisplayKind::DateTime: {
            const auto t = UnixTimeToDate(value);
            return t ? DateTimeText(*t, locale) : QString();
        }
        case DisplayKind::Number:
            break;
    }
    return QString::fromLatin1(NumberText(value, DecimalPoint(locale)));
}

}  // namespace plovantis
