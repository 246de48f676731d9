// What the ALSA sequencer bridge costs per message, on the fake sequencer: the
// program's whole road through the multimedia calls and the device world to
// the sequencer and back, with and without the bridge, so the difference is
// the bridge's own share. The fake sequencer stands for the kernel: it codes
// every event with alsa-lib's coder and adds up the bytes that reach a port,
// which every benchmark checks.
//
//   Output/bridge   midiOutShortMsg to an open device: the world's send
//                   observer, the bridge's lane, the event coder, the output
//   Output/world    the same send to a world device with no bridge behind it
//   OutputSysEx     a 1 KiB system-exclusive message (four events)
//   Input/bridge    note-ons a port sends (batches of 256): the bridge's input
//                   thread decodes and joins them, the world's lane delivers
//                   them to the open handle's callback
//   Input/world     the same notes fed into the world directly
//   InputSysEx      4 KiB system exclusive in 256-byte pieces, joined
//   InputIgnored    events of a port the program has no device for (which
//                   the bridge throws away), then one note that is taken
//   BusFrom         a note on a virtual port's From side, to one subscriber
#include <benchmark/benchmark.h>

#include "platform/host/AlsaSeqBridge.h"
#include "platform/midiworld/MidiWorld.h"
#include "platform/midiworld/SessionMessageLimit.h"
#include "platform/midiworld/VirtualMidiBus.h"
#include "platform/testing/FakeAlsaSequencer.h"
#include "platform/win/WinMM.h"
#include "platform/win/ZMidiLib.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Platform;

constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr std::size_t kBatch = 256;

