/*
 * Turns Windows-style key and mouse events into XTest requests. keybdEvent and mouseEvent run on
 * the caller's thread and end in enqueue, which touches only the queue state under queueLock_.
 * writeLoop takes the events out on the writer thread and hands them to writeKey or writeMouse
 * under lock_. The writer holds the two locks one after the other, never together, so a slow X
 * server does not hold up a caller that queues. The queries for repeat settings and focus share
 * lock_ with the writer. Destruction lets the writer empty the queue before the display is closed.
 */
#include "platform/desktop/X11OutputSink.h"

#include "platform/desktop/HeadlessOutputSink.h"
#include "platform/winbase/KeyboardTable.h"
#include "platform/desktop/ShellLauncher.h"
#include "platform/x11/XDisplayConnection.h"

#include "foundation/Trace.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>

namespace Platform {

namespace {

struct KeysymEntry {
    uint8_t virtualKey;
    unsigned long keysym;
};

// Searched in order by keysymForVirtualKey after its ranges and special cases. Two virtual keys
// may share a symbol, as 0x2A and 0x2C do, and then also share one slot in QueuedHolds.
const KeysymEntry kKeysyms[] = {
    {0x08, XK_BackSpace}, {0x09, XK_Tab}, {0x0C, XK_Clear}, {0x0D, XK_Return}, {0x10, XK_Shift_L},
    {0x11, XK_Control_L}, {0x12, XK_Alt_L}, {0x13, XK_Pause}, {0x14, XK_Caps_Lock}, {0x15, XK_Kana_Lock},
    {0x19, XK_Kanji}, {0x1B, XK_Escape}, {0x1C, XK_Henkan}, {0x1D, XK_Muhenkan}, {0x1F, XK_Mode_switch},
    {0x20, XK_space}, {0x21, XK_Prior}, {0x22, XK_Next}, {0x23, XK_End}, {0x24, XK_Home}, {0x25, XK_Left},
    {0x26, XK_Up}, {0x27, XK_Right}, {0x28, XK_Down}, {0x29, XK_Select}, {0x2A, XK_Print}, {0x2B, XK_Execute},
    {0x2C, XK_Print}, {0x2D, XK_Insert}, {0x2E, XK_Delete}, {0x2F, XK_Help}, {0x5B, XK_Super_L},
    {0x5C, XK_Super_R}, {0x5D, XK_Menu}, {0x5F, XF86XK_Sleep}, {0x6A, XK_KP_Multiply}, {0x6B, XK_KP_Add},
    {0x6C, XK_KP_Separator}, {0x6D, XK_KP_Subtract}, {0x6E, XK_KP_Decimal}, {0x6F, XK_KP_Divide},
    {0x90, XK_Num_Lock}, {0x91, XK_Scroll_Lock}, {0x92, XK_KP_Equal}, {0xA0, XK_Shift_L}, {0xA1, XK_Shift_R},
    {0xA2, XK_Control_L}, {0xA3, XK_Control_R}, {0xA4, XK_Alt_L}, {0xA5, XK_Alt_R}, {0xA6, XF86XK_Back},
    {0xA7, XF86XK_Forward}, {0xA8, XF86XK_Refresh}, {0xA9, XF86XK_Stop}, {0xAA, XF86XK_Search},
    {0xAB, XF86XK_Favorites}, {0xAC, XF86XK_HomePage}, {0xAD, XF86XK_AudioMute}, {0xAE, XF86XK_AudioLowerVolume},
    {0xAF, XF86XK_AudioRaiseVolume}, {0xB0, XF86XK_AudioNext}, {0xB1, XF86XK_AudioPrev}, {0xB2, XF86XK_AudioStop},
    {0xB3, XF86XK_AudioPlay}, {0xB4, XF86XK_Mail}, {0xB5, XF86XK_AudioMedia}, {0xB6, XF86XK_MyComputer},
    {0xB7, XF86XK_Calculator}, {0xBA, XK_semicolon}, {0xBB, XK_equal}, {0xBC, XK_comma}, {0xBD, XK_minus},
    {0xBE, XK_period}, {0xBF, XK_slash}, {0xC0, XK_grave}, {0xDB, XK_bracketleft}, {0xDC, XK_backslash},
    {0xDD, XK_bracketright}, {0xDE, XK_apostrophe}, {0xE2, XK_less},
};

// X pointer buttons.
constexpr unsigned int kButtonLeft = 1;
constexpr unsigned int kButtonMiddle = 2;
constexpr unsigned int kButtonRight = 3;
constexpr unsigned int kButtonWheelUp = 4;
constexpr unsigned int kButtonWheelDown = 5;
constexpr unsigned int kButtonWheelLeft = 6;
constexpr unsigned int kButtonWheelRight = 7;
constexpr unsigned int kButtonFirstExtra = 8;
constexpr int kExtraButtonBits = 16;

// Bits of the buttons a mouse event holds, as the queue counts them: left,
// right and middle, then the extra buttons.
constexpr int kFirstExtraHoldBit = 3;

// Gives the buttons held once the event has taken effect, without storing anything, so enqueue can
// still refuse the event. The low 16 bits of data name the extra buttons and land at bits 3 to 18:
// an XDOWN with data 2 sets bit 4.
uint32_t heldButtonsAfter(uint32_t held, uint32_t flags, int32_t data)
{
    const struct {
        uint32_t down;
        uint32_t up;
        uint32_t bits;
    } buttons[] = {
        {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 1u << 0},
        {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, 1u << 1},
        {MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP, 1u << 2},
        {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP,
         (static_cast<uint32_t>(data) & ((1u << kExtraButtonBits) - 1)) << kFirstExtraHoldBit},
    };
    // A button pressed and released by one event ends up released: the press goes first.
    for (const auto& b : buttons) {
        if ((flags & b.down) != 0)
            held |= b.bits;
        if ((flags & b.up) != 0)
            held &= ~b.bits;
    }
    return held;
}

// Maps 0..65535 to 0..size - 1. For size 1920, 32768 gives pixel 960, while 65535 gives 1920 and
// is cut to 1919, the last pixel. The product is formed in 64 bits because it can outgrow 32 on a
// very wide screen.
int32_t scaleAbsolute(int32_t value, int size)
{
    if (size <= 0)
        return 0;
    const int64_t v = std::clamp<int64_t>(value, 0, kAbsoluteMouseRange);
    // Rounded, so a pixel position that was scaled down to 0..65535 comes back as itself.
    const int64_t pixel = (v * size + kAbsoluteMouseRange / 2) / kAbsoluteMouseRange;
    return static_cast<int32_t>(std::min<int64_t>(pixel, size - 1));
}

} // namespace

unsigned long keysymForVirtualKey(uint32_t virtualKey, uint32_t scanCode, bool extended)
{
    // Digits, letters, keypad digits and function keys run in step in both numberings, so an
    // offset is enough: 0x74 is XK_F1 + 4, which is XK_F5. Letters give the lower-case symbol;
    // capitals come from a Shift key sent as an event of its own.
    if (virtualKey >= '0' && virtualKey <= '9')
        return XK_0 + (virtualKey - '0');
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return XK_a + (virtualKey - 'A');
    if (virtualKey >= 0x60 && virtualKey <= 0x69)
        return XK_KP_0 + (virtualKey - 0x60);
    if (virtualKey >= 0x70 && virtualKey <= 0x87)
        return XK_F1 + (virtualKey - 0x70);
    switch (virtualKey) {
    // These virtual keys stand for two physical keys each. The extended flag tells them apart,
    // except for Shift, where scan code 0x36 marks the right one.
    case 0x0D:
        return extended ? XK_KP_Enter : XK_Return;
    case 0x10:
        return scanCode == 0x36 ? XK_Shift_R : XK_Shift_L;
    case 0x11:
        return extended ? XK_Control_R : XK_Control_L;
    case 0x12:
        return extended ? XK_Alt_R : XK_Alt_L;
    default:
        break;
    }
    for (const KeysymEntry& e : kKeysyms) {
        if (e.virtualKey == virtualKey)
            return e.keysym;
    }
    return 0;
}

std::unique_ptr<X11OutputSink> X11OutputSink::open(const char* displayName)
{
    const char* name = displayName != nullptr ? displayName : std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
        return nullptr;
    // Has to come before the display is opened, since the writer thread and the callers' queries
    // will both use the connection.
    XInitThreads();
    Display* display = static_cast<Display*>(openDisplayPatiently(name));
    if (display == nullptr)
        return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
        XCloseDisplay(display);
        return nullptr;
    }
    // Programs we start must not inherit the connection.
    const int fd = ConnectionNumber(display);
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
    try {
        // If the constructor throws, the destructor does not run, so the display still belongs to
        // this function and the handler below closes it.
        return std::unique_ptr<X11OutputSink>(new X11OutputSink(display));
    } catch (const std::system_error&) {
        // No writer thread or lock could be made.
        XCloseDisplay(display);
        return nullptr;
    }
}

