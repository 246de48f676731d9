#pragma once

// An in-memory device factory for the MIDI manager's tests: devices are
// plugged and unplugged by the test, inputs are fed by the test, and what
// goes out of an output is recorded.

#include "foundation/TString.h"
#include "midi/MidiDeviceFactory.h"
#include "midi/TMidiInputBase.h"
#include "midi/TMidiOutputBase.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace FakeMidi {

struct SentMessage {
    bool isLong;
    std::vector<uint8_t> bytes;
    bool operator==(const SentMessage& o) const { return isLong == o.isLong && bytes == o.bytes; }
};

class FakeInputPort;
class FakeMidiFactory;

struct FakeDevice {
    Tr::TString name;
    Tr::TString path;
    Tr::TString usbKey;
    bool isInput = false;

    // Failure injection.
    std::atomic<bool> openThrows{false};
    std::atomic<bool> openFailsSilently{false};
    std::atomic<bool> sendThrows{false};
    std::atomic<bool> sendRefused{false};

    std::atomic<int> opens{0};
    std::atomic<int> closes{0};

    // Input side: the open port, guarded against closing during delivery.
    std::mutex deliveryMutex;
    FakeInputPort* openPort = nullptr;

    // Output side.
    std::mutex sentMutex;
    std::vector<SentMessage> sent;

    // Delivers as the port's layer would; false when the port is not open and started.
    bool feedShort(uint32_t packed, uint32_t time = 0);
    bool feedLong(const std::vector<uint8_t>& bytes, uint32_t time = 0);
    std::vector<SentMessage> takeSent();
    std::vector<SentMessage> sentCopy();
};

using FakeDevicePtr = std::shared_ptr<FakeDevice>;

// The device a fake port is opened on. Both directions open alike.
class FakePortLink {
public:
    explicit FakePortLink(FakeMidiFactory* factory) : factory(factory) {}
    FakeDevicePtr currentDevice();

    FakeMidiFactory* factory;

protected:
    // Finds and remembers the descriptor's device; throws
    // as a failing open does. Null: the open fails without a word.
    FakeDevicePtr linkDevice(const Tr::MidiDeviceDescriptor* descriptor, const Tr::TString& name,
                             const char* direction);

private:
    std::mutex deviceMutex;
    FakeDevicePtr device; // the device the port was opened on
};

class FakeInputPort : public Tr::TMidiInputBase, public FakePortLink {
public:
    FakeInputPort(Tr::MidiDeviceDescriptor* descriptor, FakeMidiFactory* factory);
    ~FakeInputPort() override;
    void openPort() override;
    bool closePort(Tr::TMidiHandle oldHandle) override;
    void start() override { started = true; }
    void stop() override { started = false; }
    bool isStarted() const override { return started; }

    std::atomic<bool> started{false};
};

class FakeOutputPort : public Tr::TMidiOutputBase, public FakePortLink {
public:
    FakeOutputPort(Tr::MidiDeviceDescriptor* descriptor, FakeMidiFactory* factory);
    ~FakeOutputPort() override;
    void openPort() override;
    bool closePort(Tr::TMidiHandle oldHandle) override;
    bool sendShort(uint8_t status, uint8_t data1, uint8_t data2) override;
    bool sendLong(const uint8_t* data, uint32_t length) override;
    uint32_t sendLongChunked(const uint8_t* data, uint32_t length, Tr::MidiSendProgressCallback* cb) override;
};

class FakeMidiFactory : public Tr::MidiDeviceFactory {
public:
    explicit FakeMidiFactory(const char* tag = "MIDI");
    ~FakeMidiFactory() override;

    FakeDevicePtr plug(bool isInput, const Tr::TString& name, const Tr::TString& path = Tr::TString(),
                       const Tr::TString& usbKey = Tr::TString(), const Tr::TString& rawName = Tr::TString());
    // Plugs a device in front of the others: every device behind it moves up one index.
    FakeDevicePtr plugFront(bool isInput, const Tr::TString& name, const Tr::TString& path = Tr::TString());
    void unplug(const FakeDevicePtr& device);

    void enumerateDevices(bool isInput, Tr::MidiDescriptorList& list) override;
    uint32_t getTypeTag() const override { return tag; }
    Tr::TString getTypeName(bool isInput) const override;
    Tr::TMidiDeviceBase* createDevice(const Tr::MidiDeviceDescriptor* descriptor) override;

    int enumerations() const { return enumerationCount.load(); }
    // The next enumeration throws (as a failing system call would).
    std::atomic<bool> enumerationThrows{false};
    // The plugged device a descriptor stands for, as a system layer finds it
    // when it opens a port: by index first, then by name and path.
    FakeDevicePtr findDevice(const Tr::MidiDeviceDescriptor* descriptor);

private:
    struct Plugged {
        FakeDevicePtr device;
        Tr::TString rawName;
    };
    uint32_t tag;
    std::mutex devicesMutex;
    std::vector<Plugged> inputs;
    std::vector<Plugged> outputs;
    std::atomic<int> enumerationCount{0};
};

// Moves the process clock on, so the factories' refresh limit passes.
void advanceClock(uint32_t millis);

} // namespace FakeMidi
