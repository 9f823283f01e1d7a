#include "live/live_window.h"

#include <windows.h>
#include <windowsx.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "common/file_watch.h"
#include "common/host_error.h"
#include "common/input_file.h"
#include "common/output_file.h"
#include "common/worker_channel.h"
#include "live/window_api.h"
#include "live/world_state.h"
#include "world/simulated_world.h"

namespace host {

namespace {

const WindowApi& ui() {
    return window_api();
}

constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The client area a window may have on the screen. The screen's size is
// the display driver's; its work area would ask Wine's desktop process,
// which a fresh prefix may not have started yet.
std::pair<int, int> screen_room() {
    // An empty client rectangle grows to the frame alone, so its width and height are what the
    // borders and caption take. AdjustWindowRect leaves scroll bars out even when the style names
    // them, hence their separate subtraction.
    RECT frame{0, 0, 0, 0};
    ui().AdjustWindowRect(&frame, window_style | WS_HSCROLL | WS_VSCROLL, FALSE);
    return {ui().GetSystemMetrics(SM_CXSCREEN) - int(frame.right - frame.left) -
                ui().GetSystemMetrics(SM_CXVSCROLL),
            ui().GetSystemMetrics(SM_CYSCREEN) - int(frame.bottom - frame.top) -
                ui().GetSystemMetrics(SM_CYHSCROLL)};
}

// Works on a copy: the view gets the screen's room, while the options LiveWindow itself refers to
// stay as they were.
LiveOptions on_this_screen(LiveOptions options) {
    options.screen = screen_room();
    return options;
}

// The world file's text, none while there is no file yet. Any other file
// of that name is the user's: it is neither read nor written over.
std::optional<std::string> read_world_file(const std::string& path) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    std::vector<uint8_t> bytes = read_own_file(path, 1 << 20, "a world file");
    std::string text(bytes.begin(), bytes.end());
    // The throw leaves run_live before a LiveWindow exists, so the save that runs every second
    // never gets to a file that fails this test.
    if (!is_world_state(text))
        throw bad_input(path + ": not a world file of panelhost's; it is left as it is");
    return text;
}

using Clock = std::chrono::steady_clock;

const char window_class[] = "panelhost.live";

class LiveWindow {
  public:
    LiveWindow(const LiveSource& source, SimulatedWorld& world, const LiveOptions& options,
               RunState& run)
        : world_(world), options_(options), run_(run), source_(source),
          view_(std::make_unique<LiveView>(source, world, on_this_screen(options), options.watch)) {
        if (options.watch)
            watch_ = std::make_unique<FileWatch>(source.files());
        name_title();
        if (!options.fault.empty())
            view_->say("the worker died; the next build of the module is run when it is there");
        else if (run.reloads && !view_->fault().empty())
            view_->say("reload " + std::to_string(run.reloads) +
                       " failed: the window shows why "
                       "(stderr has it whole) and waits for the next change");
        else if (run.reloads && view_->said().empty())
            view_->say("reload " + std::to_string(run.reloads) + ": " + source.name());
        open();
    }
    // The window is left to go with the process: Wine's X11 driver waits up
    // to two seconds for a window manager to take a window down, and the
    // process ends right after the run in any case.
    ~LiveWindow() {
        if (hwnd_)
            ui().SetWindowLongA(hwnd_, GWLP_USERDATA, 0);
    }

    void name_title() {
        title_ = "panelhost run: " + source_.name();
        if (!options_.fault.empty())
            title_ += " (watching; the worker died)";
        else if (options_.watch)
            title_ += run_.reloads ? " (watching; reload " + std::to_string(run_.reloads) + ")"
                                   : " (watching)";
    }

    // Another window of the panel.cfg (Tab), in the same run: the view as it
    // was (zoom, place mode, the grid) and the edits and their undo history
    // carried over, every window's unsaved edits with them. Its modules are
    // loaded afresh once the last window's have gone, one instance each.
    void switch_window(int number) {
        LiveOptions next = on_this_screen(options_);
        next.view = view_->view_state();
        next.edit_history = view_->edit_history();
        LiveSource other = source_;
        other.window = number;
        other.ident.reset();
        LiveSource back = source_;
        view_.reset();
        try {
            view_ = std::make_unique<LiveView>(other, world_, next, options_.watch);
            source_ = other;
        } catch (const HostError& e) {
            view_ = std::make_unique<LiveView>(back, world_, next, true);
            view_->say("window " + std::to_string(number) + " cannot be shown: " + e.what());
        }
        if (options_.watch)
            watch_ = std::make_unique<FileWatch>(source_.files());
        run_.panel_window = source_.window;
        name_title();
        view_->say(view_->said().empty() ? "editing " + source_.name() : view_->said());
        fit_window();
    }