// Passing no map and a size of 0 makes XGetPointerMapping return just the number of buttons, which
// buttonLocked uses as its upper limit.
X11OutputSink::X11OutputSink(Display* display)
    : queue_(kQueueCapacity), display_(display), screen_(DefaultScreen(display)),
      screenWidth_(DisplayWidth(display, screen_)), screenHeight_(DisplayHeight(display, screen_)),
      buttonCount_(XGetPointerMapping(display, nullptr, 0))
{
    // Started last, when all other members are ready, because writeLoop uses the queue and the
    // display at once.
    writer_ = std::thread([this] { writeLoop(); });
}

X11OutputSink::~X11OutputSink()
{
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(queueLock_);
        // Set under the lock, so the writer cannot miss it between testing its wait condition and
        // going to sleep.
        stopping_ = true;
    }
    queueReady_.notify_one();
    writer_.join(); // after it has sent all that was queued
    // Keys still held keep their state, but the server's setting comes back.
    for (int code = 0; code < static_cast<int>(held_.size()); ++code)
        if (held_[code] == 2)
            setServerRepeat(static_cast<unsigned char>(code), true);
    XCloseDisplay(display_);
}

// Open addressing with linear probing: XK_a (0x61) starts at slot 17 and moves on to 18 if another
// symbol sits there. Symbol 0 marks a free slot, so it must not be passed in; keybdEvent filters
// it out. Slots are not given back on release, which keeps the probe chains unbroken.
bool* X11OutputSink::QueuedHolds::slotOf(unsigned long keysym)
{
    std::size_t slot = (keysym * 0x9E3779B1ul) % kKeySlots;
    for (std::size_t probes = 0; probes < kKeySlots; ++probes, slot = (slot + 1) % kKeySlots) {
        if (keysyms[slot] == keysym)
            return &held[slot];
        if (keysyms[slot] == 0) {
            keysyms[slot] = keysym;
            return &held[slot];
        }
    }
    return nullptr;
}

