// The input devices through the real calls (wine in CI): wine's virtual mouse and
// keyboard in the HID class, no USB parent and no hubs, XInput answering "not
// connected", the mouse settings read back; the polling-rate override's device and
// service calls held against the registry and the service manager read directly,
// and the override refusing every device, as the scan lists none.
#include <windows.h>

#include <bcrypt.h>
#include <cfgmgr32.h>
#include <setupapi.h>

#include "core/text.hpp"
#include "input/controller_live.hpp"
#include "input/controllers.hpp"
#include "input/input_settings.hpp"
#include "input/polling_driver.hpp"
#include "input/polling_rate.hpp"
#include "platform/device_setup.hpp"
#include "platform/hid_devices.hpp"
#include "platform/input_devices.hpp"
#include "platform/win32/util.hpp"
#include "registry_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace zz;
using namespace std::chrono_literals;

namespace {

TEST(InputDevicesWin32, HidClassListsWinesVirtualDevicesAndNoController) {
    const auto interfaces = platform::hid_interfaces();
    std::vector<platform::HidProbe> probes;
    // An interface that gives no probe result is left out here, so the checks below cover only
    // devices that answered.
    for (const auto& i : interfaces)
        if (auto p = platform::probe_hid(i.path)) probes.push_back(*p);
    if (probes.empty()) GTEST_SKIP() << "this wine lists no HID device";
    for (const auto& p : probes) {
        ASSERT_TRUE(p.ids);
        // The same vendor id appears as VID_845E in the instance id that virtual_mouse_node()
        // looks for.
        EXPECT_EQ(p.ids->first, 0x845E);
        EXPECT_EQ(p.usage_page, 1);
        // On usage page 1, the generic desktop page, usage 2 is a mouse and 6 a keyboard.
        EXPECT_TRUE(p.usage == 2 || p.usage == 6) << p.usage;
    }
    // The whole path runs and finds no game controller; no node has a USB parent.
    EXPECT_TRUE(input::enumerate_controllers().empty());
    for (const auto& i : interfaces) {
        // A node without a parent, or a parent without an id, ends as nullopt and passes. The
        // message may dereference id because it is only evaluated when the check fails, and then
        // id is set.
        const auto parent = platform::device_parent(i.node);
        const auto id = parent ? platform::device_instance_id(*parent) : std::nullopt;
        EXPECT_FALSE(id && text::ascii_upper(*id).starts_with("USB\\")) << *id;
    }
    EXPECT_TRUE(input::usb_connection_speed().empty());
}

TEST(InputDevicesWin32, ReadWindowTimesOutAndTheCancelledReadEnds) {
    for (const auto& i : platform::hid_interfaces()) {
        const auto p = platform::probe_hid(i.path);
        // Only a mouse is used, and the first one that opens settles the test through the return
        // below. The skip at the end is reached when the list holds none.
        if (!p || p->usage != 2) continue;
        auto reader = platform::HidReader::open(i.path);
        if (!reader) GTEST_SKIP() << "the virtual mouse cannot be opened for reading";
        std::string out;
        const auto start = std::chrono::steady_clock::now();
        // The buffer has room for the device's input report and at least 16 bytes. Nothing moves
        // the virtual mouse, so the wait should run its full time.
        const auto r = reader->read(std::max<std::size_t>(16, p->input_report_length), 14ms, out);
        EXPECT_EQ(r, platform::HidReader::Read::timed_out);
        // The limit is one millisecond below the 14 asked for, which leaves room for rounding in
        // the wait.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 13ms);
        reader.reset(); // closes with no read pending
        return;
    }
    GTEST_SKIP() << "no virtual mouse";
}

TEST(InputDevicesWin32, XInputAndRawInput) {
    auto xinput = platform::XInputLibrary::load();
    ASSERT_TRUE(xinput) << "XInput1_4 or XInput9_1_0 loads";
    // XInput knows four users, numbered 0 to 3. An empty state is the answer for a slot with no
    // controller.
    for (std::uint32_t slot = 0; slot < 4; ++slot)
        EXPECT_FALSE(xinput->get_state(slot)) << slot;
    UINT count = 0;
    // Without a list the call only writes the number of devices to count; its error value is the
    // largest UINT, not 0.
    ASSERT_NE(GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)), static_cast<UINT>(-1));
    const auto hid = platform::raw_input_hid_devices();
    ASSERT_TRUE(hid);
    std::size_t game = 0;
    // On the generic desktop page these usages are joystick (4), gamepad (5) and multi-axis
    // controller (8).
    for (const auto& d : *hid)
        if (d.usage_page == 1 && (d.usage == 4 || d.usage == 5 || d.usage == 8)) ++game;
    EXPECT_EQ(game, 0u);
}

