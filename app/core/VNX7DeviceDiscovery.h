#pragma once

#include "app/core/TVNX7DeviceDiscoveryListener.h"
#include "app/core/VNX7_DiscoveryData.h"
#include "foundation/TString.h"
#include "foundation/ZEvent.h"
#include "foundation/ZThread.h"
#include "midi/MidiInDeviceFilter.h"
#include "midi/TMidiDeviceListListener.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Tr {

class MidiManager;
class MidiManagerDev;
class MMDevIn;
class MMDevOut;
class PortOpenRequests;

// The timing of the controller discovery. The defaults are the real values;
// tests shorten them.
struct VNX7DiscoveryTiming {
    int requestGapMillis = 20;     // after each round of requests
    int replySilenceMillis = 1000; // the wait for replies ends after this long without one
    int maxReplyWaits = 500;
    int maxRetries = 10;           // per pass
    int retryPauseSteps = 20;
    int retryPauseStepMillis = 50;
    int repeatMillis = 7000;       // one more pass after a pass that left a unit-named port unknown
};

// Finds the VNX.7 units among the system MIDI ports of the MIDI manager,
// learns each unit's model and six-character serial (from the port's USB
// device key, or by asking the unit over MIDI), pairs its input with its
// output port, labels both with the unit's name and hands them to the
// manager opened. Keeps one record per unit for the life of the program.
//
// Threads: the passes run on the thread "VNX7_DeviceDiscovery"; the input
// filter runs on MIDI input threads while a pass probes; the requests for a
// pass come from any thread (rescans, the panel). One lock guards the
// records and the listener list. It is never held while a port is opened,
// closed or sent to, while the MIDI manager is called, or while a listener is
// told anything, so it can never close a cycle with the manager's lock or a
// port's delivery.
class VNX7DeviceDiscovery : public ZThread, public TMidiDeviceListListener, public MidiInDeviceFilter {
public:
    using Timing = VNX7DiscoveryTiming;

    // Registers with the MIDI manager as device-list listener; the thread is
    // not started.
    explicit VNX7DeviceDiscovery(const Timing& timing = Timing());
    // Stops the thread without telling the listeners and without waiting out
    // any probe or retry time, and leaves the manager's listeners and input
    // filters; when it returns, no call of the filter is running. A listener
    // call in progress is waited for, so the listener must let go of it when
    // the discovery stops (threadShouldExit).
    ~VNX7DeviceDiscovery() override;

    // Disabling stops the thread; enabling does not start it.
    void setEnabled(bool enable);
    bool isEnabled() const { return enabled.load(); }
    // Asks for the first pass (and starts the thread); later calls do nothing.
    void requestScan();
    // Asks for a pass now (the panel's rescan command).
    void requestPass();
    void signalStop() override;

    // Told from the last registered to the first, on the discovery thread.
    // Removing does not wait for a call in progress.
    void addListener(TVNX7DeviceDiscoveryListener* listener);
    void removeListener(TVNX7DeviceDiscoveryListener* listener);

    // From the start of a pass until just before its listeners hear that it
    // finished.
    bool isPassRunning() const { return passRunning.load(); }
    // A consistent copy of every unit record in the order found, usable or
    // not; any thread.
    std::vector<VNX7_DiscoveryData> copyUnitRecords() const;
    // The usable unit records.
    int32_t countCompleteUnits() const;

    // The name contains "VNX.7d" or "VNX.7m", in any letter case.
    static bool isUnitPortName(const TString& name);
    // "VNX.7d", "VNX.7m", otherwise "unknown".
    static TString typeName(const VNX7_DiscoveryData& record);
    // "QPRW", "QPKV", otherwise "unknown ", followed by the serial.
    static TString identifierText(const VNX7_DiscoveryData& record);
    // The model as the log lines and the unit binding name it: "VNX.7d",
    // "VNX.7m", otherwise "Unknown".
    static TString modelName(int32_t type);
    // 17 bytes: a MIDI Identity Reply of manufacturer 00 01 60, family 2C 01
    // and a family member whose second byte is 00.
    static bool isIdentityReply(const uint8_t* data);

