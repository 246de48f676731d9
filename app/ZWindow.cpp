#include "app/ZWindow.h"

#include "app/TextConversion.h"
#include "app/ToolkitDisplay.h"
#include "app/ZContentPanel.h"
#include "app/core/TCXMaster.h"
#include "foundation/Exception.h"
#include "platform/win/UserDialogs.h"

namespace Tr {

namespace {

ZWindow* mainWindow = nullptr;

std::function<void()>& quitHandler()
{
    static std::function<void()> handler;
    return handler;
}

} // namespace

ZWindow::ZWindow(const juce::String& title)
    : juce::DocumentWindow(title, juce::Colours::black, juce::DocumentWindow::minimiseButton |
                                                            juce::DocumentWindow::closeButton,
                           /*addToDesktop*/ false)
{
    // Set before the window reaches the desktop: changed there, the toolkit
    // makes the window anew and brings it to the front, which shows it even
    // while it is meant to stay hidden (a start with "close").
    setUsingNativeTitleBar(true);
    setResizable(false, false);
    addToDesktop();
    mainWindow = this;
}

ZWindow::~ZWindow()
{
    if (contentPanel != nullptr)
        contentPanel->shutdown();
    stopTimer();
    clearContentComponent();  // deletes the panel
    contentPanel = nullptr;
    if (mainWindow == this)
        mainWindow = nullptr;
}

ZWindow* ZWindow::getMainWindow()
{
    return mainWindow;
}

void ZWindow::setQuitHandler(std::function<void()> handler)
{
    quitHandler() = std::move(handler);
}

void ZWindow::requestQuit()
{
    if (quitHandler())
        quitHandler()();
    else
        juce::JUCEApplicationBase::quit();
}

void ZWindow::init(const TStringList& arguments)
{
    try {
        TCXMaster* master = TCXMaster::getInstance();
        if (master == nullptr)
            throw Exception("no master object");
        master->storeArguments(arguments);
        contentPanel = createContentPanel();
        setContentOwned(contentPanel, false);
        contentPanel->buildGui();
        contentPanel->updateButtonStates();
        // The title bar's minimise and close buttons and the fixed size were set
        // when the window was made (see the constructor).
        if (!contentPanel->start()) {
            requestQuit();  // "close": no window, no activation
            return;
        }
        const juce::Point<int> position = getPosition();
        setContentComponentSize(contentPanel->getPanelWidth(), contentPanel->getPanelHeight());
        setTopLeftPosition(position);
        if (contentPanel->setupVisibility())
            setVisible(true);
        activationPending = true;
        startTimer(kActivationDelayMs);
    } catch (const Exception& e) {
        showFatalError(toJuceString(e.getMessage()));
        requestQuit();
    }
}

void ZWindow::showFatalError(const juce::String& message)
{
    const juce::String text = "The following error occured:\n" + message + "\nThis program will close now.";
    Platform::userDialogs().showMessage(Platform::DialogIcon::Warning, "Fatal Error", text.toStdString(),
                                        std::string());
}

void ZWindow::timerCallback()
{
    // The activation runs once; stopped first, the timer does not tick on
    // while a box of the activation waits for its answer.
    stopTimer();
    if (!activationPending)
        return;
    activationPending = false;
    try {
        contentPanel->setActive(true);
        contentPanel->updateButtonStates();
    } catch (const Exception& e) {
        // Reported like every other error; the program goes on without what failed.
        if (TCXMaster::isAlive())
            TCXMaster::getInstance()->log(e.getMessage(), 2);
    }
    activated = true;
    if (onActivated)
        onActivated();
}

void ZWindow::setWindowMinimised(bool minimise)
{
    if (minimise == minimised)
        return;
    minimised = minimise;
    setMinimised(minimise);
    if (contentPanel != nullptr)
        contentPanel->minimisationChanged(minimise);
}

void ZWindow::minimisationStateChanged(bool isNowMinimised)
{
    if (isNowMinimised == minimised)
        return;
    minimised = isNowMinimised;
    if (contentPanel != nullptr)
        contentPanel->minimisationChanged(isNowMinimised);
}

void ZWindow::minimiseButtonPressed()
{
    setWindowMinimised(true);
}

void ZWindow::closeButtonPressed()
{
    if (contentPanel == nullptr || contentPanel->canClose())
        requestQuit();
}

void ZWindow::paint(juce::Graphics& g)
{
    juce::DocumentWindow::paint(g);
    // The toolkit places a new native window once more before its first
    // paint, which replaces the size hints again.
    if (getPeer() != sizeHeldAfterPaint) {
        sizeHeldAfterPaint = getPeer();
        holdWindowSize(*this);
    }
}

void ZWindow::moved()
{
    juce::DocumentWindow::moved();
    holdWindowSize(*this);
}

void ZWindow::resized()
{
    juce::DocumentWindow::resized();
    holdWindowSize(*this);
}

} // namespace Tr
