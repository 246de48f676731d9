/*
 * Plays a hardware controller inside the simulated MIDI world. A message sent to the unit's output
 * reaches heard through a send observer; answersTo works out the replies, queueAnswer files them
 * by due time, and the responder thread feeds them into the input. One mutex guards the queue, the
 * port ids and the counters, and it is released before calls into the world, because the observer
 * takes it while the world holds the output's send lock. Shutting down goes in order: observer
 * off, queue emptied, ports pulled, thread joined.
 */
#include "platform/sim/SimulatedControllerUnit.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>

namespace Platform {

namespace {

constexpr std::uint8_t kFirstSerialRequest = 0x0D;
constexpr int kSerialCharacters = 6;

// Every unit gets its own USB instance, so two units never share a path.
std::atomic<unsigned> nextInstance{1};

// The counter is atomic, so units made on different threads still differ; the first prefix is
// "7&00000001&0".
std::string instancePrefix()
{
    char text[32];
    std::snprintf(text, sizeof(text), "7&%08X&0", nextInstance.fetch_add(1));
    return text;
}

// The model code that the parent device key starts with.
const char* modelCode(SimulatedControllerUnit::Model model)
{
    return model == SimulatedControllerUnit::Model::Deck ? "QPRW" : "QPKV";
}

MidiWorld::UsbIdentity makeUsbIdentity(const SimulatedControllerUnit::Spec& spec)
{
    const bool deck = spec.model == SimulatedControllerUnit::Model::Deck;
    MidiWorld::UsbIdentity usb;
    usb.hardwareId = deck ? "VID_2F1C&PID_7D01&MI_01" : "VID_2F1C&PID_7D02&MI_01";
    usb.parentIdPrefix = instancePrefix();
    usb.instanceId = usb.parentIdPrefix + "&0001";
    usb.friendlyName = SimulatedControllerUnit::portNameOf(spec);
    // Without this flag deviceKey keeps its default, although usbDeviceKeyText still returns the
    // text it would have had.
    if (spec.usbDeviceKey)
        usb.deviceKey = modelCode(spec.model) + spec.serial;
    return usb;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper >= 'A' && upper <= 'F')
        return upper - 'A' + 10;
    return -1;
}

} // namespace

SimulatedControllerUnit::Spec SimulatedControllerUnit::deck(const std::string& serial)
{
    Spec spec;
    spec.model = Model::Deck;
    spec.serial = serial;
    return spec;
}

SimulatedControllerUnit::Spec SimulatedControllerUnit::mixer(const std::string& serial)
{
    Spec spec;
    spec.model = Model::Mixer;
    spec.serial = serial;
    return spec;
}

SimulatedControllerUnit::SimulatedControllerUnit(const Spec& spec)
    : unitSpec(spec), usb(makeUsbIdentity(spec)), world(MidiWorld::instance())
{
    // Started in the body, once all members are built, and before the ports appear, so a thread is
    // ready for the first request.
    responder = std::thread([this] { respond(); });
    plugPorts(-1, -1);
}

// Unplugging first removes the observer, so nothing is queued while the thread ends. The join is
// required: destroying a thread that is still joinable terminates the process.
SimulatedControllerUnit::~SimulatedControllerUnit()
{
    unplug();
    {
        std::lock_guard<std::mutex> guard(mutex);
        ending = true;
    }
    changed.notify_all();
    responder.join();
}

// Requests step by two from 0D: index 0 gives 0D, index 3 gives 13 and index 5 gives 17. The index
// is not checked here.
std::vector<std::uint8_t> SimulatedControllerUnit::serialRequest(int characterIndex)
{
    return {0xF0, 0x00, 0x01, 0x60, 0x7E, 0x40, static_cast<std::uint8_t>(kFirstSerialRequest + 2 * characterIndex),
            0xF7};
}

std::vector<std::uint8_t> SimulatedControllerUnit::identityRequest()
{
    return {0xF0, 0x7E, 0x00, 0x06, 0x01, 0xF7};
}

std::vector<std::uint8_t> SimulatedControllerUnit::identityReply() const
{
    return identityReplyOf(unitSpec);
}

