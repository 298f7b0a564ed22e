#pragma once
// The texts the grid shows for stored values, in the user's locale. In: a channel's stored
// value (a double) and a QLocale. Out: the number text with the locale's decimal separator
// (or "." where it has no Latin-1 form), "True"/"False", or the date-time text; and the
// decimal separator itself for the CSV.

#include <QLocale>
#include <QString>

#include "decoding/ViewText.h"

namespace plovantis {

// The locale's short date, a blank and the time with seconds (no time-zone name); the date
// alone at 00:00:00.
QString DateTimeText(const CivilDateTime& t, const QLocale& locale = QLocale());

// What Text1(channel) shows for a stored value, by the channel's display kind.
QString ChannelValueText(int channel, double value, const QLocale& locale = QLocale());

// The locale's decimal separator as one Latin-1 character; "." where it has none.
char DecimalPoint(const QLocale& locale = QLocale());

}  // namespace plovantis
