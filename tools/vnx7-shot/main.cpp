// vnx7-shot: writes a PNG picture of a window of the X display once it is up.
//
//   vnx7-shot <window title> <file.png> [--timeout MS]
//
// It waits for a shown top-level window of exactly that title whose picture
// is not of one colour (it has been painted), gives it a moment more to
// finish painting, and writes its picture then. Exit status: 0
// written, 1 no such window (in time) or the file could not be written, 2 a
// wrong command line or no display.

#include "platform/x11/XDisplayConnection.h"
#include "platform/x11/XTopLevelWindows.h"
#include "tools/WindowToolCommandLine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

namespace {

constexpr std::chrono::milliseconds kPoll{100};
constexpr std::chrono::milliseconds kSettle{1000};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    bool isOneColour() const
    {
        for (std::size_t i = 3; i < rgb.size(); ++i)
            if (rgb[i] != rgb[i % 3])
                return false;
        return true;
    }
};

int ignoreErrors(Display*, XErrorEvent*)
{
    return 0; // a window may go at any moment
}

Window findShownWindow(Display* display, const std::string& title)
{
    const std::vector<unsigned long> shown = Platform::findShownTopLevelWindows(display, title);
    return shown.empty() ? 0 : shown.front();
}

// One colour channel of a pixel, scaled to 0..255 whatever the visual's depth.
unsigned char channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    const int shift = __builtin_ctzl(mask);
    const unsigned long largest = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / largest);
}

bool grab(Display* display, Window window, Picture& picture)
{
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return false;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.rgb.clear();
    picture.rgb.reserve(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3);
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            picture.rgb.push_back(channel(pixel, image->red_mask));
            picture.rgb.push_back(channel(pixel, image->green_mask));
            picture.rgb.push_back(channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return true;
}

bool writePng(const std::string& path, const Picture& picture)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    volatile bool written = false; // read after a jump out of libpng
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < picture.height; ++y)
            png_write_row(png, picture.rgb.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.width) * 3);
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && written;
}

int usage()
{
    std::fprintf(stderr, "usage: vnx7-shot <window title> <file.png> [--timeout MS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Tools::WindowToolCommandLine commandLine;
    if (!commandLine.read(argc, argv))
        return usage();
    const std::string& title = commandLine.title;
    const std::string& file = commandLine.argument;
    const long timeoutMillis = commandLine.timeoutMillis;
    auto* display = static_cast<Display*>(Platform::openDisplayPatiently(nullptr));
    if (display == nullptr) {
        std::fprintf(stderr, "vnx7-shot: no X display to take a picture of\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMillis);
    int status = 1;
    bool painted = false;
    while (std::chrono::steady_clock::now() < deadline) {
        const Window window = findShownWindow(display, title);
        Picture picture;
        if (window != 0 && grab(display, window, picture) && !picture.isOneColour()) {
            if (painted) {
                status = writePng(file, picture) ? 0 : 1;
                if (status != 0)
                    std::fprintf(stderr, "vnx7-shot: cannot write %s\n", file.c_str());
                break;
            }
            painted = true;
            std::this_thread::sleep_for(kSettle);
            continue;
        }
        std::this_thread::sleep_for(kPoll);
    }
    if (status == 1 && std::chrono::steady_clock::now() >= deadline)
        std::fprintf(stderr, "vnx7-shot: no painted window titled \"%s\" in %ld ms\n", title.c_str(), timeoutMillis);
    XCloseDisplay(display);
    return status;
}
