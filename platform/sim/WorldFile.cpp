/*
 * Turns a world file into a WorldDescription, or throws a WorldFileError that names the line at
 * fault. It works in two passes over the same lines: scan checks the structure and records the
 * line of each section and key, then one reader per section kind fetches the values through the
 * settings-file reader and checks them. The second pass relies on the first, because has and
 * lineOf look only at the recorded key lines. Reading stops at the first error, so a caller gets a
 * complete description or none.
 */
#include "platform/sim/WorldFile.h"

#include "foundation/TIniFile.h"
#include "foundation/TStringList.h"
#include "platform/ipc/LocalSocket.h"
#include "platform/winbase/WinMMTypes.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <set>

#include <sys/stat.h>

namespace Platform {

namespace {

// A world file is a handful of lines; anything far larger is not one.
constexpr long long kMaxWorldFileBytes = 1024 * 1024;
constexpr std::size_t kMaxDeviceNameLength = 32;
// The digit check in readUnit allows five digits, which is just enough for this limit; a larger
// limit with more digits needs that check widened too.
constexpr int kMaxReplyDelayMillis = 60000;
constexpr int kSlowReplyDelayMillis = 300;

const char* const kUnitPrefix = "Unit.";
const char* const kDevicePrefix = "Device.";

enum class SectionKind { World, VirtualBus, Unit, Device };

// The keys scan accepts in a section of this kind, compared with exact case. A key that a reader
// below is to use must also stand here, or scan refuses the file before the reader runs.
const std::vector<std::string>& keysOf(SectionKind kind)
{
    static const std::vector<std::string> world = {"ControlSocket"};
    static const std::vector<std::string> bus = {"Library", "Version", "DriverInstalled"};
    static const std::vector<std::string> unit = {"Model",      "Serial",   "UsbKey", "Responder",
                                                  "ReplyDelay", "PortName", "Plugged"};
    static const std::vector<std::string> device = {
        "Direction",         "Name",       "InterfacePath",   "UsbHardwareId", "UsbInstanceId", "UsbDeviceKey",
        "UsbParentIdPrefix", "UsbService", "UsbFriendlyName", "UsbLocation",   "Plugged"};
    switch (kind) {
    case SectionKind::World: return world;
    case SectionKind::VirtualBus: return bus;
    case SectionKind::Unit: return unit;
    case SectionKind::Device: break;
    }
    return device;
}

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : ", ") + word;
    return text;
}

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 can have.
std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Starting rfind at position 0 allows a match only at the very start, so the rest of the text is
// not searched.
bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The '.' is allowed inside a name as well: [Unit.Deck.1] names the unit "Deck.1", since only the
// first prefix is cut off.
bool isNameCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

// Lower-case letters are refused, not converted: "A1B2C3" passes and "a1b2c3" does not.
bool isSerialCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// One section as the file wrote it: where it starts and where each key is.
struct Section {
    std::string name;
    SectionKind kind = SectionKind::World;
    std::string deviceName; // Unit. and Device. sections
    // The header's line, used in errors about a key that the section does not have.
    int line = 0;
    // Doubles as the record of which keys were written; a key with an empty value is in here too.
    std::map<std::string, int> keyLines;
};

// Checks the lines of the file and reads the values of its sections through
// the settings-file reader, knowing the line of every key for its errors.
class WorldFileReader {
public:
    explicit WorldFileReader(const std::string& path) : path(path) {}

