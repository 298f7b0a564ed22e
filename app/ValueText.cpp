#include "ValueText.h"

#include <QDateTime>

#include "decoding/Channels.h"

namespace plovantis {

namespace {
bool IsBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QChar(0x00A0) || c == QChar(0x202F);
}

// The locale's long time form without its time-zone field. The field goes with what only
// frames it: brackets around it ("H:mm:ss (t)"), and the blanks and comma that part it from
// the time ("h:mm:ss AP, t"); a field in front takes the blanks after it.
QString TimeFormatWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (quoted || c != QLatin1Char('t')) {
            out += c;
            continue;
        }
        qsizetype end = i;
        while (end < format.size() && format.at(end) == QLatin1Char('t')) ++end;
        const QChar open = out.isEmpty() ? QChar() : out.back();
        const QChar close = end < format.size() ? format.at(end) : QChar();
        if ((open == QLatin1Char('(') && close == QLatin1Char(')')) ||
            (open == QLatin1Char('[') && close == QLatin1Char(']'))) {
            out.chop(1);
            ++end;
        }
        while (!out.isEmpty() && IsBlank(out.back())) out.chop(1);
        if (!out.isEmpty() && out.back() == QLatin1Char(',')) out.chop(1);
        while (!out.isEmpty() && IsBlank(out.back())) out.chop(1);
        if (out.isEmpty()) {
            while (end < format.size() && IsBlank(format.at(end))) ++end;
        }
        i = end - 1;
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
    // The texts are Latin-1: a separator without a Latin-1 form (U+066B, the Arabic decimal
    // separator) would become a NUL byte.
    const QString point = locale.decimalPoint();
    if (point.size() != 1 || point.at(0).unicode() > 0xFF || point.at(0).unicode() == 0) {
        return '.';
    }
    return static_cast<char>(point.at(0).unicode());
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
