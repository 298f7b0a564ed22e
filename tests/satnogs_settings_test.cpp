// The settings of the upload and the fetch from conf.ini: each value taken, or refused with a
// message naming its key.

#include <gtest/gtest.h>

#include "network/SatnogsSettings.h"

namespace plovantis {
namespace {

struct ValueCase {
    const char* line;
    bool taken;
};

// Each line goes to a fresh SatnogsSettings, so no case can affect another. An accepted line must
// give no problems. A refused line must give exactly one problem, and that problem must start with
// "conf.ini ", then the key as written before '=' with trailing spaces trimmed, then ": ".
TEST(SatnogsSettings, EachValueTakenOrRefusedNamingItsKey) {
    // The latitude cases show the only accepted form: an optional minus and digits, with digits on
    // both sides of any '.'. Commas, exponents, a plus sign, letters and trailing text are
    // refused. 90 passes and 90.00001 does not. NORAD_ID must be a positive integer, the URL needs
    // its scheme, and the fetch interval accepts 0 but refuses -1 and 3601.
    const ValueCase cases[] = {
        {"LATITUDE=49.73145", true},
        {"latitude = -33.5", true},
        {"LATITUDE=90", true},
        {"LATITUDE=49,73145", false},
        {"LATITUDE=90.00001", false},
        {"LATITUDE=N49", false},
        {"LATITUDE=", false},
        {"LATITUDE=1e1", false},
        {"LATITUDE=+5", false},
        {"LATITUDE=49.", false},
        {"LATITUDE=.5", false},
        {"LATITUDE=49.7 N", false},
        {"LONGITUDE=-180", true},
        {"LONGITUDE=8.95564", true},
        {"LONGITUDE=180.1", false},
        {"LONGITUDE=8°57'", false},
        {"NORAD_ID=99999", true},
        {"NORAD_ID=12a", false},
        {"NORAD_ID=0", false},
        {"NORAD_ID=-5", false},
        {"SATNOGS_URL=db.satnogs.org", false},
        {"SATNOGS_URL=https://db.satnogs.org/", true},
        {"UPLOAD=yes", true},
        {"UPLOAD=maybe", false},
        {"SATNOGS_RETRY_MIN=0.5", true},
        {"SATNOGS_RETRY_MIN=0", false},
        {"SATNOGS_RETRY_MAX=1,5", false},
        {"STATION=DL1ABC", true},
        {"STATION=", false},
        // The database takes a name of at most 45 characters; UTF-8 counts by character.
        {"STATION=Station_2214-JN58td-the-name-of-45-characters", true},
        {"STATION=Station_2214-JN58td-the-name-of-46-characters!", false},
        {"STATION=\xC3\xA9tation_2214-JN58td-the-name-of-45-characters", true},
        {"SATNOGS_FETCH_INTERVAL=10.5", true},
        {"SATNOGS_FETCH_INTERVAL=0", true},
        {"SATNOGS_FETCH_INTERVAL=-1", false},
        {"SATNOGS_FETCH_INTERVAL=3601", false},
    };
    for (const ValueCase& c : cases) {
        SatnogsSettings settings;
        const auto problems = ApplySatnogsConfIni(c.line, settings);
        if (c.taken) {
            // gtest evaluates the streamed message only when the expectation fails, so problems[0]
            // is read only when problems is not empty.
            EXPECT_TRUE(problems.empty()) << c.line << ": " << problems[0];
        } else {
            ASSERT_EQ(problems.size(), 1u) << c.line;
            // The key is the text before '=', and trailing spaces are then popped. For example,
            // "latitude = x" would give "latitude", so the expected message keeps the key's case
            // as written.
            std::string key(c.line, std::string_view(c.line).find('='));
            while (!key.empty() && key.back() == ' ') key.pop_back();
            // rfind(prefix, 0) can match only at position 0, so comparing it with 0 checks that
            // the message starts with the prefix.
            EXPECT_EQ(problems[0].rfind("conf.ini " + key + ": ", 0), 0u) << problems[0];
        }
    }
}

TEST(SatnogsSettings, ValuesAsTakenAndDefaults) {
    SatnogsSettings defaults;
    EXPECT_EQ(defaults.url, "https://db.satnogs.org");
    EXPECT_EQ(defaults.retryMinSeconds, 2);
    EXPECT_EQ(defaults.retryMaxSeconds, 600);
    // At the default 10.5 s, there are 60 / 10.5 ≈ 5.7 fetches a minute, which keeps under the
    // stated rate.
    EXPECT_EQ(defaults.fetchIntervalSeconds, 10.5) << "the database serves 6 pages a minute";
    EXPECT_FALSE(defaults.uploadLive);

    SatnogsSettings settings;
    // The text mixes CRLF, lone CR and LF line ends. It also has spaces around '=', a lowercase
    // key, an uppercase YES and an IMAGE_PATH key that these settings do not hold. All of it must
    // be accepted without a problem.
    const auto problems = ApplySatnogsConfIni(
        "STATION = DL1ABC\r\nlatitude=-33.8688\rLONGITUDE=-151.2093\nNORAD_ID=99999\n"
        "SATNOGS_URL=http://127.0.0.1:8000/\nUPLOAD=YES\nSATNOGS_RETRY_MIN=0.25\n"
        "SATNOGS_RETRY_MAX=1.5\nIMAGE_PATH=C:\\pictures\\\n",
        settings);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(settings.station, "DL1ABC");
    EXPECT_EQ(settings.latitude, -33.8688);
    EXPECT_EQ(settings.longitude, -151.2093);
    EXPECT_EQ(settings.noradId, 99999);
    // The trailing '/' of the URL is dropped.
    EXPECT_EQ(settings.url, "http://127.0.0.1:8000");
    EXPECT_TRUE(settings.uploadLive);
    EXPECT_EQ(settings.retryMinSeconds, 0.25);
    EXPECT_EQ(settings.retryMaxSeconds, 1.5);
    EXPECT_TRUE(MissingUploadSettings(settings).empty());

    // An option over its key, named as the option.
    EXPECT_EQ(SetSatnogsSetting(settings, "LATITUDE", "12,5", "--latitude").reason(),
              "--latitude: \"12,5\" is not decimal degrees with a \".\" (-90 to 90, north "
              "positive)");
    EXPECT_EQ(settings.latitude, -33.8688) << "a refused value changes nothing";
}

TEST(SatnogsSettings, RetryRangeAndMissingSettings) {
    SatnogsSettings settings;
    // A minimum above the maximum gives one problem that names both keys and has no "conf.ini
    // <key>: " prefix.
    EXPECT_EQ(ApplySatnogsConfIni("SATNOGS_RETRY_MIN=10\nSATNOGS_RETRY_MAX=5\n", settings),
              std::vector<std::string>{"SATNOGS_RETRY_MIN is larger than SATNOGS_RETRY_MAX"});
    SatnogsSettings empty;
    // Default settings leave exactly these four unset, and they are listed in this order.
    EXPECT_EQ(MissingUploadSettings(empty),
              (std::vector<std::string>{"STATION", "LATITUDE", "LONGITUDE", "NORAD_ID"}));
    // The given names are joined with ", ", and the matching command-line options follow in
    // parentheses.
    EXPECT_EQ(MissingUploadSettingsText({"LATITUDE", "LONGITUDE"}),
              "the upload queue waits for LATITUDE, LONGITUDE in conf.ini (or --latitude, "
              "--longitude)");
}

}  // namespace
}  // namespace plovantis
