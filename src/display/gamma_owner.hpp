#pragma once
// The one writer of every monitor's hardware gamma ramp. Display clarity and the
// colour studio each own a layer; a monitor always shows its original ramp with the
// colour profile's curve on it and display clarity's curve on top of that, so
// switching one feature off never undoes the other's.
#include "display/gamma_ramps.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zz::display {

enum class RampLayer { colour, clarity };
// A layer's curve: the ramp below it in, its own ramp out.
using RampCurve = std::function<GammaRamp(const GammaRamp& base)>;

class GammaRampOwner {
  public:
    // Loads the kept originals and the ramps last written from their stores.
    static std::shared_ptr<GammaRampOwner> create();

    // Reads each monitor's ramp: a usable one that is not the ramp this program last
    // wrote there becomes (or replaces) its original, and the store is written.
    // Returns how many ramps could be read.
    std::size_t capture(const std::vector<MonitorInfo>& monitors);

    bool has_original(const std::string& device_name) const;
    std::optional<GammaRamp> original(const std::string& device_name) const;

    // Puts the layer's curve on the monitor and writes the composite; false, writing
    // nothing, when the monitor has no usable original (nobody could undo it) or the
    // write was refused.
    bool set_layer(RampLayer layer, const std::string& device_name, RampCurve curve);
    // Takes the layer off and writes what remains, the original when nothing does;
    // false as above.
    bool clear_layer(RampLayer layer, const std::string& device_name);
    // clear_layer on every monitor with an original; the monitors that still show a
    // ramp of this program because the write was refused.
    std::vector<std::string> clear_layer_everywhere(RampLayer layer);
    // The monitors whose original is kept.
    std::vector<std::string> kept_monitors() const;

    // The ramp a monitor shows with these layers (for the interface's preview).
    static GammaRamp composite(const GammaRamp& original, const RampCurve& colour, const RampCurve& clarity);

  private:
    struct Entry {
        RampCurve colour;
        RampCurve clarity;
    };
    bool write_locked(const std::string& device_name);
    void save_originals_locked() const;
    void save_applied_locked() const;

    mutable std::mutex mutex_;
    RampMap originals_;
    RampMap applied_;
    std::map<std::string, Entry> layers_;
};

} // namespace zz::display
