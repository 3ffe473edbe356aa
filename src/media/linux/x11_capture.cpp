/*
 * Captures the pictures of an X11 display, with the mouse pointer drawn in, through a capture
 * object that lists displays and opens one capturer per request. Each capturer owns its own server
 * connection, and process-wide error handlers turn failures on these connections into results the
 * caller can inspect. Opening tries shared memory first and falls back to plain image copies on
 * the same connection. The shared-memory path keeps the last screen without a pointer, so a pure
 * pointer move is redrawn from it without a new read. Event flags carry drawing and layout changes
 * from the X queue to the next grab, which settles a layout change before it reads pixels.
 */
#include "media/linux/x11_capture.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include "media/cursor_overlay.hpp"

namespace corvane::media {

namespace {

// ---- X errors -------------------------------------------------------------------------------------
// Xlib reports protocol errors and lost connections to process-wide handlers whose defaults end the
// process. Ours record what happens to our own connections and pass every other connection's on to
// the handlers that were there before.

struct ErrorRegistry {
    // Guards the map and both saved handlers, since connections on different threads reach them
    // through the same process-wide callbacks.
    std::mutex mutex;
    std::map<Display*, int> last_error;  // our connections, 0 while none was recorded
    // Both stay null until install_error_handlers stores them, and also when there was nothing to
    // store; the callbacks check before calling.
    XErrorHandler previous = nullptr;
    XIOErrorHandler previous_io = nullptr;
};

ErrorRegistry& errors() {
    static auto* registry = new ErrorRegistry;  // never destroyed: Xlib may call in during exit
    return *registry;
}

// A display found in the map is one of ours, so its error is stored and swallowed. For a foreign
// display the earlier handler is copied out and called after the lock is released, because the
// mutex is not recursive and that handler may use Xlib itself.
int record_x_error(Display* display, XErrorEvent* event) {
    XErrorHandler previous;
    {
        std::lock_guard lock(errors().mutex);
        auto it = errors().last_error.find(display);
        if (it != errors().last_error.end()) {
            // A later error overwrites an earlier one, so take_error reports the most recent since
            // it was last called.
            it->second = event->error_code;
            return 0;
        }
        previous = errors().previous;
    }
    return previous ? previous(display, event) : 0;
}

int survive_lost_connection(Display* display) {
    XIOErrorHandler previous;
    {
        std::lock_guard lock(errors().mutex);
        if (errors().last_error.count(display)) return 0;  // the connection's exit handler follows
        previous = errors().previous_io;
    }
    return previous ? previous(display) : 0;
}

void install_error_handlers() {
    static std::once_flag once;
    // Must run once only: a second run would get record_x_error back as the previous handler, and
    // a foreign error would then call itself without end.
    std::call_once(once, [] {
        XErrorHandler previous = XSetErrorHandler(record_x_error);
        XIOErrorHandler previous_io = XSetIOErrorHandler(survive_lost_connection);
        std::lock_guard lock(errors().mutex);
        errors().previous = previous;
        errors().previous_io = previous_io;
    });
}

// One connection to the X server, used by one thread.
class Connection {
public:
    static std::unique_ptr<Connection> open() {
        // The handlers have to be in place before a connection exists, so that a failure on it
        // cannot reach the defaults.
        install_error_handlers();
        Display* display = XOpenDisplay(nullptr);
        if (!display) return nullptr;
        return std::unique_ptr<Connection>(new Connection(display));
    }
    ~Connection() {
        {
            std::lock_guard lock(errors().mutex);
            // Erased while the address still belongs to this connection. After the close a new
            // Display could receive the same address, and its entry would be removed instead.
            errors().last_error.erase(display_);
        }
        XCloseDisplay(display_);
    }
    // Xlib holds this object's address for the exit handler, so the object must stay where it is;
    // deleting the copies also leaves it without moves.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    bool lost() const { return lost_.load(); }