// Works out what would be held after the event, checks the room, and only then changes the queue
// and holds_ together under one lock. The rule kept is that queueCount_ plus the held keys and
// buttons does not exceed the queue's size.
void X11OutputSink::enqueue(const QueuedEvent& event)
{
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(queueLock_);
        bool* keyHeld = event.isKey ? holds_.slotOf(event.keysym) : nullptr;
        const uint32_t buttonsAfter =
            event.isKey ? holds_.buttons : heldButtonsAfter(holds_.buttons, event.flags, event.data);
        std::size_t heldAfter = holds_.heldKeys + std::bitset<32>(buttonsAfter).count();
        // Only a change of state counts: a repeated press of a held key reserves no second place.
        // With 4096 places and two keys held, a third press needs queueCount_ of 4092 or less; its
        // release then needs 4093 or less, which the press left true.
        if (keyHeld != nullptr && event.press && !*keyHeld)
            ++heldAfter;
        if (keyHeld != nullptr && !event.press && *keyHeld)
            --heldAfter;
        // Each key or button held afterwards keeps a place for its release,
        // so a release of one held now always fits.
        if ((event.isKey && event.press && keyHeld == nullptr) || queueCount_ + 1 + heldAfter > queue_.size()) {
            // A dropped event leaves holds_ as it was, so a press that was not queued reserves
            // nothing for a release.
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The tail wraps round: with the head at 4095 and one event queued, the next goes to index
        // 0.
        queue_[(queueHead_ + queueCount_) % queue_.size()] = event;
        ++queueCount_;
        if (keyHeld != nullptr && *keyHeld != event.press) {
            *keyHeld = event.press;
            holds_.heldKeys = event.press ? holds_.heldKeys + 1 : holds_.heldKeys - 1;
        }
        holds_.buttons = buttonsAfter;
    }
    // Woken after the lock is released, so the writer does not run straight into a mutex still
    // held here.
    queueReady_.notify_one();
}

