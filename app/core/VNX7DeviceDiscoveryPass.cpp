// Controller discovery: one pass. Finds the unit-named system ports, asks the
// units it cannot name from their USB key, waits for their answers and hands
// the units found to the MIDI manager.

#include "app/core/PortOpenRequests.h"
#include "app/core/VNX7DeviceDiscovery.h"

#include "foundation/ErrorMessageCallback.h"
#include "foundation/ZLock.h"
#include "midi/MMDevIn.h"
#include "midi/MMDevOut.h"
#include "midi/MidiDeviceDescriptor.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/MidiManager.h"
#include "midi/TMidiInputBase.h"
#include "midi/TMidiOutputBase.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace Tr {

namespace {

using Clock = std::chrono::steady_clock;

const uint8_t kSerialRequest[] = {0xF0, 0x00, 0x01, 0x60, 0x7E, 0x40, 0x0D, 0xF7};
const uint8_t kIdentityRequest[] = {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
// One round for each of the serial's six characters.
constexpr int kSerialRounds = 6;

int millisUntil(Clock::time_point deadline)
{
    // The cast cuts off fractions, so 0.6 ms left counts as 0. Callers must test for 0 before they
    // wait: run() uses a wait of 0 for its idle state, not for a wait that is over.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The result of a send is of no interest: a request that did not go out has
// the effect of a silent unit.
void sendTo(MMDevOut& output, const uint8_t* data, uint32_t length)
{
    // The shared pointer keeps the port object alive during the send, even if the entry lets go of
    // it meanwhile.
    const std::shared_ptr<TMidiDeviceBase> port = output.getDevice();
    if (port)
        static_cast<TMidiOutputBase*>(port.get())->sendLong(data, length);
}

// The entry of one direction that has the path now: the current one while it
// still has it, else the manager's (whose stored text the old one loses).
MidiManagerDev* entryWithPath(MidiManager& manager, MidiManagerDev* current, const TString& path, bool isInput)
{
    if (current != nullptr && current->hasInterfacePath(path))
        return current;
    if (current != nullptr)
        current->setStoredText(TString());
    const int index = manager.findDeviceByInterfacePath(path, isInput);
    if (index < 0)
        return nullptr;
    // The two getters return different types, so one branch is cast to the common base to give the
    // expression a type.
    return isInput ? static_cast<MidiManagerDev*>(manager.getInput(index)) : manager.getOutput(index);
}

} // namespace

// Runs one pass: refresh the ports of known units, find and ask new ones, wait and retry, then
// take the results, hand over the units and close what is left. A pass that is cut short returns
// before any results are taken, and its listeners hear no discoveryFinished().
VNX7DeviceDiscovery::PassEnd VNX7DeviceDiscovery::runPass(Pass& pass)
{
    // Cleared before anything is looked at: a request that comes from now on sets it again and
    // cuts this pass, so no device change is lost.
    newPassWanted.store(false);
    passRunning.store(true);
    for (TVNX7DeviceDiscoveryListener* listener : listenersLastFirst())
        listener->discoveryStarted();
    pass.manager = MidiManager::getInstance();
    {
        std::lock_guard<std::mutex> guard(lock);
        probeRecords.clear(); // left by a pass that was cut short
    }
    firstPassPending.store(false);

    // A unit plugged in again finds its new entries here by path. Marking it changed makes
    // handOverUnits() name and hand over its ports again. The list is read without the lock
    // because only this thread changes it.
    for (const auto& record : unitRecords)
        if (findOutputForInput(*record)) {
            std::lock_guard<std::mutex> guard(lock);
            record->changed = true;
        }

    // Whatever goes wrong while ports are enumerated, opened or asked ends
    // that part; the answers that came are still taken.
    try {
        enumerate(pass);
        probe(pass);
    } catch (...) {
    }

    // Each round waits for the answers to the last series. startRetry() returns true after another
    // series, so the flags are tested again before the next wait.
    for (;;) {
        if (newPassWanted.load())
            return PassEnd::StartOver;
        if (threadShouldExit())
            return PassEnd::Stopped;
        awaitReplies(pass);
        if (!startRetry(pass))
            break;
    }
    // Tested again because a request or stop also ends awaitReplies() early, and half-received
    // answers must not be taken as the final result.
    if (newPassWanted.load())
        return PassEnd::StartOver;
    if (threadShouldExit())
        return PassEnd::Stopped;

    takeProbeResults(pass);
    handOverUnits(pass);
    // Must follow handOverUnits(), which takes the outputs of recognized units off this list. What
    // remains was opened only for asking.
    for (const OpenedOutput& opened : pass.openedOutputs)
        closeProbePort(pass, *opened.entry, opened.openRequests);
    pass.manager->removeInputFilter(this);

    const int32_t unitCount = countCompleteUnits();
    if (pass.changed)
        logUnits();
    passRunning.store(false);
    for (TVNX7DeviceDiscoveryListener* listener : listenersLastFirst())
        listener->discoveryFinished(pass.changed, unitCount);
    return PassEnd::Finished;
}

// ---------------------------------------------------------------------------
// Enumeration and records

void VNX7DeviceDiscovery::enumerate(Pass& pass)
{
    MidiManager& manager = *pass.manager;
    static const uint32_t systemPortTag = MidiDeviceFactory::makeTypeTag("MIDI");
    // Lists the devices first when the manager never did.
    const int count = manager.getDeviceCount(/*isInput*/ true);
    for (int i = 0; i < count; ++i) {
        if (passCut())
            return;
        MMDevIn* entry = manager.getInput(i);
        // Only present system MIDI ports named like a unit count; the name alone makes a port a
        // candidate, not yet a unit.
        if (entry == nullptr || entry->getFactoryTag() != systemPortTag || !entry->isPresent() ||
            !isUnitPortName(entry->getName()))
            continue;
        updateRecord(entry, pass);
        // Counted for known units and for ports that yield no record too. run() compares this
        // number with the unit records to decide on a repeat.
        ++pass.candidates;
    }
}

void VNX7DeviceDiscovery::updateRecord(MMDevIn* entry, Pass& pass)
{
    const std::unique_ptr<MidiDeviceDescriptor> descriptor = entry->copyDescriptor();
    const TString path = descriptor->getInterfacePath();
    {
        std::lock_guard<std::mutex> guard(lock);
        // A path that is already known keeps its record, so the unit is not asked again. Its port
        // entries were brought up to date at the start of runPass().
        if (VNX7_DiscoveryData* unit = findRecordByPath(path)) {
            unit->needsSerial = unit->serial.length() != VNX7_DiscoveryData::kSerialLength;
            unit->needsIdentity = unit->type == VNX7_DiscoveryData::kUnidentified;
            return;
        }
    }

    // Nobody else sees the new record until it joins a list.
    auto probe = std::make_unique<ProbeRecord>();
    VNX7_DiscoveryData& record = probe->data;
    record.input = entry;
    // A port that is merely wanted open counts as open as well, so a silent unit's input is not
    // closed against that wish.
    record.wasOpen = entry->isOpen() || entry->getWantOpen();
    record.interfacePath = path;
    // Noted before the probe opens the port. If the count differs when the port is to be closed,
    // somebody else asked for it in between and it stays open.
    probe->inputOpenRequests = openRequests.count(/*isInput*/ true, entry->getIndex());
    findOutputForInput(record);

    const TString key = descriptor->getUsbDeviceKey();
    // A key "QPRW12AB34" gives a deck with serial "12AB34". With any other prefix, serial and
    // model are left for the unit itself to tell.
    if (key.startsWith("QPRW")) {
        record.serial = key.substring(4);
        record.type = VNX7_DiscoveryData::kDeck;
    } else if (key.startsWith("QPKV")) {
        record.serial = key.substring(4);
        record.type = VNX7_DiscoveryData::kMixer;
    }
    // A port without an output of the same path can be neither asked nor used, so it gets no
    // record, even if the key named the unit. It still counts as a candidate.
    if (record.output == nullptr)
        return;
    record.needsSerial = record.serial.length() != VNX7_DiscoveryData::kSerialLength;
    record.needsIdentity = record.type == VNX7_DiscoveryData::kUnidentified;
    // The USB key told everything: the unit joins the records at once, with no port opened and
    // nothing sent. The changed mark has handOverUnits() deal with it in this same pass.
    if (record.isComplete()) {
        record.changed = true;
        {
            std::lock_guard<std::mutex> guard(lock);
            unitRecords.push_back(std::make_unique<VNX7_DiscoveryData>(record));
        }
        logFound(record);
        return;
    }
    openForProbing(std::move(probe), pass);
}

void VNX7DeviceDiscovery::openForProbing(std::unique_ptr<ProbeRecord> probe, Pass& pass)
{
    MMDevIn& input = *probe->data.input;
    MMDevOut& output = *probe->data.output;
    // The unit cannot answer without its input; a failure here still leaves
    // the output to try.
    if (!input.isOpen()) {
        try {
            const std::shared_ptr<TMidiDeviceBase> port = input.getDevice();
            if (port)
                port->open();
            if (threadShouldExit())
                return;
            // Only an input that really opened is started; without that no answer would come in.
            if (port && port->isOpen())
                static_cast<TMidiInputBase*>(port.get())->start();
        } catch (const std::exception&) {
        }
    }

    bool asked = false;
    if (!output.isOpen()) {
        // Read before the open, for the same comparison in closeProbePort() as with the input.
        const uint64_t requestsBefore = openRequests.count(/*isInput*/ false, output.getIndex());
        bool failed = false;
        try {
            const std::shared_ptr<TMidiDeviceBase> port = output.getDevice();
            if (port)
                port->open();
        } catch (const std::exception&) {
            failed = true;
        }
        if (threadShouldExit())
            return;
        if (!failed && output.isOpen()) {
            // An output is listed once, with the count from before its first opening, so it is
            // closed once at the end of the pass.
            const bool known = std::any_of(pass.openedOutputs.begin(), pass.openedOutputs.end(),
                                           [&output](const OpenedOutput& o) { return o.entry == &output; });
            if (!known)
                pass.openedOutputs.push_back({&output, requestsBefore});
            asked = true;
        }
    } else {
        if (threadShouldExit())
            return;
        // Somebody else has the output open already. It is used for asking but not listed, so the
        // pass will not close it.
        asked = true;
    }

    // The record lives on the heap, so this pointer stays valid when the vector grows. It ends
    // with the record in takeProbeResults().
    ProbeRecord* raw = probe.get();
    {
        std::lock_guard<std::mutex> guard(lock);
        // The record is kept even when its output could not be opened: takeProbeResults() must
        // still report the port and close its input. Only records in probeList are sent requests.
        probeRecords.push_back(std::move(probe));
    }
    if (asked)
        pass.probeList.push_back(raw);
}

bool VNX7DeviceDiscovery::findOutputForInput(VNX7_DiscoveryData& record)
{
    // Without a path there is nothing to match an input and an output by.
    if (record.interfacePath.isEmpty())
        return false;
    MidiManager& manager = *MidiManager::getInstance();
    MMDevIn* input =
        static_cast<MMDevIn*>(entryWithPath(manager, record.input, record.interfacePath, /*isInput*/ true));
    MMDevOut* output =
        static_cast<MMDevOut*>(entryWithPath(manager, record.output, record.interfacePath, /*isInput*/ false));
    // False means that nothing moved. True tells runPass() to mark a known unit as changed; it is
    // also the result when an entry was lost and is now null.
    if (input == record.input && output == record.output)
        return false;
    {
        std::lock_guard<std::mutex> guard(lock);
        record.input = input;
        record.output = output;
    }
    nameUnitPorts(record);
    return true;
}

void VNX7DeviceDiscovery::nameUnitPorts(const VNX7_DiscoveryData& record)
{
    MMDevIn* input = nullptr;
    MMDevOut* output = nullptr;
    TString name;
    {
        // The values are copied under the lock and the entries are named after it, because the
        // lock must not be held while the manager's objects are called. A deck with serial 12AB34
        // is named "VNX.7d [QPRW12AB34]".
        std::lock_guard<std::mutex> guard(lock);
        input = record.input;
        output = record.output;
        name = TString::format("%s [%s]", typeName(record), identifierText(record));
    }
    if (input != nullptr)
        input->setStoredText(name);
    if (output != nullptr)
        output->setStoredText(name);
}

// ---------------------------------------------------------------------------
// Asking the units

void VNX7DeviceDiscovery::probe(Pass& pass)
{
    if (passCut() || pass.probeList.empty())
        return;
    // The filter must be in place before the first request goes out, or a quick answer would be
    // missed.
    pass.manager->addInputFilter(this);
    sendRequests(pass);
}

void VNX7DeviceDiscovery::sendRequests(Pass& pass)
{
    uint8_t request[sizeof(kSerialRequest)];
    // A copy is changed from round to round, so each series, also one of a retry, starts again
    // from the same first request.
    std::copy(std::begin(kSerialRequest), std::end(kSerialRequest), request);
    for (int round = 0; round < kSerialRounds; ++round) {
        if (passCut())
            return;
        bool needed = false;
        // All units get the round's request before the one pause they share, so six rounds take
        // about 120 ms with the default gap however many units there are. needsSerial stays set
        // while characters arrive, so each series runs through all six rounds.
        for (ProbeRecord* probe : pass.probeList)
            if (probe->data.needsSerial) {
                needed = true;
                sendTo(*probe->data.output, request, sizeof(request));
            }
        if (!needed)
            break;
        pause(timing.requestGapMillis);
        // Byte 6 goes 0D, 0F, 11, 13, 15, 17 over the six rounds.
        request[6] = static_cast<uint8_t>(request[6] + 2);
    }
    bool asked = false;
    // The model is asked for after the serial rounds, and only where the USB key did not tell it.
    for (ProbeRecord* probe : pass.probeList)
        if (probe->data.needsIdentity) {
            asked = true;
            sendTo(*probe->data.output, kIdentityRequest, sizeof(kIdentityRequest));
        }
    if (asked)
        pause(timing.requestGapMillis);
}

void VNX7DeviceDiscovery::awaitReplies(Pass& pass)
{
    if (pass.probeList.empty())
        return;
    // Each turn uses up one reply, and a new reply starts the silence time anew. The limit, 500 by
    // default, ends the wait even on a port that never stops sending.
    for (int i = 0; i < timing.maxReplyWaits; ++i) {
        if (allRecordsComplete())
            return;
        if (!waitForReply(replyCount.load()) || passCut())
            return;
    }
}

bool VNX7DeviceDiscovery::allRecordsComplete() const
{
    // A unit whose six characters are in but whose Identity Reply is not yet
    // must be waited for as well: ending the wait would throw its answers
    // (and those of every other unit) away in a retry.
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& probe : probeRecords)
        if (!probe->data.isComplete())
            return false;
    return !probeRecords.empty();
}

bool VNX7DeviceDiscovery::waitForReply(int32_t noted)
{
    // Replies that came before the count was noted may have left the event
    // set: only a new reply or the end of the silence ends the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timing.replySilenceMillis);
    for (;;) {
        if (replyCount.load() != noted)
            return true;
        if (passCut())
            return false;
        const int left = millisUntil(deadline);
        if (left <= 0)
            return false;
        // An event left over from earlier only causes another turn; the deadline is fixed, so such
        // wakes do not lengthen the wait.
        replyEvent.wait(left);
    }
}

void VNX7DeviceDiscovery::pause(int millis)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(millis);
    // The wait may end early, so the rest is computed again each time. A request for a new pass
    // does not shorten the pause, only a stop does.
    while (!threadShouldExit()) {
        const int left = millisUntil(deadline);
        if (left <= 0)
            return;
        waitForWake(left);
    }
}

