/*
 * Keeps each monitor's original ramp and builds what is shown from it plus two optional curves,
 * colour and clarity. capture has to see a monitor first, because write_locked refuses a device
 * without an original. Each change of a layer recomputes the whole ramp from the original, so
 * curves do not pile up over repeated calls. Originals and last written ramps are also stored on
 * disk, which lets a later start tell its own ramp from the monitor's; mutex_ guards the maps.
 */
#include "display/gamma_owner.hpp"

#include "platform/whole_file.hpp"

#include <utility>

namespace zz::display {
namespace {

// A store that cannot be read or parsed counts as empty, and single unusable ramps are dropped
// without losing the others.
RampMap load_store(const std::filesystem::path& path) {
    const auto text = files::read_file(path);
    if (!text) return {};
    auto store = parse_ramp_store(*text);
    if (!store) return {};
    std::erase_if(*store, [](const auto& entry) { return !is_usable_ramp(entry.second); });
    return std::move(*store);
}

} // namespace

std::shared_ptr<GammaRampOwner> GammaRampOwner::create() {
    auto owner = std::make_shared<GammaRampOwner>();
    owner->originals_ = load_store(original_gamma_ramps_path());
    // Must be loaded before the first capture, which compares against it to recognise a ramp left
    // from an earlier run.
    owner->applied_ = load_store(applied_gamma_ramps_path());
    return owner;
}

std::size_t GammaRampOwner::capture(const std::vector<MonitorInfo>& monitors) {
    std::lock_guard lock(mutex_);
    std::size_t readable = 0;
    bool changed = false;
    for (const auto& m : monitors) {
        const auto current = read_device_gamma_ramp(m.device_name);
        if (!current) continue;
        // Counted before the checks below, so the result can exceed the number of monitors whose
        // original is kept.
        ++readable;
        if (!is_usable_ramp(*current)) continue;
        // Our own ramp still on the screen (after a crash, or between two applies)
        // says nothing about the monitor's own.
        if (const auto it = applied_.find(m.device_name); it != applied_.end() && it->second == *current)
            continue;
        auto& kept = originals_[m.device_name];
        if (kept != *current) {
            kept = *current;
            changed = true;
        }
    }
    if (changed) save_originals_locked();
    return readable;
}

bool GammaRampOwner::has_original(const std::string& device_name) const {
    std::lock_guard lock(mutex_);
    return originals_.contains(device_name);
}

std::optional<GammaRamp> GammaRampOwner::original(const std::string& device_name) const {
    std::lock_guard lock(mutex_);
    const auto it = originals_.find(device_name);
    if (it == originals_.end()) return std::nullopt;
    return it->second;
}

GammaRamp GammaRampOwner::composite(const GammaRamp& original, const RampCurve& colour, const RampCurve& clarity) {
    // Colour comes first and clarity works on its result; with neither curve set this is the
    // original itself, which is how clearing layers restores it.
    auto ramp = colour ? colour(original) : original;
    return clarity ? clarity(ramp) : ramp;
}

// The caller holds mutex_. False means there is no original or the device refused the ramp.
bool GammaRampOwner::write_locked(const std::string& device_name) {
    const auto it = originals_.find(device_name);
    if (it == originals_.end()) return false;
    const auto& entry = layers_[device_name];
    const auto ramp = composite(it->second, entry.colour, entry.clarity);
    if (!set_device_gamma_ramp(device_name, ramp)) return false;
    // Recorded after the device has accepted the ramp, and saved to disk just when it differs from
    // the last one.
    if (auto& last = applied_[device_name]; last != ramp) {
        last = ramp;
        save_applied_locked();
    }
    return true;
}

bool GammaRampOwner::set_layer(RampLayer layer, const std::string& device_name, RampCurve curve) {
    std::lock_guard lock(mutex_);
    if (!originals_.contains(device_name)) return false;
    auto& slot = layer == RampLayer::colour ? layers_[device_name].colour : layers_[device_name].clarity;
    // slot stays valid through write_locked, which looks up the same, already existing name and so
    // inserts nothing into layers_.
    auto before = std::exchange(slot, std::move(curve));
    if (write_locked(device_name)) return true;
    // Refused: the monitor still shows what it showed, and the layers say so.
    slot = std::move(before);
    return false;
}

bool GammaRampOwner::clear_layer(RampLayer layer, const std::string& device_name) {
    std::lock_guard lock(mutex_);
    if (const auto it = layers_.find(device_name); it != layers_.end())
        (layer == RampLayer::colour ? it->second.colour : it->second.clarity) = nullptr;
    // Writes even if the layer was not set, and leaves the other layer's curve in place.
    return write_locked(device_name);
}

std::vector<std::string> GammaRampOwner::clear_layer_everywhere(RampLayer layer) {
    std::lock_guard lock(mutex_);
    for (auto& [name, entry] : layers_)
        (layer == RampLayer::colour ? entry.colour : entry.clarity) = nullptr;
    std::vector<std::string> left;
    for (const auto& [name, ramp] : originals_) {
        // write_locked may add to layers_ and applied_ but leaves originals_ alone, so this loop
        // can go on. A failed monitor is reported if its last accepted ramp differs from the
        // original.
        if (write_locked(name)) continue;
        // A monitor this program never wrote to shows nothing of it.
        if (const auto it = applied_.find(name); it != applied_.end() && it->second != ramp) left.push_back(name);
    }
    return left;
}

std::vector<std::string> GammaRampOwner::kept_monitors() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, ramp] : originals_)
        out.push_back(name);
    return out;
}

void GammaRampOwner::save_originals_locked() const {
    // A failed write leaves the previous store; the ramps in memory still hold.
    (void)files::write_file_atomic(original_gamma_ramps_path(), serialize_ramp_store(originals_));
}

void GammaRampOwner::save_applied_locked() const {
    (void)files::write_file_atomic(applied_gamma_ramps_path(), serialize_ramp_store(applied_));
}

} // namespace zz::display