void X11OutputSink::writeLoop()
{
    // Of normal priority even when the sink was opened on a real-time thread:
    // it waits for the X server, which runs at normal priority too.
    sched_param normal{};
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    pthread_setname_np(pthread_self(), "X output");
    for (;;) {
        QueuedEvent event;
        {
            std::unique_lock<Tr::ZPriorityMutex> guard(queueLock_);
            // stopping_ ends the wait but not the loop: the break below is reached only with an
            // empty queue, so events queued before destruction are still sent.
            queueReady_.wait(guard, [this] { return queueCount_ > 0 || stopping_; });
            if (queueCount_ == 0)
                break;
            // Copied out, because a caller may reuse the place as soon as queueLock_ is released.
            event = queue_[queueHead_];
            queueHead_ = (queueHead_ + 1) % queue_.size();
            --queueCount_;
        }
        {
            std::lock_guard<Tr::ZPriorityMutex> guard(lock_);
            if (event.isKey)
                writeKey(event.keysym, event.press);
            else
                writeMouse(event.flags, event.dx, event.dy, event.data);
        }
        // Reported here rather than in enqueue, which keeps tracing off the callers' threads. Only
        // the drops since the last report are printed.
        const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
        if (dropped != droppedReported_) {
            Tr::trace(1, "X output: %llu key and mouse events dropped, the queue was full",
                      static_cast<unsigned long long>(dropped - droppedReported_));
            droppedReported_ = dropped;
        }
    }
}

// Does the table lookups on the caller's thread and makes no X call; the key code is looked up
// later by writeKey. A key without a table row or symbol is left out silently.
void X11OutputSink::keybdEvent(uint8_t virtualKey, uint8_t scanCode, uint32_t flags, uintptr_t)
{
    const bool extended = (flags & KEYEVENTF_EXTENDEDKEY) != 0;
    const bool press = (flags & KEYEVENTF_KEYUP) == 0;
    uint32_t key = virtualKey;
    if (key == 0 || key == 255) {
        const int row = findKeyTableRowByScanCode(scanCode, extended);
        if (row < 0 || scanCode == 0)
            return;
        key = keyTableRow(row)->virtualKey;
    }
    const unsigned long keysym = keysymForVirtualKey(key, scanCode, extended);
    if (keysym == 0)
        return;
    QueuedEvent event{};
    event.isKey = true;
    event.press = press;
    event.keysym = keysym;
    enqueue(event);
}