bool VNX7DeviceDiscovery::startRetry(Pass& pass)
{
    if (pass.retries >= timing.maxRetries)
        return false;
    bool partial = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only a record that has part of its answer causes a retry. Ports that stayed entirely
        // silent do not, so a foreign device with a matching name costs one silence time, not ten
        // retries.
        for (const auto& probe : probeRecords)
            if (!probe->data.serial.isEmpty() && !probe->data.isComplete())
                partial = true;
    }
    if (!partial)
        return false;
    ++pass.retries;
    replyCount.store(0);
    // By default 20 steps of 50 ms, so one second before each retry and at most ten seconds of
    // pauses in a pass.
    for (int step = 0; step < timing.retryPauseSteps && !threadShouldExit(); ++step)
        pause(timing.retryPauseStepMillis);
    // Thrown away after the pause, so that late characters of the last
    // series cannot start the new one.
    {
        std::lock_guard<std::mutex> guard(lock);
        // This also clears units that had answered in full, since the new series goes to them
        // again and would append a second serial. A serial taken whole from the USB key stays.
        for (const auto& probe : probeRecords)
            if (probe->data.needsSerial)
                probe->data.serial.clear();
    }
    try {
        probe(pass);
    } catch (...) {
    }
    // True even if asking failed or was cut: the retry is used up, and runPass() tests the flags
    // before it waits.
    return true;
}

