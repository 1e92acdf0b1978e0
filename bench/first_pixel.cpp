// Starts a command and tells how long it takes until the pixel at the middle of the first X screen
// changes from what it was before the start (or, with --colour, until it is that colour within a small
// tolerance). The same stopwatch for Tavimora and for the programs it is compared with. With --watch it
// instead samples the pixel for that many seconds while the command runs and prints, in seconds, the
// longest stretch in which it did not change (how long a moving wallpaper stood still), then the second
// at which that stretch began; every stretch over 0.1 s goes to standard error as it ends.
//
// --at X Y samples that pixel instead of the middle one (a window that opens in the middle hides it).
//
//   first_pixel [--colour RRGGBB] [--limit SECONDS] [--watch SECONDS] [--at X Y] -- command arguments…
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

std::optional<uint32_t> pixelAt(xcb_connection_t* connection, xcb_window_t root, int x, int y)
{
    xcb_get_image_cookie_t cookie =
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), 1, 1, ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    uint32_t value = 0;
    if (xcb_get_image_data_length(reply) >= 4)
        std::memcpy(&value, xcb_get_image_data(reply), 4);
    std::free(reply);
    return value & 0xffffff;
}

bool near(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 12)
            return false;
    return true;
}

}

int main(int argc, char** argv)
{
    std::optional<uint32_t> wanted;
    double limit = 30;
    double watch = 0;
    int atX = -1;
    int atY = -1;
    int first = 1;
    for (; first < argc; ++first) {
        const std::string arg = argv[first];
        if (arg == "--colour" && first + 1 < argc)
            wanted = uint32_t(std::stoul(argv[++first], nullptr, 16));
        else if (arg == "--limit" && first + 1 < argc)
            limit = std::stod(argv[++first]);
        else if (arg == "--watch" && first + 1 < argc)
            watch = std::stod(argv[++first]);
        else if (arg == "--at" && first + 2 < argc) {
            atX = std::stoi(argv[++first]);
            atY = std::stoi(argv[++first]);
        } else if (arg == "--") {
            ++first;
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: first_pixel [--colour RRGGBB] [--limit SECONDS] -- command…\n");
        return 2;
    }
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "first_pixel: no X display\n");
        return 2;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const int x = atX >= 0 ? atX : screen->width_in_pixels / 2;
    const int y = atY >= 0 ? atY : screen->height_in_pixels / 2;
    const std::optional<uint32_t> before = pixelAt(connection, screen->root, x, y);

    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Only the figure goes to standard output.
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        execvp(argv[first], argv + first);
        _exit(127);
    }
    if (watch > 0) {
        std::optional<uint32_t> last = before;
        double lastChange = 0;
        double longest = 0;
        double longestFrom = 0;
        bool running = true;
        while (true) {
            const double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (elapsed > watch)
                break;
            const std::optional<uint32_t> now = pixelAt(connection, screen->root, x, y);
            if (now != last) {
                if (elapsed - lastChange > 0.1)
                    std::fprintf(stderr, "still %.3f s from %.3f s\n", elapsed - lastChange, lastChange);
                if (elapsed - lastChange > longest) {
                    longest = elapsed - lastChange;
                    longestFrom = lastChange;
                }
                lastChange = elapsed;
                last = now;
            }
            int status = 0;
            if (running && waitpid(child, &status, WNOHANG) == child)
                running = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double end = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (end - lastChange > longest) {
            longest = end - lastChange;
            longestFrom = lastChange;
        }
        if (running) {
            kill(child, SIGTERM);
            int status = 0;
            waitpid(child, &status, 0);
        }
        xcb_disconnect(connection);
        std::printf("%.3f %.3f\n", longest, longestFrom);
        return 0;
    }
    double seconds = -1;
    while (true) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (elapsed > limit)
            break;
        const std::optional<uint32_t> now = pixelAt(connection, screen->root, x, y);
        if (now && (wanted ? near(*now, *wanted) : (!before || *now != *before))) {
            seconds = elapsed;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    xcb_disconnect(connection);
    if (seconds < 0) {
        std::printf("none\n");
        return 1;
    }
    std::printf("%.3f\n", seconds);
    return 0;
}
