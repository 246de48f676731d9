/*
 * Plugged devices sit in two ordered lists, one per direction, and a device's position is the
 * index its descriptor gets at enumeration. A port looks its descriptor up again when it opens,
 * then keeps a shared pointer, so an unplugged device stays alive for the ports and tests that
 * hold it. Input runs from the test through FakeDevice::feedShort or feedLong into the open port,
 * while output runs from the port into the device's sent list. The factory must outlive its ports,
 * which keep a plain pointer to it.
 */
#include "FakeMidiFactory.h"

#include "foundation/Clock.h"
#include "midi/EMidiError.h"
#include "midi/MidiDeviceDescriptor.h"

#include <algorithm>

namespace FakeMidi {

using namespace Tr;

namespace {
// One counter serves both directions, so ports opened in turn get different handles, starting at
// 1.
std::atomic<TMidiHandle> nextHandle{1};
std::atomic<uint32_t> clockOffset{0};
} // namespace

void advanceClock(uint32_t millis)
{
    // fetch_add returns the old value, so millis is added again to get the new total: at 10000, a
    // step of 2000 returns 10000 and sets 12000.
    setElapsedMillisOffset(clockOffset.fetch_add(millis) + millis);
}

bool FakeDevice::feedShort(uint32_t packed, uint32_t time)
{
    // The lock is held through the whole delivery, which makes closePort on another thread wait
    // for it. A receiver must not close this port from within the delivery: the mutex is not
    // recursive.
    std::lock_guard<std::mutex> guard(deliveryMutex);
    if (openPort == nullptr || !openPort->started)
        return false;
    openPort->deliverShortMessage(time, packed);
    return true;
}

bool FakeDevice::feedLong(const std::vector<uint8_t>& bytes, uint32_t time)
{
    std::lock_guard<std::mutex> guard(deliveryMutex);
    if (openPort == nullptr || !openPort->started)
        return false;
    openPort->deliverLongData(time, bytes.data(), static_cast<uint32_t>(bytes.size()));
    return true;
}

std::vector<SentMessage> FakeDevice::takeSent()
{
    std::lock_guard<std::mutex> guard(sentMutex);
    std::vector<SentMessage> out;
    // Swapping under the lock hands over and empties the list in one step, so a message sent
    // meanwhile is neither lost nor returned twice.
    out.swap(sent);
    return out;
}

std::vector<SentMessage> FakeDevice::sentCopy()
{
    std::lock_guard<std::mutex> guard(sentMutex);
    return sent;
}

FakeDevicePtr FakePortLink::currentDevice()
{
    // The returned copy keeps the device alive after the lock is gone, even if the port is linked
    // to another one.
    std::lock_guard<std::mutex> guard(deviceMutex);
    return device;
}

FakeDevicePtr FakePortLink::linkDevice(const MidiDeviceDescriptor* descriptor, const TString& name,
                                       const char* direction)
{
    // The lookup locks the factory's list and releases it before deviceMutex is taken, so the two
    // are not held together. The result is remembered before the failure checks, so a failed open
    // also replaces the earlier device.
    FakeDevicePtr found = factory->findDevice(descriptor);
    {
        std::lock_guard<std::mutex> guard(deviceMutex);
        device = found;
    }
    if (!found || found->openThrows)
        throw EMidiError(TString::format("Cannot open MIDI %s device \"%s\":", TString(direction), name));
    if (found->openFailsSilently)
        return nullptr;
    return found;
}

FakeInputPort::FakeInputPort(MidiDeviceDescriptor* d, FakeMidiFactory* f) : TMidiInputBase(d), FakePortLink(f) {}

FakeInputPort::~FakeInputPort()
{
    // Closing happens here because virtual calls still reach this class's closePort; from a base
    // destructor they would not.
    close();
}

void FakeInputPort::openPort()
{
    FakeDevicePtr device = linkDevice(getDescriptor(), getName(), "input");
    // A silent failure leaves without setting a handle or counting an open.
    if (!device)
        return;
    setHandle(nextHandle.fetch_add(1));
    ++device->opens;
    std::lock_guard<std::mutex> guard(device->deliveryMutex);
    // The device knows one port at a time: the last one opened gets the fed messages.
    device->openPort = this;
}

bool FakeInputPort::closePort(TMidiHandle)
{
    FakeDevicePtr device = currentDevice();
    if (!device)
        return true;
    // Returns only when no delivery through this port is running.
    std::lock_guard<std::mutex> guard(device->deliveryMutex);
    // Another port may have opened the same device since, and its link must survive this close.
    if (device->openPort == this)
        device->openPort = nullptr;
    started = false;
    ++device->closes;
    return true;
}

FakeOutputPort::FakeOutputPort(MidiDeviceDescriptor* d, FakeMidiFactory* f) : TMidiOutputBase(d), FakePortLink(f) {}

FakeOutputPort::~FakeOutputPort()
{
    close();
}

void FakeOutputPort::openPort()
{
    FakeDevicePtr device = linkDevice(getDescriptor(), getName(), "output");
    if (!device)
        return;
    setHandle(nextHandle.fetch_add(1));
    ++device->opens;
}

bool FakeOutputPort::closePort(TMidiHandle)
{
    FakeDevicePtr device = currentDevice();
    // A port that was never linked to a device still closes successfully, but nothing is counted.
    if (device)
        ++device->closes;
    return true;
}

bool FakeOutputPort::sendShort(uint8_t status, uint8_t data1, uint8_t data2)
{
    FakeDevicePtr device = currentDevice();
    if (!isOpen() || !device)
        return false;
    // When both failure flags are set, the exception wins over the refusal. Neither case records
    // anything.
    if (device->sendThrows)
        throw EMidiError("The device refused the message.");
    if (device->sendRefused)
        return false;
    std::lock_guard<std::mutex> guard(device->sentMutex);
    // Three bytes are recorded whatever the status, so sendShort(0xC0, 5, 0) is stored as C0 05
    // 00.
    device->sent.push_back(SentMessage{false, {status, data1, data2}});
    return true;
}

bool FakeOutputPort::sendLong(const uint8_t* data, uint32_t length)
{
    FakeDevicePtr device = currentDevice();
    if (!isOpen() || !device || length == 0)
        return false;
    if (device->sendThrows)
        throw EMidiError("The device refused the message.");
    if (device->sendRefused)
        return false;
    std::lock_guard<std::mutex> guard(device->sentMutex);
    device->sent.push_back(SentMessage{true, std::vector<uint8_t>(data, data + length)});
    return true;
}

uint32_t FakeOutputPort::sendLongChunked(const uint8_t* data, uint32_t length, MidiSendProgressCallback*)
{
    // The data goes out as one message, all or nothing, and the progress callback is not called.
    return sendLong(data, length) ? length : 0;
}

FakeMidiFactory::FakeMidiFactory(const char* tag_) : tag(makeTypeTag(tag_)) {}

FakeMidiFactory::~FakeMidiFactory() = default;

FakeDevicePtr FakeMidiFactory::plug(bool isInput, const TString& name, const TString& path, const TString& usbKey,
                                    const TString& rawName)
{
    auto device = std::make_shared<FakeDevice>();
    device->name = name;
    device->path = path;
    device->usbKey = usbKey;
    device->isInput = isInput;
    // The device is filled in before it enters the list, so an enumeration on another thread
    // cannot see it half made.
    std::lock_guard<std::mutex> guard(devicesMutex);
    (isInput ? inputs : outputs).push_back(Plugged{device, rawName});
    return device;
}

FakeDevicePtr FakeMidiFactory::plugFront(bool isInput, const TString& name, const TString& path)
{
    FakeDevicePtr device = plug(isInput, name, path);
    std::lock_guard<std::mutex> guard(devicesMutex);
    auto& list = isInput ? inputs : outputs;
    // plug() appends under the same mutex, so the lock is taken only after it returns. The
    // rotation then brings the last entry to the front: A, B, C becomes C, A, B.
    std::rotate(list.begin(), list.end() - 1, list.end());
    return device;
}

void FakeMidiFactory::unplug(const FakeDevicePtr& device)
{
    std::lock_guard<std::mutex> guard(devicesMutex);
    auto& list = device->isInput ? inputs : outputs;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->device == device) {
            // Later devices move down one index. A port open on the removed device keeps its link,
            // and a device not in the list changes nothing.
            list.erase(it);
            return;
        }
    }
}

