/*
 * Reads conf.ini's InfluxDB settings and, when live writing is asked for and an archive, a
 * destination and a token are all at hand, starts an InfluxLiveWriter that the archive worker's
 * hook tells of each archived beacon; otherwise it shows one warning naming the first problem. The
 * writer's thread reports through two callbacks that set or clear problem_ under mutex_, and a
 * one-second timer turns that and the written count into statusText, emitting statusChanged only
 * when the text differs. The hook reaches the writer only through the shared atomic toTell_, which
 * the destructor empties before stopping the writer, so the hook can outlive the feed.
 */
#include "InfluxFeed.h"

#include <QTimer>
#include <QWidget>
#include <cstdlib>

#include "Dialogs.h"
#include "QtText.h"
#include "WindowArchive.h"
#include "archive/ArchiveWorker.h"
#include "archive/InfluxProgress.h"
#include "input/ConfIni.h"
#include "network/InfluxSettings.h"
#include "network/InfluxToken.h"

namespace plovantis {

InfluxFeed::InfluxFeed(const QString& confIniPath, std::optional<std::int64_t> noradId,
                       WindowArchive* archive, QWidget& window, Dialogs& dialogs)
    : toTell_(std::make_shared<std::atomic<InfluxLiveWriter*>>(nullptr)) {
    InfluxSettings settings;
    std::vector<std::string> problems;
    // An unreadable conf.ini leaves problems empty and settings as they were made.
    if (const std::optional<std::string> content = ReadConfIniFile(PathBytes(confIniPath))) {
        problems = ApplyInfluxConfIni(*content, settings);
    }
    // Without live writing nothing more happens: no writer, running() is false and statusText is
    // empty.
    if (!settings.live) return;
    InfluxDestinationChoice choice = ChooseInfluxDestination(settings, noradId);
    const TokenLookup token = FindInfluxToken();
    // The first problem in this order wins: conf.ini's own problems, no archive, no destination,
    // then the token's problem; an empty string means all four passed.
    std::string problem = !problems.empty()    ? problems.front()
                          : archive == nullptr ? std::string(
                                                     "the points are written from the archive "
                                                     "(ARCHIVE=NO)")
                          : !choice.destination ? choice.problem
                                                : token.problem;
    if (!problem.empty()) {
        dialogs.message(&window,
                        QStringLiteral("INFLUX=YES in %1, but nothing is written to InfluxDB: %2")
                            .arg(confIniPath, QString::fromStdString(problem)),
                        QStringLiteral("InfluxDB"), MessageIcon::Warning);
        return;
    }

    InfluxLiveWriter::Settings live;
    live.archivePath = archive->path();
    live.destination = *choice.destination;
    live.token = token.token;
    const char* variable = std::getenv(kInfluxTokenVariable);
    // tokenFrom names where the token was taken from: the variable's name when it is set and not
    // empty, else the token file's path.
    live.tokenFrom = variable != nullptr && *variable != '\0' ? std::string(kInfluxTokenVariable)
                                                              : InfluxTokenPath();
    // Both callbacks run on the writer's thread: the first keeps its latest problem, the second
    // clears it once points are written again.
    writer_ = std::make_unique<InfluxLiveWriter>(
        std::move(live),
        [this](const std::string& text) {
            const std::lock_guard lock(mutex_);
            problem_ = text;
        },
        [this](std::int64_t) {
            const std::lock_guard lock(mutex_);
            problem_.clear();
        });
    // Published only after writer_ holds the finished writer, so the hook never sees a half-made
    // one.
    toTell_->store(writer_.get());
    auto* timer = new QTimer(this);
    // Polled rather than driven by beacons, since points are written while none arrive.
    connect(timer, &QTimer::timeout, this, [this] {
        const QString now = statusText();
        if (now != shown_) {
            shown_ = now;
            emit statusChanged();
        }
    });
    timer->start(1000);
    // The lambda keeps the shared atomic alive, not this, so a late call finds null and does
    // nothing.
    archive->worker().setArchivedHook([tell = toTell_](std::int64_t time) {
        if (InfluxLiveWriter* writer = tell->load()) writer->noteBeacon(time);
    });
}

InfluxFeed::~InfluxFeed() {
    // Emptied first so the worker's hook stops reaching the writer before it is stopped and
    // destroyed.
    toTell_->store(nullptr);
    if (writer_) writer_->stop(2);
}

QString InfluxFeed::statusText() {
    if (!writer_) return {};
    std::string problem;
    {
        const std::lock_guard lock(mutex_);
        problem = problem_;
    }
    // A problem containing "writing again" is not shown; the count is shown instead. The leading
    // ", " is there because the text is appended to the status line.
    if (!problem.empty() && problem.find("writing again") == std::string::npos) {
        return QStringLiteral(", ") + QString::fromStdString(problem);
    }
    return QStringLiteral(", InfluxDB: %1 written").arg(writer_->written());
}

}  // namespace plovantis