    // TMidiDeviceListListener: a pass follows.
    void midiDeviceListChanged() override;
    // MidiInDeviceFilter: takes serial digits (they pass on) and swallows the
    // Identity Replies of the ports being probed.
    void filterMidiInput(int32_t inputIndex, uint32_t& time, const uint8_t*& data, uint32_t& length,
                         bool& pass) override;

protected:
    void run() override;

private:
    // A record of the current pass, with what the discovery must know to
    // close the input port again when the unit does not answer.
    struct ProbeRecord {
        VNX7_DiscoveryData data;
        uint64_t inputOpenRequests = 0; // the manager's open requests of the input when the record was made
    };

    struct OpenedOutput {
        MMDevOut* entry;
        uint64_t openRequests;
    };

    // What one pass keeps.
    struct Pass {
        MidiManager* manager = nullptr;
        std::vector<OpenedOutput> openedOutputs; // outputs this pass opened
        std::vector<ProbeRecord*> probeList;     // records to send requests to
        int candidates = 0;
        int retries = 0;
        bool changed = false;
    };

    enum class PassEnd { Finished, StartOver, Stopped };

    // The pass (VNX7DeviceDiscoveryPass.cpp).
    PassEnd runPass(Pass& pass);
    void enumerate(Pass& pass);
    void updateRecord(MMDevIn* entry, Pass& pass);
    void openForProbing(std::unique_ptr<ProbeRecord> probe, Pass& pass);
    bool findOutputForInput(VNX7_DiscoveryData& record);
    void nameUnitPorts(const VNX7_DiscoveryData& record);
    void probe(Pass& pass);
    void sendRequests(Pass& pass);
    void awaitReplies(Pass& pass);
    bool startRetry(Pass& pass);
    void takeProbeResults(Pass& pass);
    // Says, in the error list and on the standard error, that the port did not answer.
    void tellSilentPort(const TString& portName);
    void handOverUnits(Pass& pass);
    void closeProbePort(Pass& pass, MidiManagerDev& entry, uint64_t openRequestsBefore);
    void logFound(const VNX7_DiscoveryData& record);
    void logUnits();

    // Helpers.
    bool passCut() const { return newPassWanted.load() || threadShouldExit(); }
    bool allRecordsComplete() const;
    // Waits until the reply count differs from noted (true), or for the
    // silence time, a stop or a new pass (false).
    bool waitForReply(int32_t noted);
    // Sleeps, ending at once on a stop request.
    void pause(int millis);
    void addSerialDigit(uint32_t value, int32_t inputIndex);
    // Under the lock.
    ProbeRecord* findRecordByInput(int32_t inputIndex) const;
    VNX7_DiscoveryData* findRecordByPath(const TString& path) const;
    void wake();
    void removeOwnFilter();
    std::vector<TVNX7DeviceDiscoveryListener*> listenersLastFirst() const;
    void log(const TString& text);

    const Timing timing;
    PortOpenRequests& openRequests;

    std::atomic<bool> passRunning{false};
    std::atomic<bool> newPassWanted{true};
    ZEvent replyEvent;
    std::atomic<int32_t> replyCount{0};
    std::atomic<bool> firstPassPending{true};
    std::atomic<bool> enabled{true};

    // The discovery lock: the two record lists, every record's fields, and
    // the listeners. Only the thread changes the lists; it reads its own
    // records without the lock.
    mutable std::mutex lock;
    std::vector<std::unique_ptr<ProbeRecord>> probeRecords;
    std::vector<std::unique_ptr<VNX7_DiscoveryData>> unitRecords;
    // Ports named like a unit that did not answer, told once each until a
    // unit answers there (discovery thread only).
    std::set<TString> silentPortsTold;
    std::vector<TVNX7DeviceDiscoveryListener*> listeners;

    // Keeps a start of the thread from racing the destructor's stop.
    std::mutex startLock;
    bool destroying = false;
};

} // namespace Tr
