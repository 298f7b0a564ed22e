/*
 * Runs the database commands and the upload beside a live reception. SettingsWithOptions builds
 * SatnogsSettings from conf.ini and the command-line overrides. SendQueue either prints the
 * requests the queue would send (--dry-run) or runs an UploadSender until the queue is empty, a
 * signal or the time-out stops it, or a problem ends it. FetchIntoArchive pulls pages through
 * FetchSatnogsFrames into a FetchArchiver that reports each page. LiveUpload passes frames on to
 * an ArchiveImport and wakes an UploadWorker whenever the import's queued count grows.
 */
#include "SatnogsCommands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <limits>
#include <mutex>
#include <thread>

#include "LiveReception.h"
#include "StopSignals.h"
#include "archive/ArchiveFetch.h"
#include "archive/UploadQueue.h"
#include "input/ConfIni.h"
#include "input/LiveCapture.h"
#include "network/Http.h"
#include "network/SatnogsFetch.h"
#include "network/SatnogsToken.h"
#include "network/TelemetryForm.h"
#include "network/UploadSender.h"
#include "platform/ProgramPlaces.h"

namespace plovantis::cli {

namespace {

// Program name and build version, given with each request to UploadRequest, UploadSender and
// UploadWorker.
const std::string kUploadVersion = std::string("plovantis-") + PLOVANTIS_VERSION;

// Lines come from the sender's thread and the reception's: one write each, never mixed.
std::mutex sayMutex;

// The whole line is built before the lock is taken, so the lock covers only one write and its
// flush.
void Say(const std::string& message) {
    const std::string line = "plovantis-decode: " + message + '\n';
    const std::lock_guard lock(sayMutex);
    std::cerr << line << std::flush;
}

// Takes the same mutex as Say, so these stdout lines and Say's stderr lines are never written at
// the same time.
void Print(const std::string& line) {
    const std::string text = line + '\n';
    const std::lock_guard lock(sayMutex);
    std::cout << text << std::flush;
}

std::string FrameTime(const QueuedFrame& frame) {
    return UtcTimeText(frame.timeSeconds);
}

// --send-queue's lines: one per frame sent on stdout, the rest on stderr.
class SendReports final : public UploadListener {
  public:
    // SendQueue reads the counters after the run; rejectedCount feeds its closing summary.
    void sent(const QueuedFrame& frame) override {
        ++sentCount;
        Print(FrameTime(frame) + " sent, " + std::to_string(frame.frame.size()) + " bytes");
    }
    void rejected(const QueuedFrame& frame, const std::string& answer) override {
        ++rejectedCount;
        Say("the frame received " + FrameTime(frame) + " was rejected: " + answer);
    }
    void retrying(const QueuedFrame& frame, const std::string& reason, double seconds) override {
        Say("the frame received " + FrameTime(frame) + " is sent again in " + SecondsText(seconds) +
            ": " + reason);
    }
    void held(const QueuedFrame& frame, const std::string& answer) override {
        ++heldCount;
        Say(HeldText(frame, answer));
    }
    // Static so that LiveUpload::Reports words a held frame the same way.
    static std::string HeldText(const QueuedFrame& frame, const std::string& answer) {
        return "the frame received " + FrameTime(frame) +
               " is held: the server failed it while it took others (" + answer +
               "); it is sent again after a day, or by --send-queue --retry-held";
    }
    // Rounds to tenths: 2.34 gives 23.9, truncated to 23, "2.3 s"; 0.96 gives 10.1, truncated to
    // 10, "1.0 s".
    static std::string SecondsText(double seconds) {
        const auto tenths = static_cast<std::int64_t>(seconds * 10 + 0.5);
        return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    }
    std::int64_t sentCount = 0;
    std::int64_t rejectedCount = 0;
    std::int64_t heldCount = 0;
};

}  // namespace

// A conf.ini that cannot be read leaves the defaults; problems inside it are said with the file's
// path but stop nothing.
SatnogsSettings SettingsWithOptions(const std::vector<SettingOption>& options) {
    SatnogsSettings settings;
    const std::string conf = FindConfIni();
    if (const std::optional<std::string> content = ReadConfIniFile(conf)) {
        for (const std::string& problem : ApplySatnogsConfIni(*content, settings)) {
            Say(conf + ": " + problem);
        }
    }
    // Checked when the command line was read: each is taken here.
    for (const SettingOption& option : options) {
        // The result is ignored: each value was tried by the option's callback when the command
        // line was read.
        SetSatnogsSetting(settings, option.key, option.value, option.option);
    }
    return settings;
}

// The missing settings are found first, since both the dry run and the live run depend on them.
int SendQueue(Archive& archive, const SatnogsSettings& settings, const SendQueueOptions& options) {
    ArchiveUploadQueue queue(archive);
    const std::vector<std::string> missing = MissingUploadSettings(settings);
    if (options.dryRun) {
        // The largest limit reads the whole waiting part of the queue at once.
        auto waiting = queue.waiting(std::numeric_limits<std::int64_t>::max());
        if (!waiting) {
            Say("cannot read the upload queue of " + archive.path() + ": " + archive.errorText());
            return 1;
        }
        // Missing settings fail a dry run only when something waits: an empty queue prints nothing
        // and exits 0.
        if (!missing.empty() && !waiting->empty()) {
            Say(MissingUploadSettingsText(missing));
            return 1;
        }
        // The held frames are only added to the printed list, not released; sorting by id shows
        // them where they would stand once released. If the held list cannot be read, only the
        // waiting frames are printed.
        if (options.retryHeld) {
            // They would wait again, in the queue's order.
            if (const auto held = queue.held(std::numeric_limits<std::int64_t>::max())) {
                for (const RejectedUpload& frame : *held) waiting->push_back(frame.frame);
            }
            std::sort(waiting->begin(), waiting->end(),
                      [](const QueuedFrame& a, const QueuedFrame& b) { return a.id < b.id; });
        }
        for (const QueuedFrame& frame : *waiting) {
            const HttpRequest request = UploadRequest(settings, kUploadVersion, frame);
            Print(request.method + ' ' + request.url + ' ' + request.body);
        }
        Say(std::to_string(waiting->size()) + " frames queued; nothing was sent (--dry-run)");
        return 0;
    }
    // The real run releases the held frames before sending, so they are sent in the same run; a
    // failure exits 1 with the queue's problem.
    if (options.retryHeld && !queue.releaseHeld(0)) {
        Say(queue.problem());
        return 1;
    }
    plovantis::StopSignal stop;
    // The stop ends the run after the time-out as well as on a signal; the message below tells the
    // two apart.
    stop.stopAfter(options.timeoutSeconds);
    SendReports reports;
    UploadRunEnd end = UploadRunEnd::kQueueEmpty;
    std::string problem;
    {
        // The inner block ends the watch, transport and sender before the summary, so the counts
        // are read once sending has ended.
        const SignalWatch watch(stop);
        const auto http = MakeSystemHttpTransport();
        UploadSender sender(*http, queue, settings, kUploadVersion, reports, stop);
        end = sender.sendWaiting();
        problem = sender.problem();
    }
    // An empty queue exits 0 even when frames were rejected or held, since neither waits any more.
    if (end == UploadRunEnd::kQueueEmpty) {
        if (reports.rejectedCount > 0) {
            Say(std::to_string(reports.rejectedCount) +
                " frames were rejected and are kept in the archive with the answer");
        }
        // Held frames are not lost: they go again by themselves a day later.
        const std::optional<UploadQueueCounts> counts = queue.counts();
        if (counts && counts->held > 0) {
            Say(std::to_string(counts->held) +
                " frames are held and sent again after a day (or by --send-queue --retry-held)");
        }
        return 0;
    }
    // A stop by signal or time-out has no problem to say; every other end does.
    if (end != UploadRunEnd::kStopped) Say(problem);
    const std::optional<UploadQueueCounts> counts = queue.counts();
    if (counts) {
        // "after N s" is added only when the run stopped without a signal, i.e. by the time-out:
        // with 60 seconds, "5 frames still queued after 60.0 s".
        Say(std::to_string(counts->waiting) + " frames still queued" +
            (end == UploadRunEnd::kStopped && !StopSignalled()
                 ? " after " + SendReports::SecondsText(options.timeoutSeconds)
                 : std::string()));
    } else {
        Say("cannot read the upload queue of " + archive.path() + ": " + archive.errorText());
    }
    return 1;
}

namespace {

// The pages into the archive as they come, each said on stderr.
class FetchReports final : public FetchArchiver {
  public:
    FetchReports(Archive& archive, const std::string& url, const ImportSettings& settings,
                 FetchRange range)
        : FetchArchiver(archive, url, settings), range_(range) {}
    void progress(int pages, std::int64_t frames, const std::string& oldest) override {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        // The estimate needs the range, the oldest time reached and the seconds since the archiver
        // was made; with no estimate the line leaves it out.
        const std::optional<double> left = FetchSecondsLeft(range_, oldest, elapsed.count());
        Say("page " + std::to_string(pages) + ": " + std::to_string(frames) + " frames" +
            (oldest.empty() ? std::string() : ", back to " + oldest) +
            (left ? ", " + TimeLeftText(*left) : std::string()));
    }
    void retrying(const std::string& reason, double seconds) override {
        Say("the page is asked again in " + SendReports::SecondsText(seconds) + ": " + reason);
    }

