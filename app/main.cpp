/*
 * Decides first whether the command line can be answered without a display, then builds the
 * application, sorts what Qt leaves of the arguments into file names, names and styles the
 * program, and opens the decoder window on a fresh decoding state. Qt's options are looked at
 * twice: the style check reads the raw argv before the application exists, and the file check
 * reads the arguments after Qt has removed its own. Files wait until the event loop runs, so their
 * load happens in a window already on screen.
 */
#include <QApplication>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "Application.h"
#include "Dialogs.h"
#include "Form1.h"
#include "QtText.h"
#include "StartupPlaces.h"
#include "decoding/Module1.h"

namespace {

// Prefixes both the version line and the unknown-argument message.
constexpr const char* kProgram = "plovantis";

// kNotWritten means the text could not be written to standard output; kUsage means an argument
// that is neither a file nor a known option.
enum ExitCode : int { kSuccess = 0, kNotWritten = 1, kUsage = 2 };

// The configuration path is spliced between two raw strings; an empty path from UserConfIniPath
// prints "(none on this system)" instead.
std::string HelpText() {
    const QString userConfIni = plovantis::UserConfIniPath();
    const std::string userConf = userConfIni.isEmpty() ? std::string("(none on this system)")
                                                       : plovantis::PathBytes(userConfIni);
    return R"(Usage: plovantis [--help | --version] [FILE...]

The Plovantis Telemetry Decoder window. It opens KISS capture files of the Plovantis
satellite (File > Open Kiss File), exports of the SatNOGS network's database (File > Open
SatNOGS CSV) or receives a pass live from a modem over KISS TCP, KISS serial or AGW TCP
(File > Receive from Modem...), decodes every telemetry beacon into its 51 channels
and shows them: a grid of one beacon, a navigator through the pass, a trend chart of any channel
and a hex log of every beacon. It writes the stored beacons as a CSV file and the beacon on
screen as a TLM report beside the capture, and snapshots of the window as PNG files.
Everything it reads also goes into its archive; the Archive menu charts the archive over time
(History...), sends the station's frames to the SatNOGS database (Upload to SatNOGS...) and
takes other stations' frames from it (Fetch from SatNOGS...).

FILE...: captures and exports loaded as one load when the window opens, as files dropped on
the window are: a name ending in ".csv" (in any case) is read as a SatNOGS export, any other
file as a KISS capture.

Settings are read once at start from conf.ini beside the program (in the folder of the
plovantis executable) or, when there is none there, from the user's configuration folder:
  )" + userConf +
           R"(
Its settings (keys in any case):
  IMAGE_PATH=FOLDER/   the folder for snapshots, with its closing "/". Without it: the
                       program's folder when it can be written and is not a system
                       folder (an installed program's never is), otherwise the user's
                       pictures folder, made by the first snapshot when it is missing.
  SCREENSHOT=NO        hides the snapshot button "S" (YES, the default, shows it).
  ARCHIVE=FILE         the archive's file instead of the default one in the user's data
                       folder; ARCHIVE=NO archives nothing.
  STATION=NAME         our station's name in the archive and in uploads (default "local";
                       1 to 45 characters, as the database takes it).
  SATELLITE_CALL=CALL  keep only frames whose source call sign starts with CALL.
  LATITUDE=DEG         our latitude, decimal degrees with a ".", north positive.
  LONGITUDE=DEG        our longitude, decimal degrees with a ".", east positive.
  NORAD_ID=ID          the satellite's real NORAD catalogue number (before UPLOAD=YES: the
                       database makes a new satellite for any other).
  SATNOGS_URL=URL      the database's address (default https://db.satnogs.org).
  UPLOAD=YES           upload what Receive from Modem... receives (default NO).
  SATNOGS_RETRY_MIN=S  the back-off of uploads and fetches in seconds (default 2)
  SATNOGS_RETRY_MAX=S  and its upper bound (default 600).
  SATNOGS_FETCH_INTERVAL=S  seconds between the starts of a fetch's page requests (default
                       10.5: the database serves 6 a minute).

