#pragma once
// Events with comparable handlers: subscribe appends, a handler subscribed twice is called
// twice, unsubscribe removes the most recent equal handler, and handlers compare by
// identity (copies of one EventHandler are equal; two handlers made from equal callables
// are not).
//
// An Event does no locking of its own: its owner holds its lock around Subscribe,
// Unsubscribe and Raise. Only Empty() may be called without the owner's lock.

#include <atomic>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace Strelo::LB::Core {

// Arguments of an event that carries nothing.
struct EventArgs {};

template <class Sender, class Args>
class EventHandler {
public:
    using Callback = std::function<void(Sender& sender, const Args& args)>;

    EventHandler() = default;
    // Throws std::invalid_argument for an empty callback.
    explicit EventHandler(Callback callback)
        : mCallback(callback ? std::make_shared<const Callback>(std::move(callback))
                             : throw std::invalid_argument("EventHandler: the callback is empty")) {}

    void operator()(Sender& sender, const Args& args) const { (*mCallback)(sender, args); }
    explicit operator bool() const { return mCallback != nullptr; }

    friend bool operator==(const EventHandler& a, const EventHandler& b) { return a.mCallback == b.mCallback; }

private:
    std::shared_ptr<const Callback> mCallback;
};

template <class Sender, class Args>
class Event {
public:
    using Handler = EventHandler<Sender, Args>;

    // Appends the handler. Throws std::invalid_argument for an empty handler.
    void Subscribe(const Handler& handler) {
        if (!handler) throw std::invalid_argument("Event::Subscribe: the handler is empty");
        auto next = std::make_shared<std::vector<Handler>>(*mHandlers);
        next->push_back(handler);
        publish(std::move(next));
    }

    // Removes the most recently added occurrence; nothing happens when it is not subscribed.
    void Unsubscribe(const Handler& handler) {
        const std::vector<Handler>& current = *mHandlers;
        for (auto it = current.rbegin(); it != current.rend(); ++it) {
            if (*it == handler) {
                auto next = std::make_shared<std::vector<Handler>>(current);
                next->erase(next->begin() + (std::distance(it, current.rend()) - 1));
                publish(std::move(next));
                return;
            }
        }
    }

    // Safe without the owner's lock.
    bool Empty() const { return mCount.load(std::memory_order_acquire) == 0; }
    std::size_t Count() const { return mCount.load(std::memory_order_acquire); }

    // Calls the handlers subscribed at this moment, in subscription order. A handler that
    // subscribes or unsubscribes changes the list for the next raise only. A handler's
    // exception ends the raise and propagates; later handlers are not called.
    void Raise(Sender& sender, const Args& args) const {
        // The list is copied on write, so holding the current one costs no allocation here.
        const std::shared_ptr<const std::vector<Handler>> handlers = mHandlers;
        for (const Handler& handler : *handlers) handler(sender, args);
    }

private:
    void publish(std::shared_ptr<const std::vector<Handler>> next) {
        mHandlers = std::move(next);
        mCount.store(mHandlers->size(), std::memory_order_release);
    }

    std::shared_ptr<const std::vector<Handler>> mHandlers = std::make_shared<const std::vector<Handler>>();
    std::atomic<std::size_t> mCount{0};
};

}  // namespace Strelo::LB::Core
