/*
 * Archives frames fetched page by page from the network's database, and counts how many frames of
 * a capture file an upload-queueing import would add to the queue. FetchArchiver feeds each page's
 * frames that have a readable time into one ArchiveImport. It holds back the frames of the page's
 * oldest second until the next page or finish, then commits. finish, or the destructor when finish
 * was never called, archives what is held and ends the source. CountFramesToQueue decodes the
 * capture through a tap that collects the candidate frames into a set, then asks the upload queue
 * which of them were never queued.
 */
#include "archive/ArchiveFetch.h"

#include <set>

#include "archive/UploadQueue.h"
#include "decoding/CoreListener.h"
#include "decoding/Module1.h"
#include "input/FrameTap.h"
#include "input/KissReader.h"

namespace plovantis {

namespace {
// Returns a copy of the settings with queueUpload turned off, so the import built from it never
// queues what it archives.
ImportSettings WithoutQueue(ImportSettings settings) {
    settings.queueUpload = false;  // frames of the network never go back to it
    return settings;
}
}  // namespace

FetchArchiver::FetchArchiver(Archive& archive, const std::string& url,
                             const ImportSettings& settings)
    : archive_(archive), import_(archive, WithoutQueue(settings)) {
    // Every reception this archiver takes is credited to one source, named by joining "satnogs-db
    // " with the URL.
    import_.beginSource("satnogs-db " + url);
}

FetchArchiver::~FetchArchiver() {
    // The held frames are still archived and the source is ended, with the read marked as not
    // whole.
    if (!finished_) finish(false);
}

bool FetchArchiver::take(const std::vector<FetchedFrame>& page, std::string& problem) {
    std::optional<std::int64_t> oldest;
    for (const FetchedFrame& frame : page) {
        const std::optional<std::int64_t> time =
            frame.time.size() == 19 ? UtcSecondsOfText(frame.time) : std::nullopt;
        if (!time) {
            ++unreadable_;
            continue;
        }
        held_.push_back(frame);
        heldTimes_.push_back(*time);
        if (!oldest || *time < *oldest) oldest = time;
    }
    // When oldest is empty the page had no readable frame: nothing is archived or moved, and only
    // the commit below runs.
    if (oldest) {
        // Those of the oldest second stay, in their order; the others go in.
        std::size_t kept = 0;
        std::vector<FetchedFrame> waiting;
        std::vector<std::int64_t> waitingTimes;
        // In-place partition. With held times 100, 99, 99 (newest first) and oldest 99, held_
        // keeps [100] for archiving, and both 99 frames move to waiting in their order.
        for (std::size_t i = 0; i < held_.size(); ++i) {
            if (heldTimes_[i] == *oldest) {
                waiting.push_back(std::move(held_[i]));
                waitingTimes.push_back(heldTimes_[i]);
            } else {
                if (kept != i) {
                    held_[kept] = std::move(held_[i]);
                    heldTimes_[kept] = heldTimes_[i];
                }
                ++kept;
            }
        }
        held_.resize(kept);
        heldTimes_.resize(kept);
        // archiveHeld empties held_, so the waiting frames then become the only held ones.
        archiveHeld();
        held_ = std::move(waiting);
        heldTimes_ = std::move(waitingTimes);
    }
    // Committed now: a fetch cut after this keeps the page.
    if (!import_.finish()) {
        problem = "the archive " + archive_.path() + " " + import_.error();
        return false;
    }
    return true;
}

void FetchArchiver::archiveHeld() {
    std::vector<std::uint8_t> kept;
    // Walks held_ from its end, because the database gives frames newest first; frames of equal
    // time therefore go in reverse of their page order.
    for (std::size_t i = held_.size(); i > 0; --i) {
        const FetchedFrame& frame = held_[i - 1];
        kept.assign(1, 0);  // the KISS command byte of a data frame, as an export line gets it
        kept.insert(kept.end(), frame.frame.begin(), frame.frame.end());
        // The import gets the bytes, their full length, the parsed time and the frame's observer
        // as the station.
        import_.heard({kept, kept.size(), heldTimes_[i - 1], frame.observer});
    }
    held_.clear();
    heldTimes_.clear();
}

// Only the first call archives the held frames and ends the source. Later calls only repeat
// import_.finish and report the counts again.
FetchArchived FetchArchiver::finish(bool readWhole) {
    if (!finished_) {
        finished_ = true;
        archiveHeld();
        import_.endSource(readWhole);
    }
    FetchArchived result;
    result.ok = import_.finish();
    result.error = import_.error();
    result.counts = import_.totalCounts();
    result.unreadable = unreadable_;
    return result;
}

namespace {

// The frames a queueing import would look at.
class QueueCandidates final : public FrameTap {
  public:
    explicit QueueCandidates(const ImportSettings& settings) : settings_(settings) {}
    void beginSource(std::string_view) override {}
    void endSource(bool) override {}
    void heard(const HeardFrame& frame) override {
        // A frame is skipped when its length is not a satellite kind, when its kept bytes don't
        // match its length, when it has no time, when it names a station, or when a set
        // satelliteCall doesn't begin its source call sign.
        const bool satellite = FrameKindOf(frame.length) != FrameKind::Other;
        if (!satellite || frame.kept.size() != frame.length || !frame.time ||
            !frame.station.empty() ||
            (!settings_.satelliteCall.empty() &&
             !SourceCallSign(frame.kept).starts_with(settings_.satelliteCall))) {
            return;
        }
        // The leading command byte is dropped, and the set keeps each distinct byte sequence once,
        // so a frame heard twice counts once.
        frames.emplace(frame.kept.begin() + 1, frame.kept.end());
    }
    std::set<std::vector<std::uint8_t>> frames;

  private:
    const ImportSettings& settings_;
};

}  // namespace

std::optional<std::int64_t> CountFramesToQueue(Archive& archive, const std::string& capture,
                                               const ImportSettings& settings,
                                               std::string& reason) {
    QueueCandidates candidates(settings);
    Module1 m;
    StartLoad(m);
    NullListener listener;
    const ReadOutcome read = ReadKissFile(m, capture, listener, &TapOnly(), &candidates);
    if (!read.ok) {
        reason = read.reason;
        return std::nullopt;
    }
    UploadQueueWriter queue(archive.db());
    std::int64_t count = 0;
    for (const std::vector<std::uint8_t>& frame : candidates.frames) {
        // An empty answer is a failed archive read: the count is abandoned and the archive's error
        // text becomes the reason.
        const std::optional<bool> before = queue.queuedBefore(frame);
        if (!before) {
            reason = archive.errorText();
            return std::nullopt;
        }
        if (!*before) ++count;
    }
    return count;
}

}  // namespace plovantis
