// Every test process of this suite gets a display and an initialised GUI toolkit.
// When DISPLAY is not set, a private Xvfb server is started and stopped again at
// the end; the server also ends when this process dies.

#include "GuiTestEnvironment.h"

#include "platform/x11/XDisplayConnection.h"
#include "tests/platform/XvfbTestDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <dlfcn.h>

namespace VnxTest {

namespace {

// The toolkit opens the X libraries at run time and closes them at shutdown. Kept
// loaded, the leak checker can still name the library their own lifetime
// allocations belong to, instead of reporting leaks of an unknown module.
void keepXLibrariesLoaded()
{
    for (const char* library : {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                                "libXrender.so.1", "libXrandr.so.2"})
        dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        keepXLibrariesLoaded();
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            const std::string failure = server_.start();
            ASSERT_TRUE(failure.empty()) << failure;
            setenv("DISPLAY", server_.display().c_str(), 1);
        }
        // The display as the program opens it before the toolkit starts.
        const std::string problem = Platform::openProgramDisplay();
        ASSERT_TRUE(problem.empty()) << problem;
        // Run the toolkit as the program does: as a standalone application, which
        // makes it prepare Xlib for threads and install its own X error handlers
        // (without them an ignorable X error would end the process).
        juce::JUCEApplicationBase::createInstance = [] { return static_cast<juce::JUCEApplicationBase*>(nullptr); };
        toolkit_ = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        toolkit_.reset();
        server_.stop();
    }

private:
    XvfbServer server_;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

} // namespace

bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    while (!condition()) {
        if (juce::Time::getMillisecondCounter() >= end)
            return condition();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
    return true;
}

juce::File testOutputFolder()
{
    // A test run where the build folder cannot be written (the ALSA virtual
    // machine's read-only root) names another one.
    const char* elsewhere = std::getenv("VNX7_TEST_OUTPUT_DIR");
    return juce::File(elsewhere != nullptr && *elsewhere != '\0' ? elsewhere : VNX_TEST_OUTPUT_DIR);
}

juce::File saveScreenshot(const juce::Image& image, const juce::String& fileName)
{
    juce::File file = testOutputFolder().getChildFile(fileName);
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (out.openedOk())
        png.writeImageToStream(image, out);
    return file;
}

} // namespace VnxTest
