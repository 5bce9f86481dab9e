// The message box: the installed handler, or standard error.

#include "platform/MessageBox.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace Strelo::Platform {

namespace {

struct HandlerSlot {
    std::mutex mutex;
    MessageBoxHandler handler;  // guarded by mutex; empty means the headless default
};

HandlerSlot& slot() {
    static HandlerSlot instance;
    return instance;
}

void showOnStandardError(const std::string& text, const std::string& caption) {
    // One write, so that boxes from two threads do not interleave.
    std::string out;
    out.reserve(caption.size() + text.size() + 2);
    out += caption;
    out += '\n';
    out += text;
    if (out.empty() || out.back() != '\n') out += '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void MessageBox::Show(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                      MessageBoxIcon icon) {
    MessageBoxHandler handler;
    {
        std::lock_guard lk(slot().mutex);
        handler = slot().handler;
    }
    // Called outside the mutex: a handler blocks until its box is closed, and another
    // thread must still be able to show or install meanwhile.
    if (handler)
        handler(text, caption, buttons, icon);
    else
        showOnStandardError(text, caption);
}

MessageBoxHandler MessageBox::SetHandler(MessageBoxHandler handler) {
    std::lock_guard lk(slot().mutex);
    return std::exchange(slot().handler, std::move(handler));
}

}  // namespace Strelo::Platform
