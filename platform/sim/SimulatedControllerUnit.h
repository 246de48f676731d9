#pragma once

#include "platform/midiworld/MidiWorld.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

// A VNX.7 controller unit plugged into the simulated MIDI world: one input and
// one output port of the same name that share one USB interface path, the
// USB keys of the registry (with or without the parent device key that
// carries model code and serial), and a responder that answers the unit's
// requests as the hardware does:
// - serial request F0 00 01 60 7E 40 nn F7 (nn = 0D, 0F, 11, 13, 15, 17 for
//   the six serial characters): a note-on 9c 7F 3X, X the character's value;
// - Identity Request F0 7E 00 06 01 F7: the 17-byte Identity Reply of
//   manufacturer 00 01 60, family 2C 01, model byte 01 (deck) or 02 (mixer)
//   and four version bytes.
// Answers are queued and fed into the unit's input from the responder's own
// thread, each `replyDelay` after its request, so they arrive asynchronously
// as from a real device. Everything is thread-safe.
class SimulatedControllerUnit {
public:
    enum class Model { Deck, Mixer };

    // For incompleteSeries: every request series lacks its last character.
    static constexpr int kAlways = std::numeric_limits<int>::max();

    struct Spec {
        Model model = Model::Deck;
        // Six hexadecimal characters; a character that is not hexadecimal is
        // never answered.
        std::string serial = "000001";
        // The registry holds the parent device key "QPRW"/"QPKV" + serial.
        bool usbDeviceKey = false;
        // Name of both ports; empty: "VNX.7d" or "VNX.7m".
        std::string portName;

        // How it answers.
        bool silent = false;
        bool answersIdentity = true;
        // The first this many request series (counted at each request for the
        // first character) go without an answer for the last character.
        int incompleteSeries = 0;
        std::chrono::milliseconds replyDelay{0};
        // Added to the reply delay for the Identity Reply alone.
        std::chrono::milliseconds identityDelay{0};
        std::uint8_t channel = 0;
        std::array<std::uint8_t, 4> version{{1, 2, 3, 4}};
        // Byte 10 of the Identity Reply; by default the model's.
        std::optional<std::uint8_t> identityModelByte;
    };

    static Spec deck(const std::string& serial);
    static Spec mixer(const std::string& serial);
    // The name of the ports of a unit so made.
    static std::string portNameOf(const Spec& spec);

    // Plugs the unit in at once (input and output appended to their lists).
    explicit SimulatedControllerUnit(const Spec& spec);
    // Stops answering and unplugs the unit.
    ~SimulatedControllerUnit();

    SimulatedControllerUnit(const SimulatedControllerUnit&) = delete;
    SimulatedControllerUnit& operator=(const SimulatedControllerUnit&) = delete;

    // Pulls both ports; answers still queued are dropped.
    void unplug();
    // Plugs both ports back in under the same interface path and keys.
    void replug(int inputPosition = -1, int outputPosition = -1);
    bool isPlugged() const;

    MidiWorld::DeviceId inputId() const;
    MidiWorld::DeviceId outputId() const;
    const Spec& spec() const { return unitSpec; }
    std::string portName() const;
    std::string interfacePath() const;
    // "QPRW" or "QPKV" followed by the serial.
    std::string usbDeviceKeyText() const;
    // What the program sent to the unit's current output.
    std::vector<MidiWorld::SentMessage> sent() const;
    // Shows every message the program sends to the unit (before the unit
    // answers it) to one more observer, with the rules of
    // MidiWorld::setSendObserver; it stays across unplug and replug. An empty
    // function removes it; once removed it is no longer running.
    void setSendTap(MidiWorld::SendObserver tap);

    std::uint32_t serialRequestCount() const;
    std::uint32_t identityRequestCount() const;
    // Answers fed into the input so far.
    std::uint32_t answersFed() const;
    // Waits until every answer queued so far has been fed (not on the
    // world's thread).
    void waitUntilAnswered() const;

    // The requests the unit answers.
    static std::vector<std::uint8_t> serialRequest(int characterIndex);
    static std::vector<std::uint8_t> identityRequest();
    std::vector<std::uint8_t> identityReply() const;

    // How a unit of a Spec answers, without a world: for a unit that
    // shows up on a real MIDI system too.
    struct Answer {
        std::vector<std::uint8_t> bytes; // 3 bytes: a short message
        std::chrono::milliseconds delay{0};
    };
    // What the unit has heard so far, as its answers depend on it.
    struct Heard {
        std::uint32_t serialRequests = 0;
        std::uint32_t identityRequests = 0;
        int series = 0; // request series begun (requests for the first character)
    };
    // The answers to one message the program sent to the unit (none for a
    // message that is no request, or one it leaves unanswered).
    static std::vector<Answer> answersTo(const Spec& spec, const MidiWorld::SentMessage& message, Heard& heard);
    static std::vector<std::uint8_t> identityReplyOf(const Spec& spec);

private:
    struct Queued {
        std::chrono::steady_clock::time_point due;
        std::vector<std::uint8_t> bytes;
    };

    MidiWorld::DeviceSpec deviceSpec() const;
    void plugPorts(int inputPosition, int outputPosition);
    // Under the output's send lock: queues what the request calls for.
    void heard(const MidiWorld::SentMessage& message);
    void queueAnswer(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay);
    void respond();
    // A field read under the unit's lock.
    template <typename T>
    T read(T SimulatedControllerUnit::*field) const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return this->*field;
    }

    const Spec unitSpec;
    const MidiWorld::UsbIdentity usb;
    MidiWorld& world;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    MidiWorld::DeviceId input = 0;
    MidiWorld::DeviceId output = 0;
    bool plugged = false;
    bool ending = false;
    std::deque<Queued> answers; // by due time
    bool feeding = false;
    Heard heardSoFar;
    std::uint32_t fed = 0;
    std::thread responder;

    // Its own lock: the tap runs under the output's send lock, as heard does.
    std::mutex tapMutex;
    MidiWorld::SendObserver tap;
};

} // namespace Platform