std::vector<std::uint8_t> SimulatedControllerUnit::identityReplyOf(const Spec& spec)
{
    const std::uint8_t model =
        spec.identityModelByte.value_or(spec.model == Model::Deck ? std::uint8_t{0x01} : std::uint8_t{0x02});
    return {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x01, 0x60, 0x2C, 0x01, model, 0x00, spec.version[0],
            spec.version[1], spec.version[2], spec.version[3], 0xF7};
}

std::string SimulatedControllerUnit::portNameOf(const Spec& spec)
{
    if (!spec.portName.empty())
        return spec.portName;
    return spec.model == Model::Deck ? "VNX.7d" : "VNX.7m";
}

std::string SimulatedControllerUnit::portName() const
{
    return portNameOf(unitSpec);
}

std::string SimulatedControllerUnit::interfacePath() const
{
    return MidiWorld::usbInterfacePath(usb);
}

std::string SimulatedControllerUnit::usbDeviceKeyText() const
{
    return modelCode(unitSpec.model) + unitSpec.serial;
}

MidiWorld::DeviceSpec SimulatedControllerUnit::deviceSpec() const
{
    MidiWorld::DeviceSpec spec;
    spec.capsName = portName();
    spec.usb = usb;
    return spec;
}

void SimulatedControllerUnit::plugPorts(int inputPosition, int outputPosition)
{
    const MidiWorld::DeviceSpec spec = deviceSpec();
    const MidiWorld::DeviceId in = world.plugInput(spec, inputPosition);
    const MidiWorld::DeviceId out = world.plugOutput(spec, outputPosition);
    {
        // The ids are stored before the observer is installed, so an answer to the very first
        // message already goes to the new input.
        std::lock_guard<std::mutex> guard(mutex);
        input = in;
        output = out;
        plugged = true;
    }
    // heard has released the unit's mutex by the time tapMutex is taken, so this path holds just
    // one of the two at a time.
    world.setSendObserver(out, [this](const MidiWorld::SentMessage& message) {
        heard(message);
        std::lock_guard<std::mutex> guard(tapMutex);
        if (tap)
            tap(message);
    });
}

void SimulatedControllerUnit::unplug()
{
    MidiWorld::DeviceId in = 0;
    MidiWorld::DeviceId out = 0;
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (!plugged)
            return;
        // Cleared under the lock together with the check, so of two concurrent calls one does the
        // work and the other returns.
        plugged = false;
        in = input;
        out = output;
    }
    // Once removed, the observer is not running: nothing is queued after this.
    world.setSendObserver(out, nullptr);
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Has to follow the removal of the observer; cleared earlier, the queue could be filled
        // again by a message still being heard.
        answers.clear();
    }
    changed.notify_all();
    world.unplug(in);
    world.unplug(out);
}

void SimulatedControllerUnit::replug(int inputPosition, int outputPosition)
{
    if (isPlugged())
        return;
    plugPorts(inputPosition, outputPosition);
}

bool SimulatedControllerUnit::isPlugged() const
{
    return read(&SimulatedControllerUnit::plugged);
}

MidiWorld::DeviceId SimulatedControllerUnit::inputId() const
{
    return read(&SimulatedControllerUnit::input);
}

MidiWorld::DeviceId SimulatedControllerUnit::outputId() const
{
    return read(&SimulatedControllerUnit::output);
}

std::vector<MidiWorld::SentMessage> SimulatedControllerUnit::sent() const
{
    return world.sentTo(outputId());
}

void SimulatedControllerUnit::setSendTap(MidiWorld::SendObserver observer)
{
    // The tap runs with this lock held, so the call waits for a running tap to finish. The tap
    // itself must therefore not call setSendTap.
    std::lock_guard<std::mutex> guard(tapMutex);
    tap = std::move(observer);
}

std::uint32_t SimulatedControllerUnit::serialRequestCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return heardSoFar.serialRequests;
}

std::uint32_t SimulatedControllerUnit::identityRequestCount() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return heardSoFar.identityRequests;
}

std::uint32_t SimulatedControllerUnit::answersFed() const
{
    return read(&SimulatedControllerUnit::fed);
}

void SimulatedControllerUnit::waitUntilAnswered() const
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        // An empty queue is not enough: respond takes an answer out before feeding it, and feeding
        // covers that gap.
        changed.wait(lock, [this] { return answers.empty() && !feeding; });
    }
    world.waitIdle();
}

