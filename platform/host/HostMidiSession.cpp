/*
 * Chooses the host's MIDI system, from an environment variable or by trying ALSA and then JACK,
 * and holds the opened backend for the session's lifetime. choose() gathers the backend and a
 * report line, and a session is made even if nothing opens. While a session with a backend lives,
 * the virtual bus is marked as present and installed; its earlier state returns at the end.
 */
#include "platform/host/HostMidiSession.h"

#include "platform/host/AlsaSeqBackend.h"
#include "platform/host/JackMidiBackend.h"
#include "platform/midiworld/VirtualMidiBus.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Platform {

namespace {

constexpr const char* kAlsaName = "the ALSA sequencer";
constexpr const char* kJackName = "JACK";

std::string lowerCase(std::string text)
{
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

HostMidiSession::Openers HostMidiSession::realOpeners()
{
    return Openers{&openAlsaSeqBackend, &openJackMidiBackend};
}

std::unique_ptr<HostMidiSession> HostMidiSession::fromEnvironment()
{
    return choose(std::getenv(kBackendVariable), realOpeners());
}

std::unique_ptr<HostMidiSession> HostMidiSession::choose(const char* requested, const Openers& openers)
{
    const std::string wanted = lowerCase(requested == nullptr ? std::string() : std::string(requested));
    const std::string variable = std::string(kBackendVariable) + "=" + (requested == nullptr ? "" : requested);
    std::unique_ptr<HostMidiBackend> backend;
    std::string why;
    std::string opened = "none";
    // Takes backend and opened by reference, so both must be set before it is called. Without a
    // backend the system is "none" whatever was tried, and the report is also made the problem
    // text.
    auto session = [&backend, &opened](std::string report) {
        std::unique_ptr<HostMidiSession> made(new HostMidiSession(std::move(backend), report));
        made->system = made->backend ? opened : "none";
        if (!made->backend)
            made->problem = "No MIDI devices: the program runs without a MIDI system. " + report + ".";
        return made;
    };
    if (wanted == "none") {
        auto asked = session("MIDI system: none (" + variable + ")");
        // Running without MIDI was asked for here, so it is no problem to tell of.
        asked->problem.clear();
        return asked;
    }
    if (wanted == "alsa" || wanted == "jack") {
        const bool alsa = wanted == "alsa";
        const char* name = alsa ? kAlsaName : kJackName;
        opened = wanted;
        backend = (alsa ? openers.alsa : openers.jack)(why);
        if (backend)
            return session(std::string("MIDI system: ") + name + " (" + variable + ")");
        return session(std::string("MIDI system: none: ") + name + " was asked for (" + variable +
                       ") but cannot be opened: " + why);
    }
    // An unset and an empty variable both go on to the default; any other unknown word throws
    // rather than falling back.
    if (!wanted.empty())
        throw HostMidiChoiceError(variable + " names no MIDI system; use alsa, jack or none");

    opened = "alsa";
    backend = openers.alsa(why);
    if (backend)
        return session(std::string("MIDI system: ") + kAlsaName + " (the default)");
    // The JACK opener writes its reason into the same string, so ALSA's is copied first for the
    // final report.
    const std::string alsaWhy = why;
    opened = "jack";
    backend = openers.jack(why);
    if (backend)
        return session(std::string("MIDI system: ") + kJackName + ", since " + kAlsaName + " cannot be opened (" +
                       alsaWhy + ")");
    return session(std::string("MIDI system: none, since ") + kAlsaName + " cannot be opened (" + alsaWhy +
                   ") and no JACK server can be reached (" + why + ")");
}

HostMidiSession::HostMidiSession(std::unique_ptr<HostMidiBackend> opened, std::string text)
    : backend(std::move(opened)), report(std::move(text))
{
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    // Saved before the change and even without a backend, since the destructor restores both
    // values in either case.
    libraryBefore = bus.isLibraryPresent();
    busBefore = bus.isBusInstalled();
    if (backend) {
        bus.setLibraryPresent(true);
        bus.setBusInstalled(true);
    }
}

HostMidiSession::~HostMidiSession()
{
    // The backend goes first, so its ports are taken away while the bus is still marked as
    // installed.
    backend.reset();
    VirtualMidiBus& bus = VirtualMidiBus::instance();
    bus.setLibraryPresent(libraryBefore);
    bus.setBusInstalled(busBefore);
}

} // namespace Platform
