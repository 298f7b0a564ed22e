#pragma once
// The upload queue: the frames our own station gives to the network's database, kept in the
// archive, so that the queue survives a restart, a crash and a kill -9.
// In:  UploadQueueWriter, inside the transaction that archives the frame (live reception: one
//      per frame; an import with --queue-upload: its bounded transactions).
// Out: ArchiveUploadQueue, the sender's UploadQueue: the oldest waiting frame, and each frame
//      marked sent (in its own transaction, right after its 2xx) or rejected with the server's
//      answer; the counts and the lists for the window and the command line.
//
// The schema step that adds it (UploadQueueUpgrade, one short transaction):
//   upload_queue(id INTEGER PRIMARY KEY, key INTEGER NOT NULL, bytes BLOB NOT NULL,
//                time INTEGER NOT NULL, state INTEGER NOT NULL, answer TEXT)
//     every frame ever queued, in the order queued: its AX.25 bytes (without the command byte),
//     our reception time (UTC seconds), state 0 waiting, 1 sent, 2 rejected, 3 held (the server
//     failed it while it took others: set aside for a while), and the rejection's or the hold's
//     answer. A frame is queued once, ever, unless the reception that queued it is forgotten
//     before it was sent (Archive::forget).
//   upload_queue_key on key (FrameKey of the bytes): finds a frame queued before.
//   upload_queue_waiting on id WHERE state = 0: the next frame to send, at once.
// A later step (UploadClaimsUpgrade) adds the sender's claim on a waiting frame:
//   claim_pid, claim_token, claim_time: the process and the sender within it that is sending
//     the frame, and since when (UTC seconds); NULL when nobody sends it. A sender claims the
//     frame in the transaction that reads it, so two senders (two --send-queue runs, a live
//     --upload beside one) never send one frame both. A claim is given up with the frame's
//     answer, when its sender ends, when its process is gone, or after kClaimSeconds.
//   A held frame keeps in claim_time when it was held (it has no claim): it waits again a day
//   later, so no schema step is needed for it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "network/UploadSender.h"

namespace plovantis {

// The step that adds the queue to an archive of the schema before it.
SchemaUpgrade UploadQueueUpgrade(int from);
// The step that adds the senders' claims.
SchemaUpgrade UploadClaimsUpgrade(int from);

// A claim older than this is taken as its sender's, which is gone: longer than a request may
// take (UploadSender::kRequestSeconds) with room to spare.
inline constexpr std::int64_t kClaimSeconds =
    2 * static_cast<std::int64_t>(UploadSender::kRequestSeconds);

enum class QueueOutcome { Queued, QueuedBefore, Failed };

// Queues frames inside the caller's transaction.
class UploadQueueWriter {
  public:
    explicit UploadQueueWriter(sqlite3* db);
    bool ok() const { return find_.ok() && insert_.ok(); }
    // Queues the frame unless the same bytes were ever queued.
    QueueOutcome queue(std::span<const std::uint8_t> bytes, std::int64_t time);
    // Whether the same bytes were ever queued; nothing when the queue cannot be read.
    std::optional<bool> queuedBefore(std::span<const std::uint8_t> bytes);
    // A frame whose reception was forgotten: its waiting row takes the earliest reception left
    // to its station, or goes when none is left (so that it may be queued again). Rows sent or
    // rejected stay as they are. False when the queue could not be written.
    bool withdraw(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> earliestLeft);

  private:
    Statement find_;
    Statement insert_;
    Statement findWaiting_;
    Statement retime_;
    Statement remove_;
};

struct UploadQueueCounts {
    std::int64_t waiting = 0;
    std::int64_t sent = 0;
    std::int64_t rejected = 0;
    std::int64_t held = 0;
};

// A frame rejected or held, with the server's answer.
struct RejectedUpload {
    QueuedFrame frame;
    std::string answer;
};

class ArchiveUploadQueue final : public UploadQueue {
  public:
    explicit ArchiveUploadQueue(Archive& archive);
    // The claim this sender holds is given up.
    ~ArchiveUploadQueue() override;
    ArchiveUploadQueue(const ArchiveUploadQueue&) = delete;
    ArchiveUploadQueue& operator=(const ArchiveUploadQueue&) = delete;

    // The oldest waiting frame that no other living sender has claimed, claimed for this one.
    std::optional<QueuedFrame> oldestWaiting() override;
    std::optional<QueuedFrame> waitingAfter(std::int64_t id) override;
    bool markSent(std::int64_t id) override;
    bool markRejected(std::int64_t id, const std::string& answer) override;
    bool markHeld(std::int64_t id, const std::string& answer) override;
    bool releaseHeld(double heldSeconds) override;
    std::string problem() const override { return problem_; }

    std::optional<UploadQueueCounts> counts();
    // The waiting frames in the order they go (at most limit).
    std::optional<std::vector<QueuedFrame>> waiting(std::int64_t limit);
    // The frames sent or rejected, newest first (at most limit each).
    std::optional<std::vector<QueuedFrame>> sent(std::int64_t limit);
    std::optional<std::vector<RejectedUpload>> rejected(std::int64_t limit);
    // The frames held, in the order they go when they wait again.
    std::optional<std::vector<RejectedUpload>> held(std::int64_t limit);

  private:
    bool mark(std::int64_t id, int state, const std::string* answer);
    // The oldest waiting frame after `after` (0: any) that no other sender has claimed, claimed
    // in a transaction of its own.
    std::optional<QueuedFrame> claim(std::int64_t after);
    std::optional<QueuedFrame> claimOldest(std::int64_t after);

    Archive& archive_;
    std::string problem_;
    std::int64_t token_;  // this sender among the process's
};

// The queue of the archive at path on a connection of its own (a sender's thread); nullptr and
// the reason when the archive cannot be opened.
std::unique_ptr<UploadQueue> OpenArchiveUploadQueue(const std::string& path, std::string& reason);

}  // namespace plovantis
