#include "input/usb_irq.hpp"

#include "platform/whole_file.hpp"
#include "shell/data_dirs.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

using namespace zz;
using namespace zz::input;

namespace {

constexpr const char* kEnum = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\";
const std::string kGpu = "PCI\\VEN_10DE&DEV_2786&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0008";
const std::string kAudio = "PCI\\VEN_10DE&DEV_22BC&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0108";
const std::string kUsbC = "PCI\\VEN_10DE&DEV_1AEC&SUBSYS_51161462&REV_A1\\4&2b8fc3a1&0&0208";
const std::string kChipset = "PCI\\VEN_1022&DEV_15B6&SUBSYS_7E121462&REV_00\\4&1f3d2b7c&0&0341";
const std::string kHub = "USB\\ROOT_HUB30\\5&2c1a6d3e&0&0\\Device Parameters";
const std::string kMouse = "USB\\VID_046D&PID_C539\\6&1b2c3d4e&0&1\\Device Parameters";
const std::string kHeadset = "USB\\VID_1B1C&PID_0A51\\7&3a4b5c6d&0&2\\Device Parameters";
const std::string kMsi = "\\Device Parameters\\Interrupt Management\\MessageSignaledInterruptProperties";
const std::string kAffinity = "\\Device Parameters\\Interrupt Management\\Affinity Policy";

class UsbIrqSim : public zz::testing::SimMachineTest {
  protected:
    void SetUp() override {
        SimMachineTest::SetUp();
        machine([](sim::Machine& m) { m.elevated = true; });
    }
    // Every key below the device enumeration, with its values.
    Json device_tree() {
        Json out = Json::object();
        const auto m = state();
        for (auto it = m.registry.begin(); it != m.registry.end(); ++it)
            if (it.key().starts_with(kEnum)) out[it.key()] = it.value();
        return out;
    }
    Json value(const std::string& key, const char* name) {
        const auto tree = device_tree();
        const auto k = tree.find(kEnum + key);
        if (k == tree.end() || !k->contains(name)) return nullptr;
        return (*k)[name];
    }
};

TEST_F(UsbIrqSim, OnlyDisplayFunctionsCountAsGraphicsCards) {
    machine([](sim::Machine& m) {
        // An Intel adapter named without any of the three words is no graphics card here.
        auto& k = m.registry[kEnum + std::string("PCI\\VEN_8086&DEV_A780\\3&11583659&0&10")];
        k["DeviceDesc"] = {{"type", "REG_SZ"}, {"data", "Intel(R) UHD Graphics 770"}};
        k["Service"] = {{"type", "REG_SZ"}, {"data", "igfx"}};
        k["ClassGUID"] = {{"type", "REG_SZ"}, {"data", "{4d36e968-e325-11ce-bfc1-08002be10318}"}};
    });
    const auto pci = list_pci_gpu_and_usb();
    ASSERT_EQ(pci.gpus.size(), 1u);
    EXPECT_EQ(pci.gpus[0].instance_id, kGpu);
    ASSERT_EQ(pci.xhcis.size(), 2u);
    EXPECT_EQ(list_usb_devices(), std::vector<std::string>{"SYSTEM\\CurrentControlSet\\Enum\\" + kHub});
    // The mouse by its service, the headset and the pad by "usbccgp", the network
    // adapter by the word "controller" in its description.
    EXPECT_EQ(classify_usb_devices().size(), 4u);
}

TEST_F(UsbIrqSim, EmptyEnumerationGivesZeroCounts) {
    machine([](sim::Machine& m) {
        for (auto it = m.registry.begin(); it != m.registry.end();)
            it = it.key().starts_with(kEnum) ? m.registry.erase(it) : std::next(it);
    });
    const auto a = build_usb_irq_audit();
    EXPECT_EQ(a.gpu_count + a.xhci_count + a.usb_root_hub_count, 0u);
    EXPECT_FALSE(a.all_optimized);
    EXPECT_EQ(a.summary, "0/0 Knoten optimiert — 0 USB Root-Hubs & GPU/USB-Interrupts noch auf Standard.");
    EXPECT_EQ(a.summary_en, "0/0 nodes tuned — 0 USB root hubs & GPU/USB interrupts still at their default.");
}

// The tuning keeps every original before it writes; the restore writes exactly those
// back: an existing value, an absent one, one of another type; "MSISupported" only
// where the device reports MSI, and it comes back too.
TEST_F(UsbIrqSim, TuningAndRestoreRoundTrip) {
    machine([](sim::Machine& m) {
        m.registry[kEnum + kHub]["SelectiveSuspendEnabled"] = {{"type", "REG_BINARY"}, {"data", "01"}};
        m.registry[kEnum + kChipset + kAffinity]["DevicePriority"] = {{"type", "REG_DWORD"}, {"data", 1}};
        m.registry[kEnum + kGpu + kMsi]["MSISupported"] = {{"type", "REG_DWORD"}, {"data", 0}};
        m.input.pci_interrupt_support.erase(kChipset); // the property cannot be read
    });
    const auto before = device_tree();
    const auto a = apply_usb_irq_tweaks();
    ASSERT_TRUE(a) << a.error();
    EXPECT_TRUE(a->all_optimized) << a->summary;
    EXPECT_EQ(a->summary, "Alle 4 Geräte (Grafikkarte und USB) sind eingestellt.");
    EXPECT_EQ(a->summary_en, "All 4 devices (graphics card and USB) are tuned.");
    EXPECT_EQ(value(kGpu + kMsi, "MSISupported")["data"], 1);
    EXPECT_EQ(value(kUsbC + kMsi, "MSISupported")["data"], 1);
    EXPECT_TRUE(value(kChipset + kMsi, "MSISupported").is_null());
    EXPECT_TRUE(value(kAudio + kAffinity, "DevicePriority").is_null());
    EXPECT_EQ(value(kHeadset, "SelectiveSuspendEnabled")["data"], 0);
    EXPECT_EQ(value(kMouse, "DeviceSelectiveSuspended")["data"], 0);
    const auto file = *shell::state_dir() / kUsbIrqBackupFileName;
    ASSERT_TRUE(std::filesystem::exists(file));

    // A second tuning keeps the first originals.
    const auto first = files::read_file(file);
    ASSERT_TRUE(apply_usb_irq_tweaks());
    EXPECT_EQ(files::read_file(file), first);

    const auto r = restore_usb_irq_defaults();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->gpu_high_prio_count + r->xhci_high_prio_count + r->usb_root_hub_zero_sleep_count, 0u);
    // Keys created for the values stay, empty; every value is as before.
    Json after = device_tree();
    for (auto it = after.begin(); it != after.end();)
        it = it->empty() && !before.contains(it.key()) ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(UsbIrqSim, RefusalsChangeNothing) {
    const auto before = device_tree();
    machine([](sim::Machine& m) { m.elevated = false; });
    EXPECT_EQ(apply_usb_irq_tweaks().error(), "Hardware USB/IRQ Tuning benötigt Administrator-Rechte.");
    EXPECT_EQ(restore_usb_irq_defaults().error(), "Benötigt Administrator-Rechte.");
    machine([](sim::Machine& m) { m.elevated = true; });
    // A backup that cannot be read is neither used nor overwritten.
    const auto file = *shell::state_dir() / kUsbIrqBackupFileName;
    ASSERT_TRUE(files::write_file_atomic(file, "{ broken"));
    EXPECT_FALSE(apply_usb_irq_tweaks());
    EXPECT_FALSE(restore_usb_irq_defaults());
    EXPECT_EQ(files::read_file(file).value_or(""), "{ broken");
    EXPECT_EQ(device_tree(), before);
    // A backup that cannot be written: nothing is tuned.
    std::filesystem::remove(file);
    machine([](sim::Machine& m) { m.faults["WriteFile"] = {5, -1, 0}; });
    EXPECT_FALSE(apply_usb_irq_tweaks());
    EXPECT_EQ(device_tree(), before);
}

} // namespace
