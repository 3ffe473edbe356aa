/*
 * Fetches the clipboard's text on a detached thread that opens its own X connection, and hands it
 * back through a promise. The requestor asks the selection's owner for UTF-8 first and Latin-1
 * second. Each request waits for the owner's notice, then takes the answer out of a window
 * property, in one piece or part by part. All these waits share one absolute deadline.
 */
#include "app/linux/x11_clipboard_reader.hpp"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "core/thread_name.hpp"

namespace corvane::app {

namespace {

// One read's own connection and window, the requestor of the selection.
class SelectionRequestor {
public:
    // Without a display the window and property stay unset, so connected() must be checked before
    // text() is called.
    SelectionRequestor() : display_(XOpenDisplay(nullptr)) {
        if (display_ == nullptr) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        // INCR transfers come as property changes on this window.
        XSelectInput(display_, window_, PropertyChangeMask);
        property_ = XInternAtom(display_, "CORVANE_CLIPBOARD", False);
    }
    ~SelectionRequestor() {
        // Closing the connection also destroys the window, which therefore needs no call of its
        // own.
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    SelectionRequestor(const SelectionRequestor&) = delete;
    SelectionRequestor& operator=(const SelectionRequestor&) = delete;

    bool connected() const { return display_ != nullptr; }

    // The selection's text, as UTF8_STRING or else as Latin-1 STRING; none by `deadline`.
    std::optional<std::string> text(Instant deadline) {
        const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
        // Both attempts draw on the same deadline: with a limit of 2 s, a refusal after 0.3 s
        // leaves 1.7 s for the Latin-1 request.
        if (auto text = convert(utf8, deadline)) return text;
        if (auto latin1 = convert(XA_STRING, deadline)) return latin1_to_utf8(*latin1);
        return std::nullopt;
    }

private:
    std::optional<std::string> convert(Atom target, Instant deadline) {
        const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
        XConvertSelection(display_, clipboard, target, property_, window_, CurrentTime);
        XEvent event{};
        if (!next_event(SelectionNotify, event, deadline)) return std::nullopt;
        // The property is None when there is no owner or it cannot give this target.
        if (event.xselection.property == None || event.xselection.target != target) return std::nullopt;

        Atom type = None;
        std::string data = take_property(type);
        // INCR announces a long text instead of carrying it. Having deleted the property in
        // take_property is what tells the owner to send the first part.
        if (type == XInternAtom(display_, "INCR", False)) return incremental(deadline);
        if (type != target) return std::nullopt;
        return data;
    }

    // The owner sends the text in parts, each a new value of the property, until an empty one.
    std::optional<std::string> incremental(Instant deadline) {
        std::string whole;
        while (true) {
            XEvent event{};
            if (!next_event(PropertyNotify, event, deadline)) return std::nullopt;
            // Our own deletions are reported here too, as PropertyDelete; only a new value brings
            // another part.
            if (event.xproperty.atom != property_ || event.xproperty.state != PropertyNewValue) continue;
            Atom type = None;
            const std::string part = take_property(type);
            if (part.empty()) return whole;
            whole += part;
        }
    }

    // Reads and deletes the property; its bytes (8-bit items only) and its type.
    std::string take_property(Atom& type) {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string bytes;
        // The length counts 4-byte units, so LONG_MAX / 4 asks for the whole property at once
        // without overflowing as bytes. True deletes it after the read, which an incremental owner
        // waits for before it sends the next part.
        if (XGetWindowProperty(display_, window_, property_, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 8) {
            bytes.assign(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr) XFree(data);
        return bytes;
    }

    // The next event of `type` for our window, waiting on the connection until `deadline`.
    bool next_event(int type, XEvent& out, Instant deadline) {
        while (true) {
            // XPending also flushes the output buffer, which sends the conversion request. Xlib's
            // queue must be emptied before polling, because events it has already read no longer
            // make the socket readable.
            while (XPending(display_) > 0) {
                XNextEvent(display_, &out);
                // Other events are dropped. Among them is the property change that comes before
                // SelectionNotify, which incremental() would otherwise take for a first part.
                if (out.type == type && out.xany.window == window_) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // Rounded down to whole milliseconds, so 0.9 ms left counts as none.
            if (left.count() <= 0) return false;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            // A signal or a timeout only goes round the loop again, where the time left is worked
            // out anew.
            if (::poll(&connection, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        }
    }

    // Latin-1 bytes equal the first 256 code points, so two UTF-8 bytes are enough: 0xE9 gives
    // 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static std::string latin1_to_utf8(const std::string& latin1) {
        std::string utf8;
        for (const unsigned char c : latin1) {
            if (c < 0x80) {
                utf8 += static_cast<char>(c);
            } else {
                utf8 += static_cast<char>(0xC0 | (c >> 6));
                utf8 += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        return utf8;
    }

    Display* display_;
    Window window_ = 0;
    Atom property_ = None;
};

}  // namespace

std::future<std::optional<std::string>> read_clipboard_text_async(std::function<void()> done, Duration limit) {
    std::promise<std::optional<std::string>> promise;
    auto result = promise.get_future();
    // Fixed before the thread starts, so its start-up counts towards the limit.
    const Instant deadline = std::chrono::steady_clock::now() + limit;
    auto read = [done = std::move(done), deadline](std::promise<std::optional<std::string>> answer) {
        set_current_thread_name("corvane-clipboard");
        std::optional<std::string> text;
        {
            // The inner block closes the X connection before the answer is given.
            SelectionRequestor requestor;
            if (requestor.connected()) text = requestor.text(deadline);
        }
        answer.set_value(std::move(text));
        if (done) done();
    };
    try {
        // Detached: the read ends by its deadline whatever the owner does, and the program's end does
        // not wait for it.
        std::thread(std::move(read), std::move(promise)).detach();
    } catch (const std::system_error&) {
        // The first promise has been moved from by now, so a fresh one supplies a result that is
        // ready at once.
        std::promise<std::optional<std::string>> none;
        none.set_value(std::nullopt);
        return none.get_future();
    }
    return result;
}

}  // namespace corvane::app
