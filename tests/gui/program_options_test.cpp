// The window program's own command line, run as the operator runs it: --version and --help
// answer without a display; an unknown option is refused (files are loaded: load_anywhere_test).
#include <QProcess>
#include <QProcessEnvironment>
#include <string>

#include "WindowFixture.h"

using namespace plovantis::test;

namespace {

const QString kProgram = QStringLiteral(PLOVANTIS_BINARY_DIR "/app/plovantis");

enum class Display { None, Offscreen };
enum class ConfigHome { Default, Xdg };  // ~/.config, or XDG_CONFIG_HOME set

struct OptionCase {
    const char* name;
    const char* args;  // separated by blanks
    Display display;
    ConfigHome configHome;
    int exitCode;
    std::string outStart;     // what standard output begins with
    std::string outContains;  // "@HOME@" and "@XDG@" stand for the folders of the run
    std::string errEnd;       // what standard error ends with; "": nothing on it at all
};

const OptionCase kOptionCases[] = {
    {"Version", "--version", Display::None, ConfigHome::Default, 0,
     "plovantis " PLOVANTIS_VERSION "\n", "", ""},
    {"Help", "--help", Display::None, ConfigHome::Default, 0,
     "Usage: plovantis [--help | --version] [FILE...]\n",
     "from the user's configuration folder:\n  @HOME@/.config/plovantis/conf.ini\n", ""},
    {"ShortHelpUnderXdgConfigHome", "-h", Display::None, ConfigHome::Xdg, 0, "Usage: plovantis",
     "\n  @XDG@/plovantis/conf.ini\n", ""},
    {"HelpBeforeQtOptions", "-platform xcb --help", Display::None, ConfigHome::Default, 0,
     "Usage: plovantis", "conf.ini beside the program", ""},
    {"UnknownOption", "--verison", Display::Offscreen, ConfigHome::Default, 2, "", "",
     "plovantis: unknown argument --verison (see --help)\n"},
    {"UnknownOptionBesideAFile", "pass1.kss --verison", Display::Offscreen, ConfigHome::Default, 2,
     "", "", "plovantis: unknown argument --verison (see --help)\n"},
};

// Names the case in test listings instead of its bytes.
void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowProgramOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(WindowProgramOptions, Answer) {
    const OptionCase& c = GetParam();
    TempDir home;
    const QString homePath = QString::fromStdString(home.path().string());
    const QString xdgPath = homePath + QStringLiteral("/xdg");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), homePath);
    if (c.configHome == ConfigHome::Xdg) env.insert(QStringLiteral("XDG_CONFIG_HOME"), xdgPath);
    if (c.display == Display::Offscreen)
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(kProgram, QString::fromLatin1(c.args).split(QLatin1Char(' ')));
    ASSERT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    const std::string out = process.readAllStandardOutput().toStdString();
    const std::string err = process.readAllStandardError().toStdString();

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), c.exitCode) << err;
    EXPECT_TRUE(out.starts_with(c.outStart)) << out;
    const std::string contained = QString::fromStdString(c.outContains)
                                      .replace(QStringLiteral("@HOME@"), homePath)
                                      .replace(QStringLiteral("@XDG@"), xdgPath)
                                      .toStdString();
    EXPECT_NE(out.find(contained), std::string::npos) << out;
    if (c.errEnd.empty()) {
        EXPECT_EQ(err, "");
    } else {
        // Qt may have said something of its own first (no XDG_RUNTIME_DIR, say).
        EXPECT_TRUE(err.ends_with(c.errEnd)) << err;
    }
}

// --help says what the window has: its menus' entries and every key conf.ini is read for.
TEST(WindowProgramHelp, NamesTheMenusAndEveryConfIniKey) {
    QProcess process;
    process.start(kProgram, {QStringLiteral("--help")});
    ASSERT_TRUE(process.waitForFinished(60000)) << process.errorString().toStdString();
    const std::string out = process.readAllStandardOutput().toStdString();
    for (const char* entry :
         {"File > Open Kiss File", "File > Open\nSatNOGS CSV", "File > Receive from Modem...",
          "Archive menu", "History...", "Upload to SatNOGS...", "Fetch from SatNOGS..."}) {
        EXPECT_NE(out.find(entry), std::string::npos) << entry;
    }
    for (const char* key : {"IMAGE_PATH", "SCREENSHOT", "ARCHIVE", "STATION", "SATELLITE_CALL",
                            "LATITUDE", "LONGITUDE", "NORAD_ID", "SATNOGS_URL", "UPLOAD",
                            "SATNOGS_RETRY_MIN", "SATNOGS_RETRY_MAX", "SATNOGS_FETCH_INTERVAL"}) {
        EXPECT_NE(out.find(std::string("\n  ") + key + "="), std::string::npos) << key;
    }
    EXPECT_EQ(out.find("Receive KISS over TCP"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowProgramOptions, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