std::vector<std::uint8_t> sysEx(std::size_t length)
{
    std::vector<std::uint8_t> bytes(length, 0x55);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

std::uint64_t byteSum(const std::vector<std::uint8_t>& bytes)
{
    std::uint64_t sum = 0;
    for (const std::uint8_t byte : bytes)
        sum += byte;
    return sum;
}

// What an open input handle received: messages and their bytes added up.
struct Received {
    std::atomic<std::uint64_t> messages{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> closing{false};
    MidiInHandle handle = 0;

    static void callback(std::uintptr_t, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                         std::uintptr_t)
    {
        auto* self = reinterpret_cast<Received*>(instance);
        if (message == MIM_DATA) {
            self->bytes += (param1 & 0xFF) + (param1 >> 8 & 0xFF) + (param1 >> 16 & 0xFF);
            ++self->messages;
        } else if (message == MIM_LONGDATA) {
            auto* header = reinterpret_cast<MidiHdr*>(param1);
            for (std::uint32_t i = 0; i < header->dwBytesRecorded; ++i)
                self->bytes += header->lpData[i];
            if (header->dwBytesRecorded > 0 && header->lpData[header->dwBytesRecorded - 1] == 0xF7)
                ++self->messages;
            header->dwBytesRecorded = 0;
            if (!self->closing) // a reset hands the buffers back for good
                midiInAddBuffer(self->handle, header, sizeof(MidiHdr));
        }
    }

    void waitFor(std::uint64_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (messages.load() < count) {
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("input did not arrive");
            std::this_thread::yield();
        }
    }
};

// An input opened as the port layer opens one: started, 16 buffers of 1 KiB.
class OpenInput {
public:
    explicit OpenInput(std::uint32_t index) : buffers(16, std::vector<std::uint8_t>(1024)), headers(16)
    {
        if (midiInOpen(&received.handle, index, &Received::callback, reinterpret_cast<std::uintptr_t>(&received),
                       CALLBACK_FUNCTION) != MMSYSERR_NOERROR)
            throw std::runtime_error("cannot open the input");
        for (std::size_t i = 0; i < headers.size(); ++i) {
            headers[i].lpData = buffers[i].data();
            headers[i].dwBufferLength = static_cast<std::uint32_t>(buffers[i].size());
            midiInPrepareHeader(received.handle, &headers[i], sizeof(MidiHdr));
            midiInAddBuffer(received.handle, &headers[i], sizeof(MidiHdr));
        }
        midiInStart(received.handle);
    }
    ~OpenInput()
    {
        received.closing = true;
        midiInReset(received.handle);
        for (MidiHdr& header : headers)
            midiInUnprepareHeader(received.handle, &header, sizeof(MidiHdr));
        midiInClose(received.handle);
    }

    Received received;

private:
    std::vector<std::vector<std::uint8_t>> buffers;
    std::vector<MidiHdr> headers;
};

// The machine: a synthesizer port both ways, a port the program has no use
// for, and the bridge over them (or, for the world's own share, a device of
// the same name without it).
class Machine {
public:
    explicit Machine(bool withBridge) : cleared(clear())
    {
        seq.keepReceived(false);
        const int client = seq.addClient("Synth");
        synth = seq.addPort(client, "Synth", kReadable | kWritable);
        stranger = seq.addPort(seq.addClient("Other"), "Other", SND_SEQ_PORT_CAP_READ);
        if (withBridge) {
            AlsaSeqBridge::Options options;
            options.sysfsRoot = "/nonexistent";
            bridge = std::make_unique<AlsaSeqBridge>(seq, options);
        } else {
            MidiWorld::DeviceSpec spec;
            spec.capsName = "Synth";
            inputDevice = MidiWorld::instance().plugInput(spec);
            MidiWorld::instance().plugOutput(spec);
        }
    }
    ~Machine()
    {
        bridge.reset();
        MidiWorld::instance().reset();
        VirtualMidiBus::instance().reset();
    }

    snd_seq_addr_t ownInput() const
    {
        return {FakeAlsaSequencer::kOwnClient, static_cast<unsigned char>(bridge->ownPorts().input)};
    }

    static bool clear()
    {
        MidiWorld::instance().reset();
        VirtualMidiBus::instance().reset();
        return true;
    }

    const bool cleared;
    SessionMessageLimit kept; // as the program runs: the logs keep the latest messages only
    FakeAlsaSequencer seq;
    snd_seq_addr_t synth{};
    snd_seq_addr_t stranger{};
    MidiWorld::DeviceId inputDevice = 0;
    std::unique_ptr<AlsaSeqBridge> bridge;
};

// Note-ons of every note in turn through `send` (a packed message) for as long
// as the state runs; what was sent is added to `sent` and `bytes`.
template <typename Send>
void sendNotes(benchmark::State& state, Send send, std::uint64_t& sent, std::uint64_t& bytes)
{
    for (auto _ : state) {
        const auto note = static_cast<std::uint32_t>(sent & 0x7F);
        send(0x7F0090u | note << 8);
        bytes += 0x90 + note + 0x7F;
        ++sent;
    }
}

void checkOutput(benchmark::State& state, const Machine& machine, std::uint64_t events, std::uint64_t bytes)
{
    if (machine.seq.receivedCount(machine.synth) != events || machine.seq.receivedByteSum(machine.synth) != bytes)
        state.SkipWithError("the synthesizer did not receive what was sent");
}

void BM_AlsaOutput(benchmark::State& state)
{
    const bool withBridge = state.range(0) != 0;
    Machine machine(withBridge);
    MidiOutHandle out = 0;
    if (midiOutOpen(&out, 0, nullptr, 0, 0) != MMSYSERR_NOERROR) {
        state.SkipWithError("cannot open the output");
        return;
    }
    std::uint64_t sent = 0;
    std::uint64_t bytes = 0;
    sendNotes(state, [out](std::uint32_t message) { midiOutShortMsg(out, message); }, sent, bytes);
    if (withBridge)
        checkOutput(state, machine, sent, bytes);
    midiOutClose(out);
    state.SetLabel(withBridge ? "bridge" : "world");
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_AlsaOutput)->Arg(1)->Arg(0);

void BM_AlsaOutputSysEx(benchmark::State& state)
{
    Machine machine(true);
    MidiWorld::instance().setCompletion(MidiWorld::Completion::Immediate);
    MidiOutHandle out = 0;
    if (midiOutOpen(&out, 0, nullptr, 0, 0) != MMSYSERR_NOERROR) {
        state.SkipWithError("cannot open the output");
        return;
    }
    std::vector<std::uint8_t> message = sysEx(1024);
    MidiHdr header;
    header.lpData = message.data();
    header.dwBufferLength = static_cast<std::uint32_t>(message.size());
    midiOutPrepareHeader(out, &header, sizeof(MidiHdr));
    std::uint64_t sent = 0;
    for (auto _ : state) {
        midiOutLongMsg(out, &header, sizeof(MidiHdr));
        ++sent;
    }
    checkOutput(state, machine, sent * 4, sent * byteSum(message));
    midiOutUnprepareHeader(out, &header, sizeof(MidiHdr));
    midiOutClose(out);
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.SetBytesProcessed(static_cast<std::int64_t>(sent * message.size()));
}
BENCHMARK(BM_AlsaOutputSysEx);

void BM_AlsaInput(benchmark::State& state)
{
    const bool withBridge = state.range(0) != 0;
    Machine machine(withBridge);
    OpenInput input(0);
    std::uint64_t sent = 0;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            const auto note = static_cast<std::uint8_t>(i & 0x7F);
            if (withBridge)
                machine.seq.send(machine.synth, {0x90, note, 0x7F});
            else
                MidiWorld::instance().feedShort(machine.inputDevice, 0x90, note, 0x7F);
            bytes += 0x90 + note + 0x7F;
        }
        sent += kBatch;
        input.received.waitFor(sent);
    }
    if (input.received.bytes != bytes)
        state.SkipWithError("the input did not receive what was sent");
    state.SetLabel(withBridge ? "bridge" : "world");
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_AlsaInput)->Arg(1)->Arg(0)->UseRealTime();

