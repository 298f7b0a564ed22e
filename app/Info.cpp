/*
 * Builds the fixed-size Info dialog from labels placed by twip rectangles (TwipsRect, Px), then
 * fills the version line and disclaimer in Form_Load once every label exists. It has no parent,
 * deletes itself when closed, and closes on an unmodified Escape.
 */
#include "Info.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>

#include "Emblem.h"
#include "Palette.h"
#include "Twips.h"

namespace plovantis {

namespace {
// The parent takes ownership of the label through Qt's object tree, so no one deletes it by hand.
QLabel* MakeLabel(QWidget* parent, const QString& text, QRect rect) {
    auto* label = new QLabel(text, parent);
    label->setGeometry(rect);
    return label;
}
}  // namespace

Info::Info()
    : QWidget(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    // Closing frees the window, so a raw pointer to it is dangling after close.
    setAttribute(Qt::WA_DeleteOnClose);
    setPalette(WindowPalette());  // dark text on white on a dark desktop too
    setWindowTitle(QStringLiteral("Info"));
    setWindowIcon(ProgramIcon());
    setFixedSize(Px(9300), Px(5685));
    // Fills the window white over the light grey that WindowPalette gives the panel.
    SetBackground(this, Qt::white);

    // Children inherit this 8.25 pt font unless given their own, as Label1, Label8 and Label11
    // are.
    QFont uiFont = font();
    uiFont.setPointSizeF(8.25);
    setFont(uiFont);

    // The texts need a little more room than the old font took; there is space up to the picture.
    Label1 = MakeLabel(this, QStringLiteral("Plovantis Telemetry Decoder"),
                       TwipsRect(120, 120, 4335, 375));
    // Copied from the window font so only the size differs.
    QFont titleFont = font();
    titleFont.setPointSizeF(13.5);
    Label1->setFont(titleFont);
    Label3 = MakeLabel(this, QStringLiteral("Written by the Plovantis ground team"),
                       TwipsRect(120, 600, 3975, 255));
    Label10 = MakeLabel(this, QStringLiteral("All rights reserved by the authors"),
                        TwipsRect(120, 840, 3975, 255));
    Label8 = MakeLabel(this, QStringLiteral("QZ4TW"), TwipsRect(120, 1080, 735, 255));
    QFont bold = font();
    bold.setBold(true);
    Label8->setFont(bold);

    // Label2's rectangle is relative to this frame, not to the window.
    Frame1 = new QGroupBox(this);
    Frame1->setGeometry(TwipsRect(120, 1440, 3375, 615));
    // Left empty here; Form_Load writes the version line.
    Label2 = MakeLabel(Frame1, QString(), TwipsRect(120, 240, 3135, 255));
    Label2->setAlignment(Qt::AlignCenter);

    Label6 = MakeLabel(this, QStringLiteral("Homepage:"), TwipsRect(120, 2280, 960, 255));
    Label4 =
        MakeLabel(this, QStringLiteral("plovantis.example.org"), TwipsRect(1080, 2280, 3015, 255));
    Label7 = MakeLabel(this, QStringLiteral("e-mail:"), TwipsRect(120, 2520, 615, 255));
    Label5 = MakeLabel(this, QStringLiteral("qz4tw@example.org"), TwipsRect(1080, 2520, 3015, 255));
    // Only the look of a link: underlined and blue; nothing here makes them clickable.
    for (QLabel* link : {Label4, Label5}) {
        QFont f = link->font();
        f.setUnderline(true);
        link->setFont(f);
        SetTextColour(link, QColor(0, 0, 255));
    }

    // Spans from 4200 twips to 9270, inside the 9300-twip width. The emblem is drawn 20 px smaller
    // than the label's 4500-twip height and centred, leaving about 10 px above and below.
    Image1 = MakeLabel(this, QString(), TwipsRect(4200, 0, 5070, 4500));
    Image1->setPixmap(DrawEmblem(Px(4500) - 20));
    Image1->setAlignment(Qt::AlignCenter);

    Label11 = MakeLabel(this, QString(), TwipsRect(120, 4440, 9015, 1095));
    Label11->setWordWrap(true);
    Label11->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Its own Arial font, so the disclaimer keeps that family whatever the window's font is.
    QFont small(QStringLiteral("Arial"));
    small.setPointSizeF(8.25);
    Label11->setFont(small);
    SetTextColour(Label11, QColor(128, 128, 128));

    // Must come last: it writes into Label2 and Label11, which exist only from here.
    Form_Load();
}

void Info::keyPressEvent(QKeyEvent* event) {
    // Escape with any modifier goes on to QWidget's own handling.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Info::Form_Load() {
    Label2->setText(QStringLiteral("Version ") + QStringLiteral("0.1") + QStringLiteral("    (") +
                    QStringLiteral("27 Aug 2018") + QStringLiteral(")"));
    Label11->setText(QStringLiteral(
        "This program is provided as it is, without warranty of any kind, express or implied. "
        "The decoded values are only as good as the captures they come from; check them before "
        "you rely on them. The authors are not liable for any damage arising from its use."));
}

}  // namespace plovantis
