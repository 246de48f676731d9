/*
 * Splits a JACK port's full name at its first colon and derives the device name to show and the
 * interface path its owner's ports share. The a2j pattern is tried first, then PipeWire's. A match
 * names the device by the hardware's port and adds the bridged device to the path; any other name
 * is used whole, with the client alone as path.
 */
#include "platform/host/JackPortIdentity.h"

#include "platform/host/HostPortNames.h"

#include <regex>

namespace Platform {

namespace {

// The device and port of a bridged port's name; false when the name is not
// one the bridge makes.
bool bridged(const std::regex& form, const std::string& portName, std::string& device, std::string& port)
{
    std::smatch parts;
    if (!std::regex_match(portName, parts, form))
        return false;
    device = parts[1].str();
    port = parts[2].str();
    // The patterns let the port part be empty; such a name counts as not bridged and is shown in
    // full.
    return !device.empty() && !port.empty();
}

bool a2jBridged(const std::string& client, const std::string& portName, std::string& device, std::string& port)
{
    static const std::regex form(R"(^(.+? \[\d+\]|.+?) \((?:capture|playback)\): (.*)$)");
    return client.rfind("a2j", 0) == 0 && bridged(form, portName, device, port);
}

bool pipeWireBridged(const std::string& client, const std::string& portName, std::string& device, std::string& port)
{
    // "Synth 20:(capture_0) MIDI 1" gives device "Synth 20" and port "MIDI 1".
    static const std::regex form(R"(^(.+?):\((?:capture|playback)_\d+\) (.*)$)");
    return client == "Midi-Bridge" && bridged(form, portName, device, port);
}

} // namespace

JackPortIdentity JackPortIdentity::of(const std::string& fullName)
{
    const std::size_t colon = fullName.find(':');
    const std::string client = colon == std::string::npos ? fullName : fullName.substr(0, colon);
    const std::string portName = colon == std::string::npos ? std::string() : fullName.substr(colon + 1);
    std::string device;
    std::string port;
    if (a2jBridged(client, portName, device, port) || pipeWireBridged(client, portName, device, port))
        return {hostDeviceName(port), hostInterfacePath("jack", client + "/" + device)};
    return {hostDeviceName(fullName), hostInterfacePath("jack", client)};
}

} // namespace Platform
