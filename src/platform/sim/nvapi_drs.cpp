/*
 * Answers NVAPI driver-settings calls from the simulated machine instead of a driver. A caller
 * opens the library, queries each function before using it, initialises, creates a session, loads
 * the stored settings into it, edits them and saves them back. Edits touch only the session's own
 * copy, so the machine's stored base profile changes only when save_settings runs. The queried
 * flags belong to the library object, while the sessions, the initialise count and the call log
 * belong to the shared machine and outlast it.
 */
#include "platform/nvapi_drs.hpp"

#include "platform/sim/machine.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zz::platform {
namespace {

constexpr std::int32_t kNvapiError = -1;
constexpr std::int32_t kNvapiInvalidArgument = -5;
constexpr std::int32_t kNvapiNoImplementation = -3;
constexpr std::int32_t kNvapiApiNotInitialized = -4;
constexpr std::int32_t kNvapiInvalidHandle = -8;
constexpr std::int32_t kNvapiSettingNotFound = -160;
constexpr std::int32_t kNvapiIncompatibleStructVersion = -9;
// get_base_profile hands out this handle and the setting methods compare their argument with it.
// The settings themselves are found through the session, not through the profile.
constexpr NvDrsProfile kBaseProfile = 0xBA5E;
constexpr std::size_t kFunctionCount = static_cast<std::size_t>(NvapiDrsFunction::count);

std::string id_text(std::uint32_t id) {
    return fmt::format("0x{:08X}", id);
}

// An id without an entry counts as success (0), so a table needs entries only for the ids that are
// to fail.
std::int32_t status_for(const std::map<std::uint32_t, std::int32_t>& table, std::uint32_t id) {
    const auto it = table.find(id);
    return it == table.end() ? 0 : it->second;
}

class SimNvapiDrs final : public NvapiDrsLibrary {
  public:
    // Stores the answer as well as returning it, because the other methods check the stored flag.
    // A function that was not queried answers kNvapiNoImplementation even when the machine offers
    // it.
    bool query(NvapiDrsFunction f) override {
        bool present = false;
        sim::inspect([&](const sim::Machine& m) {
            const auto& missing = m.hardware.nvapi.missing_interfaces;
            present = std::ranges::find(missing, nvapi_drs_interface_id(f)) == missing.end();
        });
        queried_[static_cast<std::size_t>(f)] = present;
        return present;
    }
    // Does not go through drs_call, which demands an initialised library. A non-zero init_status
    // returns before either counter moves, so a failed initialise needs no matching unload.
    std::int32_t initialize() override {
        if (!has(NvapiDrsFunction::initialize)) return kNvapiNoImplementation;
        std::int32_t rc = 0;
        sim::update([&](sim::Machine& m) {
            auto& nv = m.hardware.nvapi;
            rc = nv.init_status;
            if (rc != 0) return;
            ++nv.initialised;
            ++nv.drs.initialize_calls;
        });
        return rc;
    }
    std::int32_t unload() override {
        if (!has(NvapiDrsFunction::unload)) return kNvapiNoImplementation;
        sim::update([](sim::Machine& m) {
            auto& nv = m.hardware.nvapi;
            ++nv.drs.unload_calls;
            // The count nests: after two initialise calls and one unload it is 1 and DRS calls
            // still work. It stops at 0, so a surplus unload also returns 0.
            if (nv.initialised > 0) --nv.initialised;
        });
        return 0;
    }
    std::int32_t create_session(NvDrsSession& session) override {
        return drs_call(NvapiDrsFunction::create_session, [&](sim::Machine&, sim::NvDrs& drs) {
            if (drs.create_status != 0) return drs.create_status;
            // Success with a zero handle and no session behind it, so a caller has to check the
            // handle as well as the status.
            if (drs.zero_session) {
                session = 0;
                return 0;
            }
            // The counter only goes up here, so the handle of a destroyed session is not handed
            // out again. The new session starts empty until load_settings or set_setting fills it.
            const auto handle = drs.next_session++;
            drs.sessions[handle] = {};
            session = static_cast<NvDrsSession>(handle);
            return 0;
        });
    }
    std::int32_t destroy_session(NvDrsSession session) override {
        return drs_call(NvapiDrsFunction::destroy_session, [&](sim::Machine&, sim::NvDrs& drs) {
            // Unsaved edits go with the session. A second destroy of the same handle erases
            // nothing and gives kNvapiInvalidHandle.
            return drs.sessions.erase(session) ? 0 : kNvapiInvalidHandle;
        });
    }
    std::int32_t load_settings(NvDrsSession session) override {
        return drs_call(NvapiDrsFunction::load_settings, [&](sim::Machine&, sim::NvDrs& drs) {
            auto it = drs.sessions.find(session);
            if (it == drs.sessions.end()) return kNvapiInvalidHandle;
            if (drs.load_status != 0) return drs.load_status;
            // Replaces the whole session copy, so edits not yet saved are lost. What another
            // session saves later shows here only after a new load.
            it->second = drs.base_profile;
            return 0;
        });
    }
    std::int32_t save_settings(NvDrsSession session) override {
        return drs_call(NvapiDrsFunction::save_settings, [&](sim::Machine&, sim::NvDrs& drs) {
            auto it = drs.sessions.find(session);
            if (it == drs.sessions.end()) return kNvapiInvalidHandle;
            if (drs.save_status != 0) return drs.save_status;
            // Replaces the stored profile as a whole, which is how deletions take effect. If two
            // sessions save, the later one wins, and a session that skipped load_settings stores
            // only what was set in it.
            drs.base_profile = it->second;
            drs.calls.push_back("save");
            return 0;
        });
    }
    std::int32_t get_base_profile(NvDrsSession session, NvDrsProfile& profile) override {
        return drs_call(NvapiDrsFunction::get_base_profile, [&](sim::Machine&, sim::NvDrs& drs) {
            if (!drs.sessions.contains(session)) return kNvapiInvalidHandle;
            if (drs.base_profile_status != 0) return drs.base_profile_status;
            // A zero profile still comes with status 0. The setting methods then refuse it,
            // because it differs from kBaseProfile.
            profile = drs.zero_profile ? 0 : kBaseProfile;
            return 0;
        });
    }
    std::int32_t get_setting(NvDrsSession session, NvDrsProfile profile, std::uint32_t id,
                             NvdrsSetting& setting) override {
        return drs_call(NvapiDrsFunction::get_setting, [&](sim::Machine&, sim::NvDrs& drs) {
            auto it = drs.sessions.find(session);
            if (it == drs.sessions.end() || profile != kBaseProfile) return kNvapiInvalidHandle;
            // The caller fills in version before the call, and a default-made NvdrsSetting already
            // has the accepted value.
            if (setting.version != NvdrsSetting{}.version) return kNvapiIncompatibleStructVersion;
            const auto value = it->second.find(id);
            if (value == it->second.end()) return kNvapiSettingNotFound;
            // Written on success only. Type 0 is the one type set_setting accepts, so a setting
            // read here can be changed and passed back.
            setting.setting_id = id;
            setting.setting_type = 0;
            setting.u32CurrentValue = value->second;
            return 0;
        });
    }
    std::int32_t set_setting(NvDrsSession session, NvDrsProfile profile, NvdrsSetting& setting) override {
        return drs_call(NvapiDrsFunction::set_setting, [&](sim::Machine&, sim::NvDrs& drs) {
            auto it = drs.sessions.find(session);
            if (it == drs.sessions.end() || profile != kBaseProfile) return kNvapiInvalidHandle;
            if (setting.version != NvdrsSetting{}.version) return kNvapiIncompatibleStructVersion;
            if (setting.setting_type != 0) return kNvapiInvalidArgument;
            const auto id = setting.setting_id;
            // Logged after the handle, version and type checks but before the planned status, so a
            // write refused by set_status still shows. Id 16 with value 1 logs "set 0x00000010=1".
            drs.calls.push_back(fmt::format("set {}={}", id_text(id), setting.u32CurrentValue));
            if (const auto rc = status_for(drs.set_status, id)) return rc;
            it->second[id] = setting.u32CurrentValue;
            return 0;
        });
    }
    std::int32_t delete_profile_setting(NvDrsSession session, NvDrsProfile profile, std::uint32_t id) override {
        return drs_call(NvapiDrsFunction::delete_profile_setting, [&](sim::Machine&, sim::NvDrs& drs) {
            auto it = drs.sessions.find(session);
            if (it == drs.sessions.end() || profile != kBaseProfile) return kNvapiInvalidHandle;
            drs.calls.push_back("delete " + id_text(id));
            if (const auto rc = status_for(drs.delete_status, id)) return rc;
            // erase returns how many entries went, so an id the session lacks gives
            // kNvapiSettingNotFound although the attempt is already logged.
            return it->second.erase(id) ? 0 : kNvapiSettingNotFound;
        });
    }

