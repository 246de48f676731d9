#pragma once

#include <cstddef> // before ZList.h, which uses size_t

#include "engine/TTransAction.h"
#include "foundation/TString.h"
#include "midi/TMidiAliasList.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Tr {

class TStringList;

// MIDI messages in both roles of a translator. As a trigger it matches input
// against a byte pattern whose variable bytes bind to what was received (a
// pattern may span several consecutive messages); as an outgoing action it
// fills the variable bytes and sends the message to its ports, the default
// output ports of its preset or project, or every open output.
//
// The pattern is parsed once when the text is set, into fixed arrays, so that
// matching and sending allocate nothing (log texts aside).
//
// Text form: "MID1" or "MID2" (with ports), optionally "MIDD" and a
// length-prefixed description, for "MID2" "MIDA", a 4-digit hexadecimal count
// and the length-prefixed port names, then the message as pairs of
// hexadecimal digits or variable names.
class TTransMidiAction : public TTransAction {
public:
    static constexpr int kMaxBytes = 600;
    static constexpr int kMaxPlaces = 200;
    static constexpr int kMaxMessageChars = 2 * kMaxBytes;

    struct Place {
        int32_t variable;
        int32_t position;
    };

    explicit TTransMidiAction(int32_t owner);
    ~TTransMidiAction() override;

    void assign(const TTransAction& other) override;
    TTransAction* clone() const override;
    TString toText() const override;
    int fromText(const TString& text) override;
    TString describe() const override;
    void onCreated() override {}
    bool matchIncoming(TTransEvent& event) override;
    bool executeOutgoing(const TTransContext& context) override;
    TTransEventType getType() const override { return kEventMidi; }
    int32_t getRequiredLevel() const override { return 0; }
    int32_t getUsage() const override { return 3; }

    // Re-derives the pattern from the message text and forgets what the
    // matcher collected. Throws Exception for a text that is no pattern; the
    // action then matches and sends nothing.
    void parseMessage();
    static TString buildText(const TString& messageText, const TString& description, const TMidiAliasList& ports);
    // Replaces the port list with the aliases of these names (made when missing).
    void setPortsFromNames(const TStringList& names);

    // Setters for building actions in code; each keeps the pattern in step.
    void setMessageText(const TString& text);
    void setDescription(const TString& text) { description = text; }
    void setPorts(const TMidiAliasList& list);

    // MIDI IN for a trigger, MIDI OUT for an outgoing action.
    int32_t getAliasKind() const;
    void addAliasesTo(TMidiAliasList& list) const;
    void releasePattern();

    const TString& getMessageText() const noexcept { return messageText; }
    const TString& getDescription() const noexcept { return description; }
    const TMidiAliasList& getPorts() const noexcept { return ports; }
    int32_t getByteCount() const noexcept { return byteCount; }
    const uint8_t* getBytes() const noexcept { return bytes; }
    int32_t getPlaceCount() const noexcept { return placeCount; }
    const Place* getPlaces() const noexcept { return places; }
    int32_t getCollectedCount() const noexcept { return collectedCount.load(std::memory_order_relaxed); }
    // The first four pattern bytes (low byte first) and the mask of their
    // fixed bits; positions beyond the pattern and variables have mask 0.
    uint32_t getHeadBytes() const noexcept { return headBytes; }
    uint32_t getHeadMask() const noexcept { return headMask; }
    // A received message's first four bytes packed like the head, and the
    // mask of those it has: the message can start a pattern only when
    // ((head ^ pattern head) & pattern mask & this mask) is 0.
    static uint32_t packHead(const uint8_t* data, int length) noexcept
    {
        uint32_t head = data[0];
        if (length > 1)
            head |= static_cast<uint32_t>(data[1]) << 8;
        if (length > 2)
            head |= static_cast<uint32_t>(data[2]) << 16;
        if (length > 3)
            head |= static_cast<uint32_t>(data[3]) << 24;
        return head;
    }
    static uint32_t headMaskForLength(int length) noexcept
    {
        return length >= 4 ? 0xFFFFFFFFu : (1u << (8 * length)) - 1u;
    }
    // True while some trigger of the process holds part of a message that
    // spans several deliveries. While none does, a trigger whose pattern
    // cannot start with a message changes nothing when offered it, so the
    // engine may pass it over (see TTransMidiIndex).
    static bool anyCollecting() noexcept { return collectingTriggers.load(std::memory_order_acquire) != 0; }
    // The variable at a byte position, -1 for a fixed byte or a position outside the pattern.
    int32_t variableAtPosition(int position) const noexcept;

private:
    bool fitsAt(int position, const uint8_t* data, int length) const noexcept;
    bool inputPortAllowed(const TTransEvent& event) const;
    // The matcher beyond its quick test, and the part of it that collects
    // several messages under the lock.
    __attribute__((noinline)) bool matchFurther(TTransEvent& event);
    __attribute__((noinline)) bool matchCollecting(TTransEvent& event);
    bool bindAndLog(TTransEvent& event, const uint8_t* whole) const;
    // Sets the collected count under the match lock (or before the action is
    // shared), keeping the process-wide count of collecting triggers.
    void setCollected(int32_t count) noexcept;

    static inline std::atomic<int32_t> collectingTriggers{0};

    // Read for every message offered to the trigger, so they come first and
    // share a cache line with the object's start: a message that cannot start
    // the pattern is turned away without touching the arrays further down.
    int32_t byteCount = 0;
    // Read without the lock by the matcher's quick test; changed under it.
    std::atomic<int32_t> collectedCount{0};
    // The first four pattern bytes and their fixed-byte mask (low byte first);
    // positions beyond the pattern have mask 0.
    uint32_t headBytes = 0;
    uint32_t headMask = 0;

    TMidiAliasList ports;
    TString messageText;
    TString description;
    uint8_t bytes[kMaxBytes] = {};
    uint8_t collected[kMaxBytes] = {};
    std::unique_ptr<int32_t[]> variableAt;
    Place places[kMaxPlaces] = {};
    int32_t placeCount = 0;
    // 0xFF at fixed positions, 0x00 at variable ones: a byte fits when
    // (received ^ pattern) & mask is 0.
    uint8_t fixedMask[kMaxBytes] = {};
    // Several input threads may offer messages to one trigger; the collected
    // bytes are shared, so collecting is serialised.
    std::mutex matchLock;
};

// "MIDI 90 3C 64", "MIDI 6 bytes F0 7E 7F 06 01 F7"; more than 20 bytes show
// the first 19, "..." and the last one.
TString describeMidiBytes(const uint8_t* bytes, int count);

// Registers the tags "MID1" and "MID2".
void registerMidiActionTypes();

} // namespace Tr
