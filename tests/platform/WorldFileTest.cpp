/*
 * Writes small world files into a temporary folder and checks what readWorldFile makes of them.
 * Good files are compared field by field with the returned description, covering given values,
 * defaults and responder behaviours. Bad files run through one table-driven test that expects a
 * WorldFileError with the right line and reason. The last tests cover paths that cannot be read as
 * a world file at all, where no line is to blame or the size is.
 */
#include "WorldTestSupport.h"
#include "platform/sim/WorldFile.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace Platform;
using WorldTesting::WorldFolder;

// Writes the text to world.ini in the given folder and reads it back, so the folder is also the
// base for relative paths in the text.
WorldDescription readText(const WorldFolder& folder, const std::string& text)
{
    return readWorldFile(folder.write("world.ini", text));
}

TEST(WorldFileTest, EveryKeyIsReadAndUnitsAndDevicesKeepTheFileOrder)
{
    WorldFolder folder;
    // The first lines end in CR LF and the rest in LF, so both endings have to work within one
    // file. The switches are spelled in several ways too: no, false, 0 and yes.
    const WorldDescription world = readText(folder,
                                            "; a test machine\r\n"
                                            "[World]\r\n"
                                            "ControlSocket=sockets/control.sock\r\n"
                                            "\r\n"
                                            "[VirtualBus]\n"
                                            "Library=no\n"
                                            "Version=0x0FFF\n"
                                            "DriverInstalled=false\n"
                                            "[Device.keys]\n"
                                            "Direction=both\n"
                                            "Name=USB Keys\n"
                                            "UsbHardwareId=VID_0A12&PID_3344&MI_01\n"
                                            "UsbInstanceId=6&1A2B3C&0&0001\n"
                                            "UsbDeviceKey=KEY99\n"
                                            "UsbFriendlyName=Keys\n"
                                            "UsbLocation=Port_#0002\n"
                                            "Plugged=0\n"
                                            "[Unit.left]\n"
                                            "Model=VNX.7d\n"
                                            "Serial=12AB56\n"
                                            "UsbKey=yes\n"
                                            "Responder=slow\n"
                                            "ReplyDelay=120\n"
                                            "PortName=Left Deck\n"
                                            "[Device.synth]\n"
                                            "Direction=output\n"
                                            "Name=Synth\n"
                                            "InterfacePath=\\\\?\\swd#synth#1\n"
                                            "[Unit.mix]\n"
                                            "Model=mixer\n"
                                            "Serial=000042\n");

    // A relative socket path is taken from the folder of the world file, not from the working
    // directory.
    EXPECT_EQ(world.controlSocket, folder.path() + "/sockets/control.sock");
    EXPECT_FALSE(world.bus.libraryPresent);
    EXPECT_EQ(world.bus.version, 0x0FFFu);
    EXPECT_FALSE(world.bus.driverInstalled);

    ASSERT_EQ(world.units.size(), 2u);
    const WorldUnit& left = world.units[0];
    EXPECT_EQ(left.name, "left");
    // Units and devices share one numbering from 0 in file order, although they are stored in two
    // lists: keys 0, left 1, synth 2, mix 3. The World and VirtualBus sections take no number.
    EXPECT_EQ(left.order, 1);
    EXPECT_EQ(left.spec.model, SimulatedControllerUnit::Model::Deck);
    EXPECT_EQ(left.spec.serial, "12AB56");
    EXPECT_TRUE(left.spec.usbDeviceKey);
    EXPECT_EQ(left.responder, "slow");
    // The given 120 ms is what counts here, although the slow responder brings a delay of its own
    // when ReplyDelay is left out.
    EXPECT_EQ(left.spec.replyDelay, std::chrono::milliseconds(120));
    EXPECT_EQ(left.spec.portName, "Left Deck");
    EXPECT_TRUE(left.plugged);
    const WorldUnit& mix = world.units[1];
    EXPECT_EQ(mix.order, 3);
    EXPECT_EQ(mix.spec.model, SimulatedControllerUnit::Model::Mixer);
    EXPECT_FALSE(mix.spec.usbDeviceKey);
    // The mixer section gives only its model and serial, so this and the checks around it show
    // defaults.
    EXPECT_EQ(mix.responder, "answering");
    EXPECT_TRUE(mix.spec.portName.empty());

    ASSERT_EQ(world.devices.size(), 2u);
    const WorldDevice& keys = world.devices[0];
    EXPECT_EQ(keys.order, 0);
    EXPECT_EQ(keys.direction, WorldDevice::Direction::Both);
    EXPECT_EQ(keys.spec.capsName, "USB Keys");
    EXPECT_FALSE(keys.plugged);
    ASSERT_TRUE(keys.spec.usb.has_value());
    EXPECT_EQ(keys.spec.usb->hardwareId, "VID_0A12&PID_3344&MI_01");
    EXPECT_EQ(keys.spec.usb->instanceId, "6&1A2B3C&0&0001");
    // Cutting at the last & turns 6&1A2B3C&0&0001 into 6&1A2B3C&0.
    EXPECT_EQ(keys.spec.usb->parentIdPrefix, "6&1A2B3C&0") << "the instance id without its last part";
    EXPECT_EQ(keys.spec.usb->deviceKey, "KEY99");
    // No key in the file sets the service, so this value comes from the reader.
    EXPECT_EQ(keys.spec.usb->service, "usbaudio");
    EXPECT_EQ(keys.spec.usb->friendlyName, "Keys");
    EXPECT_EQ(keys.spec.usb->locationInformation, "Port_#0002");
    const WorldDevice& synth = world.devices[1];
    EXPECT_EQ(synth.direction, WorldDevice::Direction::Output);
    // The doubled backslashes belong to C++. The file holds two, a question mark and one more, and
    // the reader must keep them as they are instead of treating them as escapes.
    EXPECT_EQ(synth.spec.interfacePath, "\\\\?\\swd#synth#1");
    // Without any Usb key the device has no USB part at all, rather than an empty one.
    EXPECT_FALSE(synth.spec.usb.has_value());
}

