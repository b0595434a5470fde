// The driver named in the port line, found in a device tree laid out as the
// kernel's sysfs is for each kind of port. The port's device is /dev/null (a
// character device that is no pseudo-terminal); its tree is the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/link/link_support.h"

namespace {

namespace fs = std::filesystem;

struct DeviceLink {
    std::string from;  // inside the tree
    std::string to;    // where the link points, relative as sysfs writes it
};

struct TreeCase {
    const char* name;
    std::string ttyDir;  // the tty's class directory the device number leads to
    std::vector<DeviceLink> links;
    const char* driver;  // "" = no name found
};

void PrintTo(const TreeCase& c, std::ostream* out) { *out << c.name; }

std::string DeviceNumber(const char* path) {
    struct stat st {};
    stat(path, &st);
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// Links from dir to the bus and the driver a device is bound to.
std::vector<DeviceLink> Bound(const std::string& dir, const std::string& bus, const std::string& driver) {
    int depth = static_cast<int>(std::count(dir.begin(), dir.end(), '/')) + 1;
    std::string up;
    for (int i = 0; i < depth; ++i) up += "../";
    return {{dir + "/subsystem", up + "bus/" + bus}, {dir + "/driver", up + "bus/" + bus + "/drivers/" + driver}};
}

std::vector<DeviceLink> Join(std::vector<std::vector<DeviceLink>> parts) {
    std::vector<DeviceLink> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Builds the tree under root: the device number's link to the tty's
// directory, its "device" link one step up, and every bound device.
void BuildTree(const std::string& root, const TreeCase& c) {
    fs::remove_all(root);
    fs::create_directories(root + "/dev/char");
    fs::create_directories(root + "/" + c.ttyDir);
    fs::create_symlink("../../" + c.ttyDir, root + "/dev/char/" + DeviceNumber("/dev/null"));
    // The tty's directory is <device>/tty/<name>: its device is two steps up.
    fs::create_symlink("../../", root + "/" + c.ttyDir + "/device");
    for (const DeviceLink& l : c.links) {
        fs::create_directories(fs::path(root + "/" + l.from).parent_path());
        fs::create_symlink(l.to, root + "/" + l.from);
    }
}

class DriverName : public testing::TestWithParam<TreeCase> {
protected:
    void TearDown() override { CommSetSysfsRoot(nullptr); }
};

const std::string kPlatformPort = "devices/platform/serial8250/serial8250:0/serial8250:0.0";
const std::string kPnpPort = "devices/pnp0/00:00/00:00:0/00:00:0.0";
const std::string kUsbInterface = "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";

}  // namespace

TEST_P(DriverName, IsTheDriverThatTellsTheHardware) {
    const TreeCase& c = GetParam();
    const std::string root = TestDir() + "/work/sys";
    BuildTree(root, c);
    WritePorts("COM1=/dev/null\n");
    CommSetSysfsRoot(root.c_str());
    char name[64];
    char version[64];
    int known = CommDriverInfo(1, name, sizeof name, version, sizeof version);
    EXPECT_STREQ(name, c.driver);
    // No name in the tree: the kernel's tty driver list has none for the
    // device number of /dev/null either, so the driver is unknown.
    EXPECT_EQ(known, c.driver[0] != '\0' ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Trees, DriverName,
                         testing::Values(
                             // A UART on the serial core's bus: port and controller devices, then
                             // the platform device of the 8250 driver.
                             TreeCase{"PlatformUartOnSerialBase", kPlatformPort + "/tty/ttyS0",
                                      Join({Bound(kPlatformPort, "serial-base", "port"),
                                            Bound("devices/platform/serial8250/serial8250:0", "serial-base", "ctrl"),
                                            Bound("devices/platform/serial8250", "platform", "serial8250")}),
                                      "serial8250"},
                             // The same for a UART found by PnP: its controller hangs off the PnP
                             // device bound to the PnP serial driver.
                             TreeCase{"PnpUartOnSerialBase", kPnpPort + "/tty/ttyS0",
                                      Join({Bound(kPnpPort, "serial-base", "port"),
                                            Bound("devices/pnp0/00:00/00:00:0", "serial-base", "ctrl"),
                                            Bound("devices/pnp0/00:00", "pnp", "serial")}),
                                      "serial"},
                             // Kernels before the serial core's bus: the tty's device is the
                             // platform device itself.
                             TreeCase{"PlatformUartOfOlderKernels", "devices/platform/serial8250/tty/ttyS0",
                                      Bound("devices/platform/serial8250", "platform", "serial8250"), "serial8250"},
                             TreeCase{"UsbSerialAdapter", kUsbInterface + "/ttyUSB0/tty/ttyUSB0",
                                      Join({Bound(kUsbInterface + "/ttyUSB0", "usb-serial", "ftdi_sio"),
                                            Bound(kUsbInterface, "usb", "ftdi_sio")}),
                                      "ftdi_sio"},
                             TreeCase{"UsbModem", kUsbInterface + "/tty/ttyACM0",
                                      Bound(kUsbInterface, "usb", "cdc_acm"), "cdc_acm"},
                             // A serial-base port whose controller has no driver: never the serial
                             // core's generic "port".
                             TreeCase{"SerialBaseWithoutController", kPlatformPort + "/tty/ttyS0",
                                      Bound(kPlatformPort, "serial-base", "port"), ""}),
                         [](const testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

// A tree under a root as long as the setting holds: the device's link is
// still found whole.
TEST_F(DriverName, IsFoundUnderTheLongestRoot) {
    std::string root = TestDir() + "/work/";
    ASSERT_LT(root.size(), 200u);
    root += std::string(250 - root.size(), 'r');
    BuildTree(root,
              TreeCase{"UsbModem", kUsbInterface + "/tty/ttyACM0", Bound(kUsbInterface, "usb", "cdc_acm"), "cdc_acm"});
    WritePorts("COM1=/dev/null\n");
    CommSetSysfsRoot(root.c_str());
    char name[64];
    char version[64];
    EXPECT_EQ(CommDriverInfo(1, name, sizeof name, version, sizeof version), 1);
    EXPECT_STREQ(name, "cdc_acm");
    fs::remove_all(root);
}