// ---------------------------------------------------------------------------
// Results

void VNX7DeviceDiscovery::takeProbeResults(Pass& pass)
{
    std::vector<VNX7_DiscoveryData*> found;
    std::vector<std::unique_ptr<ProbeRecord>> incomplete;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Goes from the last probed record to the first, which is also the order in which the new
        // units join the unit records. Each becomes a copy of its own.
        for (auto it = probeRecords.rbegin(); it != probeRecords.rend(); ++it) {
            ProbeRecord& probe = **it;
            if (probe.data.isComplete()) {
                probe.data.changed = true;
                unitRecords.push_back(std::make_unique<VNX7_DiscoveryData>(probe.data));
                found.push_back(unitRecords.back().get());
            } else {
                incomplete.push_back(std::move(*it));
            }
        }
        // The pointers in pass.probeList must not be used after this method: complete records end
        // here, the incomplete ones when it returns.
        probeRecords.clear();
    }
    for (const VNX7_DiscoveryData* record : found) {
        logFound(*record);
        silentPortsTold.erase(record->input->getName());
    }
    for (const auto& probe : incomplete) {
        if (probe->data.input != nullptr)
            tellSilentPort(probe->data.input->getName());
        // Inputs that were open or wanted before the pass stay as they were. Outputs are not
        // closed here but by runPass(), from its list of opened ones.
        if (!probe->data.wasOpen && probe->data.input != nullptr)
            closeProbePort(pass, *probe->data.input, probe->inputOpenRequests);
    }
}

