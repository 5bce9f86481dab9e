// Frame pacing: what a page gets while it is slow, and when the encoder draws.

#include "Outbox.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace strelo_live {
namespace {

// The bytes spell out the id, so a test can tell from the sent text alone which frame went out.
std::shared_ptr<const Frame> frame(std::uint64_t id) {
    return std::make_shared<const Frame>(Frame{id, "frame " + std::to_string(id)});
}

// Writes whatever the outbox lets go, as the server does when each write completes at once.
std::vector<std::string> drain(Outbox& box) {
    std::vector<std::string> sent;
    while (auto next = box.Next()) {
        sent.push_back((next->binary ? "bin:" : "text:") + *next->bytes);
        // Ends the write that Next began; without it the next call gives nothing and the loop
        // stops after one message. No frame is acknowledged here, so draining also stops once the
        // window is full.
        box.Written();
    }
    return sent;
}

TEST(Outbox, ASlowPageGetsTheLatestFrameAndNoQueue) {
    Outbox box;
    box.OfferFrame(frame(1));
    // Written is held back until later in the test, so this write stays open while the other
    // frames arrive.
    auto first = box.Next();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->binary);
    EXPECT_EQ(first->frameId, 1u);
    // The write takes long: a hundred frames come meanwhile, and only the newest waits.
    for (std::uint64_t id = 2; id <= 101; ++id) box.OfferFrame(frame(id));
    EXPECT_FALSE(box.Next()) << "one write at a time";
    // Frames 2 to 101 are 100 offers for one waiting place: 101 holds it and the 99 before it were
    // replaced.
    EXPECT_EQ(box.DroppedFrames(), 99u);
    box.Written();
    EXPECT_EQ(drain(box), std::vector<std::string>{"bin:frame 101"});
    EXPECT_FALSE(box.WantsFrame()) << "two frames unacknowledged fill the window";
}

TEST(Outbox, FramesWaitForThePageToDrawThem) {
    Outbox box;
    box.OfferFrame(frame(1));
    EXPECT_EQ(drain(box), std::vector<std::string>{"bin:frame 1"});
    EXPECT_TRUE(box.WantsFrame());
    box.OfferFrame(frame(2));
    EXPECT_EQ(drain(box), std::vector<std::string>{"bin:frame 2"});
    box.OfferFrame(frame(3));
    EXPECT_TRUE(drain(box).empty()) << "FrameWindow frames are out and not drawn";
    EXPECT_EQ(box.Outstanding(), FrameWindow);
    // Frees one place in the window, and frame 3, kept since its offer, goes out without being
    // offered again.
    box.Ack(1);
    EXPECT_EQ(drain(box), std::vector<std::string>{"bin:frame 3"});
    box.Ack(3);  // acknowledges 2 with it
    EXPECT_EQ(box.Outstanding(), 0);
    EXPECT_TRUE(box.WantsFrame());
}

TEST(Outbox, RepliesGoFirstThenTheLatestStatusThenAFrame) {
    Outbox box;
    box.OfferFrame(frame(1));
    box.SetStatus("old status");
    box.SetStatus("new status");
    box.PushReply("ok 1");
    box.PushReply("error 2");
    // The frame was offered first yet leaves last. Replies keep their order, while the second
    // status replaced the first.
    EXPECT_EQ(drain(box), (std::vector<std::string>{"text:ok 1", "text:error 2", "text:new status", "bin:frame 1"}));
}

TEST(Outbox, StaleFramesAreNotSentAgain) {
    Outbox box;
    box.OfferFrame(frame(5));
    drain(box);
    box.OfferFrame(frame(5));
    box.OfferFrame(frame(4));
    // Frame 5 has gone out, so neither offer takes the waiting place and a newer frame is still
    // wanted.
    EXPECT_TRUE(box.WantsFrame());
    EXPECT_TRUE(drain(box).empty());
    box.OfferFrame(frame(7));
    box.OfferFrame(frame(6));  // arrives late: the newer one stays
    EXPECT_EQ(drain(box), std::vector<std::string>{"bin:frame 7"});
}

TEST(Outbox, RepliesAreBoundedDroppingTheOldest) {
    Outbox box;
    for (std::size_t i = 0; i < MaxQueuedReplies + 10; ++i) box.PushReply("r" + std::to_string(i));
    const std::vector<std::string> sent = drain(box);
    ASSERT_EQ(sent.size(), MaxQueuedReplies);
    // Ten replies over the limit push out r0 to r9.
    EXPECT_EQ(sent.front(), "text:r10");
    EXPECT_EQ(box.DroppedReplies(), 10u);
}

TEST(FramePacer, DrawsOnlyWhenWantedChangedAndNotTooSoon) {
    struct Case {
        const char* what;
        double now;
        std::uint64_t content;
        bool wanted;
        bool due;
    };
    FramePacer pacer(0.05);
    EXPECT_TRUE(pacer.Due(0.0, 1, true)) << "the first frame";
    EXPECT_FALSE(pacer.Due(0.0, 1, false)) << "nobody wants one";
    // Due records no drawing, only Rendered does: from here content 1 counts as drawn and the
    // interval runs to 10.05.
    pacer.Rendered(10.0, 1);
    const Case cases[] = {
        {"nothing changed", 20.0, 1, true, false},
        {"changed, too soon", 10.02, 2, true, false},
        {"changed, after the interval", 10.05, 2, true, true},
        {"changed, nobody wants it", 11.0, 2, false, false},
    };
    // Rendered is not called between cases, so each is measured from the drawing at 10.0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pacer.Due(c.now, c.content, c.wanted), c.due);
    }
    // 10.0 + 0.05 - 10.02 leaves 0.03, compared with a tolerance for rounding.
    EXPECT_NEAR(pacer.Wait(10.02), 0.03, 1e-9);
    // Past the interval the wait is zero, not negative.
    EXPECT_DOUBLE_EQ(pacer.Wait(12.0), 0.0);
}

}  // namespace
}  // namespace strelo_live
