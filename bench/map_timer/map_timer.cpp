// Starts a program and measures it as the X server sees it: the time from process start
// to its first top-level window being mapped, and to the first drawing into that window
// (its first frame), its resident memory once shown and, when asked, the CPU time it
// uses while idle.
//
// Usage: map-timer [--idle SECONDS] PROGRAM [ARGS...]
// Prints: startup_ms=... first_frame_ms=... rss_kib=... idle_cpu_percent=...
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// User plus system CPU time of the process, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));  // the name may hold blanks
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char* argv[]) {
    int first = 1;
    double idleSeconds = 0;
    if (argc > 2 && std::string(argv[1]) == "--idle") {
        idleSeconds = std::atof(argv[2]);
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: map-timer [--idle SECONDS] PROGRAM [ARGS...]\n");
        return 2;
    }

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "map-timer: cannot connect to the X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_damage_query_version_reply_t* damageVersion = xcb_damage_query_version_reply(
        connection,
        xcb_damage_query_version(connection, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
        nullptr);
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!damageVersion || !damage || !damage->present) {
        std::fprintf(stderr, "map-timer: the X server lacks the DAMAGE extension\n");
        return 1;
    }
    std::free(damageVersion);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[first], argv + first);
        std::perror("map-timer: exec");
        _exit(127);
    }

    // Without a window manager every top-level window is a child of the root. Each one
    // is watched for drawing from its creation on, so that no early frame is missed.
    const auto msSinceStart = [&] {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    double startupMs = -1, firstFrameMs = -1;
    xcb_window_t mapped = XCB_NONE;
    while (firstFrameMs < 0) {
        xcb_generic_event_t* event = xcb_wait_for_event(connection);
        if (!event) break;
        const int type = event->response_type & 0x7f;
        if (type == XCB_CREATE_NOTIFY) {
            const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
            if (created->parent == root) {
                xcb_damage_create(connection, xcb_generate_id(connection), created->window,
                                  XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(connection);
            }
        } else if (type == XCB_MAP_NOTIFY &&
                   reinterpret_cast<xcb_map_notify_event_t*>(event)->event == root &&
                   mapped == XCB_NONE) {
            mapped = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
            startupMs = msSinceStart();
        } else if (type == damage->first_event + XCB_DAMAGE_NOTIFY) {
            // Nothing draws into a window before it is mapped, so the first report for the
            // mapped window is its first frame.
            const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
            if (mapped != XCB_NONE && notify->drawable == mapped) firstFrameMs = msSinceStart();
        }
        std::free(event);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // first paint and settling
    const long rss = ResidentKiB(child);
    double idlePercent = -1;
    if (idleSeconds > 0) {
        const double before = CpuSeconds(child);
        std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
        idlePercent = (CpuSeconds(child) - before) / idleSeconds * 100.0;
    }

    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    xcb_disconnect(connection);
    if (startupMs < 0) return 1;
    std::printf("startup_ms=%.2f first_frame_ms=%.2f rss_kib=%ld idle_cpu_percent=%.3f\n",
                startupMs, firstFrameMs, rss, idlePercent);
    return 0;
}