TEST(InputDevicesWin32, MouseSettingsReadBack) {
    // The user's values are read first, because the test overwrites them and has to put them back.
    const auto before = input::get_mouse_params();
    ASSERT_TRUE(before);
    // The three numbers differ, so values stored in the wrong order would show in the direct read
    // below, which returns the two thresholds and then the acceleration.
    ASSERT_TRUE(input::set_mouse_params({3, 7, 1}));
    int values[3] = {};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETMOUSE, 0, values, 0));
    EXPECT_EQ(values[0], 3);
    EXPECT_EQ(values[1], 7);
    EXPECT_EQ(values[2], 1);
    // The value checks above are EXPECTs, so a mismatch is reported and the old settings are still
    // restored here.
    ASSERT_TRUE(input::set_mouse_params(*before));
    EXPECT_TRUE(input::set_mouse_speed(10)) << "the speed is accepted";
}

namespace w32 = platform::win32;

// Both prefixes end in a backslash, so an instance id or a driver key name can be appended
// directly.
const std::string kEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\";
const std::string kClassKey = "SYSTEM\\CurrentControlSet\\Control\\Class\\";
// The id has the form of a real USB instance but belongs to no device, so calls fail at finding
// the node and not at reading the id.
constexpr const char* kMissingId = "USB\\VID_0000&PID_0000\\ZZ-NONE";