void VNX7DeviceDiscovery::tellSilentPort(const TString& portName)
{
    // The insertion fails when the name was told before. The set goes by name, so two silent ports
    // with the same name give one message.
    if (!silentPortsTold.insert(portName).second)
        return;
    try {
    const TString text = TString::format(
        "The MIDI port '%s' is named like a VNX.7 unit but did not answer when asked for its model and serial, so it "
        "is not used as a unit. Plug the unit out and in again; another device on that port needs another name.",
        portName);
    std::fprintf(stderr, "VNX.7 Mivano: %s\n", text.c_str());
    reportGlobalError(text);
    } catch (...) {
        // Nothing may leave the discovery thread.
    }
}

void VNX7DeviceDiscovery::closeProbePort(Pass& pass, MidiManagerDev& entry, uint64_t openRequestsBefore)
{
    // Under the manager's lock, so that a request to open the port cannot
    // come between the test and the close.
    ZLockGuard guard(pass.manager->getLock());
    // If two requests were noted and there are three now, somebody asked for the port during the
    // probe and the close is left out.
    if (entry.getWantOpen() || openRequests.count(entry.isInput(), entry.getIndex()) != openRequestsBefore)
        return;
    const std::shared_ptr<TMidiDeviceBase> port = entry.getPort();
    if (port)
        port->close();
}

