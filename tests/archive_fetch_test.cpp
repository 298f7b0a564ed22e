// A fetch's pages into the archive as they come: each page is in the archive once taken (but
// the frames of its oldest second, which the next page may add to), and the end result is the
// archive an import of the whole range's export in one go would make.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "archive/ArchiveFetch.h"
#include "input/LiveCapture.h"
#include "support/ArchiveFixtures.h"
#include "support/Frames.h"
#include "support/TempDir.h"

namespace plovantis {
namespace {

constexpr std::int64_t kT1 = 1797105600;  // 2026-12-12 20:00:00

FetchedFrame Fetched(std::int64_t time, std::uint32_t number, const std::string& station) {
    const test::Bytes beacon = test::NumberedBeacon(number);
    return {UtcTimeText(time), {beacon.begin() + 1, beacon.end()}, station};
}

// (frame, station, time) of every reception, the frame by its id.
std::vector<std::string> Receptions(const std::string& path) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT r.frame, st.name, r.time FROM receptions r JOIN stations st "
                       "ON st.id = r.station ORDER BY 1, 2, 3",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        rows.push_back(std::to_string(sqlite3_column_int64(s, 0)) + " " +
                       reinterpret_cast<const char*>(sqlite3_column_text(s, 1)) + " " +
                       std::to_string(sqlite3_column_int64(s, 2)));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

TEST(FetchArchiver, EachPageIsKeptAsItComesAndTheWholeIsTheExportsImport) {
    // Newest first, as the database gives them: each beacon heard by two stations a second
    // apart, two beacons a second, so that seconds with several frames and several stations
    // straddle the pages' ends; one result without a time.
    std::vector<std::tuple<std::int64_t, std::uint32_t, std::string>> heard;
    for (std::uint32_t i = 0; i < 24; ++i) {
        heard.emplace_back(kT1 + i / 2, i, "F4XYZ");
        heard.emplace_back(kT1 + i / 2 + 1, i, "DL2QQ");
    }
    std::stable_sort(heard.begin(), heard.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
    std::vector<FetchedFrame> newestFirst;
    for (const auto& [t, number, station] : heard)
        newestFirst.push_back(Fetched(t, number, station));
    newestFirst.insert(newestFirst.begin() + 9, FetchedFrame{"", newestFirst[9].frame, "X"});

    test::TempDir dir;
    const std::string viaPages = dir.file("pages.sqlite");
    const std::string viaImport = dir.file("import.sqlite");
    const std::string url = "http://127.0.0.1:1";
    {
        auto archive = test::OpenOrFail(viaPages);
        ASSERT_TRUE(archive);
        FetchArchiver archiver(*archive, url, ImportSettings{});
        for (std::size_t first = 0; first < newestFirst.size(); first += 7) {
            const std::vector<FetchedFrame> page(
                newestFirst.begin() + static_cast<std::ptrdiff_t>(first),
                newestFirst.begin() +
                    static_cast<std::ptrdiff_t>(std::min(first + 7, newestFirst.size())));
            std::string problem;
            ASSERT_TRUE(archiver.take(page, problem)) << problem;
            // In the archive now: everything taken but the oldest second's receptions.
            const std::string oldest = page.back().time;
            std::size_t expected = 0;
            for (std::size_t k = 0; k < first + page.size(); ++k) {
                if (!newestFirst[k].time.empty() && newestFirst[k].time != oldest) ++expected;
            }
            EXPECT_EQ(Receptions(viaPages).size(), expected) << "after the page from " << first;
        }
        const FetchArchived archived = archiver.finish(true);
        EXPECT_TRUE(archived.ok) << archived.error;
        EXPECT_EQ(archived.unreadable, 1);
        EXPECT_EQ(archived.counts.beacons, 48);
        EXPECT_EQ(archived.counts.newBeacons, 24);
    }
    {
        // The export read from its end, as an import reads an export in the database's order.
        auto archive = test::OpenOrFail(viaImport);
        ASSERT_TRUE(archive);
        ArchiveImport import(*archive, ImportSettings{});
        import.beginSource("satnogs-db " + url);
        for (auto frame = newestFirst.rbegin(); frame != newestFirst.rend(); ++frame) {
            if (frame->time.empty()) continue;
            std::vector<std::uint8_t> kept(1, 0);
            kept.insert(kept.end(), frame->frame.begin(), frame->frame.end());
            import.heard({kept, kept.size(), UtcSecondsOfText(frame->time), frame->observer});
        }
        import.endSource(true);
        ASSERT_TRUE(import.finish()) << import.error();
    }
    EXPECT_EQ(Receptions(viaPages), Receptions(viaImport));
    EXPECT_EQ(Receptions(viaPages).size(), 48u);
}

}  // namespace
}  // namespace plovantis
