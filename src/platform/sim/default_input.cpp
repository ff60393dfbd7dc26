/*
 * Fills in the hardware tree of the simulated PC: enumeration keys in the registry, interrupt
 * support for PCI devices, raw input devices, and a game controller as a chain of three device
 * nodes. The parts are tied together by text: an instance id names the same device in the registry
 * and in the interrupt table or the nodes, and a driver key leads from the controller's USB node
 * to its hub port. add_default_input_devices adds to the registry, so it runs after
 * default_machine has assigned it.
 */
#include "platform/sim/default_input.hpp"

#include "core/crypto.hpp"

namespace zz::sim {

namespace {

constexpr const char* kEnum = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";

Json sz(const char* text) { return Json{{"type", "REG_SZ"}, {"data", text}}; }

void device(Machine& m, const std::string& id, const char* desc, const char* service, const char* class_name,
            const char* class_guid) {
    // operator[] yields null for a key not there yet; a key that is already an object keeps its
    // other values.
    auto& k = m.registry[kEnum + id];
    if (!k.is_object()) k = Json::object();
    k["DeviceDesc"] = sz(desc);
    k["Service"] = sz(service);
    k["Class"] = sz(class_name);
    k["ClassGUID"] = sz(class_guid);
}

} // namespace

void add_default_input_devices(Machine& m) {
    constexpr const char* display = "{4d36e968-e325-11ce-bfc1-08002be10318}";
    constexpr const char* media = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
    constexpr const char* usb = "{36fc9e60-c465-11cf-8056-444553540000}";
    constexpr const char* hid = "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}";
    // default_machine.cpp has a MessageSignaledInterruptProperties key below this same instance
    // id, so the two must change together.
    const std::string gpu = "PCI\\VEN_10DE&DEV_2786&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0008";
    // The text after the semicolon is the readable name; what precedes it points into the driver's
    // INF file.
    device(m, gpu, "@oem42.inf,%nvidia_dev.2786%;NVIDIA GeForce RTX 4070", "nvlddmkm", "Display", display);
    device(m, "PCI\\VEN_10DE&DEV_22BC&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0108",
           "NVIDIA High Definition Audio", "HDAudBus", "MEDIA", media);
    const std::string usbc = "PCI\\VEN_10DE&DEV_1AEC&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0208";
    device(m, usbc, "NVIDIA USB 3.10 eXtensible-Hostcontroller - 1.10 (Microsoft)", "USBXHCI", "USB", usb);
    const std::string chipset = "PCI\\VEN_1022&DEV_15B6&SUBSYS_7E121462&REV_00\\4&1f3d2b7c&0&0341";
    device(m, chipset, "AMD USB 3.10 eXtensible-Hostcontroller - 1.10 (Microsoft)", "USBXHCI", "USB", usb);
    device(m, "USB\\ROOT_HUB30\\5&2c1a6d3e&0&0", "USB-Root-Hub (USB 3.0)", "USBHUB3", "USB", usb);
    device(m, "USB\\VID_046D&PID_C539\\6&1b2c3d4e&0&1", "USB-Eingabegerät", "HidUsb", "HIDClass", hid);
    device(m, "USB\\VID_1B1C&PID_0A51\\7&3a4b5c6d&0&2", "USB-Verbundgerät", "usbccgp", "USB", usb);
    device(m, "USB\\VID_0BDA&PID_8153\\000001", "Realtek USB GbE Family Controller", "rtux64w10", "Net",
           "{4d36e972-e325-11ce-bfc1-08002be10318}");
    m.registry[kEnum + std::string("USB\\ROOT_HUB30\\5&2c1a6d3e&0&0\\Device Parameters")] =
        Json{{"EnhancedPowerManagementEnabled", {{"type", "REG_DWORD"}, {"data", 1}}}};
    // The card and both host controllers can do message-signalled interrupts; the
    // card's audio function reports only line-based ones.
    m.input.pci_interrupt_support[gpu] = 0x7;
    m.input.pci_interrupt_support[usbc] = 0x3;
    m.input.pci_interrupt_support[chipset] = 0x7;
    // Repeats the audio function's id from above, and must match it letter for letter.
    m.input.pci_interrupt_support["PCI\\VEN_10DE&DEV_22BC&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0108"] = 0x1;
    m.input.raw_devices = {{0, 1, 2}, {1, 1, 6}, {2, 12, 1}, {2, 1, 5}};
    // A wired DualSense on a high-speed port polled at 250 Hz (bInterval 6), sending
    // its reports every 4 ms.
    const std::string pad = "USB\\VID_054C&PID_0CE6\\5&3b9c1a2&0&4";
    device(m, pad, "USB-Verbundgerät", "usbccgp", "USB", usb);
    DeviceNode usb_node;
    usb_node.node = 0x4001;
    usb_node.instance_id = pad;
    usb_node.service = "usbccgp";
    usb_node.driver_key = "{36fc9e60-c465-11cf-8056-444553540000}\\0027";
    DeviceNode interface_node;
    interface_node.node = 0x4002;
    interface_node.instance_id = "USB\\VID_054C&PID_0CE6&MI_03\\6&2f1e0d3c&0&0003";
    // Parents link by node number: 0x4003 leads to 0x4002, and that to 0x4001.
    interface_node.parent = usb_node.node;
    interface_node.service = "HidUsb";
    DeviceNode hid_node;
    hid_node.node = 0x4003;
    hid_node.instance_id = "HID\\VID_054C&PID_0CE6&MI_03\\7&1c2d3e4f&0&0000";
    hid_node.parent = interface_node.node;
    hid_node.service = "HidUsb";
    // The instance id in lower case with # in place of the backslashes, followed by the HID
    // interface class.
    hid_node.hid_path = "\\\\?\\hid#vid_054c&pid_0ce6&mi_03#7&1c2d3e4f&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    hid_node.usage_page = 1;
    hid_node.usage = 5;
    hid_node.vendor_id = 0x054C;
    hid_node.product_id = 0x0CE6;
    hid_node.product = "DualSense Wireless Controller";
    hid_node.report_hex = "01827d7f80000000000000";
    hid_node.report_interval_us = 4000;
    m.input.devices = {usb_node, interface_node, hid_node};
    // The hub's reading of that port: high speed, interrupt IN endpoint 0x84 with interval 6.
    std::string info(46, '\0');
    // Low byte first: 0x4C, 0x05 is vendor 0x054C and 0xE6, 0x0C is product 0x0CE6, as in
    // hid_node.
    info[12] = 0x4C, info[13] = 0x05, info[14] = static_cast<char>(0xE6), info[15] = 0x0C;
    info[23] = 2;
    info[27] = 1;
    info[31] = 1;
    // Interval 6 at high speed means 2^5 = 32 microframes of 125 µs, the 4 ms of
    // report_interval_us.
    info[35] = 7, info[36] = 5, info[37] = static_cast<char>(0x84), info[38] = 3, info[41] = 6;
    m.input.hub_ports = {{crypto::hex(info), usb_node.driver_key}};
}

} // namespace zz::sim
