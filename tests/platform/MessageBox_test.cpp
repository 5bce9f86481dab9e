// Tests of the message box: the headless default, handlers, and the recorders for tests.

#include "platform/MessageBox.h"

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/RecordingMessageBox.h"

namespace {

using namespace std::chrono_literals;
using Strelo::Platform::MessageBox;
using Strelo::Platform::MessageBoxButtons;
using Strelo::Platform::MessageBoxHandler;
using Strelo::Platform::MessageBoxIcon;
using Strelo::Platform::ScopedMessageBoxHandler;
using strelo_test::BlockingMessageBox;
using strelo_test::RecordingMessageBox;

// Shows boxes through MessageBox::Show and checks where they end up: on standard error when no
// handler is installed, otherwise in the handler set last. That handler is shared by the whole
// process, so each test has to put back what it found, and nested scoped handlers have to end in
// reverse order. RecordingMessageBox notes a box and lets the showing thread go on, while
// BlockingMessageBox holds it until a release, a time limit or its own destruction. Tests with
// workers wait for such an event, with this limit against hanging.
constexpr auto kTimeout = 10s;

// Caption, buttons and icon are the same throughout, so the tests tell boxes apart by their text.
void showError(const std::string& text) {
    MessageBox::Show(text, "Fehler", MessageBoxButtons::OK, MessageBoxIcon::Error);
}

TEST(MessageBox, HeadlessDefaultWritesCaptionAndTextToStandardError) {
    ::testing::internal::CaptureStderr();
    showError("Error in LBComputation.calculation()\n\n");
    const std::string written = ::testing::internal::GetCapturedStderr();
    // The text already ends in a line break and gets no further one. A text without one does:
    // further down, "four" comes out as "four\n".
    EXPECT_EQ(written, "Fehler\nError in LBComputation.calculation()\n\n");
}

TEST(MessageBox, HandlerGetsEveryArgumentAndIsReplacedAndRestored) {
    std::vector<std::string> first;
    std::vector<std::string> second;
    // SetHandler returns the handler it replaces, which is empty when the default was in use.
    const MessageBoxHandler before = MessageBox::SetHandler(
        [&](const std::string& text, const std::string& caption, MessageBoxButtons buttons, MessageBoxIcon icon) {
            EXPECT_EQ(buttons, MessageBoxButtons::OK);
            EXPECT_EQ(icon, MessageBoxIcon::Error);
            first.push_back(caption + "|" + text);
        });
    EXPECT_FALSE(before) << "another test left a handler installed";
    showError("one");
    {
        // A scoped handler replaces the one before it and does not pass boxes on, so "two" reaches
        // only second. Leaving the block brings the first handler back in time for "three".
        ScopedMessageBoxHandler scoped(
            [&](const std::string& text, const std::string&, MessageBoxButtons, MessageBoxIcon) {
                second.push_back(text);
            });
        showError("two");
    }
    showError("three");
    // The handler holds references to local variables, so it has to be taken out before the test
    // returns.
    const MessageBoxHandler mine = MessageBox::SetHandler({});  // the default again
    EXPECT_TRUE(mine);
    ::testing::internal::CaptureStderr();
    showError("four");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Fehler\nfour\n");

    EXPECT_EQ(first, (std::vector<std::string>{"Fehler|one", "Fehler|three"}));
    EXPECT_EQ(second, (std::vector<std::string>{"two"}));
}

TEST(RecordingMessageBox, RecordsBoxesFromAnyThreadAndRestoresThePreviousHandler) {
    RecordingMessageBox outer;
    std::thread::id shownOn;
    {
        RecordingMessageBox inner;
        std::thread other([&] {
            shownOn = std::this_thread::get_id();
            showError("from the worker");
        });
        ASSERT_TRUE(inner.WaitForCalls(1, kTimeout));
        // shownOn is a plain variable written by the other thread; the join orders that write
        // before the comparison below.
        other.join();
        const auto calls = inner.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].text, "from the worker");
        EXPECT_EQ(calls[0].caption, "Fehler");
        EXPECT_EQ(calls[0].buttons, MessageBoxButtons::OK);
        EXPECT_EQ(calls[0].icon, MessageBoxIcon::Error);
        EXPECT_EQ(calls[0].thread, shownOn);
    }
    showError("after the inner one");
    // The outer recorder sees nothing of the box shown while the inner one was installed.
    ASSERT_EQ(outer.CallCount(), 1u);
    EXPECT_EQ(outer.Calls()[0].text, "after the inner one");
    // Only one box has come, so the wait runs out and returns false.
    EXPECT_FALSE(outer.WaitForCalls(2, 1ms));
}