void FakeMidiFactory::enumerateDevices(bool isInput, MidiDescriptorList& list)
{
    ++enumerationCount;
    // exchange makes the failure happen once. It comes after the count and before the list is
    // cleared, so a failed call is counted and leaves the caller's list as it was.
    if (enumerationThrows.exchange(false))
        throw EMidiError("The device list cannot be read.");
    std::lock_guard<std::mutex> guard(devicesMutex);
    const auto& plugged = isInput ? inputs : outputs;
    list.clear();
    for (size_t i = 0; i < plugged.size(); ++i) {
        const FakeDevicePtr& d = plugged[i].device;
        list.add(new MidiDeviceDescriptor(this, isInput, static_cast<int>(i), d->name, d->usbKey, d->path,
                                          plugged[i].rawName));
    }
}

TString FakeMidiFactory::getTypeName(bool isInput) const
{
    return isInput ? "Fake Input" : "Fake Output";
}

FakeDevicePtr FakeMidiFactory::findDevice(const MidiDeviceDescriptor* descriptor)
{
    std::lock_guard<std::mutex> guard(devicesMutex);
    const auto& plugged = descriptor->isInput() ? inputs : outputs;
    // The descriptor's name may be longer than the device's: "Keys 2" fits a device named "Keys"
    // if the paths are equal.
    auto fits = [descriptor](const FakeDevicePtr& d) {
        return d->path.equals(descriptor->getInterfacePath()) && descriptor->getName().startsWith(d->name);
    };
    const int i = descriptor->getIndex();
    // The index decides between devices that fit equally well. If a different device was plugged
    // in front, index 0 no longer fits, and the search below finds the old device at index 1.
    if (i >= 0 && i < static_cast<int>(plugged.size()) && fits(plugged[static_cast<size_t>(i)].device))
        return plugged[static_cast<size_t>(i)].device;
    for (const Plugged& p : plugged)
        if (fits(p.device))
            return p.device;
    return nullptr;
}

TMidiDeviceBase* FakeMidiFactory::createDevice(const MidiDeviceDescriptor* descriptor)
{
    if (descriptor == nullptr)
        return nullptr;
    // The port gets its own clone, so it does not depend on the caller's descriptor.
    if (descriptor->isInput())
        return new FakeInputPort(descriptor->clone(), this);
    return new FakeOutputPort(descriptor->clone(), this);
}

} // namespace FakeMidi