  private:
    FetchRange range_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int FetchIntoArchive(Archive& archive, const SatnogsSettings& settings, std::int64_t from,
                     std::int64_t to, const ImportSettings& importSettings) {
    // Both needs are checked before anything is opened or asked, each exiting 1 with its own
    // reason.
    if (!settings.noradId) {
        Say("the fetch needs the satellite's NORAD_ID in conf.ini (or --norad)");
        return 1;
    }
    const TokenLookup token = FindSatnogsToken();
    if (!token.token) {
        Say(token.problem);
        return 1;
    }
    plovantis::StopSignal stop;
    FetchReports archiver(archive, settings.url, importSettings, {from, to});
    FetchResult result;
    {
        const SignalWatch watch(stop);
        const auto http = MakeSystemHttpTransport();
        result = FetchSatnogsFrames(*http, settings, *token.token, {from, to}, archiver, stop);
    }
    // What came is kept, whether or not the whole range did.
    const FetchArchived archived = archiver.finish(result.complete);
    const ImportCounts& counts = archived.counts;
    // Frames the fetch could not read and those the archiver could not read are counted together.
    const std::int64_t unreadable = result.unreadable + archived.unreadable;
    std::string line = "satnogs-db " + settings.url + ": " + std::to_string(result.frames) +
                       " frames, " + std::to_string(counts.beacons) + " beacons, " +
                       std::to_string(counts.newBeacons) + " new";
    if (counts.extendedBeacons > 0) {
        line += ", " + std::to_string(counts.extendedBeacons) + " extended beacons";
    }
    // The summary is printed even when the archive or the fetch failed, before the reason and exit
    // 1.
    Print(line);
    if (unreadable > 0) Say(std::to_string(unreadable) + " results had no readable frame or time");
    // An archive failure is said before an incomplete fetch; both exit 1.
    if (!archived.ok) {
        Say("the archive " + archive.path() + " " + archived.error);
        return 1;
    }
    if (!result.complete) {
        // A stop by signal keeps what was fetched; otherwise the fetch's own problem is said.
        Say(StopSignalled() ? "stopped by a signal; what was fetched is kept" : result.problem);
        return 1;
    }
    return 0;
}

// --- LiveUpload ---

// The sender's reports beside a reception: each change of its state once.
class LiveUpload::Reports final : public UploadListener {
  public:
    // A frame that gets through, or is rejected, ends the retry streak, so the next retry is said
    // again: three retries in a row give one line.
    void sent(const QueuedFrame& frame) override {
        retrying_ = false;
        Print(FrameTime(frame) + " uploaded");
    }
    void rejected(const QueuedFrame& frame, const std::string& answer) override {
        retrying_ = false;
        SayDuringReception("the frame received " + FrameTime(frame) + " was rejected: " + answer);
    }
    void retrying(const QueuedFrame&, const std::string& reason, double seconds) override {
        // Only the first retry of a streak is said, so a long back-off does not fill stderr during
        // the reception.
        if (retrying_) return;  // said once until a frame gets through
        retrying_ = true;
        SayDuringReception("the upload is tried again in " + SendReports::SecondsText(seconds) +
                           " and after: " + reason);
    }
    void held(const QueuedFrame& frame, const std::string& answer) override {
        SayDuringReception(SendReports::HeldText(frame, answer));
    }
    void notSending(const std::string& why) override { SayDuringReception(why); }

