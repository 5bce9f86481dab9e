// Tests of events with comparable handlers.

#include "Strelo.LB.Core/Event.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Strelo::LB::Core::Event;
using Strelo::LB::Core::EventHandler;

struct Sender {
    int id = 0;
};

struct Args {
    std::string text;
};

using Handler = EventHandler<Sender, Args>;

// An event with handlers that write their names into a shared call log.
class EventTest : public ::testing::Test {
protected:
    // The name is copied into the lambda because the argument may be a temporary that is gone by
    // the time of the raise. Each call builds a separate handler with its own identity, so a test
    // that unsubscribes one must keep the returned object; calling this again with the same name
    // would not match it.
    Handler recording(const std::string& name) {
        return Handler([this, name](Sender&, const Args&) { calls.push_back(name); });
    }

    void raise() { event.Raise(sender, Args{}); }

    // Swapping with an empty vector clears the log as it is read, so each expectation covers just
    // the raises since the previous take.
    std::vector<std::string> takeCalls() {
        std::vector<std::string> taken;
        taken.swap(calls);
        return taken;
    }

    Event<Sender, Args> event;
    Sender sender;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

TEST_F(EventTest, HandlersRunInSubscriptionOrderWithSenderAndArgs) {
    Sender* seenSender = nullptr;
    std::string seenText;
    event.Subscribe(recording("a"));
    event.Subscribe(Handler([&](Sender& s, const Args& args) {
        seenSender = &s;
        seenText = args.text;
        calls.push_back("b");
    }));
    event.Subscribe(recording("c"));
    event.Raise(sender, Args{"range"});
    EXPECT_EQ(takeCalls(), (Calls{"a", "b", "c"}));
    // Comparing addresses shows that the handler got the sender itself by reference, not a copy.
    EXPECT_EQ(seenSender, &sender);
    EXPECT_EQ(seenText, "range");
}

TEST_F(EventTest, RaiseWithoutHandlersDoesNothing) {
    EXPECT_TRUE(event.Empty());
    EXPECT_EQ(event.Count(), 0u);
    EXPECT_NO_THROW(raise());
}

// Subscriptions form a list, not a set: a, b, a keeps three entries, and the repeated handler runs
// at both of its positions.
TEST_F(EventTest, HandlerSubscribedTwiceIsCalledTwice) {
    const Handler a = recording("a");
    event.Subscribe(a);
    event.Subscribe(recording("b"));
    event.Subscribe(a);
    EXPECT_EQ(event.Count(), 3u);
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"a", "b", "a"}));
}

TEST_F(EventTest, UnsubscribeRemovesTheLastOccurrenceOnly) {
    const Handler a = recording("a");
    event.Subscribe(a);
    event.Subscribe(recording("b"));
    event.Subscribe(a);
    event.Subscribe(recording("c"));
    // From a, b, a, c this takes out the later a and leaves a, b, c; removing the first one would
    // have left b, a, c. The next call takes the remaining a.
    event.Unsubscribe(a);
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"a", "b", "c"}));
    event.Unsubscribe(a);
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"b", "c"}));
    event.Unsubscribe(a);  // no longer subscribed: nothing changes
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"b", "c"}));
    EXPECT_EQ(event.Count(), 2u);
    EXPECT_FALSE(event.Empty());
}

// Copies of a handler share its identity, while two handlers built from the same callable differ.
// Unsubscribing therefore needs the subscribed handler or a copy of it.
TEST_F(EventTest, HandlersCompareByIdentityNotByCallable) {
    const auto body = [this](Sender&, const Args&) { calls.push_back("same body"); };
    const Handler first(body);
    const Handler second(body);
    const Handler copyOfFirst = first;
    EXPECT_TRUE(first == copyOfFirst);
    EXPECT_FALSE(first == second);
    EXPECT_TRUE(Handler() == Handler());

    event.Subscribe(first);
    event.Unsubscribe(second);  // equal callable, other handler: stays subscribed
    EXPECT_EQ(event.Count(), 1u);
    event.Unsubscribe(copyOfFirst);
    EXPECT_TRUE(event.Empty());
}

// A raise works through the handlers present when it began. In the first one victim still runs
// although changer has just removed it, and late waits; the second runs changer and late.
TEST_F(EventTest, ChangesDuringARaiseTakeEffectAtTheNextRaise) {
    const Handler late = recording("late");
    const Handler victim = recording("victim");
    bool changed = false;
    const Handler changer([&](Sender&, const Args&) {
        calls.push_back("changer");
        // Limits the changes to the first raise, so that the second one shows just their effect.
        if (changed) return;
        changed = true;
        event.Subscribe(late);
        event.Unsubscribe(victim);
    });
    event.Subscribe(changer);
    event.Subscribe(victim);
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"changer", "victim"}));
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"changer", "late"}));
}

TEST_F(EventTest, HandlerThatUnsubscribesItselfFinishesTheRaise) {
    // Declared before it is assigned because the lambda captures it by reference; by the time of
    // the raise it holds the very handler that was subscribed.
    Handler self;
    self = Handler([&](Sender&, const Args&) {
        calls.push_back("self");
        event.Unsubscribe(self);
    });
    event.Subscribe(self);
    event.Subscribe(recording("after"));
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"self", "after"}));
    raise();
    EXPECT_EQ(takeCalls(), (Calls{"after"}));
}

// The exception leaves Raise at once, so c is not called, but all three subscriptions stay. The
// second raise starts again from a and does not resume after the thrower.
TEST_F(EventTest, ThrowingHandlerEndsTheRaiseAndKeepsTheList) {
    event.Subscribe(recording("a"));
    event.Subscribe(Handler([this](Sender&, const Args&) {
        calls.push_back("thrower");
        throw std::runtime_error("handler failed");
    }));
    event.Subscribe(recording("c"));
    EXPECT_THROW(raise(), std::runtime_error);
    EXPECT_EQ(takeCalls(), (Calls{"a", "thrower"}));
    EXPECT_EQ(event.Count(), 3u);
    EXPECT_THROW(raise(), std::runtime_error);
    EXPECT_EQ(takeCalls(), (Calls{"a", "thrower"}));
}

TEST_F(EventTest, EmptyHandlersAreRefused) {
    // An empty callback is refused when the handler is built, whereas a default-constructed
    // handler may exist and is refused by Subscribe, which leaves the event empty.
    EXPECT_THROW(Handler{Handler::Callback{}}, std::invalid_argument);
    EXPECT_THROW(event.Subscribe(Handler()), std::invalid_argument);
    EXPECT_TRUE(event.Empty());
    EXPECT_FALSE(static_cast<bool>(Handler()));
    EXPECT_TRUE(static_cast<bool>(recording("x")));
}

}  // namespace
