/*
 * Palette helpers: the two setters copy a widget's palette, change the background or text roles
 * and set it back, and WindowPalette builds one fixed light palette for the windows, whatever the
 * desktop theme gives.
 */
#include "Palette.h"

#include <QPalette>
#include <QWidget>

namespace plovantis {

void SetBackground(QWidget* widget, const QColor& colour) {
    // Copied and set back so every other role keeps its value.
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, colour);
    pal.setColor(QPalette::Base, colour);
    widget->setPalette(pal);
    // Needed for the Window colour to be painted on widgets that do not fill their background,
    // such as labels.
    widget->setAutoFillBackground(true);
}

void SetTextColour(QWidget* widget, const QColor& colour) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, colour);
    pal.setColor(QPalette::Text, colour);
    widget->setPalette(pal);
}

QPalette WindowPalette() {
    // Derived from the panel grey, as a light desktop gives it; then the fields and texts as the
    // window's layout names them.
    QPalette pal(QColor(240, 240, 240));
    // Active and Inactive get the same colours, so a window losing focus keeps its look.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        pal.setColor(group, QPalette::Window, QColor(240, 240, 240));
        pal.setColor(group, QPalette::WindowText, Qt::black);
        pal.setColor(group, QPalette::Base, Qt::white);
        pal.setColor(group, QPalette::AlternateBase, QColor(245, 245, 245));
        pal.setColor(group, QPalette::Text, Qt::black);
        pal.setColor(group, QPalette::ButtonText, Qt::black);
        pal.setColor(group, QPalette::ToolTipBase, QColor(255, 255, 220));
        pal.setColor(group, QPalette::ToolTipText, Qt::black);
        pal.setColor(group, QPalette::PlaceholderText, QColor(128, 128, 128));
        pal.setColor(group, QPalette::Highlight, QColor(0, 120, 215));
        pal.setColor(group, QPalette::HighlightedText, Qt::white);
        pal.setColor(group, QPalette::Link, QColor(0, 0, 255));
    }
    // Only the disabled text, button text and field roles are greyed; the rest follow the base
    // colour given above.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
    pal.setColor(QPalette::Disabled, QPalette::Base, QColor(240, 240, 240));
    return pal;
}

}  // namespace plovantis