Options:
  -h, --help           Show this text and exit.
  --version            Show the program's version and exit.
  --                   Every argument after it is a file.
Qt's own options (for example -platform offscreen, -style Windows) are accepted as well. The
window keeps its own light colours and the Fusion style on any desktop theme; -style (or
QT_STYLE_OVERRIDE) chooses another style.

Keys: Ctrl+O Open Kiss File, Ctrl+Shift+O Open SatNOGS CSV, Ctrl+Q Exit, F1 Info; with the
navigator focused Left/Right, Home/End, Page Up/Page Down (10 beacons); Escape closes Info.

For decoding without a window, from scripts: plovantis-decode --help.
)";
}

// False when either the write or the flush fails, so an answer lost on a closed pipe exits with
// kNotWritten rather than kSuccess.
bool Print(const std::string& text) {
    return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
}

// --help and --version are answered before the QApplication exists, so they work where no
// display is (over ssh, in a package check).
std::optional<int> AnswerWithoutWindow(int argc, char** argv) {
    // Scans every argument in order and the first match wins: "plovantis --version --help" prints
    // only the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") return Print(HelpText()) ? kSuccess : kNotWritten;
        if (arg == "--version") {
            return Print(std::string(kProgram) + " " + PLOVANTIS_VERSION + "\n") ? kSuccess
                                                                                 : kNotWritten;
        }
    }
    // No answer here means the caller goes on to open the window.
    return std::nullopt;
}

// -style NAME, -style=NAME (Qt takes one or two dashes), or QT_STYLE_OVERRIDE: the operator's
// choice of style, which the window then keeps.
bool StyleChosen(int argc, char** argv) {
    // Any non-empty QT_STYLE_OVERRIDE counts as a choice, whatever style it names.
    if (!qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) return true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Stops at "--" so that a file named "-style" after it is not taken for the option.
        if (arg == "--") break;
        if (arg == "-style" || arg == "--style" || arg.starts_with("-style=") ||
            arg.starts_with("--style=")) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::optional<int> answered = AnswerWithoutWindow(argc, argv)) return *answered;
    // Must be read before the Application is built, because building it strips -style and Qt's
    // other options from argv.
    const bool styleChosen = StyleChosen(argc, argv);
    plovantis::Application app(argc, argv);
    // The QApplication has taken Qt's own options out of argv; what is left are files, after
    // an optional "--". Another option is a mistake, not a file of that name.
    QStringList files;
    // Set by the first "--"; from then on every argument, even one starting with "-", is a file.
    bool filesOnly = false;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (!filesOnly && arg == QStringLiteral("--")) {
            filesOnly = true;
        } else if (!filesOnly && arg.startsWith(QLatin1Char('-')) && arg != QStringLiteral("-")) {
            std::fprintf(stderr, "%s: unknown argument %s (see --help)\n", kProgram,
                         arg.toLocal8Bit().constData());
            return kUsage;
        } else {
            files << arg;
        }
    }
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.plovantis"));
    // Recent files and the dialogs' folders (QSettings) go under the program's name.
    QCoreApplication::setOrganizationName(QStringLiteral("plovantis"));
    // Set before Form1 is built, since QSettings used by the window take their place from these
    // names.
    QCoreApplication::setApplicationName(QStringLiteral("plovantis"));
    // Fusion is forced only when the operator chose no style, so -style still wins.
    if (!styleChosen) QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Declared before the window, so it is destroyed after it and outlives the window's reference
    // to it.
    auto state = std::make_unique<plovantis::Module1>();
    plovantis::QtDialogs dialogs;
    // The window gets the program's folder.
    plovantis::Form1 window(*state, dialogs, QCoreApplication::applicationDirPath());
    window.show();
    // The files load once the window is on the screen, so the load is seen as it runs.
    if (!files.isEmpty()) {
        // A zero timeout fires only once app.exec is running; files is captured by copy, and the
        // window outlives the event loop because both live in main.
        QTimer::singleShot(0, &window, [&window, files] { window.OpenFiles(files); });
    }
    // The event loop's exit code becomes the program's.
    return app.exec();
}