TEST(WorldFileTest, LeftOutKeysTakeTheirDefaults)
{
    WorldFolder folder;
    // The unit gives just Model and Serial and the device just Name, the keys that the error cases
    // below show to be required.
    const WorldDescription world =
        readText(folder, "[Unit.d]\nModel=VNX.7d\nSerial=000001\n[Device.k]\nName=Keyboard\n");
    EXPECT_TRUE(world.controlSocket.empty());
    EXPECT_TRUE(world.bus.libraryPresent);
    // Differs from the 0x0FFF of the test above, so a default cannot be mistaken for a value that
    // was read.
    EXPECT_EQ(world.bus.version, 0x1001u);
    EXPECT_TRUE(world.bus.driverInstalled);
    ASSERT_EQ(world.units.size(), 1u);
    EXPECT_TRUE(world.units[0].plugged);
    EXPECT_FALSE(world.units[0].spec.usbDeviceKey);
    EXPECT_FALSE(world.units[0].spec.silent);
    EXPECT_EQ(world.units[0].spec.incompleteSeries, 0);
    EXPECT_EQ(world.units[0].spec.replyDelay, std::chrono::milliseconds(0));
    ASSERT_EQ(world.devices.size(), 1u);
    EXPECT_EQ(world.devices[0].direction, WorldDevice::Direction::Input);
    EXPECT_TRUE(world.devices[0].plugged);
    EXPECT_TRUE(world.devices[0].spec.interfacePath.empty());
}