// The present device nodes as SetupAPI lists them.
std::vector<std::string> present_instance_ids() {
    std::vector<std::string> out;
    // Without a class filter DIGCF_ALLCLASSES covers every setup class, and DIGCF_PRESENT leaves
    // out devices that are known but not attached.
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return out;
    SP_DEVINFO_DATA d{};
    // SetupAPI rejects the structure unless cbSize is set beforehand.
    d.cbSize = sizeof d;
    // The loop ends when the call fails past the last device. An id that does not fit into the
    // buffer is left out.
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
        wchar_t id[512];
        if (SetupDiGetDeviceInstanceIdW(set, &d, id, 512, nullptr)) out.push_back(w32::narrow(id));
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// The HID node of wine's virtual mouse ("HID\VID_845E&PID_0001\…").
std::optional<std::string> virtual_mouse_node() {
    // The comparison ignores case, but the id is returned as it was listed.
    for (const auto& id : present_instance_ids())
        if (text::ascii_upper(id).starts_with("HID\\VID_845E&PID_0001\\")) return id;
    return std::nullopt;
}

// Turns the stored bytes of a string value into text. Trailing zeros are stripped, so data with
// and without a terminator read alike: 61 00 62 00 00 00 gives "ab".
std::string sz_text(const std::pair<DWORD, std::string>& v) {
    std::wstring w(reinterpret_cast<const wchar_t*>(v.second.data()), v.second.size() / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0')
        w.pop_back();
    return w32::narrow(w);
}

// A missing key and a missing value both give nullopt; the callers need no distinction.
std::optional<std::pair<DWORD, std::string>> hklm_value(const std::string& key, const std::string& name) {
    const auto values = zz::testing::read_hklm_values(key);
    if (!values) return std::nullopt;
    const auto it = values->find(name);
    if (it == values->end()) return std::nullopt;
    return it->second;
}

std::string system_folder() {
    wchar_t dir[MAX_PATH];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
    return w32::narrow(std::wstring_view(dir, n));
}

// Only the attributes are asked for, so a folder of that name would count as well.
bool file_exists(const std::string& path) {
    return GetFileAttributesW(w32::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// SHA-256 by BCrypt, in lower-case hexadecimal.
std::string bcrypt_sha256(const std::string& bytes) {
    BCRYPT_ALG_HANDLE alg = nullptr;
    unsigned char digest[32] = {};
    if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0) {
        // BCryptHash takes a non-const input pointer although it only reads the data, hence the
        // const_cast.
        BCryptHash(alg, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                   static_cast<ULONG>(bytes.size()), digest, sizeof digest);
        BCryptCloseAlgorithmProvider(alg, 0);
    }
    std::string out;
    for (unsigned char c : digest) {
        static constexpr char kHex[] = "0123456789abcdef";
        // The high half of each byte comes first: 0xAF gives index 10 and then 15, so "af". The 32
        // bytes become 64 characters.
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// Every value the override could change: the device nodes, their driver keys and the
// filter's service.
zz::testing::RegValues device_registry() {
    // The three trees are merged into one collection, so a snapshot from before and one from after
    // can be compared in a single step.
    auto all = zz::testing::registry_tree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum");
    all.merge(zz::testing::registry_tree(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Class"));
    all.merge(zz::testing::registry_tree(HKEY_LOCAL_MACHINE, input::kHidusbfServiceKey));
    return all;
}

TEST(InputDevicesWin32, DeviceCallsOnAMissingInstance) {
    // SetupAPI's own answer for the id.
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    // The direct call comes first to show that the constant used below is really the code Windows
    // gives for this id. GetLastError has to be read before another call can replace it.
    EXPECT_FALSE(SetupDiOpenDeviceInfoW(set, w32::wide(kMissingId).c_str(), nullptr, 0, &d));
    EXPECT_EQ(GetLastError(), platform::kNoSuchDevinst);
    SetupDiDestroyDeviceInfoList(set);

    EXPECT_FALSE(platform::read_device_node(kMissingId));
    // Setting a list and clearing it are both tried, since an empty list must not pass as nothing
    // to do when the device is missing.
    EXPECT_EQ(platform::set_lower_filters(kMissingId, {"hidusbf"}), platform::kNoSuchDevinst);
    EXPECT_EQ(platform::set_lower_filters(kMissingId, {}), platform::kNoSuchDevinst);
    EXPECT_EQ(platform::set_driver_key_dword(kMissingId, "bInterval", 4), platform::kNoSuchDevinst);
    EXPECT_EQ(platform::delete_driver_key_value(kMissingId, "bInterval"), platform::kNoSuchDevinst);
    EXPECT_FALSE(platform::device_node_status(kMissingId));
    // A filled result describes the failure here: which step it is counted under and the Windows
    // error code.
    const auto change = platform::change_device_state(kMissingId, platform::PropertyChange::disable);
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->set_params);
    EXPECT_EQ(change->code, platform::kNoSuchDevinst);
    // The failed calls must not leave behind a key for the invented id.
    EXPECT_FALSE(zz::testing::read_hklm_values(kEnumKey + kMissingId)) << "nothing was made for it";
}

// The filter list and the driver key's interval on a real node, read back from the
// node's Enum key and its class key, and taken away again.
TEST(InputDevicesWin32, FiltersAndIntervalOnTheVirtualMouse) {
    const auto id = virtual_mouse_node();
    if (!id) GTEST_SKIP() << "this wine has no virtual mouse node";
    const auto enum_key = kEnumKey + *id;
    const auto enum_before = zz::testing::read_hklm_values(enum_key);
    ASSERT_TRUE(enum_before);
    // The test clears the list at its end, so it must not start on a node that already has filters
    // of its own.
    ASSERT_FALSE(enum_before->contains("LowerFilters"));
    // The Driver value names the node's key below the Class key. Appending it to kClassKey gives
    // the place where the interval is stored.
    ASSERT_TRUE(enum_before->contains("Driver"));
    const auto driver = sz_text(enum_before->at("Driver"));
    const auto class_key = kClassKey + driver;
    const auto class_before = zz::testing::read_hklm_values(class_key);
    ASSERT_TRUE(class_before) << class_key;

    const auto node = platform::read_device_node(*id);
    ASSERT_TRUE(node);
    // Registry key names ignore case, so the two spellings may differ in it.
    EXPECT_TRUE(text::iequals_ascii(node->driver_key, driver)) << node->driver_key;
    EXPECT_EQ(node->service, enum_before->contains("Service") ? sz_text(enum_before->at("Service")) : "");
    EXPECT_TRUE(node->lower_filters.empty());

    // The empty name in the middle has to be dropped: in a multi-string an empty entry marks the
    // end, and "hidusbf" behind it would be lost to readers.
    ASSERT_EQ(platform::set_lower_filters(*id, {"zzfilter", "", "hidusbf"}), 0u);
    const auto filters = hklm_value(enum_key, "LowerFilters");
    ASSERT_TRUE(filters);
    EXPECT_EQ(filters->first, static_cast<DWORD>(REG_MULTI_SZ));
    // The length is explicit because the constructor would otherwise stop at the first zero. It is
    // 8 + 1 for the first name, 7 + 1 for the second and 1 for the end of the list: 18 characters,
    // 36 bytes.
    const std::wstring multi(L"zzfilter\0hidusbf\0\0", 18);
    EXPECT_EQ(filters->second, std::string(reinterpret_cast<const char*>(multi.data()), multi.size() * 2));
    // The override's own reader must see the same two names in the same order.
    EXPECT_EQ(input::read_hidusbf_binterval(*id)->lower_filters, (std::vector<std::string>{"zzfilter", "hidusbf"}));
    // An empty list clears the property: Windows deletes the value, wine keeps it as
    // an empty multi-string of 0 bytes. Everything else reads as before.
    ASSERT_EQ(platform::set_lower_filters(*id, {}), 0u);
    // This is a copy that can be changed: a leftover empty value is taken out so that the rest can
    // be compared as a whole.
    auto enum_after = zz::testing::read_hklm_values(enum_key);
    ASSERT_TRUE(enum_after);
    if (const auto cleared = enum_after->find("LowerFilters"); cleared != enum_after->end()) {
        EXPECT_EQ(cleared->second, (std::pair<DWORD, std::string>{REG_MULTI_SZ, ""}));
        enum_after->erase(cleared);
    }
    EXPECT_EQ(enum_after, enum_before);
    EXPECT_TRUE(platform::read_device_node(*id)->lower_filters.empty());

    ASSERT_EQ(platform::set_driver_key_dword(*id, "bInterval", 4), 0u);
    const auto interval = hklm_value(class_key, "bInterval");
    ASSERT_TRUE(interval);
    EXPECT_EQ(interval->first, static_cast<DWORD>(REG_DWORD));
    // The number 4 is stored low byte first. The length is given because the literal contains
    // zeros.
    EXPECT_EQ(interval->second, std::string("\x04\0\0\0", 4));
    EXPECT_EQ(platform::read_device_node(*id)->b_interval, 4u);
    ASSERT_EQ(platform::delete_driver_key_value(*id, "bInterval"), 0u);
    // Comparing the whole key shows that the round trip touched no other value of the driver.
    EXPECT_EQ(zz::testing::read_hklm_values(class_key), class_before);
    EXPECT_EQ(platform::delete_driver_key_value(*id, "bInterval"), 0u) << "a missing value counts as deleted";
}

// Wine's CM_Get_DevNode_Status answers CR_SUCCESS and writes nothing, and the class
// installer's property change is not there, so a restart can only fail.
TEST(InputDevicesWin32, NodeStatusAndRestartOnTheVirtualMouse) {
    const auto id = virtual_mouse_node();
    if (!id) GTEST_SKIP() << "this wine has no virtual mouse node";
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA d{};
    d.cbSize = sizeof d;
    ASSERT_TRUE(SetupDiOpenDeviceInfoW(set, w32::wide(*id).c_str(), nullptr, 0, &d));
    // Both start at 0 because the call may succeed without writing them; the comparison with our
    // own result further down then has defined values.
    ULONG status = 0, problem = 0;
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, d.DevInst, 0), static_cast<CONFIGRET>(CR_SUCCESS));
    SP_PROPCHANGE_PARAMS params{};
    // cbSize is the size of the header alone, while the call below gets the size of the whole
    // structure.
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_PROPERTYCHANGE;
    params.StateChange = DICS_DISABLE;
    params.Scope = DICS_FLAG_GLOBAL;
    // This only attaches the request to the device; no class installer is called here, so the
    // mouse is not disabled by it.
    const BOOL set_params = SetupDiSetClassInstallParamsW(set, &d, &params.ClassInstallHeader, sizeof params);
    // The error is saved before the device list is destroyed, as that call may overwrite it.
    const DWORD set_params_error = GetLastError();
    SetupDiDestroyDeviceInfoList(set);
    // If the system accepts the request, the test ends here, before change_device_state could
    // really switch off the mouse.
    ASSERT_FALSE(set_params) << "this wine changes device states: the restart is not only a failure here";

    const auto ours = platform::device_node_status(*id);
    ASSERT_TRUE(ours) << "a present node answers";
    EXPECT_EQ(ours->status, status);
    EXPECT_EQ(ours->problem, problem);
    EXPECT_EQ(ours->status & platform::kDnHasProblem, 0u);

    const auto change = platform::change_device_state(*id, platform::PropertyChange::disable);
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->set_params);
    // The code must be the one the direct call gave, passed on unchanged.
    EXPECT_EQ(change->code, set_params_error);
    // Without pnputil.exe there is no such tool to fall back on, so the restart below can be
    // expected to fail.
    ASSERT_FALSE(file_exists(system_folder() + "\\pnputil.exe"));
    // The four waiting times are zero so that the test does not sit through the pauses meant for
    // real hardware.
    const auto restart = input::restart_usb_device(*id, {0ms, 0ms, 0ms, 0ms});
    // The result holds an error text when the restart failed, so a filled value is the expected
    // outcome.
    ASSERT_TRUE(restart) << "no way to restart is no success";
    EXPECT_TRUE(restart->starts_with("SetupDiSetClassInstallParamsW fehlgeschlagen: ")) << *restart;
    const auto present = present_instance_ids();
    EXPECT_NE(std::ranges::find(present, *id), present.end()) << "the node is still there";
}

// A demand-start kernel driver: created, read back by the service manager and from
// its key, refused a second time, not startable without its file, and deleted.
TEST(InputDevicesWin32, KernelDriverServiceRoundTrip) {
    // The process id keeps the name apart from that of another test run at the same time.
    const std::string name = "zzpolltest" + std::to_string(GetCurrentProcessId());
    // The path is written in the form the kernel uses. The file is not created, which the start
    // attempt below relies on.
    const std::string image = "\\SystemRoot\\System32\\drivers\\" + name + ".sys";
    const std::string key = "SYSTEM\\CurrentControlSet\\Services\\" + name;
    // A service that does not exist is a valid answer with exists set to false, not an error.
    const auto before = platform::query_service(name);
    ASSERT_TRUE(before) << before.error();
    ASSERT_FALSE(before->exists);

    ASSERT_EQ(platform::create_kernel_driver_service(name, "ZZ Testfilter", image), 0u);
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(scm) << GetLastError();
    // The handle carries the right to start the service besides the query rights, for the attempt
    // further down.
    SC_HANDLE service =
        OpenServiceW(scm, w32::wide(name).c_str(), SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START);
    ASSERT_TRUE(service) << GetLastError();
    // The strings of the configuration lie in the same buffer behind the structure, and its
    // pointers lead there. The buffer therefore has to live as long as config is read.
    std::vector<std::uint8_t> buffer(8192);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(config->dwErrorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(w32::narrow(config->lpBinaryPathName), image);
    EXPECT_EQ(w32::narrow(config->lpDisplayName), "ZZ Testfilter");
    const auto values = zz::testing::read_hklm_values(key);
    ASSERT_TRUE(values);
    // In the registry 1 stands for a kernel driver and, in the next value, 3 for a start on
    // demand.
    EXPECT_EQ(values->at("Type").second, std::string("\x01\0\0\0", 4));
    EXPECT_EQ(values->at("Start").second, std::string("\x03\0\0\0", 4));
    EXPECT_EQ(sz_text(values->at("ImagePath")), image);
    const auto ours = platform::query_service(name);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(ours->exists);
    EXPECT_EQ(ours->image_path, image);
    // A second creation must report the existing service instead of changing it silently.
    EXPECT_EQ(platform::create_kernel_driver_service(name, "ZZ Testfilter", image),
              static_cast<std::uint32_t>(ERROR_SERVICE_EXISTS));

    // The override never starts the service itself (the device restart loads the filter).
    // Started here, wine's driver host tries to load it as a kernel driver and has no
    // file to load: ERROR_DLL_INIT_FAILED.
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    SERVICE_STATUS state{};
    ASSERT_TRUE(QueryServiceStatus(service, &state));
    EXPECT_EQ(state.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // Windows only marks a service for deletion while a handle to it is open. This one has to be
    // closed first, or the service would still be found below.
    CloseServiceHandle(service);

    ASSERT_EQ(platform::delete_service(name), 0u);
    EXPECT_FALSE(OpenServiceW(scm, w32::wide(name).c_str(), SERVICE_QUERY_CONFIG));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(scm);
    EXPECT_FALSE(zz::testing::read_hklm_values(key));
    const auto after = platform::query_service(name);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->exists);
    // Deleting a missing service returns its error code, unlike delete_driver_key_value, where a
    // missing value counts as success.
    EXPECT_EQ(platform::delete_service(name), static_cast<std::uint32_t>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// The controller monitor's driver fields: the "hidusbf" service as the service manager
// made it and the file in the folder GetSystemDirectoryW names; the file is the checked
// image only with a configured digest that BCrypt computes for it too.
TEST(InputDevicesWin32, DriverStatusFollowsTheServiceAndTheFile) {
    const auto file = system_folder() + "\\drivers\\hidusbf.sys";
    // The cleanup deletes this file and the service, so neither may exist beforehand. A failed
    // check ends the test before the cleanup object is made.
    ASSERT_FALSE(file_exists(file));
    ASSERT_FALSE(platform::query_service(input::kHidusbfService)->exists);
    EXPECT_TRUE(text::iequals_ascii(input::polling_driver_windows_path(), file)) << input::polling_driver_windows_path();
    // The tick count makes the content differ between runs. It is plain text and is not started as
    // a driver.
    const std::string image = "MZ stand-in filter " + std::to_string(GetTickCount64());
    // It also runs after a failed ASSERT and removes whatever exists by then, so the service's
    // result is ignored. The configured image is reset too, as it would otherwise reach later
    // tests.
    struct Cleanup {
        std::string file;
        ~Cleanup() {
            DeleteFileW(w32::wide(file).c_str());
            (void)platform::delete_service(input::kHidusbfService);
            input::set_polling_driver_image(std::nullopt);
        }
    } cleanup{file};

    // The given scan function returns no devices, so the snapshots below depend on the driver's
    // state and not on attached hardware.
    input::ControllerLiveEngine engine(false, [] { return std::vector<input::ControllerDevice>{}; });
    EXPECT_FALSE(engine.snapshot().driver_installed);
    ASSERT_EQ(platform::create_kernel_driver_service(input::kHidusbfService, "hidusbf",
                                                     "\\SystemRoot\\System32\\drivers\\hidusbf.sys"),
              0u);
    EXPECT_FALSE(engine.snapshot().driver_installed) << "a service without its file";
    // CREATE_NEW fails if the file exists, so nothing is overwritten. The handle shares no access
    // and has to be closed before the engine can read the file.
    HANDLE h = CreateFileW(w32::wide(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
    CloseHandle(h);
    ASSERT_EQ(written, image.size());

    // The file and the service stay the same from here on; only the configured digest changes:
    // none, then the one for these bytes, then one for other bytes.
    input::set_polling_driver_image(input::PollingDriverImage{image, ""});
    auto s = engine.snapshot();
    EXPECT_TRUE(s.driver_installed);
    EXPECT_FALSE(s.driver_signed_nopatch) << "no digest configured";
    input::set_polling_driver_image(input::PollingDriverImage{image, bcrypt_sha256(image)});
    // A fresh snapshot has to follow the new configuration, so an answer kept from the previous
    // one would fail here.
    s = engine.snapshot();
    EXPECT_TRUE(s.driver_installed);
    EXPECT_TRUE(s.driver_signed_nopatch);
    // One added character gives another digest, so the file on disk no longer matches although it
    // was not touched.
    input::set_polling_driver_image(input::PollingDriverImage{image, bcrypt_sha256(image + "x")});
    EXPECT_FALSE(engine.snapshot().driver_signed_nopatch) << "another file";
}

// The scan lists no controller here, so every id is refused at the listing check, and
// nothing under the device nodes, their driver keys or the filter's service changes.
TEST(InputDevicesWin32, PollingRateRefusesEveryIdAndChangesNothing) {
    // No scan function is passed, so the engine lists the real devices, unlike in the test above.
    input::ControllerLiveEngine engine(false);
    ASSERT_TRUE(engine.rescan().controllers.empty());
    const auto mouse = virtual_mouse_node();
    const auto before = device_registry();
    // Two empty snapshots would also be equal, so the comparison at the end needs one with
    // content.
    ASSERT_FALSE(before.empty());
    struct Case {
        std::string id;
        std::optional<std::string> child;
        std::uint32_t hz;
    };
    // The ids cover a controller that is not attached and a node that is no controller, with and
    // without a HID child, and a rate of 0 besides real ones.
    std::vector<Case> cases = {{"USB\\VID_054C&PID_0CE6\\ZZ", std::nullopt, 1000},
                               {"USB\\VID_054C&PID_0CE6\\ZZ", std::nullopt, 0},
                               {"ROOT\\WINE\\WINEUSB", std::nullopt, 8000},
                               {"ROOT\\WINE\\WINEUSB", "HID\\VID_054C&PID_0CE6&MI_03\\ZZ", 1000}};
    // The mouse is the telling case: its node exists and has a driver key that could be written,
    // so only its absence from the controller list can explain the refusal.
    if (mouse) {
        cases.push_back({*mouse, std::nullopt, 1000});
        cases.push_back({*mouse, std::nullopt, 0});
    }
    for (const auto& c : cases) {
        // The list is read anew before each request, which shows that it is still empty when the
        // refusal comes.
        const auto r = engine.rescan();
        ASSERT_TRUE(r.controllers.empty());
        const auto reply = input::set_controller_polling_rate(engine, {c.id, c.child, true, c.hz}, {0ms, 0ms, 0ms, 0ms});
        ASSERT_FALSE(reply) << c.id;
        // The message repeats the requested id, not that of the HID child, also in the case that
        // has one.
        EXPECT_EQ(reply.error(), "USB-Controller-Instanz '" + c.id +
                                     "' nicht gefunden. Bitte Controller per USB-Kabel verbinden.");
    }
    // One comparison after all requests is enough, since a change made by any of them would still
    // show here.
    EXPECT_EQ(device_registry(), before);
    EXPECT_FALSE(file_exists(system_folder() + "\\drivers\\hidusbf.sys"));
    SC_HANDLE scm = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    ASSERT_TRUE(scm);
    EXPECT_FALSE(OpenServiceW(scm, L"hidusbf", SERVICE_QUERY_CONFIG));
    // The error code tells a missing service from one that merely could not be opened.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    CloseServiceHandle(scm);
}
} // namespace