TEST(RecordingMessageBox, RecordsConcurrentBoxesWhileHandlersChange) {
    RecordingMessageBox recorder;
    constexpr int kThreads = 4;
    constexpr int kBoxes = 50;
    std::atomic<bool> stop{false};
    // Installs and removes a scoped handler on top of the recorder all the while; boxes
    // land in one or the other, never nowhere.
    std::atomic<int> elsewhere{0};
    std::thread swapper([&] {
        while (!stop.load()) {
            // Built and destroyed on every pass, so that both installing and restoring race with
            // the threads that show boxes.
            ScopedMessageBoxHandler scoped(
                [&](const std::string&, const std::string&, MessageBoxButtons, MessageBoxIcon) { ++elsewhere; });
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kBoxes; ++i) showError(std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    // The swapper is stopped only after the showing threads have ended, so handlers keep changing
    // for as long as boxes are shown. Both joins come before the counts are read.
    stop = true;
    swapper.join();

    const auto calls = recorder.Calls();
    // Four threads with 50 boxes each make 200. How they split between the two handlers differs
    // from run to run, so only the sum is fixed.
    EXPECT_EQ(static_cast<int>(calls.size()) + elsewhere.load(), kThreads * kBoxes);
    // Thread and index make each text unique, as in "2:17", so a repeated record would leave the
    // set smaller than the list.
    std::set<std::string> texts;
    for (const auto& c : calls) texts.insert(c.text);
    EXPECT_EQ(texts.size(), calls.size()) << "a box was recorded twice";
}

TEST(BlockingMessageBox, KeepsTheShowingThreadUntilReleased) {
    BlockingMessageBox box;
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        showError("Error in LBComputation.calculation()\n\n");
        returned = true;
    });
    // Without this wait, returned could be false merely because the worker had not started yet.
    ASSERT_TRUE(box.WaitUntilBlocked(1, kTimeout));
    EXPECT_EQ(box.BlockedCount(), 1u);
    EXPECT_FALSE(returned.load());
    box.Release();
    EXPECT_TRUE(box.WaitUntilClosed(kTimeout));
    // The worker sets returned only after Show has come back, which may be later than the box
    // closing, so the join has to precede the check.
    worker.join();
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(box.GaveUp());
    ASSERT_EQ(box.CallCount(), 1u);
    showError("after the release");  // returns at once
    EXPECT_EQ(box.CallCount(), 2u);
}

// Show calls the handler outside its own mutex: while one thread's box is open, another
// thread can still install a handler and show a box of its own.
TEST(BlockingMessageBox, AnOpenBoxDoesNotHoldUpOtherThreads) {
    BlockingMessageBox box;
    std::thread first([] { showError("first"); });
    ASSERT_TRUE(box.WaitUntilBlocked(1, kTimeout));

    // The nested recorder changes the handler while the first thread is still inside the old one.
    // Running this on a thread of its own, with a timed wait, turns a blocked installation into a
    // failed check instead of a hang.
    auto other = std::async(std::launch::async, [] {
        RecordingMessageBox nested;
        showError("second");
        return nested.CallCount();
    });
    const bool otherWentOn = other.wait_for(kTimeout) == std::future_status::ready;
    box.Release();  // in any case, so that nothing is left hanging
    first.join();
    EXPECT_TRUE(otherWentOn) << "installing a handler waited for an open box";
    // get waits for the task to end, so it has to come after the release. The count of 1 shows
    // that "second" went to the nested recorder.
    EXPECT_EQ(other.get(), 1u);
}

TEST(BlockingMessageBox, ABoxNeverReleasedClosesAfterItsLimit) {
    // With a limit of 20 ms the box closes by itself, so the test can show it on its own thread
    // and needs no release.
    BlockingMessageBox box(20ms);
    showError("nobody closes this");
    EXPECT_TRUE(box.GaveUp());
    EXPECT_EQ(box.BlockedCount(), 0u);
}

TEST(BlockingMessageBox, DestructionReleasesOpenBoxes) {
    // Declared outside the block because the thread outlives the box: the box's destructor has to
    // let it go before the join below can finish.
    std::thread worker;
    std::atomic<bool> returned{false};
    {
        BlockingMessageBox box;
        worker = std::thread([&] {
            showError("open at the end");
            returned = true;
        });
        ASSERT_TRUE(box.WaitUntilBlocked(1, kTimeout));
    }
    worker.join();
    EXPECT_TRUE(returned.load());
}

}  // namespace