    // Waits for the server to process everything sent so far; the text of an error it reported.
    std::optional<std::string> sync() {
        // False keeps queued events in place, so damage and layout notifications survive a sync.
        XSync(display_, False);
        return take_error();
    }
    // Errors arrive asynchronously. The answer covers a request only after a round trip, either
    // sync() or a call that waits for a reply.
    std::optional<std::string> take_error() {
        int code;
        {
            std::lock_guard lock(errors().mutex);
            // Reading resets the code to 0, so one error is reported once and does not taint a
            // later check.
            code = std::exchange(errors().last_error[display_], 0);
        }
        // Loss outranks a recorded code and is permanent, since lost_ is never reset. Callers that
        // have seen lost() return true may therefore dereference the result without checking it.
        if (lost()) return std::string("a conexão com o servidor X foi perdida");
        if (code == 0) return std::nullopt;
        char text[256] = {};
        XGetErrorText(display_, code, text, sizeof text - 1);
        return std::string(text);
    }

private:
    explicit Connection(Display* display) : display_(display) {
        {
            std::lock_guard lock(errors().mutex);
            // This entry is what marks the display as ours for both process-wide handlers.
            errors().last_error[display_] = 0;
        }
        // Without this a lost server connection ends the process; afterwards every call fails.
        XSetIOErrorExitHandler(display_, [](Display*, void* self) { static_cast<Connection*>(self)->lost_ = true; },
                               this);
    }
    Display* display_;
    std::atomic<bool> lost_{false};
};

std::string with_error(std::string what, const std::optional<std::string>& error) {
    if (error) what += ": " + *error;
    return what;
}

CaptureError cannot_open_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // Wayland is reported only when DISPLAY is unset or empty and WAYLAND_DISPLAY is not. With
    // both set, an X server was named but could not be reached, which gives the general error.
    if ((!x11 || !*x11) && wayland && *wayland) return {CaptureError::Kind::Wayland, {}};
    return CaptureError::other("XOpenDisplay falhou");
}

// ---- displays ---------------------------------------------------------------------------------------

Result<std::vector<MonitorEntry>, std::string> randr_monitors(Connection& connection) {
    Display* d = connection.get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5: version 1.4 is refused here, while 1.5 and 2.0 pass.
    if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
        (major < 1 || (major == 1 && minor < 5)))
        return fail("XRandR 1.5 indisponível");
    int count = 0;
    // True asks for active monitors only.
    XRRMonitorInfo* info = XRRGetMonitors(d, connection.root(), True, &count);
    if (!info) return fail("XRRGetMonitors falhou");
    std::vector<MonitorEntry> monitors;
    for (int i = 0; i < count; ++i) {
        MonitorEntry entry;
        // Without a name from the server the entry is kept and its name is left as constructed.
        if (char* name = XGetAtomName(d, info[i].name)) {
            entry.name = name;
            XFree(name);
        }
        entry.left = info[i].x;
        entry.top = info[i].y;
        // Right and bottom lie one past the last pixel: x 1920 with width 1280 gives right 3200.
        entry.right = info[i].x + info[i].width;
        entry.bottom = info[i].y + info[i].height;
        monitors.push_back(std::move(entry));
    }
    XRRFreeMonitors(info);
    return monitors;
}

// ---- pixels -----------------------------------------------------------------------------------------

