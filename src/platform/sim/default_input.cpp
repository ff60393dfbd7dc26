#include "platform/sim/default_input.hpp"

namespace zz::sim {

namespace {

constexpr const char* kEnum = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";

Json sz(const char* text) { return Json{{"type", "REG_SZ"}, {"data", text}}; }

void device(Machine& m, const std::string& id, const char* desc, const char* service, const char* class_name,
            const char* class_guid) {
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
    const std::string gpu = "PCI\\VEN_10DE&DEV_2786&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0008";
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
    m.input.pci_interrupt_support["PCI\\VEN_10DE&DEV_22BC&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0108"] = 0x1;
    m.input.raw_devices = {{0, 1, 2}, {1, 1, 6}, {2, 12, 1}};
}

} // namespace zz::sim