TEST(WorldFileTest, ResponderBehavioursShapeTheUnitsAnswers)
{
    WorldFolder folder;
    const WorldDescription world = readText(folder,
                                            "[Unit.a]\nModel=VNX.7d\nSerial=000001\nResponder=answering\n"
                                            "[Unit.s]\nModel=VNX.7d\nSerial=000002\nResponder=silent\n"
                                            "[Unit.w]\nModel=VNX.7d\nSerial=000003\nResponder=slow\n"
                                            "[Unit.f]\nModel=VNX.7m\nSerial=000004\nResponder=Five Digits\n");
    ASSERT_EQ(world.units.size(), 4u);
    EXPECT_FALSE(world.units[0].spec.silent);
    EXPECT_TRUE(world.units[1].spec.silent);
    // Compared with the function that supplies the default, so the delay can change without this
    // test. The next check is needed because a default of zero would make slow the same as
    // answering.
    EXPECT_EQ(world.units[2].spec.replyDelay, std::chrono::milliseconds(defaultReplyDelayMillis("slow")));
    EXPECT_GT(defaultReplyDelayMillis("slow"), 0);
    // The file says "Five Digits", so the name is matched whatever its case and is kept in lower
    // case.
    EXPECT_EQ(world.units[3].spec.incompleteSeries, SimulatedControllerUnit::kAlways);
    EXPECT_EQ(world.units[3].responder, "five digits");
}

// One broken file and the error it must cause. The line counts from 1, and the reason need only
// occur somewhere in the message.
struct BadFile {
    const char* what;
    const char* text;
    int line;
    const char* reason; // a part of the reason
};

// GoogleTest prints a parameter through this operator. Without it, a failure would show the bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const BadFile& bad)
{
    return out << bad.what;
}

class WorldFileErrorTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(WorldFileErrorTest, NamesTheLineAndTheReason)
{
    const BadFile& bad = GetParam();
    WorldFolder folder;
    const std::string path = folder.write("bad.ini", bad.text);
    try {
        readWorldFile(path);
        // Reached only when nothing was thrown. FAIL records the failure and returns, and the
        // catch below does not see it.
        FAIL() << "read without an error";
    } catch (const WorldFileError& error) {
        EXPECT_EQ(error.getLine(), bad.line) << error.what();
        EXPECT_NE(error.getReason().find(bad.reason), std::string::npos) << error.what();
        // Fixes the full form of the message as path:line: reason, so a table entry only has to
        // hold a part of the reason.
        EXPECT_EQ(std::string(error.what()), path + ":" + std::to_string(bad.line) + ": " + error.getReason());
    }
}