    std::vector<std::string> problems() const { return view_->problems(); }
    std::vector<std::string> warnings() const { return view_->warnings(); }

    // Returns ExitCode::live_reload, or the exit code on closing.
    int run() {
        auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / options_.rate));
        auto next_frame = Clock::now(), next_look = next_frame, next_save = next_frame;
        while (!closed_) {
            note_worker_progress(); // the supervisor's evidence that the window lives
            auto now = Clock::now();
            if (now >= next_frame) {
                view_->frame();
                refit();
                next_frame += period;
                if (now - next_frame > std::chrono::seconds(1))
                    next_frame = now + period; // a stall is not made up for
                if (options_.frames && view_->frames() >= *options_.frames)
                    break;
            }
            if (watch_ && now >= next_look) {
                next_look = now + std::chrono::milliseconds(250);
                if (watch_->changed()) {
                    ++run_.reloads;
                    if (options_.events)
                        *options_.events << "reloading" << std::endl;
                    save();
                    keep_picture();
                    return int(ExitCode::live_reload);
                }
            }
            if (!options_.world_file.empty() && now >= next_save) {
                next_save = now + std::chrono::seconds(1);
                save();
            }
            auto until = std::min(next_frame, watch_ ? next_look : next_frame);
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            ui().MsgWaitForMultipleObjects(
                0, nullptr, FALSE, DWORD(std::max<long long>(0, wait.count())), QS_ALLINPUT);
            MSG msg;
            while (ui().PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT)
                    closed_ = true;
                ui().TranslateMessage(&msg);
                ui().DispatchMessageA(&msg);
            }
        }
        save();
        return view_->fault_code();
    }

  private:
    void open() {
        WNDCLASSA wc{};
        wc.lpfnWndProc = procedure;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hCursor = ui().LoadCursorA(nullptr, IDC_ARROW);
        wc.lpszClassName = window_class;
        ui().RegisterClassA(&wc);
        int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
        // A place restored from the world file wins over the system's own choice.
        if (run_.window_place)
            std::tie(x, y) = *run_.window_place;
        // The size of 100 by 100 is provisional, and fit_window replaces it before the window is
        // shown. `this` travels to the procedure in WM_NCCREATE; messages handled during this call
        // find hwnd_ still null.
        hwnd_ = ui().CreateWindowExA(0, window_class, title_.c_str(), window_style, x, y, 100, 100,
                                     nullptr, nullptr, wc.hInstance, this);
        if (!hwnd_)
            throw host_trouble("cannot open a window (error " + std::to_string(GetLastError()) +
                               "); on Linux, panelhost run needs a display (DISPLAY)");
        fit_window();
        ui().ShowWindow(hwnd_, SW_SHOWNORMAL);
        // Paints at once instead of leaving the first picture to the message loop.
        ui().UpdateWindow(hwnd_);
    }

    // The window as large as the view, with scroll bars where the content
    // is larger than the room on the screen.
    void fit_window() {
        auto [range_x, range_y] = view_->scroll_range();
        auto [at_x, at_y] = view_->scroll();
        ui().ShowScrollBar(hwnd_, SB_HORZ, range_x > 0);
        ui().ShowScrollBar(hwnd_, SB_VERT, range_y > 0);
        auto bar = [&](int which, int range, int at, int page) {
            SCROLLINFO info{sizeof info, SIF_ALL, 0, range + page - 1, UINT(page), at, 0};
            ui().SetScrollInfo(hwnd_, which, &info, TRUE);
        };
        if (range_x > 0)
            bar(SB_HORZ, range_x, at_x, view_->viewport_width());
        if (range_y > 0)
            bar(SB_VERT, range_y, at_y, view_->viewport_height());
        DWORD style = DWORD(ui().GetWindowLongA(hwnd_, GWL_STYLE));
        RECT r{0, 0, view_->width(), view_->height()};
        ui().AdjustWindowRect(&r, style, FALSE);
        if (style & WS_VSCROLL)
            r.right += ui().GetSystemMetrics(SM_CXVSCROLL);
        if (style & WS_HSCROLL)
            r.bottom += ui().GetSystemMetrics(SM_CYHSCROLL);
        ui().SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                          SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ui().InvalidateRect(hwnd_, nullptr, FALSE);
    }

    void scrolled(int which, WPARAM w) {
        auto [at_x, at_y] = view_->scroll();
        int at = which == SB_HORZ ? at_x : at_y;
        int page = which == SB_HORZ ? view_->viewport_width() : view_->viewport_height();
        int to = at;
        switch (LOWORD(w)) {
        case SB_LINEUP:
            to -= 16;
            break;
        case SB_LINEDOWN:
            to += 16;
            break;
        case SB_PAGEUP:
            to -= page;
            break;
        case SB_PAGEDOWN:
            to += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO info{sizeof info, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            ui().GetScrollInfo(hwnd_, which, &info);
            to = info.nTrackPos;
            break;
        }
        default:
            return;
        }
        view_->scroll(which == SB_HORZ ? to - at : 0, which == SB_VERT ? to - at : 0);
        fit_window();
    }

    void save() {
        if (options_.world_file.empty())
            return;
        RECT r;
        if (hwnd_ && ui().GetWindowRect(hwnd_, &r))
            run_.window_place = std::pair{int(r.left), int(r.top)};
        run_.view = view_->view_state();
        std::string state = world_state(world_, run_);
        write_output_file(options_.world_file, state.data(), state.size(), "the world state");
        std::string edits = view_->edit_history();
        if (edits != edits_written_) {
            write_output_file(edits_file(options_.world_file), edits.data(), edits.size(),
                              "the edit history");
            edits_written_ = std::move(edits);
        }
    }

    // Layout changes (a zoom, a window opened, the strip grown) fit the
    // window to the view again.
    void refit() {
        if (view_->saves() != saves_seen_) {
            // The view's own save, just made: what it shows is what the file
            // holds, and the watch reloads on nobody's change but another's.
            saves_seen_ = view_->saves();
            if (watch_ && view_->panel())
                watch_->accept(view_->panel()->config().path);
            if (options_.events && view_->panel())
                *options_.events << "saved " << view_->panel()->config().path << std::endl;
        }
        if (view_->save_attempts() != attempts_seen_) {
            // Each S that wrote nothing, and why.
            unsigned refused =
                view_->save_attempts() - attempts_seen_ - (view_->saves() - saves_counted_);
            attempts_seen_ = view_->save_attempts();
            saves_counted_ = view_->saves();
            if (options_.events && view_->panel() && refused)
                *options_.events << "not saved " << view_->panel()->config().path << ": "
                                 << view_->last_save_words() << std::endl;
        }
        // The title marks unsaved edits, as every editor's does.
        std::string title = (view_->unsaved() ? "*" : "") + title_;
        if (title != shown_title_) {
            shown_title_ = title;
            ui().SetWindowTextA(hwnd_, title.c_str());
            if (options_.events)
                *options_.events << "title " << title << std::endl;
        }
        if (view_->layout_count() != layouts_seen_) {
            layouts_seen_ = view_->layout_count();
            fit_window();
        }
        if (std::optional<int> other = view_->take_window_switch())
            switch_window(*other);
        if (view_->take_close_request())
            ui().PostMessageA(hwnd_, WM_CLOSE, 0, 0);
        ui().InvalidateRect(hwnd_, nullptr, FALSE);
    }

    // The gauges as they are now, for the next worker to show under its
    // fault should its load fail; a view that runs none keeps the last.
    void keep_picture() {
        if (!options_.last_picture.empty() && view_->panel())
            write_png(view_->panel()->picture(), options_.last_picture);
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
        // The first message to carry the creation parameter; those before it find no pointer and
        // get the default handling. The pointer is stored as a LONG, which requires a build with
        // 32-bit pointers.
        if (message == WM_NCCREATE)
            ui().SetWindowLongA(hwnd, GWLP_USERDATA,
                                LONG(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams));
        auto* self = reinterpret_cast<LiveWindow*>(ui().GetWindowLongA(hwnd, GWLP_USERDATA));
        return self ? self->handle(hwnd, message, w, l) : ui().DefWindowProcA(hwnd, message, w, l);
    }

    LRESULT handle(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
        switch (message) {
        case WM_PAINT:
            paint(hwnd);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_LBUTTONDOWN:
            view_->press(GET_X_LPARAM(l), GET_Y_LPARAM(l), w & MK_SHIFT);
            if (view_->placing())
                ui().SetCapture(hwnd); // the drag goes on past the window's edge
            refit();
            return 0;
        case WM_LBUTTONUP:
            view_->release();
            ui().ReleaseCapture();
            refit();
            return 0;
        case WM_MOUSEHWHEEL: // a wheel tilted, or a touchpad swept, sideways
            if (view_->placing())
                view_->scroll(GET_WHEEL_DELTA_WPARAM(w) * 48 / WHEEL_DELTA, 0);
            refit();
            return 0;
        case WM_MOUSEWHEEL: {
            POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)}; // on the screen
            ui().ScreenToClient(hwnd, &p);
            view_->wheel(GET_WHEEL_DELTA_WPARAM(w) / WHEEL_DELTA, GET_KEYSTATE_WPARAM(w) & MK_SHIFT,
                         GET_KEYSTATE_WPARAM(w) & MK_CONTROL, p.x, p.y);
            refit();
            return 0;
        }
        case WM_MOUSEMOVE:
            if (w & MK_LBUTTON)
                view_->drag_to(GET_X_LPARAM(l), GET_Y_LPARAM(l), w & MK_SHIFT,
                               ui().GetKeyState(VK_MENU) < 0);
            view_->pointer_at(GET_X_LPARAM(l), GET_Y_LPARAM(l));
            refit();
            return 0;
        case WM_HSCROLL:
            scrolled(SB_HORZ, w);
            return 0;
        case WM_VSCROLL:
            scrolled(SB_VERT, w);
            return 0;
        case WM_KEYDOWN:
            view_->key(int(w), ui().GetKeyState(VK_SHIFT) & 0x8000,
                       ui().GetKeyState(VK_CONTROL) & 0x8000);
            refit();
            return 0;
        case WM_CHAR:
            if (w >= 0x20 && w < 0x7F)
                view_->type(char(w));
            refit();
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(l) == HTCLIENT) {
                POINT p;
                ui().GetCursorPos(&p);
                ui().ScreenToClient(hwnd, &p);
                std::optional<int> cursor = view_->cursor_at(p.x, p.y);
                ui().SetCursor(ui().LoadCursorA(nullptr, cursor == 5 ? IDC_HAND : IDC_ARROW));
                return TRUE;
            }
            break;
        case WM_CLOSE:
            if (view_->may_close())
                closed_ = true;
            ui().InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        }
        return ui().DefWindowProcA(hwnd, message, w, l);
    }

    void paint(HWND hwnd) {
        PAINTSTRUCT ps;
        HDC dc = ui().BeginPaint(hwnd, &ps);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = view_->width();
        info.bmiHeader.biHeight = -view_->height(); // top row first
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        ui().SetDIBitsToDevice(dc, 0, 0, view_->width(), view_->height(), 0, 0, 0, view_->height(),
                               view_->pixels().data(), &info, DIB_RGB_COLORS);
        ui().EndPaint(hwnd, &ps);
        // What a script waits for: the first picture, and each that differs.
        if (options_.events && (view_->pixels() != painted_ || view_->width() != painted_width_)) {
            painted_ = view_->pixels();
            painted_width_ = view_->width();
            *options_.events << "drawn " << view_->frames() << " " << view_->width() << "x"
                             << view_->height() << std::endl;
            if (view_->panel_in_view() != panel_said_at_) {
                panel_said_at_ = view_->panel_in_view();
                *options_.events << "panel at " << panel_said_at_->first << ","
                                 << panel_said_at_->second << std::endl;
            }
        }
    }

    SimulatedWorld& world_;
    const LiveOptions& options_;
    RunState& run_;
    LiveSource source_; // the window shown now
    std::unique_ptr<LiveView> view_;
    std::unique_ptr<FileWatch> watch_;
    std::string title_, shown_title_;
    HWND hwnd_ = nullptr;
    bool closed_ = false;
    unsigned layouts_seen_ = 0, saves_seen_ = 0, attempts_seen_ = 0, saves_counted_ = 0;
    std::string edits_written_;
    std::vector<uint32_t> painted_; // with --events: the picture painted last
    // And where the panel edited was said to lie: on the first picture, and
    // whenever it moves (place mode lays out the file's windows together).
    std::optional<std::pair<int, int>> panel_said_at_;
    int painted_width_ = 0;
};

} // namespace

