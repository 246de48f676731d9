#pragma once

#include "platform/host/HostMidiBackend.h"
#include "platform/midiworld/SessionMessageLimit.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace Platform {

// A value of VNX7_MIDI_BACKEND that names no MIDI system.
class HostMidiChoiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host MIDI system a program runs on when no simulated world is asked
// for. A program makes it before anything of it looks at MIDI devices, and
// ends it after the last of them is gone.
//
// The choice: VNX7_MIDI_BACKEND = "alsa", "jack" or "none" (in any case);
// unset or empty, the ALSA sequencer when it opens, else JACK when a server
// runs (a server is never started), else none. With none, or when the system
// asked for cannot be opened, the program runs without MIDI devices and
// without virtual ports that others see.
//
// While a system runs, the virtual MIDI library counts as present and its bus
// as installed (there is no driver to install), and the logs of what is sent
// keep only the most recent messages.
class HostMidiSession {
public:
    static constexpr const char* kBackendVariable = "VNX7_MIDI_BACKEND";

    // How each system is opened; tests put in their own.
    struct Openers {
        HostMidiBackendOpener alsa;
        HostMidiBackendOpener jack;
    };
    static Openers realOpeners();

    // By VNX7_MIDI_BACKEND. Throws HostMidiChoiceError for a value it does not know.
    static std::unique_ptr<HostMidiSession> fromEnvironment();
    // requested as VNX7_MIDI_BACKEND holds it (null or empty: unset).
    static std::unique_ptr<HostMidiSession> choose(const char* requested, const Openers& openers);

    ~HostMidiSession();

    HostMidiSession(const HostMidiSession&) = delete;
    HostMidiSession& operator=(const HostMidiSession&) = delete;

    // Null when the program runs without MIDI devices.
    HostMidiBackend* getBackend() const { return backend.get(); }
    // One line: which system the program uses and why.
    const std::string& getReport() const { return report; }
    // Empty, or when the program runs without MIDI devices though it was not
    // asked to (VNX7_MIDI_BACKEND=none): one line saying so, why and what to do.
    const std::string& getProblem() const { return problem; }
    // The system it runs on: "alsa", "jack" or "none".
    const std::string& getSystem() const { return system; }

private:
    HostMidiSession(std::unique_ptr<HostMidiBackend> backend, std::string report);

    SessionMessageLimit kept; // for every output, plugged already or later
    bool libraryBefore = false;
    bool busBefore = false;
    std::unique_ptr<HostMidiBackend> backend;
    std::string report;
    std::string problem;
    std::string system;
};

} // namespace Platform
