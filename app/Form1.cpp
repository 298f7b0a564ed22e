// Building the main window and its start-up.
#include "Form1.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QUrl>

#include "ChannelChart.h"
#include "ChannelGrid.h"
#include "Dialogs.h"
#include "Emblem.h"
#include "Info.h"
#include "Palette.h"
#include "QtLink.h"
#include "QtText.h"
#include "SatnogsDialogs.h"
#include "SatnogsUploads.h"
#include "StartupPlaces.h"
#include "Twips.h"
#include "WindowArchive.h"
#include "archive/ArchiveWorker.h"
#include "decoding/Channels.h"
#include "history/HistoryWindow.h"
#include "input/ConfIni.h"
#include "input/LiveCapture.h"

namespace plovantis {

namespace {
// The one background grey shared by the client area, the tab pages, the option buttons, the value
// boxes and the labels, so that their edges do not show.
const QColor kPanelGrey(240, 240, 240);

// Positions on the tab are measured from the tab control's top; its pages begin below the
// row of tabs.
constexpr int kTabRowTwips = 330;

// Starts from the font the label already inherits, so only the weight changes.
QLabel* MakeBoldLabel(QWidget* parent, QRect rect) {
    auto* label = new QLabel(parent);
    label->setGeometry(rect);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

// Click focus only: Tab skips these boxes, so keyboard focus stays on the option buttons and the
// scroll bar.
QLineEdit* MakeReadOnlyBox(QWidget* parent, QRect rect) {
    auto* box = new QLineEdit(parent);
    box->setGeometry(rect);
    box->setReadOnly(true);
    box->setFocusPolicy(Qt::ClickFocus);
    return box;
}
}  // namespace

// The window is built in a fixed order: all controls first, then Form_Load, which writes captions
// into them, reads conf.ini and creates the helpers. Only after that does the window size itself.
Form1::Form1(Module1& state, Dialogs& dialogs, const QString& programFolder, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_(state),
      dialogs_(dialogs) {
    setWindowTitle(QStringLiteral("Plovantis Telemetry Decoder (QZ4TW)"));
    setWindowIcon(ProgramIcon());
    // The window's colours are its own, whatever the desktop's theme: values, units and captions
    // stay dark on light on a dark desktop too. Its menus follow.
    setPalette(WindowPalette());
    setAttribute(Qt::WA_WindowPropagation);
    setAcceptDrops(true);
    QFont uiFont = QApplication::font();
    uiFont.setPointSizeF(8.25);
    setFont(uiFont);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    // The client area's size is fixed and every control is placed by twips, so no layout ever
    // moves them.
    client->setFixedSize(Px(10785), Px(10530));
    SetBackground(client, kPanelGrey);
    setCentralWidget(client);

    createMenus();
    createTabs();
    createLabelRow(client);
    createChartFrame(client);
    createBottomRow(client);

    // Needs Option1, Label2 and Command1 to exist already, since it fills and shows or hides them.
    Form_Load(programFolder);

    adjustSize();
    // Fixes the window at its own size hint, which covers the menu bar and the fixed client, so it
    // cannot be resized.
    setFixedSize(sizeHint());
    if (const QScreen* screen = QApplication::primaryScreen()) {
        // Centres the window on the primary screen's free area; with no screen it stays where Qt
        // puts it.
        move(screen->availableGeometry().center() - rect().center());
    }
}

Form1::~Form1() {
    history_.reset();  // it calls back into this window
    fetch_.reset();    // its fetch ends first
    endReception(true);
    archive_.reset();  // what is queued is archived before the window goes
    uploads_.reset();  // after the archive worker, which wakes its sender
}

void Form1::createMenus() {
    // The "&" marks each entry's Alt key; the texts read as they always did.
    MnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    MnuOpenKissFile = MnuFile->addAction(QStringLiteral("&Open Kiss File"));
    MnuOpenKissFile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    MnuOpenCSV = MnuFile->addAction(QStringLiteral("Open &SatNOGS CSV"));
    MnuOpenCSV->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    MnuRecent = MnuFile->addMenu(QStringLiteral("Recen&t Files"));
    MnuReceive = MnuFile->addAction(QStringLiteral("Receive from &Modem..."));
    MenuFileExit = MnuFile->addAction(QStringLiteral("E&xit"));
    MenuFileExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    MnuSettings = menuBar()->addMenu(QStringLiteral("&TLM File"));
    WriteCSVFile = MnuSettings->addAction(QStringLiteral("Write &CSV File"));
    WriteTLMFile = MnuSettings->addAction(QStringLiteral("Write T&LM File"));
    MnuInfo = menuBar()->addAction(QStringLiteral("&Info"));
    MnuInfo->setShortcut(QKeySequence(Qt::Key_F1));
    // The files may come and go while the program runs: greyed or not as they are now.
    connect(MnuRecent, &QMenu::aboutToShow, this, &Form1::fillRecentMenu);
    // The first fill decides whether the submenu is enabled at all, before any aboutToShow can
    // fire.
    fillRecentMenu();

    connect(MnuOpenKissFile, &QAction::triggered, this, &Form1::OpenKissFiles);
    connect(MnuOpenCSV, &QAction::triggered, this, &Form1::OpenSatnogsFiles);
    connect(MnuReceive, &QAction::triggered, this, &Form1::ReceiveFromModem);
    connect(MenuFileExit, &QAction::triggered, this, &Form1::ExitProgram);
    connect(WriteCSVFile, &QAction::triggered, this, &Form1::ExportCsv);
    connect(WriteTLMFile, &QAction::triggered, this, &Form1::ExportTlm);
    connect(MnuInfo, &QAction::triggered, this, &Form1::ShowInfo);
    createArchiveMenu();
}

void Form1::fillRecentMenu() {
    // Rebuilt from the stored list on each showing; clear removes the previous entries and their
    // connections.
    MnuRecent->clear();
    const std::vector<RecentLoad> loads = ReadRecentLoads();
    for (int i = 0; i < static_cast<int>(loads.size()); ++i) {
        const QStringList& files = loads[static_cast<std::size_t>(i)].files;
        QStringList shown;
        bool anyThere = false;
        for (const QString& file : files) {
            const bool there = QFileInfo::exists(file);
            anyThere = anyThere || there;
            shown << QDir::toNativeSeparators(file) +
                         (there ? QString() : QStringLiteral(" (missing)"));
        }
        // One file by its path; several by the first and how many more.
        QString text = QDir::toNativeSeparators(files.front());
        if (files.size() > 1) text += QStringLiteral(" + %1 more").arg(files.size() - 1);
        // Long paths are shortened in the middle to about Px(9000) pixels, keeping drive and file
        // name.
        text = fontMetrics().elidedText(text, Qt::ElideMiddle, Px(9000));
        // A literal & in a path would otherwise become a mnemonic marker.
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Entries 1 to 9 get the Alt digits 1 to 9, the tenth gets 0, and the eleventh gets 1
        // again.
        QAction* entry = MnuRecent->addAction(QStringLiteral("&%1 ").arg((i + 1) % 10) + text);
        entry->setToolTip(shown.join(QLatin1Char('\n')));
        entry->setEnabled(anyThere);  // a load whose files are all gone is greyed
        // The index is captured, so the entry opens whichever load stands at that position in the
        // list.
        connect(entry, &QAction::triggered, this, [this, i] { OpenRecentLoad(i); });
    }
    MnuRecent->setToolTipsVisible(true);
    MnuRecent->setEnabled(!loads.empty());
}

void Form1::createTabs() {
    QWidget* client = centralWidget();
    SSTab1 = new QTabWidget(client);
    SSTab1->setGeometry(TwipsRect(120, 120, 10575, 4815));
    auto* beaconPage = new QWidget;
    auto* extendedPage = new QWidget;
    auto* debugPage = new QWidget;
    for (QWidget* page : {beaconPage, extendedPage, debugPage}) SetBackground(page, kPanelGrey);
    SSTab1->addTab(beaconPage, QStringLiteral("Beacon"));
    SSTab1->addTab(extendedPage, QStringLiteral("extended Beacon"));
    SSTab1->addTab(debugPage, QStringLiteral("debug"));
    SSTab1->setCurrentIndex(0);

    createGrid(beaconPage);

    Text5 = new QPlainTextEdit(debugPage);
    // Page-relative: the tab control's top offset minus the row of tabs.
    Text5->setGeometry(TwipsRect(120, 480 - kTabRowTwips, 8655, 4215));
    Text5->setLineWrapMode(QPlainTextEdit::NoWrap);
    Text5->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text5->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(8.25);
    Text5->setFont(mono);
    Text5->setAcceptDrops(false);  // files dropped on the log load, as anywhere on the window

    List5 = new QListWidget(debugPage);
    List5->setGeometry(TwipsRect(8880, 480 - kTabRowTwips, 1575, 4155));
}

void Form1::createChannelControls(const GridPlace& place, QWidget* parent, int top) {
    const int channel = place.channel;
    // A placeholder caption; SetupChannels replaces it with the channel's caption.
    auto* option = new QRadioButton(QStringLiteral("Option1"), parent);
    option->setGeometry(TwipsRect(place.left, top, place.optionWidth, 255));
    option->setAutoExclusive(false);  // the selection handler turns the others off itself
    SetBackground(option, kPanelGrey);
    Option1[channel] = option;
    // Only buttons on the tab get arrow-key navigation; the two window-level buttons keep Qt's
    // default keys.
    if (place.parent == GridParent::BeaconTab) option->installEventFilter(this);
    connect(option, &QRadioButton::clicked, this, [this, channel] {
        // With auto-exclusive off, a click on an already checked button would uncheck it; forcing
        // it checked keeps the selection showing.
        Option1[channel]->setChecked(true);
        Option1_Click(static_cast<std::int16_t>(channel));
    });

    // The value box follows the button and one gap. A regular column-0 cell starts its box at 120
    // + 1935 + 105 = 2160 twips.
    const int textLeft = place.left + place.optionWidth + kGridGapTwips;
    Text1[channel] = MakeReadOnlyBox(parent, TwipsRect(textLeft, top, place.valueWidth, 285));
    SetBackground(Text1[channel], kPanelGrey);

    // No label is made for a channel without a unit label; SetupChannels skips the missing
    // entries.
    if (HasUnitLabel(channel)) {
        auto* unit = new QLabel(parent);
        unit->setGeometry(
            TwipsRect(textLeft + place.valueWidth + kGridGapTwips, top, place.unitWidth, 255));
        SetBackground(unit, kPanelGrey);
        Label2[channel] = unit;
    }
}

void Form1::createGrid(QWidget* beaconPage) {
    for (const GridPlace& place : kGridPlaces) {
        if (place.parent == GridParent::BeaconTab) {
            // Tab places are measured from the tab control's top, so the tab row is subtracted for
            // the page; window places are used as they stand.
            createChannelControls(place, beaconPage, place.top - kTabRowTwips);
        } else {
            createChannelControls(place, centralWidget(), place.top);
        }
    }
    // Boxes overlap the row below by a few pixels, the lower one on top. A box wider than the
    // one below it would show a notched lower edge: it goes on top so its outline reads whole.
    for (const GridPlace& place : kGridPlaces) {
        // Compares with a regular cell's 735-twip box, so the 1320- and 2295-twip boxes are
        // raised.
        if (place.valueWidth > channel_grid_detail::Cell(0, 0, 0).valueWidth) {
            Text1[place.channel]->raise();
        }
    }
}

void Form1::createLabelRow(QWidget* client) {
    Label5 = MakeBoldLabel(client, TwipsRect(120, 5040, 6615, 255));
    Label6 = MakeBoldLabel(client, TwipsRect(6840, 5040, 1215, 255));
    SetTextColour(Label6, QColor(0, 0, 255));
    Label3 = MakeBoldLabel(client, TwipsRect(8280, 5040, 2295, 255));
    // The right-hand label's text ends at the tab control's right edge.
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void Form1::createChartFrame(QWidget* client) {
    Frame1 = new QGroupBox(client);
    Frame1->setGeometry(TwipsRect(120, 5280, 10575, 4695));
    QFont captionFont = font();
    captionFont.setPointSizeF(9.75);
    captionFont.setBold(true);
    Frame1->setFont(captionFont);

    MSChart1 = new ChannelChart(Frame1);
    MSChart1->setGeometry(TwipsRect(120, 240, 10335, 4335));
    // The chart gets the window's plain font, not the frame's bold caption font it would otherwise
    // inherit.
    MSChart1->setFont(font());

    Check1 = new QCheckBox(QStringLiteral("B"), Frame1);
    Check1->setGeometry(TwipsRect(10020, 4320, 480, 255));  // room for the box and its "B"
    Check1->setFont(font());
    Check1->setChecked(true);
    // The check box lies over the chart's lower right corner; raising it keeps it above the chart
    // and clickable.
    Check1->raise();
    connect(Check1, &QCheckBox::clicked, this, &Form1::Check1_Click);
}

void Form1::createBottomRow(QWidget* client) {
    Command1 = new QPushButton(QStringLiteral("S"), client);
    Command1->setGeometry(TwipsRect(120, 10080, 495, 315));
    connect(Command1, &QPushButton::clicked, this, &Form1::TakeSnapshot);

    // The status line that statusLine and setStatusLine read and write.
    Text4 = MakeReadOnlyBox(client, TwipsRect(720, 10080, 7575, 285));
    Text4->setFrame(false);
    SetBackground(Text4, kPanelGrey);
    SetTextColour(Text4, QColor(128, 128, 128));

    Text2 = MakeReadOnlyBox(client, TwipsRect(8400, 10080, 975, 285));
    Text2->setFrame(false);
    Text2->setAlignment(Qt::AlignRight);
    SetBackground(Text2, kPanelGrey);
    SetTextColour(Text2, palette().color(QPalette::ButtonText));

    HScroll1 = new QScrollBar(Qt::Horizontal, client);
    HScroll1->setGeometry(TwipsRect(9480, 10080, 1215, 375));
    // Beacon numbers start at 1.
    HScroll1->setRange(1, 32767);
    HScroll1->setValue(1);
    HScroll1->setSingleStep(1);
    HScroll1->setPageStep(1);
    HScroll1->setTracking(false);               // a drag counts once, when the thumb is released
    HScroll1->setFocusPolicy(Qt::StrongFocus);  // its keys step through the beacons
    HScroll1->installEventFilter(this);
    // Fires once per change: after a drag is released, per arrow or trough click, and for setValue
    // from navigatorKey.
    connect(HScroll1, &QScrollBar::valueChanged, this, [this] { HScroll1_Change(); });
}

void Form1::SetupChannels() {
    for (int i = 0; i < kChannelCount; ++i) {
        // Captions come from the channel table as Latin-1 bytes with an explicit length.
        Option1[i]->setText(QString::fromLatin1(
            kChannels[i].caption.data(), static_cast<qsizetype>(kChannels[i].caption.size())));
    }
    for (int i = 0; i < kChannelCount; ++i) {
        const auto unit = kChannels[i].unit;
        // Channels without unit text, or without a unit label, keep an empty or missing label.
        if (unit.empty() || Label2[i] == nullptr) continue;
        Label2[i]->setText(QString::fromLatin1(unit.data(), static_cast<qsizetype>(unit.size())));
    }
}

void Form1::Form_Load(const QString& programFolder) {
    SetupChannels();
    StartupSettings settings;
    // The default folder is placed in the settings before conf.ini is applied to the same
    // settings.
    settings.imagePath = PathBytes(DefaultSnapshotFolder(programFolder));
    const QString confIniPath = ConfIniPath(programFolder);
    ApplyConfIniFile(PathBytes(confIniPath), settings);
    m_.ImagePath = settings.imagePath;
    // The snapshot button stays hidden unless the settings ask for it.
    snapshotEnabled_ = settings.showSnapshotButton;
    createHelpers(settings, confIniPath);
    Command1->setVisible(snapshotEnabled_);
}

void Form1::createHelpers(const StartupSettings& settings, const QString& confIniPath) {
    SatnogsConf satnogs = ReadSatnogsConf(confIniPath);
    // archive_ may be null; the code that follows passes archive_.get() and checks archive_ before
    // using it.
    archive_ =
        WindowArchive::FromConfIni(settings, satnogs.settings.uploadLive, *this, *this, dialogs_);
    uploads_ = std::make_unique<SatnogsUploads>(std::move(satnogs), archive_.get(), *this, *this,
                                                dialogs_);
    // A change in the upload count refreshes the reception status only while a reception is open.
    connect(uploads_.get(), &SatnogsUploads::countChanged, this, [this] {
        if (reception_) reception_->showStatus();
    });
    fetch_ = std::make_unique<FetchOpener>(uploads_->conf(), archive_.get(), *this, dialogs_);
    // Without an archive, the history opener gets an empty path and the unnamed station.
    history_ = std::make_unique<HistoryOpener>(
        archive_ ? archive_->path() : std::string(),
        archive_ ? archive_->settings().station : std::string(kUnnamedStation),
        [this](const HistoryPassBeacons& pass, const QString& folder, const QString& archiveName) {
            return ShowArchivedPass(pass, folder, archiveName);
        });
}

ArchiveWorker* Form1::archive() const {
    // Null when no archive was set up.
    return archive_ ? &archive_->worker() : nullptr;
}

QString Form1::statusLine() const {
    return Text4->text();
}

void Form1::setStatusLine(const QString& text) {
    Text4->setText(text);
}

namespace {
// The local files among dropped URLs.
QStringList DroppedFiles(const QMimeData* data) {
    QStringList files;
    // Missing MIME data or data without URLs gives an empty list.
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    return files;
}
}  // namespace

void Form1::dragEnterEvent(QDragEnterEvent* event) {
    // Only a drag carrying at least one local file is accepted; otherwise the drop is refused.
    if (!DroppedFiles(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void Form1::dropEvent(QDropEvent* event) {
    const QStringList files = DroppedFiles(event->mimeData());
    // Non-local URLs are ignored; a drop with none of them does nothing.
    if (files.isEmpty()) return;
    event->acceptProposedAction();
    OpenFiles(files);
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        // The returned value decides whether the key is consumed or still reaches the scroll bar.
        if (watched == HScroll1) return navigatorKey(key);
        for (int channel = 0; channel < kChannelCount; ++channel) {
            if (watched == Option1[channel]) return channelKey(channel, key);
        }
    }
    // Events other than key presses, and keys for other objects, go through the base class
    // unchanged.
    return QMainWindow::eventFilter(watched, event);
}

// Left/Right (and Up/Down) step by one, Home/End go to the first and last beacon, Page Up/Down
// step by 10; the scroll bar's page step stays 1, so that a click in the trough still steps by
// one.
bool Form1::navigatorKey(const QKeyEvent& key) {
    constexpr int kPage = 10;
    // Ctrl-, Shift- or Alt-combined keys pass through to the scroll bar's own handling.
    if (key.modifiers() != Qt::NoModifier && key.modifiers() != Qt::KeypadModifier) return false;
    const int value = HScroll1->value();
    int target = value;
    switch (key.key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            target = value - 1;
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            target = value + 1;
            break;
        case Qt::Key_PageUp:
            target = value - kPage;
            break;
        case Qt::Key_PageDown:
            target = value + kPage;
            break;
        case Qt::Key_Home:
            target = HScroll1->minimum();
            break;
        case Qt::Key_End:
            target = HScroll1->maximum();
            break;
        default:
            return false;
    }
    // Moves stop at the ends. At beacon 3, Page Up gives -7, which is clamped to 1; setValue emits
    // only on a real change.
    HScroll1->setValue(std::clamp(target, HScroll1->minimum(), HScroll1->maximum()));
    // Consumed even when the value did not move, so the scroll bar never steps a second time.
    return true;
}

// The arrow keys move to the neighbouring channel on the tab and choose it, as a group of option
// buttons does (the buttons are not one exclusive group: the selection handler turns the others
// off itself).
bool Form1::channelKey(int channel, const QKeyEvent& key) {
    const int k = key.key();
    if (k != Qt::Key_Left && k != Qt::Key_Right && k != Qt::Key_Up && k != Qt::Key_Down) {
        return false;
    }
    if (key.modifiers() != Qt::NoModifier && key.modifiers() != Qt::KeypadModifier) return false;
    // Neighbours are found by the buttons' pixel positions on the page, not by the table's order.
    const QPoint from = Option1[channel]->pos();
    QRadioButton* best = nullptr;
    int bestDistance = 0;
    for (const GridPlace& place : kGridPlaces) {
        if (place.parent != GridParent::BeaconTab || place.channel == channel) continue;
        QRadioButton* other = Option1[place.channel];
        const QPoint at = other->pos();
        const int dx = at.x() - from.x();
        const int dy = at.y() - from.y();
        int distance = -1;
        // Left and right look only along the same row, which needs an exact y match; the nearest
        // button wins.
        if (k == Qt::Key_Left && dy == 0 && dx < 0) distance = -dx;
        if (k == Qt::Key_Right && dy == 0 && dx > 0) distance = dx;
        // Up and down: the nearest row first, then the nearest column in it.
        if (k == Qt::Key_Up && dy < 0) distance = -dy * 100000 + std::abs(dx);
        if (k == Qt::Key_Down && dy > 0) distance = dy * 100000 + std::abs(dx);
        // On equal distances the first button in table order is kept.
        if (distance >= 0 && (best == nullptr || distance < bestDistance)) {
            best = other;
            bestDistance = distance;
        }
    }
    if (best != nullptr) {
        best->setFocus(Qt::OtherFocusReason);
        // click() emits clicked, so the neighbour is selected exactly as if the mouse had chosen
        // it.
        best->click();
    }
    // An arrow key with no neighbour in its direction is still consumed, so focus stays put at the
    // grid's edge.
    return true;
}

}  // namespace plovantis