int run_live(const LiveSource& source, SimulatedWorld& world, const LiveOptions& options,
             std::ostream& err) {
    RunState run;
    LiveOptions restored = options;
    if (!options.world_file.empty())
        if (std::optional<std::string> text = read_world_file(options.world_file)) {
            restore_world_state(world, run, *text);
            restored.view = run.view;
            std::string edits = edits_file(options.world_file);
            if (GetFileAttributesA(edits.c_str()) != INVALID_FILE_ATTRIBUTES) {
                std::vector<uint8_t> bytes =
                    read_own_file(edits, uint64_t(256) << 20, "an edit history");
                restored.edit_history.assign(bytes.begin(), bytes.end());
            }
        }
    // A reload shows the window Tab last chose, where the file still has it.
    LiveSource shown = source;
    if (run.panel_window && source.is_panel()) {
        try {
            if (read_panel_config(source.config).window_numbered(*run.panel_window)) {
                shown.window = run.panel_window;
                shown.ident.reset();
            }
        } catch (const HostError&) {
            // The file unread: the window the command names, which says why.
        }
    }
    LiveWindow window(shown, world, restored, run);
    // The supervisor has said the fault it hands over already.
    if (options.fault.empty()) {
        for (const std::string& problem : window.problems())
            err << "panelhost: " << problem << std::endl;
        for (const std::string& warning : window.warnings())
            err << "panelhost: warning: " << warning << std::endl;
    }
    return window.run();
}

} // namespace host