    WorldDescription read()
    {
        // The size is checked before loading, so that a huge file is never read into memory.
        checkSize();
        Tr::TStringList lines;
        if (!lines.loadFromFile(path.c_str()))
            fail(0, "cannot read the file");
        // The settings reader gets the very lines that scan checks, so the values and the recorded
        // line numbers belong to the same text even if the file changes meanwhile.
        ini.setLines(lines);
        scan(lines);

        WorldDescription world;
        world.file = path;
        // Units and devices share one counter, so their order in the file can be told across the
        // two lists: [Unit.A], [Device.B], [Unit.C] get 0, 1 and 2. [World] and [VirtualBus] take
        // no number.
        int order = 0;
        for (const Section& section : sections) {
            switch (section.kind) {
            case SectionKind::World: readWorld(section, world); break;
            case SectionKind::VirtualBus: readBus(section, world.bus); break;
            case SectionKind::Unit:
                world.units.push_back(readUnit(section));
                world.units.back().order = order++;
                break;
            case SectionKind::Device:
                world.devices.push_back(readDevice(section));
                world.devices.back().order = order++;
                break;
            }
        }
        return world;
    }

private:
    [[noreturn]] void fail(int line, const std::string& reason) const { throw WorldFileError(path, line, reason); }

    void checkSize() const
    {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0)
            fail(0, "cannot read the file");
        // stat follows links, so a link to a regular file passes. Folders and pipes are refused
        // here; opening a pipe to read could block until someone writes to it.
        if (!S_ISREG(info.st_mode))
            fail(0, "not a file");
        // A file of exactly 1048576 bytes is still accepted.
        if (info.st_size > kMaxWorldFileBytes)
            fail(0, "too large for a world file (" + std::to_string(info.st_size) + " bytes)");
    }

    // The section lines by the settings-file rules, then every other line:
    // empty, a comment, or a name=value line with a key the section knows.
    void scan(const Tr::TStringList& lines)
    {
        std::map<std::string, int> firstLineOf;
        // Units and devices draw on one set of names, so [Unit.A] and [Device.A] cannot stand in
        // the same file.
        std::set<std::string> deviceNames;
        Section* current = nullptr;
        for (int i = 0; i < lines.count(); ++i) {
            const int lineNumber = i + 1;
            const std::string text = lines.at(i).c_str();
            // The untrimmed line is tested, so a header has to start in the first column and end
            // with its ']'. An indented "[World]" falls through to the checks below and is refused
            // there; "[]" is too short to be a header.
            if (text.size() >= 3 && text.front() == '[' && text.back() == ']') {
                Section section = sectionFor(text.substr(1, text.size() - 2), lineNumber);
                const auto earlier = firstLineOf.find(section.name);
                if (earlier != firstLineOf.end())
                    fail(lineNumber, "section [" + section.name + "] was already given at line " +
                                         std::to_string(earlier->second));
                if (!section.deviceName.empty() && !deviceNames.insert(section.deviceName).second)
                    fail(lineNumber, "the name '" + section.deviceName + "' is already taken by another unit or device");
                firstLineOf[section.name] = lineNumber;
                sections.push_back(section);
                current = &sections.back();
                continue;
            }
            // Only ';' starts a comment. Empty lines and comments are skipped before the test for
            // a section, so they may stand above the first header.
            const std::string trimmed = lines.at(i).trimmed().c_str();
            if (trimmed.empty() || trimmed.front() == ';')
                continue;
            // A line that opens a header but does not close it would otherwise
            // read as a stray line, which hides the missing bracket.
            if (trimmed.front() == '[' && trimmed.back() != ']' && trimmed.find('=') == std::string::npos)
                fail(lineNumber, "the section header '" + trimmed + "' is not closed with ']'");
            if (current == nullptr)
                fail(lineNumber, "this line stands before the first section");
            if (trimmed.find('=') == std::string::npos)
                fail(lineNumber, "not a name=value line");
            const std::string key = lines.getNameAt(i).c_str();
            const std::vector<std::string>& known = keysOf(current->kind);
            if (std::find(known.begin(), known.end(), key) == known.end())
                fail(lineNumber, "unknown key '" + key + "' in [" + current->name + "] (known keys: " + joined(known) +
                                     ")");
            // emplace leaves an existing entry alone, so on a duplicate keyLines still holds the
            // first line, which the message then names.
            if (!current->keyLines.emplace(key, lineNumber).second)
                fail(lineNumber, "'" + key + "' was already given at line " + std::to_string(current->keyLines[key]));
        }
    }

    // Sorts a header's text into a kind and, for units and devices, a name: "Unit.Deck1" gives
    // Unit and "Deck1". The comparison is case-sensitive, so "world" is an unknown section.
    Section sectionFor(const std::string& name, int line) const
    {
        Section section;
        section.name = name;
        section.line = line;
        if (name == "World") {
            section.kind = SectionKind::World;
        } else if (name == "VirtualBus") {
            section.kind = SectionKind::VirtualBus;
        } else if (startsWith(name, kUnitPrefix) || startsWith(name, kDevicePrefix)) {
            const bool unit = startsWith(name, kUnitPrefix);
            section.kind = unit ? SectionKind::Unit : SectionKind::Device;
            section.deviceName = name.substr(std::string(unit ? kUnitPrefix : kDevicePrefix).size());
            if (section.deviceName.empty())
                fail(line, "section [" + name + "] needs a name after the '.'");
            // A name of 32 characters passes, one of 33 is refused.
            if (section.deviceName.size() > kMaxDeviceNameLength ||
                !std::all_of(section.deviceName.begin(), section.deviceName.end(), isNameCharacter))
                fail(line, "the name '" + section.deviceName + "' may hold only letters, digits, '_', '-' and '.' (at most " +
                               std::to_string(kMaxDeviceNameLength) + ")");
        } else {
            fail(line, "unknown section [" + name + "] (known: [World], [VirtualBus], [Unit.<name>], [Device.<name>])");
        }
        return section;
    }

    // True for a key that was written, even with nothing after the '='. Since value gives an empty
    // text in both cases, only this tells a missing key from an empty one.
    bool has(const Section& section, const char* key) const { return section.keyLines.count(key) != 0; }

    // Falls back to the header's line, so an error about a missing key still points into the right
    // section.
    int lineOf(const Section& section, const char* key) const
    {
        const auto it = section.keyLines.find(key);
        return it == section.keyLines.end() ? section.line : it->second;
    }

    std::string value(const Section& section, const char* key) const
    {
        return ini.readString(section.name.c_str(), key, "").c_str();
    }

    [[noreturn]] void badValue(const Section& section, const char* key, const std::string& expected) const
    {
        fail(lineOf(section, key), "'" + std::string(key) + "' takes " + expected + ", not '" + value(section, key) + "'");
    }

    // The default applies only when the key is missing. "Plugged=" with no value matches none of
    // the words and is an error.
    bool readYesNo(const Section& section, const char* key, bool defaultValue) const
    {
        if (!has(section, key))
            return defaultValue;
        const std::string text = lowered(value(section, key));
        if (text == "yes" || text == "1" || text == "true")
            return true;
        if (text == "no" || text == "0" || text == "false")
            return false;
        badValue(section, key, "yes or no");
    }

    // A missing key is reported at the section's header, an empty one at its own line.
    std::string readRequired(const Section& section, const char* key) const
    {
        if (!has(section, key))
            fail(section.line, "[" + section.name + "] needs '" + key + "'");
        const std::string text = value(section, key);
        if (text.empty())
            fail(lineOf(section, key), "'" + std::string(key) + "' may not be empty");
        return text;
    }

    std::string readPortName(const Section& section, const char* key) const
    {
        const std::string text = value(section, key);
        // A name of MAXPNAMELEN characters is already refused, because the terminating NUL needs a
        // place as well. A missing key gives an empty name, which passes.
        if (text.size() >= MAXPNAMELEN)
            fail(lineOf(section, key), "'" + std::string(key) + "' is longer than " + std::to_string(MAXPNAMELEN - 1) +
                                           " characters, more than a MIDI port name holds");
        return text;
    }

    // Without a ControlSocket, or with an empty one, controlSocket stays empty and
    // worldControlSocketPath derives a path instead.
    void readWorld(const Section& section, WorldDescription& world) const
    {
        if (!has(section, "ControlSocket"))
            return;
        std::string socket = value(section, "ControlSocket");
        if (socket.empty())
            return;
        // A relative path counts from the world file's folder, not from the working directory:
        // "sim.sock" in /home/me/a.world becomes /home/me/sim.sock. For a world file given without
        // a folder it becomes "./sim.sock", so the result contains a '/' in each case.
        if (socket.front() != '/') {
            const std::size_t slash = path.rfind('/');
            socket = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" + socket;
        }
        // worldControlSocketPath tests the length too, but only here is the line known for the
        // message.
        if (socket.size() > kMaxUnixSocketPath)
            fail(lineOf(section, "ControlSocket"),
                 "the control socket's path is longer than " + std::to_string(kMaxUnixSocketPath) + " characters");
        world.controlSocket = socket;
    }

    // The values already in bus serve as the defaults, so a key that is left out changes nothing.
    void readBus(const Section& section, WorldBus& bus) const
    {
        bus.libraryPresent = readYesNo(section, "Library", bus.libraryPresent);
        bus.driverInstalled = readYesNo(section, "DriverInstalled", bus.driverInstalled);
        if (has(section, "Version")) {
            std::string text = lowered(value(section, "Version"));
            if (startsWith(text, "0x"))
                text = text.substr(2);
            // Eight hexadecimal digits are the most that 32 bits hold, so the conversion below
            // cannot overflow. "0x1001" and "1001" both give 4097; "0x" alone leaves an empty text
            // and is refused.
            if (text.empty() || text.size() > 8 ||
                !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
                badValue(section, "Version", "a hexadecimal number such as 1001");
            bus.version = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
        }
    }

    WorldUnit readUnit(const Section& section) const
    {
        WorldUnit unit;
        unit.name = section.deviceName;
        // Lowering the text first makes the model names case-insensitive, so "VNX.7d" and "DECK"
        // both mean a deck.
        const std::string model = lowered(readRequired(section, "Model"));
        if (model == "vnx.7d" || model == "deck")
            unit.spec.model = SimulatedControllerUnit::Model::Deck;
        else if (model == "vnx.7m" || model == "mixer")
            unit.spec.model = SimulatedControllerUnit::Model::Mixer;
        else
            badValue(section, "Model", "VNX.7d (a deck) or VNX.7m (the mixer)");
        unit.spec.serial = readRequired(section, "Serial");
        if (unit.spec.serial.size() != 6 ||
            !std::all_of(unit.spec.serial.begin(), unit.spec.serial.end(), isSerialCharacter))
            badValue(section, "Serial", "six characters 0-9 or A-F");
        unit.spec.usbDeviceKey = readYesNo(section, "UsbKey", false);
        unit.spec.portName = readPortName(section, "PortName");
        unit.plugged = readYesNo(section, "Plugged", true);

        // The lowered word is kept in the unit next to the settings it leads to. A missing key
        // means answering, but an empty value is refused below.
        unit.responder = has(section, "Responder") ? lowered(value(section, "Responder")) : "answering";
        if (unit.responder == "silent")
            unit.spec.silent = true;
        else if (unit.responder == "five digits")
            unit.spec.incompleteSeries = SimulatedControllerUnit::kAlways;
        else if (unit.responder != "answering" && unit.responder != "slow")
            badValue(section, "Responder", "answering, silent, slow or five digits");
        // "slow" sets nothing in the branches above; it acts only through this delay. An explicit
        // ReplyDelay replaces it, so slow with ReplyDelay=50 waits 50 ms, not 300.
        int delay = defaultReplyDelayMillis(unit.responder);
        if (has(section, "ReplyDelay")) {
            const std::string text = value(section, "ReplyDelay");
            // The order of these tests matters: stoi throws on an empty or non-numeric text and on
            // a number too large for int, so it runs only on one to five digits. "99999" gets that
            // far and then fails the limit.
            if (text.empty() || text.size() > 5 ||
                !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }) ||
                std::stoi(text) > kMaxReplyDelayMillis)
                badValue(section, "ReplyDelay", "milliseconds from 0 to " + std::to_string(kMaxReplyDelayMillis));
            delay = std::stoi(text);
        }
        unit.spec.replyDelay = std::chrono::milliseconds(delay);
        return unit;
    }

    WorldDevice readDevice(const Section& section) const
    {
        WorldDevice device;
        device.name = section.deviceName;
        const std::string direction = has(section, "Direction") ? lowered(value(section, "Direction")) : "input";
        if (direction == "input")
            device.direction = WorldDevice::Direction::Input;
        else if (direction == "output")
            device.direction = WorldDevice::Direction::Output;
        else if (direction == "both")
            device.direction = WorldDevice::Direction::Both;
        else
            badValue(section, "Direction", "input, output or both");
        // Called only for its checks, as the result is dropped: readPortName would accept a
        // missing or empty name.
        readRequired(section, "Name");
        device.spec.capsName = readPortName(section, "Name");
        device.spec.interfacePath = value(section, "InterfacePath");
        device.plugged = readYesNo(section, "Plugged", true);

        // A single key that starts with "Usb" makes this a USB device, and readUsbIdentity then
        // demands the hardware and instance ids. UsbLocation alone is therefore an error.
        const bool usb = std::any_of(section.keyLines.begin(), section.keyLines.end(),
                                     [](const auto& key) { return startsWith(key.first, "Usb"); });
        if (usb)
            device.spec.usb = readUsbIdentity(section);
        return device;
    }

    MidiWorld::UsbIdentity readUsbIdentity(const Section& section) const
    {
        MidiWorld::UsbIdentity usb;
        usb.hardwareId = readRequired(section, "UsbHardwareId");
        usb.instanceId = readRequired(section, "UsbInstanceId");
        usb.deviceKey = value(section, "UsbDeviceKey");
        if (!usb.deviceKey.empty() && usb.hardwareId.find('&') == std::string::npos)
            fail(lineOf(section, "UsbHardwareId"),
                 "with a UsbDeviceKey the UsbHardwareId needs an interface part after '&' (VID_xxxx&PID_xxxx&MI_xx)");
        usb.parentIdPrefix = value(section, "UsbParentIdPrefix");
        if (usb.parentIdPrefix.empty()) {
            // Without a prefix of its own, the device gets its instance id up to the last '&':
            // "7&1a2b3c&0&0000" gives "7&1a2b3c&0". An id without '&' is taken whole.
            const std::size_t amp = usb.instanceId.rfind('&');
            usb.parentIdPrefix = amp == std::string::npos ? usb.instanceId : usb.instanceId.substr(0, amp);
        }
        // Assigned only when the key was written, so that the default of UsbIdentity stays
        // otherwise; an empty value does replace it.
        if (has(section, "UsbService"))
            usb.service = value(section, "UsbService");
        usb.friendlyName = value(section, "UsbFriendlyName");
        usb.locationInformation = value(section, "UsbLocation");
        return usb;
    }

    const std::string path;
    Tr::TMemIniFile ini;
    std::deque<Section> sections; // a deque: scan keeps a pointer to the last one
};

// Gives "studio.world:12: reason", or "studio.world: reason" when the line is 0.
std::string errorText(const std::string& file, int line, const std::string& reason)
{
    return file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + reason;
}

} // namespace

// The exception's text already contains the place; line and reason are also kept apart for callers
// that want to word the message themselves.
WorldFileError::WorldFileError(const std::string& file, int line, const std::string& reason)
    : Tr::Exception(errorText(file, line, reason).c_str()), line(line), reason(reason)
{
}

// Each call uses a fresh reader, because sections and settings pile up in it and a second read
// would mix two files.
WorldDescription readWorldFile(const std::string& path)
{
    return WorldFileReader(path).read();
}

// Compares exactly, so it expects the word in lower case, as readUnit passes it. A word other than
// "slow", even an unknown one, gives 0.
int defaultReplyDelayMillis(const std::string& responder)
{
    return responder == "slow" ? kSlowReplyDelayMillis : 0;
}

} // namespace Platform
