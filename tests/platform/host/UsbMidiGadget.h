#pragma once

// A USB MIDI unit made by the kernel: a configfs gadget with a MIDI function,
// plugged into the dummy host controller (dummy_hcd), so the machine enumerates
// it as a unit plugged into a USB socket: a sound card, a sequencer client and
// its port, and the device's vendor, product and serial in sysfs. The gadget's
// own side is a raw MIDI device: what the machine sends to the unit is read
// there, and what is written there arrives from the unit; a test plays the
// unit's firmware on it. Needs root, configfs and a USB device controller;
// several gadgets plugged at once need one controller each (dummy_hcd num=N).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace AlsaTesting {

// The kernel's raw MIDI parameters and status (struct snd_rawmidi_params and
// snd_rawmidi_status of <sound/asound.h>, whose other declarations clash with
// alsa-lib's in a file that includes both), and the two requests on them.
namespace RawMidiAbi {
constexpr int kInput = 1;
struct Params {
    int stream;
    std::size_t bufferSize;
    std::size_t availMin;
    unsigned int noActiveSensing : 1;
    unsigned int mode;
    unsigned char reserved[12];
};
struct Status {
    int stream;
    unsigned char pad[sizeof(time_t) - sizeof(int)];
    timespec stamp;
    std::size_t avail;
    std::size_t xruns;
    unsigned char reserved[16];
};
const unsigned long kSetParams = _IOWR('W', 0x10, Params);
const unsigned long kGetStatus = _IOWR('W', 0x20, Status);
} // namespace RawMidiAbi

class UsbMidiGadget {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";

    // Why gadgets cannot be made here; empty when they can.
    static std::string unavailable()
    {
        if (geteuid() != 0)
            return "making a USB gadget needs root";
        if (!std::filesystem::is_directory(kGadgets))
            return "no USB gadget configfs (modprobe libcomposite usb_f_midi; mount configfs)";
        if (udc().empty())
            return "no USB device controller (modprobe dummy_hcd)";
        return {};
    }

    // name: the gadget's folder and its raw MIDI card's id (at most 15
    // characters); product and serial as the unit reports them (an empty
    // serial: the unit reports none).
    UsbMidiGadget(std::string name, const std::string& product, const std::string& serial)
        : name(std::move(name)), folder(std::string(kGadgets) + "/" + this->name)
    {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::path function = folder / "functions/midi.usb0";
        if (!fs::create_directory(folder, error) || !write(folder / "idVendor", "0x1f2e") ||
            !write(folder / "idProduct", "0x0007") || !fs::create_directories(folder / "strings/0x409", error) ||
            !write(folder / "strings/0x409/manufacturer", "Maker") ||
            !write(folder / "strings/0x409/product", product) ||
            (!serial.empty() && !write(folder / "strings/0x409/serialnumber", serial)) ||
            !fs::create_directory(function, error) ||
            !write(function / "id", this->name) || !write(function / "in_ports", "1") ||
            !write(function / "out_ports", "1") || !fs::create_directory(folder / "configs/c.1", error)) {
            failure = "cannot make the gadget " + folder.string();
            return;
        }
        fs::create_directory_symlink(function, folder / "configs/c.1/midi.usb0", error);
        if (error)
            failure = "cannot link the MIDI function: " + error.message();
    }

    ~UsbMidiGadget()
    {
        namespace fs = std::filesystem;
        unplug();
        std::error_code error;
        fs::remove(folder / "configs/c.1/midi.usb0", error);
        fs::remove(folder / "configs/c.1", error);
        fs::remove(folder / "functions/midi.usb0", error);
        fs::remove(folder / "strings/0x409", error);
        fs::remove(folder, error);
    }

    UsbMidiGadget(const UsbMidiGadget&) = delete;
    UsbMidiGadget& operator=(const UsbMidiGadget&) = delete;

    bool ok() const { return failure.empty(); }
    const std::string& why() const { return failure; }