// Runs on the writer with lock_ held. For a key the server repeats, the first press turns that off
// and stores 2, further presses go out as repeats, and the release turns it on again and stores 0.
void X11OutputSink::writeKey(unsigned long keysym, bool press)
{
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    if (code == 0)
        return; // the display's keyboard has no such key
    // While a key is held only the program's own presses may repeat it: the
    // server's auto-repeat is off for that key until it is released, then
    // the key gets its setting back.
    const bool repeat = press && held_[code] != 0;
    // The server's repeat goes off before the press is sent, so no repeat of its own can start in
    // between.
    if (press && !repeat)
        held_[code] = holdWithoutServerRepeat(code) ? 2 : 1;
    if (repeat) {
        // A press of a held key is its repeat; the server passes it on as
        // one only while the key may repeat, so it may for just this press
        // and each client sees the repeat the way it asked to.
        setServerRepeat(code, true);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        setServerRepeat(code, false);
    } else {
        XTestFakeKeyEvent(display_, code, press ? True : False, CurrentTime);
    }
    // Only after the release was sent; turned on earlier, the setting would let the server repeat
    // a key that is still down.
    if (!press && held_[code] != 0) {
        if (held_[code] == 2)
            setServerRepeat(code, true);
        held_[code] = 0;
    }
    // XTest requests only collect in Xlib's buffer; without the flush they could stay there while
    // the writer sleeps.
    XFlush(display_);
}

bool X11OutputSink::holdWithoutServerRepeat(unsigned char code)
{
    XKeyboardState state;
    XGetKeyboardControl(display_, &state);
    // auto_repeats holds one bit per key code: code 38 is bit 6 of byte 4. The query waits for the
    // server's answer, and writeKey makes it only on the first press of a hold.
    const bool repeated = (state.auto_repeats[code / 8] & (1 << (code % 8))) != 0;
    if (repeated)
        setServerRepeat(code, false);
    return repeated;
}

void X11OutputSink::setServerRepeat(unsigned char code, bool on)
{
    XKeyboardControl control{};
    control.key = code;
    control.auto_repeat_mode = on ? AutoRepeatModeOn : AutoRepeatModeOff;
    // KBKey limits the change to this one key; without it the mode would apply to the whole
    // keyboard.
    XChangeKeyboardControl(display_, KBKey | KBAutoRepeatMode, &control);
}

void X11OutputSink::buttonLocked(unsigned int button, bool press)
{
    // The server answers a button number out of range with an error, and Xlib's default error
    // handler ends the program.
    if (button == 0 || static_cast<int>(button) > buttonCount_)
        return;
    XTestFakeButtonEvent(display_, button, press ? True : False, CurrentTime);
}

void X11OutputSink::wheelLocked(int32_t& rest, int32_t delta, unsigned int positiveButton,
                                unsigned int negativeButton)
{
    // Units short of a notch stay in rest for the next event. With a WHEEL_DELTA of 120, three
    // deltas of 50 give 150: one notch goes out and 30 remain. A turn the other way first uses up
    // what is left.
    rest += delta;
    while (rest >= WHEEL_DELTA) {
        buttonLocked(positiveButton, true);
        buttonLocked(positiveButton, false);
        rest -= WHEEL_DELTA;
    }
    while (rest <= -WHEEL_DELTA) {
        buttonLocked(negativeButton, true);
        buttonLocked(negativeButton, false);
        rest += WHEEL_DELTA;
    }
}

// One entry carries all flags, so a move, buttons and wheel from one call stay together and are
// taken apart in writeMouse.
void X11OutputSink::mouseEvent(uint32_t flags, int32_t dx, int32_t dy, int32_t data, uintptr_t)
{
    QueuedEvent event{};
    event.isKey = false;
    event.flags = flags;
    event.dx = dx;
    event.dy = dy;
    event.data = data;
    enqueue(event);
}

