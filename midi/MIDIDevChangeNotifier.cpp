#include "midi/MIDIDevChangeNotifier.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/Exception.h"
#include "platform/winbase/MessageWindows.h"
#include "midi/MidiManager.h"

#include <exception>

namespace Tr {

namespace {

// The MIDI manager as rescan target; nothing happens once it is gone.
class ManagerRescanTarget : public MIDIDevChangeRescanTarget {
public:
    bool isRescanDisabled() override { return !MidiManager::hasInstance() || MidiManager::getInstance()->isDisabled(); }
    void rescanDevices(bool force) override
    {
        if (MidiManager::hasInstance())
            MidiManager::getInstance()->rescanDevices(force, true);
    }
};

MIDIDevChangeRescanTarget* managerTarget()
{
    static ManagerRescanTarget* target = new ManagerRescanTarget();
    return target;
}

} // namespace

MIDIDevChangeNotifier::MIDIDevChangeNotifier(MIDIDevChangeRescanTarget* rescanTarget)
    : target(rescanTarget != nullptr ? rescanTarget : managerTarget()),
      window(nullptr),
      polling(false),
      windowMade(false),
      timer(nullptr),
      changeDelayMillis(kDeviceChangeDelayMillis),
      pollMillis(kPollIntervalMillis),
      changeCount(0)
{
}

MIDIDevChangeNotifier::~MIDIDevChangeNotifier()
{
    if (window != nullptr) {
        destroyMessageWindow(window);
        window = nullptr;
        windowMade = false;
    }
    if (timer != nullptr) {
        timer->setRunning(false);
        delete timer;
        timer = nullptr;
    }
}

WindowHandle MIDIDevChangeNotifier::makeWindow()
{
    return createMessageWindow("MIDIDevChangeMsgQueue", this, true);
}

bool MIDIDevChangeNotifier::start()
{
    if (windowMade)
        return true;
    window = makeWindow();
    windowMade = window != nullptr;
    if (!windowMade) {
        polling.store(true);
        restartTimer();
    }
    return windowMade;
}

void MIDIDevChangeNotifier::setDelays(int deviceChangeDelay, int pollInterval)
{
    changeDelayMillis.store(deviceChangeDelay);
    pollMillis.store(pollInterval);
}

void MIDIDevChangeNotifier::restartTimer()
{
    const bool poll = polling.load();
    if (timer == nullptr)
        timer = new ZThreadTimer(this, poll ? "MIDIDevChange Poller" : "MIDIDevChange async");
    timer->setInterval(poll ? pollMillis.load() : changeDelayMillis.load());
    timer->setRunning(true);
}

bool MIDIDevChangeNotifier::timerFired()
{
    const bool poll = polling.load();
    // One rescan per burst: the thread ends after this tick unless a device
    // change switches it on again meanwhile.
    if (!poll)
        timer->setRunning(false);
    const uint64_t seen = changeCount.load();
    try {
        if (!target->isRescanDisabled())
            target->rescanDevices(!poll);
    } catch (const Exception& e) {
        reportGlobalError(e.getMessage());
    } catch (const std::exception& e) {
        reportGlobalError(e.what());
    } catch (...) {
        reportGlobalError(Exception().getMessage());
    }
    if (!poll && changeCount.load() != seen)
        timer->setRunning(true); // a change came during the rescan: one more
    // The one-shot timer has switched itself off above; it is not switched off
    // by the result, which would undo a restart made during the rescan.
    return true;
}

void MIDIDevChangeNotifier::wakeUp(WindowHandle)
{
}

void MIDIDevChangeNotifier::handleMessage(WindowHandle, WindowMessage message, WParam, LParam, bool& handled)
{
    if (message != kDeviceChangeMessage)
        return;
    changeCount.fetch_add(1);
    restartTimer();
    handled = true;
}

} // namespace Tr