void SimulatedControllerUnit::heard(const MidiWorld::SentMessage& message)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (Answer& answer : answersTo(unitSpec, message, heardSoFar))
        queueAnswer(std::move(answer.bytes), answer.delay);
}

// Needs nothing but its arguments, so the caller must serialize access to heard. Requests are
// counted even when the unit is silent or leaves them unanswered.
std::vector<SimulatedControllerUnit::Answer> SimulatedControllerUnit::answersTo(const Spec& spec,
                                                                                const MidiWorld::SentMessage& message,
                                                                                Heard& heard)
{
    if (!message.isLong)
        return {};
    const std::vector<std::uint8_t>& bytes = message.bytes;
    const std::vector<std::uint8_t> serialPrefix = {0xF0, 0x00, 0x01, 0x60, 0x7E, 0x40};
    if (bytes.size() == 8 && std::equal(serialPrefix.begin(), serialPrefix.end(), bytes.begin()) && bytes[7] == 0xF7) {
        // 11 gives offset 4 and so character 2. 0E is odd and 19 would be character 6, past the
        // last, so neither counts as a request.
        const int offset = bytes[6] - kFirstSerialRequest;
        if (offset < 0 || offset % 2 != 0 || offset / 2 >= kSerialCharacters)
            return {};
        const int character = offset / 2;
        ++heard.serialRequests;
        if (character == 0)
            ++heard.series;
        if (spec.silent || character >= static_cast<int>(spec.serial.size()))
            return {};
        // With incompleteSeries 1, the last character goes unanswered while series is 1 and is
        // answered once a second request for the first character has made it 2.
        if (character == kSerialCharacters - 1 && heard.series <= spec.incompleteSeries)
            return {};
        const int value = hexValue(spec.serial[static_cast<std::size_t>(character)]);
        if (value < 0)
            return {};
        // The character's value sits in the low half of the velocity: 'B' on channel 2 is sent as
        // 92 7F 3B.
        return {{{static_cast<std::uint8_t>(0x90 | (spec.channel & 0x0F)), 0x7F, static_cast<std::uint8_t>(0x30 | value)},
                 spec.replyDelay}};
    }
    if (bytes == identityRequest()) {
        ++heard.identityRequests;
        if (!spec.silent && spec.answersIdentity)
            return {{identityReplyOf(spec), spec.replyDelay + spec.identityDelay}};
    }
    return {};
}

// The caller holds the mutex. upper_bound places an answer behind those due at the same time, so
// equal delays keep the order of the requests. The notification matters even when the queue was
// not empty, as the new answer may be due before the one the responder is waiting for.
void SimulatedControllerUnit::queueAnswer(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay)
{
    const auto due = std::chrono::steady_clock::now() + delay;
    const auto later = std::upper_bound(answers.begin(), answers.end(), due,
                                        [](const auto& time, const Queued& answer) { return time < answer.due; });
    answers.insert(later, Queued{due, std::move(bytes)});
    changed.notify_all();
}

// Starts over after each wake, because the wait released the lock: the unit may be ending, the
// queue may have been cleared, or an earlier answer may have moved to the front.
void SimulatedControllerUnit::respond()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (ending)
            return;
        if (answers.empty()) {
            changed.wait(lock);
            continue;
        }
        const auto due = answers.front().due;
        if (std::chrono::steady_clock::now() < due) {
            changed.wait_until(lock, due);
            continue;
        }
        Queued answer = std::move(answers.front());
        answers.pop_front();
        // Copied under the lock, since a replug can change the input while the answer is being
        // fed.
        const MidiWorld::DeviceId in = input;
        feeding = true;
        // Feeding without the lock lets heard and the getters run meanwhile; a program that sends
        // from its input callback would otherwise block on this mutex.
        lock.unlock();
        // Three bytes mark a short message, here a serial character; the Identity Reply is longer
        // and goes as system exclusive.
        if (answer.bytes.size() == 3)
            world.feedShort(in, answer.bytes[0], answer.bytes[1], answer.bytes[2]);
        else
            world.feedSysEx(in, answer.bytes);
        lock.lock();
        feeding = false;
        ++fed;
        changed.notify_all();
    }
}

} // namespace Platform