  private:
    bool retrying_ = false;  // the sender's thread only
};

LiveUpload::LiveUpload(ArchiveImport& import, const std::string& archivePath,
                       SatnogsSettings settings)
    : import_(import), reports_(std::make_unique<Reports>()) {
    // Missing settings do not stop the worker: frames are still queued, and the line says which
    // setting the queue waits for.
    const std::vector<std::string> missing = MissingUploadSettings(settings);
    if (!missing.empty()) {
        SayDuringReception(MissingUploadSettingsText(missing) + "; frames are queued meanwhile");
    }
    // The worker gets a factory rather than a queue, so it opens its own upload queue from the
    // archive's path.
    worker_ = std::make_unique<UploadWorker>(
        [archivePath](std::string& problem) {
            return OpenArchiveUploadQueue(archivePath, problem);
        },
        std::move(settings), kUploadVersion, *reports_);
    worker_->start();
}

LiveUpload::~LiveUpload() {
    stop();
}

void LiveUpload::heard(const HeardFrame& frame) {
    // The queued count is compared before and after, so the worker is woken only when this frame
    // added to the queue.
    const std::int64_t before = import_.totalCounts().queued;
    import_.heard(frame);
    // Committed already (a transaction per frame, but while a capture is read again): the
    // sender finds it.
    if (import_.totalCounts().queued != before) worker_->framesQueued();
}

// The same wake-up for frames that the import's tick queues.
void LiveUpload::tick() {
    const std::int64_t before = import_.totalCounts().queued;
    import_.tick();
    if (import_.totalCounts().queued != before) worker_->framesQueued();
}

void LiveUpload::rereading(bool on) {
    import_.rereading(on);
    // When a reread ends the worker is woken whatever the counts, so frames queued during the
    // reread are looked for.
    if (!on) worker_->framesQueued();
}

void LiveUpload::stop() {
    // The destructor calls this too; without a worker it does nothing.
    if (worker_) worker_->stop();
}

}  // namespace plovantis::cli
