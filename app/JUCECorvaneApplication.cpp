/*
 * Brings the program up and down around one main window. initialise installs the platform
 * services, then makes the window, whose activation callback registers this object with the master
 * and opens the hand-over queue. Arguments of later starts then reach anotherInstanceStarted, held
 * back while isBusyForHandOver is true, which depends on the flag set by the project listener
 * calls. shutdown closes the queue before the window and the services go.
 */
#include "app/JUCECorvaneApplication.h"

#include "app/DescriptorWatch.h"
#include "app/HandOverQueue.h"
#include "app/JuceNotificationArea.h"
#include "app/JuceUserDialogs.h"
#include "app/LiveMaster.h"
#include "app/MessageWindowPump.h"
#include "app/ToolkitDisplay.h"
#include "app/TJuceCXMaster.h"
#include "app/VNXWindow.h"
#include "app/VirtualPortBoxes.h"
#include "app/core/TCXMaster.h"
#include "app/core/TOnShowMessage.h"
#include "foundation/Exception.h"
#include "platform/ipc/InstanceLock.h"
#include "platform/ipc/QuitSignals.h"
#include "platform/win/UserDialogs.h"

namespace Tr {

namespace {

// The size is passed along with the bytes, so the length does not depend on a terminator.
TStringList asArgumentList(const HandOverQueue::Arguments& arguments)
{
    TStringList list;
    for (const std::string& argument : arguments)
        list.add(TString(argument.data(), static_cast<int>(argument.size())));
    return list;
}

} // namespace

JUCECorvaneApplication::JUCECorvaneApplication(HandOverQueue* queue, TStringList arguments)
    : handOvers(queue), ownArguments(std::move(arguments))
{
}

JUCECorvaneApplication::~JUCECorvaneApplication() = default;

void JUCECorvaneApplication::initialise(const juce::String&)
{
    // The same per-user lock that the single-instance check holds; kept open
    // for the life of the process.
    Platform::CreateMutexA(nullptr, false, kMutexName);
    if (!Platform::userDialogsInstalled())  // tests answer the boxes themselves
        JuceUserDialogs::install();
    JuceNotificationArea::install();
    VirtualPortBoxes::install();
    MessageWindowPump::install();
    registerJuceMaster();
    quitSignalWatch = std::make_unique<DescriptorWatch>(Platform::quitSignalDescriptor(), [this] { quitSignalArrived(); });
    queuedWindowEvents = std::make_unique<QueuedWindowEvents>();

    mainWindow = std::make_unique<VNXWindow>(kName);
    // Set before init, so that an activation during init is not missed. The queue opens only here:
    // lists pushed earlier wait in it until the window is active.
    mainWindow->onActivated = [this] {
        TCXMaster::addListener(this);
        if (handOvers != nullptr)
            handOvers->open([this](const HandOverQueue::Arguments& arguments) {
                                anotherInstanceStarted(asArgumentList(arguments));
                            },
                            [this] { return isBusyForHandOver(); });
    };
    mainWindow->init(ownArguments);
}

void JUCECorvaneApplication::quitSignalArrived()
{
    // The wakeups are taken before the flag is read, and a wakeup without a quit signal ends here
    // with the watch still in place.
    Platform::takeQuitSignalWakeups();
    if (!Platform::quitSignalled() || quitSignalWatch == nullptr)
        return;
    quitSignalWatch.reset();  // one request to end is enough
    systemRequestedQuit();
}

void JUCECorvaneApplication::shutdown()
{
    quitSignalWatch.reset();
    queuedWindowEvents.reset();
    // Closed while the window still exists, because the queue's handler and busy check both
    // capture this object and would otherwise be called during the teardown.
    if (handOvers != nullptr)
        handOvers->close();
    if (TCXMaster::isAlive())
        TCXMaster::removeListener(this);
    mainWindow.reset();
    // Answers to questions still waiting on other threads are "No" from now on.
    Platform::abortQuestions();
    MessageWindowPump::uninstall();
    VirtualPortBoxes::uninstall();
    JuceNotificationArea::uninstall();
    JuceUserDialogs::uninstall();
}

void JUCECorvaneApplication::anotherInstanceStarted(const TStringList& arguments)
{
    TCXMaster* master = liveMaster();
    if (master == nullptr)
        return;
    // This runs from the message loop, so a failure ends here as an error in the master's log and
    // does not unwind into the toolkit.
    try {
        master->storeArguments(arguments);
        master->processArguments();
        // A project named now must run now: left waiting, it would replace
        // whatever the user chooses next.
        const CommandLineFiles* waiting = master->getCommandLineFiles();
        // With no project named, or with a state below kStateActive or from kStateSettingsSaved
        // on, the arguments are still stored and processed, but no load is started here.
        if (waiting != nullptr && !waiting->projectFile.isEmpty() && master->getState() >= kStateActive &&
            master->getState() < kStateSettingsSaved)
            master->loadProject(/*add*/ false, /*offerDocumentation*/ false, /*restart*/ true);
    } catch (const Exception& e) {
        master->log(e.getMessage(), kLogError);
    } catch (const std::exception& e) {
        master->log(TString(e.what()), kLogError);
    }
}

bool JUCECorvaneApplication::isBusyForHandOver() const
{
    // No window counts as busy too, so nothing is handed over before the window is made or after
    // shutdown has dropped it.
    if (mainWindow == nullptr || !mainWindow->isActivated() || loadingProject)
        return true;
    return juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

void JUCECorvaneApplication::projectLoading(const TString&)
{
    // Keeps hand-overs waiting until projectLoaded clears it, since a load may let the message
    // loop run in between.
    loadingProject = true;
}

void JUCECorvaneApplication::projectLoaded(const TString&)
{
    loadingProject = false;
}

} // namespace Tr
