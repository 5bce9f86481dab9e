#pragma once
// The modal error message box, callable from any thread.

#include <functional>
#include <string>

namespace Strelo::Platform {

enum class MessageBoxButtons { OK };
enum class MessageBoxIcon { Error };

using MessageBoxHandler =
    std::function<void(const std::string& text, const std::string& caption, MessageBoxButtons, MessageBoxIcon)>;

class MessageBox {
public:
    // Shows the box and returns when it has been closed. The headless default writes the
    // caption and the text to standard error and returns at once.
    static void Show(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                     MessageBoxIcon icon);
    // Installs a host's handler (an empty one restores the default); returns the previous one.
    static MessageBoxHandler SetHandler(MessageBoxHandler handler);
};

// Installs a handler for the lifetime of a scope and restores the previous one after.
class ScopedMessageBoxHandler {
public:
    explicit ScopedMessageBoxHandler(MessageBoxHandler handler)
        : mPrevious(MessageBox::SetHandler(std::move(handler))) {}
    ~ScopedMessageBoxHandler() { MessageBox::SetHandler(std::move(mPrevious)); }
    ScopedMessageBoxHandler(const ScopedMessageBoxHandler&) = delete;
    ScopedMessageBoxHandler& operator=(const ScopedMessageBoxHandler&) = delete;

private:
    MessageBoxHandler mPrevious;
};

}  // namespace Strelo::Platform