void BM_AlsaInputSysEx(benchmark::State& state)
{
    Machine machine(true);
    OpenInput input(0);
    const std::vector<std::uint8_t> message = sysEx(4096);
    std::uint64_t sent = 0;
    for (auto _ : state) {
        machine.seq.send(machine.synth, message); // 16 pieces
        input.received.waitFor(++sent);
    }
    if (input.received.bytes != sent * byteSum(message))
        state.SkipWithError("the input did not receive what was sent");
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
    state.SetBytesProcessed(static_cast<std::int64_t>(sent * message.size()));
}
BENCHMARK(BM_AlsaInputSysEx)->UseRealTime();

void BM_AlsaInputIgnored(benchmark::State& state)
{
    Machine machine(true);
    OpenInput input(0);
    std::uint64_t taken = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i)
            machine.seq.sendTo(machine.stranger, machine.ownInput(), {0x90, 0x3C, 0x7F});
        machine.seq.send(machine.synth, {0x90, 0x3C, 0x7F});
        input.received.waitFor(++taken);
    }
    if (input.received.messages != taken)
        state.SkipWithError("the input took what it should have thrown away");
    state.SetItemsProcessed(static_cast<std::int64_t>(taken * (kBatch + 1)));
}
BENCHMARK(BM_AlsaInputIgnored)->UseRealTime();

void BM_AlsaBusFrom(benchmark::State& state)
{
    Machine machine(true);
    VirtualMidiBus::instance().addPort({u"Mivano0100", ZMIDI_SIDE_FROM, u"From VNX.7 Mivano", u""});
    const std::optional<AlsaSeqPortInfo> from = machine.seq.findOwnPort("From VNX.7 Mivano");
    if (!from || machine.seq.subscribe(from->address, machine.synth) != 0) {
        state.SkipWithError("no From port to subscribe to");
        return;
    }
    PZMIDI_PORT_INFO info = nullptr;
    ZMidiHandle handle = 0;
    ZMIDI_GetPortInfo(0, &info);
    ZMIDI_Connect(info, &handle);
    ZMIDI_DestroyInfo(info);
    std::uint64_t sent = 0;
    std::uint64_t bytes = 0;
    sendNotes(state, [handle](std::uint32_t message) { ZMIDI_SendShort(handle, message); }, sent, bytes);
    checkOutput(state, machine, sent, bytes);
    ZMIDI_Disconnect(handle);
    state.SetItemsProcessed(static_cast<std::int64_t>(sent));
}
BENCHMARK(BM_AlsaBusFrom);

} // namespace

BENCHMARK_MAIN();