  private:
    bool has(NvapiDrsFunction f) const { return queried_[static_cast<std::size_t>(f)]; }

    // Runs a DRS call on the machine: only once queried, and only while NVAPI is
    // initialised, as the driver would answer.
    template <class F> std::int32_t drs_call(NvapiDrsFunction f, F&& body) {
        if (!has(f)) return kNvapiNoImplementation;
        std::int32_t rc = kNvapiError;
        sim::update([&](sim::Machine& m) {
            if (m.hardware.nvapi.initialised <= 0) {
                rc = kNvapiApiNotInitialized;
                return;
            }
            rc = body(m, m.hardware.nvapi.drs);
        });
        return rc;
    }

    // Indexed by the enum value and all false at first, so each new library object has to query
    // its functions again.
    std::array<bool, kFunctionCount> queried_{};
};

} // namespace

// Null means NVAPI is not installed. This is checked at opening only, so clearing the flag later
// does not affect an object already handed out.
std::unique_ptr<NvapiDrsLibrary> nvapi_drs_open_library() {
    bool installed = false;
    sim::inspect([&](const sim::Machine& m) { installed = m.hardware.nvapi.installed; });
    if (!installed) return nullptr;
    return std::make_unique<SimNvapiDrs>();
}

} // namespace zz::platform
