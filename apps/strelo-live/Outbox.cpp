// Per-page outgoing slots and the encoder's pacing.

#include "Outbox.h"

#include <algorithm>
#include <utility>

namespace strelo_live {

// Holds one page's unsent messages, hands them out singly, and decides when another frame is worth
// drawing. Next marks a write as under way and then returns nothing until Written is called, so
// the two must alternate. Offers, sends and acknowledgements all compare frame ids, so ids have to
// rise.
void Outbox::PushReply(std::string text) {
    mReplies.push_back(std::move(text));
    while (mReplies.size() > MaxQueuedReplies) {
        mReplies.pop_front();
        ++mDroppedReplies;
    }
}

void Outbox::SetStatus(std::string text) { mStatus = std::move(text); }

void Outbox::OfferFrame(std::shared_ptr<const Frame> frame) {
    // Refuses a frame already sent or older; mLastSent starts at 0, so id 0 is never taken.
    if (!frame || frame->id <= mLastSent) return;
    if (mFrame && mFrame->id >= frame->id) return;
    if (mFrame) ++mDropped;
    mFrame = std::move(frame);
}

// Cumulative: with 4 and 5 outstanding, Ack(5) clears both, and a repeated or older id changes
// nothing.
void Outbox::Ack(std::uint64_t frameId) {
    while (!mUnacked.empty() && mUnacked.front() <= frameId) mUnacked.pop_front();
}

std::optional<Outgoing> Outbox::Next() {
    if (mWriting) return std::nullopt;
    if (!mReplies.empty()) {
        Outgoing out{std::make_shared<const std::string>(std::move(mReplies.front())), false, 0};
        mReplies.pop_front();
        mWriting = true;
        return out;
    }
    if (mStatus) {
        Outgoing out{std::make_shared<const std::string>(std::move(*mStatus)), false, 0};
        mStatus.reset();
        mWriting = true;
        return out;
    }
    if (mFrame && static_cast<int>(mUnacked.size()) < FrameWindow) {
        const std::shared_ptr<const Frame> frame = std::move(mFrame);
        mFrame.reset();
        mUnacked.push_back(frame->id);
        mLastSent = frame->id;
        mWriting = true;
        // Shares the frame's bytes with every other page it goes to.
        return Outgoing{std::shared_ptr<const std::string>(frame, &frame->bytes), true, frame->id};
    }
    return std::nullopt;
}

void Outbox::Written() { mWriting = false; }

// Ignores mWriting, so a frame can be drawn while another message is still being written.
bool Outbox::WantsFrame() const { return !mFrame && static_cast<int>(mUnacked.size()) < FrameWindow; }

bool FramePacer::Due(double now, std::uint64_t content, bool wanted) const {
    if (!wanted) return false;
    if (mContent && *mContent == content) return false;
    return !mLast || now - *mLast >= mMinInterval;
}

void FramePacer::Rendered(double now, std::uint64_t content) {
    mLast = now;
    mContent = content;
}

double FramePacer::Wait(double now) const {
    if (!mLast) return 0.0;
    // With an interval of 0.1, a last frame at 5.0 and now at 5.03, about 0.07 remains; once
    // overdue, the clamp gives 0.
    return std::max(0.0, mMinInterval - (now - *mLast));
}

}  // namespace strelo_live