    // The cable: the gadget bound to a controller no other gadget holds, or
    // not.
    bool plug()
    {
        const std::string controller = freeUdc();
        if (controller.empty()) {
            failure = "no USB device controller is free (dummy_hcd num=N)";
            return false;
        }
        if (!write(folder / "UDC", controller)) {
            failure = "cannot bind the gadget to " + controller;
            return false;
        }
        // The raw MIDI device of the gadget's side comes with the binding.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            raw = ::open(rawMidiPath().c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (raw >= 0)
                return listen();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        failure = "the gadget's raw MIDI device " + rawMidiPath() + " did not come";
        return false;
    }
    void unplug()
    {
        if (raw >= 0)
            ::close(raw);
        raw = -1;
        write(folder / "UDC", "\n");
    }

    // As the unit's firmware: sends to the machine.
    bool send(const Bytes& bytes)
    {
        return raw >= 0 && ::write(raw, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // As the unit's firmware: what the machine sent, waiting up to the time
    // for the first byte.
    Bytes received(std::chrono::milliseconds within)
    {
        Bytes bytes;
        pollfd fd{raw, POLLIN, 0};
        if (raw < 0 || poll(&fd, 1, static_cast<int>(within.count())) <= 0)
            return bytes;
        std::uint8_t buffer[4096];
        ssize_t count;
        while ((count = ::read(raw, buffer, sizeof buffer)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + count);
        return bytes;
    }

    // The gadget side's input as the kernel counts it since the last look:
    // bytes waiting to be read, and bytes dropped because the buffer was full.
    struct InputStatus {
        std::size_t waiting = 0;
        std::size_t dropped = 0;
    };
    InputStatus inputStatus() const
    {
        RawMidiAbi::Status status{};
        status.stream = RawMidiAbi::kInput;
        if (raw < 0 || ioctl(raw, RawMidiAbi::kGetStatus, &status) < 0)
            return {};
        return {status.avail, status.xruns};
    }

private:
    static constexpr std::size_t kInputBuffer = 256 * 1024;

    // The gadget's side drops what comes from the machine while its input is
    // not started (the kernel starts it at the first read or poll, and a new
    // buffer stops it again) or while its buffer is full (the default holds
    // 4,096 bytes: little more than a second of a DIN line's traffic when a
    // loaded machine lets the reader wait). So it gets a buffer for a long
    // burst and is started at once.
    bool listen()
    {
        RawMidiAbi::Params params{};
        params.stream = RawMidiAbi::kInput;
        params.bufferSize = kInputBuffer;
        params.availMin = 1;
        if (ioctl(raw, RawMidiAbi::kSetParams, &params) < 0) {
            failure = "cannot size the gadget's raw MIDI input";
            return false;
        }
        pollfd fd{raw, POLLIN, 0};
        poll(&fd, 1, 0);
        return true;
    }

    static std::string udc()
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/sys/class/udc", error))
            return entry.path().filename().string();
        return {};
    }

    // A controller that no gadget is bound to (each gadget's UDC file names
    // the one it holds).
    static std::string freeUdc()
    {
        namespace fs = std::filesystem;
        std::vector<std::string> held;
        std::error_code error;
        for (const auto& gadget : fs::directory_iterator(kGadgets, error)) {
            std::ifstream in(gadget.path() / "UDC");
            std::string name;
            if (std::getline(in, name) && !name.empty())
                held.push_back(name);
        }
        std::vector<std::string> controllers;
        for (const auto& entry : fs::directory_iterator("/sys/class/udc", error))
            controllers.push_back(entry.path().filename().string());
        std::sort(controllers.begin(), controllers.end());
        for (const std::string& controller : controllers)
            if (std::find(held.begin(), held.end(), controller) == held.end())
                return controller;
        return {};
    }

    // The gadget side's card is found by its id (/proc/asound/<id> -> cardN).
    std::string rawMidiPath() const
    {
        std::error_code error;
        const std::string card = std::filesystem::read_symlink("/proc/asound/" + name, error).filename().string();
        if (error || card.rfind("card", 0) != 0)
            return "/dev/snd/none";
        return "/dev/snd/midiC" + card.substr(4) + "D0";
    }

    static bool write(const std::filesystem::path& file, const std::string& text)
    {
        std::ofstream out(file);
        out << text;
        out.flush();
        return static_cast<bool>(out);
    }

    std::string name;
    std::filesystem::path folder;
    std::string failure;
    int raw = -1;
};

} // namespace AlsaTesting