bool is_plain_bgrx(const XImage& image) {
    // With these masks in little-endian order the bytes of a pixel lie in memory as blue, green,
    // red and filler, so whole rows can be copied unchanged.
    return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
           image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

std::uint8_t channel_of(unsigned long pixel, unsigned long mask) {
    // A zero mask would make the shift as wide as the type and the division below one by zero.
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    // Scales a channel of any width to 0..255. For mask 0xF800 the shift is 11 and max is 31, so a
    // channel value of 31 gives 255 and 16 gives 4080 / 31 = 131.
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

// Storage of a picture the sender handed back, filled again by a later grab so that grabbing
// allocates no picture once two are in use.
class SpareFrame {
public:
    BgraFrame take() { return std::exchange(spare_, {}); }
    void keep(BgraFrame frame) {
        // Keeps the larger of the two buffers, so a small returned picture does not displace
        // storage that fits a bigger one.
        if (frame.data.capacity() > spare_.data.capacity()) spare_ = std::move(frame);
    }

private:
    BgraFrame spare_;
};

// A tight BGRA copy of `image`, alpha 255, in the storage of `frame`.
BgraFrame frame_from_image(XImage& image, std::uint32_t width, std::uint32_t height, BgraFrame frame) {
    frame.width = width;
    frame.height = height;
    // Reuses the buffer's capacity when it suffices; a fresh or smaller frame allocates here.
    frame.data.resize(static_cast<std::size_t>(width) * height * 4);
    if (is_plain_bgrx(image)) {
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (std::uint32_t r = 0; r < height; ++r) {
            // The source advances by bytes_per_line, which may include padding after the pixels,
            // while the destination rows are packed at width * 4.
            const auto* src = reinterpret_cast<const std::uint8_t*>(image.data) + r * static_cast<std::size_t>(image.bytes_per_line);
            std::uint8_t* dst = &frame.data[r * row];
            std::memcpy(dst, src, row);
            // The fourth source byte is filler, not alpha. For a width of 2 this sets bytes 3 and
            // 7 of the row.
            for (std::size_t i = 3; i < row; i += 4) dst[i] = 255;
        }
        return frame;
    }
    for (std::uint32_t r = 0; r < height; ++r) {
        for (std::uint32_t c = 0; c < width; ++c) {
            // XGetPixel resolves the image's own depth and byte order, at the cost of a call per
            // pixel; the masks then pick out the channels.
            const unsigned long pixel = XGetPixel(&image, static_cast<int>(c), static_cast<int>(r));
            std::uint8_t* dst = &frame.data[(static_cast<std::size_t>(r) * width + c) * 4];
            dst[0] = channel_of(pixel, image.blue_mask);
            dst[1] = channel_of(pixel, image.green_mask);
            dst[2] = channel_of(pixel, image.red_mask);
            dst[3] = 255;
        }
    }
    return frame;
}

// ---- pointer ----------------------------------------------------------------------------------------

struct PointerReading {
    PointerState state;
    unsigned long serial = 0;  // the XFixes cursor's serial, 0 without XFixes

    // Images are not compared: the serial stands in for the shape, which lets the stored reading
    // drop its image. Without XFixes both serials are 0 and only visibility and position count.
    bool same_as(const PointerReading& other) const {
        return state.showing == other.state.showing && state.x == other.state.x && state.y == other.state.y &&
               serial == other.serial;
    }
};

// XFixes supplies position, shape and serial together. If it is absent or returns no cursor,
// XQueryPointer supplies the position alone, and the state carries no image.
PointerReading read_pointer(Connection& connection, bool xfixes) {
    PointerReading reading;
    Display* d = connection.get();
    if (xfixes) {
        if (XFixesCursorImage* cursor = XFixesGetCursorImage(d)) {
            reading.state.showing = true;
            reading.state.x = cursor->x;
            reading.state.y = cursor->y;
            reading.serial = cursor->cursor_serial;
            PointerImage image;
            image.width = cursor->width;
            image.height = cursor->height;
            image.hotspot_x = cursor->xhot;
            image.hotspot_y = cursor->yhot;
            image.argb.resize(static_cast<std::size_t>(cursor->width) * cursor->height);
            // Each unsigned long holds one 32-bit ARGB value.
            for (std::size_t i = 0; i < image.argb.size(); ++i)
                image.argb[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
            reading.state.image = std::move(image);
            XFree(cursor);
            return reading;
        }
    }
    Window root_return = 0, child = 0;
    int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
    unsigned int mask = 0;
    // False means the pointer is on another screen of the server, so the reading stays at its
    // defaults.
    if (XQueryPointer(d, connection.root(), &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
        reading.state.showing = true;
        reading.state.x = root_x;
        reading.state.y = root_y;
    }
    return reading;
}

bool has_xfixes(Display* d) {
    int event_base = 0, error_base = 0;
    return XFixesQueryExtension(d, &event_base, &error_base);
}

// ---- capturers --------------------------------------------------------------------------------------

// Copies the display with XGetImage on every grab; cannot tell an unchanged screen.
class CopyCapturer final : public Capturer {
public:
    CopyCapturer(DisplayInfo display, std::unique_ptr<Connection> connection)
        : display_(std::move(display)), connection_(std::move(connection)), xfixes_(has_xfixes(connection_->get())) {}

    // The timeout is unused: each successful call returns a new frame at once, so pacing is up to
    // the caller.
    Result<GrabOutcome, CaptureError> grab_frame(std::uint32_t) override {
        if (display_.width == 0 || display_.height == 0) return fail(CaptureError::monitor_gone());
        if (connection_->lost()) return fail(CaptureError::other(*connection_->take_error()));
        XImage* image = XGetImage(connection_->get(), connection_->root(), display_.x, display_.y, display_.width,
                                  display_.height, AllPlanes, ZPixmap);
        // XGetImage waits for its reply, so an error it caused has been recorded by now. Taking it
        // also clears codes left by earlier requests.
        auto error = connection_->take_error();
        if (!image) return fail(CaptureError::other(with_error("XGetImage falhou", error)));
        BgraFrame frame = frame_from_image(*image, display_.width, display_.height, spare_.take());
        // Frees the pixels along with the image, so it has to follow the copy.
        XDestroyImage(image);
        // Pointer coordinates are relative to the root window, so the display's origin is passed
        // along to place it in the frame.
        draw_cursor(frame, display_.x, display_.y, read_pointer(*connection_, xfixes_).state);
        return GrabOutcome::new_frame(std::move(frame));
    }
    const DisplayInfo& display() const override { return display_; }
    std::string backend_name() const override { return "X11"; }
    bool detects_changes() const override { return false; }
    void recycle(BgraFrame frame) override { spare_.keep(std::move(frame)); }

private:
    DisplayInfo display_;
    // Must be declared before xfixes_, whose initializer already uses this connection.
    std::unique_ptr<Connection> connection_;
    bool xfixes_;
    SpareFrame spare_;
};

// Grabs into a shared-memory image; XDamage on the root window tells whether anything was drawn.
class ShmCapturer final : public Capturer {
public:
    using MonitorList = std::function<std::vector<DisplayInfo>()>;

    // None when shared memory cannot be set up for this display and connection.
    static std::unique_ptr<ShmCapturer> open(const DisplayInfo& display, std::unique_ptr<Connection>& connection,
                                             MonitorList list) {
        // Takes ownership of the caller's connection only on success. If attaching fails, the
        // shared memory is released first and the connection is handed back, still usable for the
        // copying capturer.
        Display* d = connection->get();
        if (display.width == 0 || display.height == 0 || !XShmQueryExtension(d)) return nullptr;
        auto capturer = std::unique_ptr<ShmCapturer>(new ShmCapturer(display, std::move(list)));
        capturer->connection_ = std::move(connection);
        if (!capturer->attach()) {
            capturer->release();
            connection = std::move(capturer->connection_);
            return nullptr;
        }
        // Failure to set up change notifications does not fail the open; the capturer then reads
        // the screen on each grab.
        capturer->watch_changes();
        return capturer;
    }

    // The body runs before the members are destroyed, so the connection is still open for these
    // requests.
    ~ShmCapturer() override { release(); }

    Result<GrabOutcome, CaptureError> grab_frame(std::uint32_t timeout_ms) override {
        if (connection_->lost()) return fail(CaptureError::other(*connection_->take_error()));
        // The first grab, and the first after a layout check, skip the wait because a whole read
        // is due. Without XDamage nothing would end the wait early, so it is skipped too.
        if (grabbed_once_ && damage_) {
            if (auto waited = wait_for_change(timeout_ms); !waited) return fail(waited.take_error());
        }
        // Notifications already queued describe drawing that a read now includes, so they are taken
        // first; drawing after the damage is reset notifies anew.
        XSync(connection_->get(), False);
        take_events();
        if (connection_->lost()) return fail(CaptureError::other(*connection_->take_error()));
        // Comes before any read, because the stored rectangle may no longer lie on the screen.
        if (layout_changed_) return settle_layout();
        if (grabbed_once_ && damage_ && !damaged_) {
            // Only the pointer may have moved: the last picture with the pointer drawn afresh.
            PointerReading pointer = read_pointer(*connection_, xfixes_);
            // Neither screen nor pointer changed since the last frame, so there is nothing to
            // send.
            if (pointer.same_as(last_pointer_)) return GrabOutcome::no_new_frame();
            return GrabOutcome::new_frame(compose(std::move(pointer)));
        }
        if (auto read = read_screen(); !read) return fail(read.take_error());
        grabbed_once_ = true;
        return GrabOutcome::new_frame(compose(read_pointer(*connection_, xfixes_)));
    }

    const DisplayInfo& display() const override { return display_; }
    std::string backend_name() const override { return "XShm"; }
    bool detects_changes() const override { return damage_ != 0; }
    void recycle(BgraFrame frame) override { spare_.keep(std::move(frame)); }

private:
    ShmCapturer(DisplayInfo display, MonitorList list) : display_(std::move(display)), list_(std::move(list)) {}

    void release() {
        // Null after a failed open has handed the connection back; the destructor then finds
        // nothing left to do.
        if (!connection_) return;
        Display* d = connection_->get();
        if (damage_) XDamageDestroy(d, damage_);
        if (attached_) XShmDetach(d, &shm_);
        // For a shared-memory image this frees only the structure, not the pixels, which are
        // unmapped separately below.
        if (image_) XDestroyImage(image_);
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
        XSync(d, False);
        // Resetting the handles makes a second call harmless.
        damage_ = 0;
        attached_ = false;
        image_ = nullptr;
        shm_.shmaddr = nullptr;
    }

    bool attach() {
        Display* d = connection_->get();
        const int screen = DefaultScreen(d);
        // The data pointer is null for now, because the segment's size depends on the
        // bytes_per_line chosen here.
        image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                                 ZPixmap, nullptr, &shm_, display_.width, display_.height);
        // Other pixel layouts are left to the copying capturer, which converts them.
        if (!image_ || !is_plain_bgrx(*image_)) return false;
        const std::size_t bytes = static_cast<std::size_t>(image_->bytes_per_line) * image_->height;
        shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm_.shmid < 0) return false;
        shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        if (shm_.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm_.shmid, IPC_RMID, nullptr);
            return false;
        }
        image_->data = shm_.shmaddr;
        // The server writes the pixels into the segment, so it needs write access.
        shm_.readOnly = False;
        attached_ = XShmAttach(d, &shm_);
        // XShmAttach only queues the request. A refusal, for instance from a server on another
        // machine, shows up after this round trip, which also places the server's attach before
        // the removal below.
        const auto error = connection_->sync();
        // The segment goes away with its last user from here on.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached_ || error) {
            // The server holds no attachment, so release must not send a detach.
            attached_ = false;
            return false;
        }
        return true;
    }

    void watch_changes() {
        Display* d = connection_->get();
        xfixes_ = has_xfixes(d);
        int error_base = 0;
        if (XDamageQueryExtension(d, &damage_event_, &error_base)) {
            // ReportNonEmpty notifies once when the damage goes from empty to non-empty, then
            // stays silent until it is subtracted. read_screen must therefore subtract it, or
            // later drawing would go unnoticed.
            damage_ = XDamageCreate(d, connection_->root(), XDamageReportNonEmpty);
            // A zero handle switches off waiting and change detection throughout the class.
            if (connection_->sync()) damage_ = 0;
        }
        // Monitors defined or moved without a new screen size only show as a configuration of the root.
        XSelectInput(d, connection_->root(), StructureNotifyMask);
        if (XRRQueryExtension(d, &randr_event_, &error_base)) {
            XRRSelectInput(d, connection_->root(),
                           RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
            if (connection_->sync()) randr_event_ = -1;
        } else {
            randr_event_ = -1;
        }
    }

    // ConfigureNotify has a fixed number, while RandR events are numbered from a base learned at
    // run time. RRNotify covers both the CRTC and the output changes selected above.
    bool is_layout_event(const XEvent& event) const {
        if (event.type == ConfigureNotify) return event.xconfigure.window == connection_->root();
        return randr_event_ >= 0 &&
               (event.type == randr_event_ + RRScreenChangeNotify || event.type == randr_event_ + RRNotify);
    }

    // Takes the queued events: drawing on the screen, a new screen or monitor layout.
    void take_events() {
        Display* d = connection_->get();
        // XPending also flushes requests and reads what the socket holds without blocking. However
        // many events arrive, they collapse into two flags.
        while (XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (damage_ && event.type == damage_event_ + XDamageNotify) {
                damaged_ = true;
            } else if (is_layout_event(event)) {
                // Brings the screen size that Xlib caches for this connection up to date.
                XRRUpdateConfiguration(&event);
                layout_changed_ = true;
            }
        }
    }

    // After a layout change the display must still exist with the same rectangle; a monitor that
    // moved is gone for this capturer, and a new one opened for its index finds it at its new place.
    Result<GrabOutcome, CaptureError> settle_layout() {
        layout_changed_ = false;
        // The list is empty once the capture object that supplied it has been destroyed, which
        // ends in monitor_gone.
        const auto displays = list_();
        const bool present = std::any_of(displays.begin(), displays.end(), [&](const DisplayInfo& other) {
            return other.x == display_.x && other.y == display_.y && other.width == display_.width &&
                   other.height == display_.height;
        });
        if (!present) return fail(CaptureError::monitor_gone());
        grabbed_once_ = false;  // the next grab reads the whole display again
        return GrabOutcome::reopened();
    }

    // Waits up to `timeout_ms` for drawing on the screen or a new layout.
    Result<void, CaptureError> wait_for_change(std::uint32_t timeout_ms) {
        Display* d = connection_->get();
        // A fixed deadline keeps unrelated events from stretching the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (true) {
            // Runs before each poll, because events Xlib has already read into its queue no longer
            // make the socket readable.
            take_events();
            if (connection_->lost()) return fail(CaptureError::other(*connection_->take_error()));
            // Success covers both a change and a timeout; grab_frame tells them apart by the
            // flags.
            if (damaged_ || layout_changed_) return {};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd watch{ConnectionNumber(d), POLLIN, 0};
            // The result is not needed: after data, a timeout or an interruption the loop checks
            // the flags and the remaining time again.
            poll(&watch, 1, static_cast<int>(left.count()));
        }
    }

    // Reads the screen into the shared image.
    Result<void, CaptureError> read_screen() {
        Display* d = connection_->get();
        damaged_ = false;
        // Reset before reading, so drawing that lands in between costs at most an extra read. In
        // the reverse order that drawing could be cleared without ever being captured. None for
        // both regions clears all of the damage.
        if (damage_) XDamageSubtract(d, damage_, None, None);
        const Bool grabbed = XShmGetImage(d, connection_->root(), image_, display_.x, display_.y, AllPlanes);
        auto error = connection_->take_error();
        if (!grabbed || error) return fail(CaptureError::other(with_error("XShmGetImage falhou", error)));
        return {};
    }

    // The last grabbed screen with the pointer drawn in.
    BgraFrame compose(PointerReading pointer) {
        // The pointer is drawn into a copy, so image_ stays free of it and can serve again when
        // only the pointer moves.
        BgraFrame frame = frame_from_image(*image_, display_.width, display_.height, spare_.take());
        draw_cursor(frame, display_.x, display_.y, pointer.state);
        last_pointer_ = std::move(pointer);
        // same_as goes by serial and position, so the shape need not be kept between grabs.
        last_pointer_.state.image.reset();
        return frame;
    }

    DisplayInfo display_;
    MonitorList list_;
    std::unique_ptr<Connection> connection_;
    // image_ keeps a pointer to this structure, so the capturer must not be moved while the image
    // exists.
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
    Damage damage_ = 0;
    int damage_event_ = 0;
    // -1 while no RandR events are selected, which is_layout_event tests before using it.
    int randr_event_ = -1;
    bool xfixes_ = false;
    bool grabbed_once_ = false;
    bool damaged_ = false;         // drawing notified since the last read
    bool layout_changed_ = false;  // a new layout notified and not yet checked
    PointerReading last_pointer_;
    SpareFrame spare_;
};