void VNX7DeviceDiscovery::handOverUnits(Pass& pass)
{
    for (const auto& owned : unitRecords) {
        VNX7_DiscoveryData& record = *owned;
        if (record.isUsable()) {
            // A unit that has not changed since its last handover is left alone, so a repeated
            // pass does not disturb ports in use.
            if (!record.changed)
                continue;
            nameUnitPorts(record);
            // Only ports that are open already are handed over opened. A unit known from its USB
            // key whose ports are closed is just named.
            if (record.input->isOpen())
                pass.manager->openInput(record.input->getIndex());
            if (record.output->isOpen()) {
                pass.manager->openOutput(record.output->getIndex());
                MMDevOut* output = record.output;
                // Off the list, or runPass() would close the output it has just handed over.
                pass.openedOutputs.erase(std::remove_if(pass.openedOutputs.begin(), pass.openedOutputs.end(),
                                                        [output](const OpenedOutput& o) { return o.entry == output; }),
                                         pass.openedOutputs.end());
            }
            // The lock is taken only for the fields, after the calls to the manager are done.
            std::lock_guard<std::mutex> guard(lock);
            record.changed = false;
            pass.changed = true;
            continue;
        }
        // Unplugged: the record keeps serial, type and path for the unit's return.
        MMDevIn* input = record.input;
        MMDevOut* output = record.output;
        if (input != nullptr)
            input->setStoredText(TString());
        if (output != nullptr)
            output->setStoredText(TString());
        // Once both entries are null the record is passed over, so a unit that stays away does not
        // count as a change in every pass. When it returns, runPass() finds its entries again by
        // the stored path.
        if (input != nullptr || output != nullptr) {
            std::lock_guard<std::mutex> guard(lock);
            record.input = nullptr;
            record.output = nullptr;
            pass.changed = true;
        }
    }
}

void VNX7DeviceDiscovery::logFound(const VNX7_DiscoveryData& record)
{
    // The record must have an input, as its name is read here; callers pass complete records only.
    log(TString::format("VNX7_DeviceDiscovery: found %s device: '%s' serial=%s", modelName(record.type),
                        record.input->getName(), identifierText(record)));
}

void VNX7DeviceDiscovery::logUnits()
{
    int number = 0;
    for (const auto& record : unitRecords)
        if (record->isUsable())
            log(TString::format("VNX7_DeviceDiscovery: %d: '%s' %s serial=%s", ++number, record->input->getName(),
                                modelName(record->type), identifierText(*record)));
}

} // namespace Tr
