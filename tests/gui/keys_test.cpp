// The keyboard: the menus' shortcuts and F1, the navigator's keys, the arrow keys among the
// channel buttons, Escape in the Info window.
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>

#include "WindowFixture.h"

using namespace plovantis;
using namespace plovantis::test;

namespace {

// Sends the key press straight to the widget and synchronously, so the widget's own key handling
// runs whether or not it has focus.
void Press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(widget, &press);
}

class KeysTest : public WindowTest {
  protected:
    // Shown and active, because QTest::keyClick shortcuts on the window only fire in an active
    // window.
    Form1& shownWindow() {
        Form1& w = window();
        w.show();
        w.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&w));
        return w;
    }
};

TEST_F(KeysTest, ShortcutsOpenBothDialogsInfoAndExit) {
    Form1& w = shownWindow();
    // Ctrl+O is the KISS dialog and Ctrl+Shift+O the SatNOGS CSV dialog; the filters tell which
    // one opened.
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier);
    ASSERT_EQ(dialogs.dialogCount, 1);
    EXPECT_EQ(dialogs.lastFilters.value(0), "KISS Files (*.kss)");
    QTest::keyClick(&w, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(dialogs.dialogCount, 2);
    EXPECT_EQ(dialogs.lastFilters.value(0), "SatNOGS CSV (*.csv)");

    QTest::keyClick(&w, Qt::Key_F1);
    ASSERT_NE(w.infoWindow(), nullptr);
    QPointer<Info> info = w.infoWindow();
    info->show();
    Press(info, Qt::Key_Escape);
    // The close only posts a deferred delete; sending the posted DeferredDelete events runs it
    // now, so the QPointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(info.isNull()) << "Escape closes (and so deletes) the Info window";

    QTest::keyClick(&w, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
}

TEST_F(KeysTest, NavigatorKeysStepThroughTheBeacons) {
    Form1& w = window();
    dialogs.choose({writeCapture("pass1.kss", 25)});
    w.OpenKissFiles();
    struct Step {
        int key;
        int value;  // the navigator's value after the key
    };
    // Traced from 1: Right 2, PageDown +10 to 12 and 22, then clamped at 25; Left 24, PageUp 14;
    // Home 1; PageUp clamps at 1; End 25.
    const Step steps[] = {
        {Qt::Key_Right, 2},     {Qt::Key_PageDown, 12}, {Qt::Key_PageDown, 22},
        {Qt::Key_PageDown, 25}, {Qt::Key_Left, 24},     {Qt::Key_PageUp, 14},
        {Qt::Key_Home, 1},      {Qt::Key_PageUp, 1},    {Qt::Key_End, 25},
    };
    for (const Step& step : steps) {
        Press(w.HScroll1, step.key);
        EXPECT_EQ(w.HScroll1->value(), step.value) << step.key;
        // The view follows each key, as it follows a click.
        EXPECT_EQ(w.Text2->text(), QStringLiteral("#%1 / 25").arg(step.value));
        EXPECT_EQ(w.Text1[3]->text(), QString::number(step.value));
    }
    // The keys page by 10 while the scroll bar's own pageStep stays 1.
    EXPECT_EQ(w.HScroll1->pageStep(), 1);  // a click in the trough still steps by one
    EXPECT_TRUE(w.HScroll1->focusPolicy() & Qt::TabFocus);
}

TEST_F(KeysTest, ArrowKeysAmongTheChannelButtonsChooseTheChannel) {
    Form1& w = window();
    dialogs.choose({writeCapture("pass1.kss", 3)});
    w.OpenKissFiles();
    // Channel 5 is the selection after a load; the moves start from it.
    ASSERT_EQ(state->SelectedChannel, 5);
    // The grid's rows: 3 4 5 / 6 7 8 ... ; 0 1 2 above; 49 (empty) 48 at the bottom, then 47 36.
    struct Move {
        int from;
        int key;
        int to;
    };
    const Move moves[] = {
        {5, Qt::Key_Left, 4},    {4, Qt::Key_Up, 1},     {1, Qt::Key_Left, 0},
        {0, Qt::Key_Left, 0},    {0, Qt::Key_Down, 3},   {3, Qt::Key_Right, 4},
        {49, Qt::Key_Right, 48}, {49, Qt::Key_Down, 47}, {36, Qt::Key_Up, 48},
    };
    for (const Move& move : moves) {
        Press(w.Option1[move.from], move.key);
        EXPECT_EQ(state->SelectedChannel, move.to) << move.from << " " << move.key;
        EXPECT_TRUE(w.Option1[move.to]->isChecked());
        // Each move must leave only the target button checked.
        for (int i = 0; i < kChannelCount; ++i) {
            if (i != move.to) {
                EXPECT_FALSE(w.Option1[i]->isChecked()) << i;
            }
        }
    }
}

}  // namespace
