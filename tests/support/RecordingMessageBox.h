#pragma once
// Message box recorders for tests: one that records every box, one that also blocks in it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/MessageBox.h"

namespace strelo_test {

struct MessageBoxCall {
    std::string text;
    std::string caption;
    Strelo::Platform::MessageBoxButtons buttons;
    Strelo::Platform::MessageBoxIcon icon;
    std::thread::id thread;  // the thread that showed the box
};

namespace detail {

// Shared with the installed handler, so a box still open on another thread outlives the
// recorder object safely.
struct MessageBoxRecord {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<MessageBoxCall> calls;
    bool blocking = false;
    bool released = false;
    std::size_t blockedNow = 0;
    bool gaveUp = false;
    std::chrono::milliseconds blockLimit{0};

    void show(const std::string& text, const std::string& caption, Strelo::Platform::MessageBoxButtons buttons,
              Strelo::Platform::MessageBoxIcon icon) {
        std::unique_lock lk(mutex);
        calls.push_back({text, caption, buttons, icon, std::this_thread::get_id()});
        if (blocking && !released) {
            ++blockedNow;
            changed.notify_all();
            // Bounded, so a test that forgets to release fails instead of hanging.
            if (!changed.wait_for(lk, blockLimit, [this] { return released; })) gaveUp = true;
            --blockedNow;
        }
        changed.notify_all();
    }
};

}  // namespace detail

// Installs itself as the message box handler for its lifetime and records every box.
class RecordingMessageBox {
public:
    RecordingMessageBox() : RecordingMessageBox(false, std::chrono::milliseconds(0)) {}
    RecordingMessageBox(const RecordingMessageBox&) = delete;
    RecordingMessageBox& operator=(const RecordingMessageBox&) = delete;

    std::vector<MessageBoxCall> Calls() const {
        std::lock_guard lk(mRecord->mutex);
        return mRecord->calls;
    }
    std::size_t CallCount() const {
        std::lock_guard lk(mRecord->mutex);
        return mRecord->calls.size();
    }
    // True once at least n boxes have been shown (for the blocking recorder: entered).
    bool WaitForCalls(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lk(mRecord->mutex);
        return mRecord->changed.wait_for(lk, timeout, [&] { return mRecord->calls.size() >= n; });
    }

protected:
    RecordingMessageBox(bool blocking, std::chrono::milliseconds blockLimit)
        : mRecord(makeRecord(blocking, blockLimit)),
          mScope([record = mRecord](const std::string& text, const std::string& caption,
                                    Strelo::Platform::MessageBoxButtons buttons,
                                    Strelo::Platform::MessageBoxIcon icon) { record->show(text, caption, buttons, icon); }) {}

    std::shared_ptr<detail::MessageBoxRecord> mRecord;

private:
    static std::shared_ptr<detail::MessageBoxRecord> makeRecord(bool blocking, std::chrono::milliseconds blockLimit) {
        auto record = std::make_shared<detail::MessageBoxRecord>();
        record->blocking = blocking;
        record->blockLimit = blockLimit;
        return record;
    }

    Strelo::Platform::ScopedMessageBoxHandler mScope;
};

// A recorder whose boxes stay open, like a modal dialog, until the test releases them:
// shows who waits on whom. A box not released within blockLimit closes by itself and
// GaveUp() turns true; the destructor releases every box still open.
class BlockingMessageBox : public RecordingMessageBox {
public:
    explicit BlockingMessageBox(std::chrono::milliseconds blockLimit = std::chrono::seconds(30))
        : RecordingMessageBox(true, blockLimit) {}
    ~BlockingMessageBox() { Release(); }

    // True once n boxes are open at the same time.
    bool WaitUntilBlocked(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lk(mRecord->mutex);
        return mRecord->changed.wait_for(lk, timeout, [&] { return mRecord->blockedNow >= n; });
    }
    std::size_t BlockedCount() const {
        std::lock_guard lk(mRecord->mutex);
        return mRecord->blockedNow;
    }
    // Closes every open box; boxes shown afterwards return at once.
    void Release() {
        std::lock_guard lk(mRecord->mutex);
        mRecord->released = true;
        mRecord->changed.notify_all();
    }
    // True once all released boxes have returned.
    bool WaitUntilClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        std::unique_lock lk(mRecord->mutex);
        return mRecord->changed.wait_for(lk, timeout, [&] { return mRecord->blockedNow == 0; });
    }
    bool GaveUp() const {
        std::lock_guard lk(mRecord->mutex);
        return mRecord->gaveUp;
    }
};

}  // namespace strelo_test
