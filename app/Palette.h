#pragma once
// The colours of both windows' controls: a colour goes in, the widget's palette roles come out.
// Form1 and Info set every background and text colour through these two, so a control's look
// does not depend on which window made it.

#include <QPalette>

class QColor;
class QWidget;

namespace plovantis {

// The widget's own background and that of its text field (the Window and Base roles), filled
// by the widget itself.
void SetBackground(QWidget* widget, const QColor& colour);

// The colour of the widget's caption or text (the WindowText and Text roles).
void SetTextColour(QWidget* widget, const QColor& colour);

// The windows' own palette: dark text on the light grey panel and on white fields, whatever
// palette the desktop's theme gives the program.
QPalette WindowPalette();

}  // namespace plovantis
