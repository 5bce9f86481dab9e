#pragma once
// What the server has still to send to one page, and when it may send the next frame.
//
// Replies (errors, acknowledgements) queue up to a bound; the status line and the frame are
// latest-only slots: a newer one replaces the one not yet sent, so a slow page skips frames
// instead of piling them up. A frame goes out only while fewer than FrameWindow frames are
// unacknowledged by the page (it acknowledges each frame once drawn), so frames follow the
// pace at which the page draws them as well as that of the link (one write at a time).
//
// Not thread-safe: one thread (the server's) owns each outbox.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace strelo_live {

struct Frame {
    std::uint64_t id = 0;
    std::string bytes;  // the binary message: header length, JSON header, PNG
};

inline constexpr int FrameWindow = 2;
inline constexpr std::size_t MaxQueuedReplies = 64;

struct Outgoing {
    std::shared_ptr<const std::string> bytes;
    bool binary = false;
    std::uint64_t frameId = 0;  // binary only
};

class Outbox {
public:
    // Queues a reply; past MaxQueuedReplies the oldest is dropped.
    void PushReply(std::string text);
    // Replaces the unsent status.
    void SetStatus(std::string text);
    // Replaces the unsent frame (the older one is dropped, counted).
    void OfferFrame(std::shared_ptr<const Frame> frame);
    // The page has drawn `frameId`: it and every frame before it are no longer outstanding.
    void Ack(std::uint64_t frameId);

    // The next message to write, or nothing when a write is under way or nothing may go.
    // Replies first, then the status, then a frame within the window.
    std::optional<Outgoing> Next();
    // The write that Next started has completed.
    void Written();

    // True when a frame rendered now would go out at once or as the next one: no frame
    // waiting and the window not full. The encoder renders only for pages that want one.
    bool WantsFrame() const;

    std::uint64_t DroppedFrames() const { return mDropped; }
    std::uint64_t DroppedReplies() const { return mDroppedReplies; }
    int Outstanding() const { return static_cast<int>(mUnacked.size()); }

private:
    std::deque<std::string> mReplies;
    std::optional<std::string> mStatus;
    std::shared_ptr<const Frame> mFrame;
    std::deque<std::uint64_t> mUnacked;  // frames sent, not yet drawn, oldest first
    std::uint64_t mLastSent = 0;
    bool mWriting = false;
    std::uint64_t mDropped = 0;
    std::uint64_t mDroppedReplies = 0;
};

// When the encoder draws the next frame: at most one every `minInterval` seconds, only when
// some page wants one, and only when the picture would differ (the flow moved on, or the
// view or the geometry changed) from the one drawn last.
class FramePacer {
public:
    explicit FramePacer(double minInterval) : mMinInterval(minInterval) {}
    // `now` in seconds of a monotonic clock; `content` the version of what a frame shows.
    bool Due(double now, std::uint64_t content, bool wanted) const;
    void Rendered(double now, std::uint64_t content);
    // Seconds until Due could turn true by time alone (0 when it is not time that holds it).
    double Wait(double now) const;

private:
    double mMinInterval;
    std::optional<double> mLast;
    std::optional<std::uint64_t> mContent;
};

}  // namespace strelo_live
