// Fake device trees of serial adapters (see adapter_tree.h).
#include "tests/support/adapter_tree.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Paths in the tree are kept relative to its root, with no slash at either end, because Up counts
// the slashes to find the way back.
const std::string kUsbDevice = "devices/pci0000:00/0000:00:14.0/usb1/1-1";
const std::string kInterface = kUsbDevice + "/1-1:1.0";
const std::string kUart = "devices/platform/serial8250";

// Gives the "major:minor" form that names the entries of dev/char. The structure starts zeroed, so
// a path that stat cannot read gives "0:0".
std::string DeviceNumber(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// from is a path inside root, while to is stored as the link's own text and need not exist. An
// existing link makes create_symlink throw.
void Link(const std::string& root, const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(root + "/" + from).parent_path());
    fs::create_symlink(to, root + "/" + from);
}

// A relative link from dir (inside root) to a path from root.
std::string Up(const std::string& dir) {
    // One step for each slash and one more: "devices/platform/serial8250" has two slashes and
    // gives "../../../".
    std::string up;
    for (char c : dir)
        if (c == '/') up += "../";
    return up + "../";
}

// The last part of each link's text names the bus or the driver. The drivers directories
// themselves are not created.
void BindDriver(const std::string& root, const std::string& dir, const std::string& bus, const std::string& driver) {
    Link(root, dir + "/subsystem", Up(dir) + "bus/" + bus);
    Link(root, dir + "/driver", Up(dir) + "bus/" + bus + "/drivers/" + driver);
}

void UsbDevice(const std::string& root, const std::string& vid, const std::string& pid, const std::string& maker,
               const std::string& product, const std::string& serial) {
    fs::create_directories(root + "/" + kUsbDevice);
    WriteFileText(root + "/" + kUsbDevice + "/idVendor", vid + "\n");
    WriteFileText(root + "/" + kUsbDevice + "/idProduct", pid + "\n");
    WriteFileText(root + "/" + kUsbDevice + "/manufacturer", maker + "\n");
    WriteFileText(root + "/" + kUsbDevice + "/product", product + "\n");
    // An adapter without a serial number has no such file, rather than an empty one.
    if (!serial.empty()) WriteFileText(root + "/" + kUsbDevice + "/serial", serial + "\n");
}

// The tty's class directory ttyDir, reached from the device number, with
// its "device" link two steps up.
void Tty(const std::string& root, const std::string& ttyDir, const std::string& devicePath) {
    fs::create_directories(root + "/dev/char");
    fs::create_directories(root + "/" + ttyDir);
    fs::create_symlink("../../" + ttyDir, root + "/dev/char/" + DeviceNumber(devicePath));
    // The link is resolved from ttyDir, so it ends at the directory above "tty": the port's for
    // ttyUSB0, the interface's for ttyACM0.
    fs::create_symlink("../../", root + "/" + ttyDir + "/device");
}

}  // namespace

AdapterTree BuildAdapterTree(const std::string& dir, AdapterKind kind, const std::string& devicePath, int timerMs) {
    AdapterTree t{dir + "/sys", dir + "/by-id", ""};
    // Clears an earlier tree first, since its links would make create_symlink throw. Anything else
    // under dir goes too.
    fs::remove_all(dir);
    fs::create_directories(t.byIdDir);
    switch (kind) {
        case AdapterKind::Ftdi: {
            UsbDevice(t.root, "0403", "6001", "FTDI", "FT232R USB UART", "A12345");
            const std::string port = kInterface + "/ttyUSB0";
            Tty(t.root, port + "/tty/ttyUSB0", devicePath);
            BindDriver(t.root, port, "usb-serial", "ftdi_sio");
            // The port and the interface above it both name ftdi_sio, but on different buses.
            BindDriver(t.root, kInterface, "usb", "ftdi_sio");
            Link(t.root, "bus/usb-serial/devices/ttyUSB0", "../../../" + port);
            t.latencyTimer = t.root + "/" + port + "/latency_timer";
            WriteFileText(t.latencyTimer, std::to_string(timerMs) + "\n");
            fs::create_symlink(devicePath, t.byIdDir + "/usb-FTDI_FT232R_USB_UART_A12345-if00-port0");
            break;
        }
        // The tty sits directly under the interface, with no port directory and no latency timer.
        case AdapterKind::CdcAcm:
            UsbDevice(t.root, "2341", "0043", "Arduino (www.arduino.cc)", "Arduino Uno", "");
            Tty(t.root, kInterface + "/tty/ttyACM0", devicePath);
            BindDriver(t.root, kInterface, "usb", "cdc_acm");
            fs::create_symlink(devicePath, t.byIdDir + "/usb-Arduino_Uno-if00");
            break;
        // No USB directory lies above this one, and byIdDir stays empty.
        case AdapterKind::Uart:
            Tty(t.root, kUart + "/tty/ttyS0", devicePath);
            BindDriver(t.root, kUart, "platform", "serial8250");
            break;
    }
    return t;
}