class X11ScreenCapture final : public ScreenCapture, public std::enable_shared_from_this<X11ScreenCapture> {
public:
    explicit X11ScreenCapture(X11CaptureOptions options) : options_(std::move(options)) {}

    std::vector<DisplayInfo> list_displays() override {
        // A fresh connection on each call yields the current screen size and leaves the capturers'
        // own connections alone.
        auto connection = Connection::open();
        std::int32_t width = 0, height = 0;
        if (connection) {
            width = DisplayWidth(connection->get(), DefaultScreen(connection->get()));
            height = DisplayHeight(connection->get(), DefaultScreen(connection->get()));
        }
        // A supplied monitor source replaces RandR and is used even without a connection, with the
        // screen size then given as 0 by 0.
        if (options_.monitors) return order_displays(options_.monitors(), width, height);
        if (!connection) return order_displays(fail(std::string("XOpenDisplay falhou")), width, height);
        return order_displays(randr_monitors(*connection), width, height);
    }

    Result<std::unique_ptr<Capturer>, CaptureError> open_capturer(std::int32_t index) override {
        const auto displays = list_displays();
        auto it = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo& d) { return d.index == index; });
        if (it == displays.end()) return fail(CaptureError::monitor_gone());
        auto connection = Connection::open();
        if (!connection) return fail(cannot_open_display());
        if (options_.use_shm) {
            // Held weakly so that an open capturer does not keep the capture object alive.
            std::weak_ptr<X11ScreenCapture> self = weak_from_this();
            auto list = [self]() -> std::vector<DisplayInfo> {
                if (auto capture = self.lock()) return capture->list_displays();
                return {};
            };
            // A null result has left `connection` filled again for the fallback below.
            if (auto shm = ShmCapturer::open(*it, connection, list)) return std::unique_ptr<Capturer>(std::move(shm));
        }
        return std::unique_ptr<Capturer>(std::make_unique<CopyCapturer>(*it, std::move(connection)));
    }

private:
    X11CaptureOptions options_;
};

}  // namespace

std::shared_ptr<ScreenCapture> make_x11_screen_capture(X11CaptureOptions options) {
    // Shared ownership is required: weak_from_this in open_capturer would otherwise yield an empty
    // pointer.
    return std::make_shared<X11ScreenCapture>(std::move(options));
}

std::shared_ptr<ScreenCapture> make_screen_capture() { return make_x11_screen_capture(); }

}  // namespace corvane::media