void X11OutputSink::writeMouse(uint32_t flags, int32_t dx, int32_t dy, int32_t data)
{
    // The move goes first, so buttons and wheel notches of the same event act at the new position.
    if ((flags & MOUSEEVENTF_MOVE) != 0) {
        if ((flags & MOUSEEVENTF_ABSOLUTE) != 0) {
            const int x = scaleAbsolute(dx, screenWidth_);
            const int y = scaleAbsolute(dy, screenHeight_);
            XTestFakeMotionEvent(display_, screen_, x, y, CurrentTime);
        } else {
            XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
        }
    }
    const struct {
        uint32_t flag;
        unsigned int button;
        bool press;
    } buttons[] = {
        {MOUSEEVENTF_LEFTDOWN, kButtonLeft, true},     {MOUSEEVENTF_LEFTUP, kButtonLeft, false},
        {MOUSEEVENTF_RIGHTDOWN, kButtonRight, true},   {MOUSEEVENTF_RIGHTUP, kButtonRight, false},
        {MOUSEEVENTF_MIDDLEDOWN, kButtonMiddle, true}, {MOUSEEVENTF_MIDDLEUP, kButtonMiddle, false},
    };
    // Each press stands before its release in the table, so an event with both flags makes a
    // click, in agreement with heldButtonsAfter.
    for (const auto& b : buttons) {
        if ((flags & b.flag) != 0)
            buttonLocked(b.button, b.press);
    }
    for (const uint32_t flag : {MOUSEEVENTF_XDOWN, MOUSEEVENTF_XUP}) {
        if ((flags & flag) == 0)
            continue;
        // Bit 0 of data is X button 8, bit 1 is button 9 and so on; buttonLocked skips those the
        // pointer lacks.
        for (int bit = 0; bit < kExtraButtonBits; ++bit) {
            if ((static_cast<uint32_t>(data) & (1u << bit)) != 0)
                buttonLocked(kButtonFirstExtra + static_cast<unsigned int>(bit), flag == MOUSEEVENTF_XDOWN);
        }
    }
    if ((flags & MOUSEEVENTF_WHEEL) != 0)
        wheelLocked(wheelRest_, data, kButtonWheelUp, kButtonWheelDown);
    if ((flags & MOUSEEVENTF_HWHEEL) != 0)
        wheelLocked(hwheelRest_, data, kButtonWheelRight, kButtonWheelLeft);
    XFlush(display_);
}

bool X11OutputSink::systemParametersInfo(uint32_t action, uint32_t& value)
{
    if (action != SPI_GETKEYBOARDDELAY && action != SPI_GETKEYBOARDSPEED)
        return false;
    unsigned int delayMs = 0;
    unsigned int intervalMs = 0;
    bool known = false;
    {
        std::lock_guard<Tr::ZPriorityMutex> guard(lock_);
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        // An interval of 0 counts as unknown, since it is the divisor below.
        if (XkbQueryExtension(display_, &opcode, &event, &error, &major, &minor))
            known = XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delayMs, &intervalMs) && intervalMs > 0;
    }
    if (!known)
        return defaultKeyboardSetting(action, value);
    if (action == SPI_GETKEYBOARDDELAY) {
        // The setting d stands for (d + 1) quarter seconds.
        const int quarters = static_cast<int>((delayMs + 125) / 250);
        value = static_cast<uint32_t>(std::clamp(quarters - 1, 0, 3));
    } else {
        // The setting s stands for s + 2 characters per second.
        const int perSecond = static_cast<int>((1000 + intervalMs / 2) / intervalMs);
        value = static_cast<uint32_t>(std::clamp(perSecond - 2, 0, 31));
    }
    return true;
}

// Needs no lock: both sizes are constant after construction. Other indexes give 0.
int32_t X11OutputSink::getSystemMetrics(int32_t index)
{
    if (index == SM_CXSCREEN)
        return screenWidth_;
    if (index == SM_CYSCREEN)
        return screenHeight_;
    return 0;
}

intptr_t X11OutputSink::shellExecute(WindowHandle, const char*, const char* file, const char* parameters,
                                     const char* directory, int32_t)
{
    return shellOpen(file, parameters, directory);
}

WindowHandle X11OutputSink::getForegroundWindow()
{
    std::lock_guard<Tr::ZPriorityMutex> guard(lock_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus > 1 ? static_cast<WindowHandle>(focus) : 0; // None and PointerRoot are no window
}

} // namespace Platform