const BadFile badFiles[] = {
    {"UnknownSection", "[World]\n\n[Unt.deck]\nModel=VNX.7d\n", 3, "unknown section [Unt.deck]"},
    {"SectionInOtherCase", "[unit.deck]\n", 1, "unknown section"},
    {"UnknownKey", "[Unit.d]\nModel=VNX.7d\nSeral=000001\n", 3, "unknown key 'Seral'"},
    {"KeyInOtherCase", "[Unit.d]\nmodel=VNX.7d\n", 2, "unknown key 'model'"},
    {"KeyTwice", "[Unit.d]\nModel=VNX.7d\nSerial=000001\nModel=VNX.7m\n", 4, "already given at line 2"},
    {"SectionTwice", "[Unit.d]\nModel=VNX.7d\nSerial=000001\n[World]\n[Unit.d]\n", 5, "already given at line 1"},
    {"NameOfAUnitAndADevice", "[Unit.x]\nModel=VNX.7d\nSerial=000001\n[Device.x]\nName=X\n", 4, "already taken"},
    {"LineBeforeAnySection", "; fine\nModel=VNX.7d\n[Unit.d]\n", 2, "before the first section"},
    {"NotANameValueLine", "[Unit.d]\nModel VNX.7d\n", 2, "not a name=value line"},
    {"UnclosedFirstHeader", "[Unit.x\nModel=VNX.7d\n", 1, "section header '[Unit.x' is not closed with ']'"},
    {"UnclosedLaterHeader", "[Unit.d]\nModel=VNX.7d\nSerial=000001\n  [Device.k \n", 4, "'[Device.k' is not closed"},
    {"EmptyUnitName", "[Unit.]\n", 1, "needs a name"},
    {"BlankInName", "[Unit.deck one]\n", 1, "may hold only"},
    {"UnknownModel", "[Unit.d]\nModel=VNX.7x\nSerial=000001\n", 2, "'Model' takes VNX.7d"},
    {"ShortSerial", "[Unit.d]\nModel=VNX.7d\nSerial=12345\n", 3, "six characters"},
    {"LowerCaseSerial", "[Unit.d]\nModel=VNX.7d\nSerial=00abcd\n", 3, "six characters"},
    {"MissingSerial", "[World]\n[Unit.d]\nModel=VNX.7d\n", 2, "needs 'Serial'"},
    {"EmptyModel", "[Unit.d]\nModel=\nSerial=000001\n", 2, "may not be empty"},
    {"UnknownResponder", "[Unit.d]\nModel=VNX.7d\nSerial=000001\nResponder=chatty\n", 4, "answering, silent"},
    {"ReplyDelayTooLong", "[Unit.d]\nModel=VNX.7d\nSerial=000001\nReplyDelay=60001\n", 4, "milliseconds"},
    {"ReplyDelayNegative", "[Unit.d]\nModel=VNX.7d\nSerial=000001\nReplyDelay=-5\n", 4, "milliseconds"},
    {"NotYesOrNo", "[Unit.d]\nModel=VNX.7d\nSerial=000001\nPlugged=maybe\n", 4, "yes or no, not 'maybe'"},
    {"VersionNotHex", "[VirtualBus]\nVersion=10G1\n", 2, "hexadecimal"},
    {"UnknownDirection", "[Device.k]\nName=K\nDirection=sideways\n", 3, "input, output or both"},
    {"DeviceWithoutName", "[Device.k]\nDirection=input\n", 1, "needs 'Name'"},
    {"PortNameTooLong", "[Device.k]\nName=0123456789012345678901234567890123\n", 2, "longer than 31"},
    {"UsbWithoutInstance", "[Device.k]\nName=K\nUsbHardwareId=VID_1&PID_2&MI_00\n", 1, "needs 'UsbInstanceId'"},
    {"DeviceKeyWithoutInterfacePart", "[Device.k]\nName=K\nUsbHardwareId=VID_1\nUsbInstanceId=6&1&0&0\nUsbDeviceKey=A\n",
     3, "interface part"},
    {"SocketPathTooLong",
     "[World]\nControlSocket=/run/"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
     2, "longer than 107"},
};

// The what text becomes part of the test's name, so each one must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, WorldFileErrorTest, ::testing::ValuesIn(badFiles),
                         [](const auto& info) { return std::string(info.param.what); });

TEST(WorldFileTest, AMissingFileIsAnErrorWithoutALine)
{
    WorldFolder folder;
    const std::string path = folder.path() + "/none.ini";
    try {
        readWorldFile(path);
        FAIL() << "read without an error";
    } catch (const WorldFileError& error) {
        EXPECT_EQ(error.getLine(), 0);
        EXPECT_EQ(std::string(error.what()), path + ": cannot read the file");
    }
}

TEST(WorldFileTest, AFolderOrAHugeFileIsNoWorldFile)
{
    WorldFolder folder;
    // On Linux a folder can be opened for reading and fails only at the read, so a successful open
    // proves nothing.
    EXPECT_THROW(readWorldFile(folder.path()), WorldFileError);
    // The two mebibytes are a single comment line, which would be valid in a smaller file, so only
    // the size can be the reason.
    const std::string huge = folder.write("huge.ini", "[World]\n" + std::string(2 * 1024 * 1024, ';'));
    try {
        readWorldFile(huge);
        FAIL() << "read without an error";
    } catch (const WorldFileError& error) {
        EXPECT_NE(error.getReason().find("too large"), std::string::npos) << error.what();
    }
}

} // namespace
