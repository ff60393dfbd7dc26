/*
 * Checks that a German error text is turned into its English twin by matching it against frames,
 * each a head and a tail around an optional detail.
 */
#include "core/twin_text.hpp"

#include <gtest/gtest.h>

namespace {

using zz::ErrorFrame;
using enum ErrorFrame::Detail;

constexpr ErrorFrame kFrames[] = {
    {"Fest.", "", "Fixed.", "", none},
    {"Datei ", " fehlt.", "File ", " is missing.", kept},
    {"Fehler: ", ".", "Error: ", ".", nested},
};

// For "Fehler: Datei x fehlt.." the nested frame strips its head and one full stop. The rest,
// "Datei x fehlt.", becomes "File x is missing." and is wrapped again, hence the two stops.
// "unbekannt" fits no frame, so the whole text has no twin.
TEST(TwinError, FramesFitWhollyAndNestedDetailsNeedTheirOwnTwin) {
    const struct {
        const char* german;
        std::optional<std::string> english;
    } cases[] = {
        {"Fest.", "Fixed."},
        {"Fest. Und mehr", std::nullopt}, // a fixed text fits only itself
        {"Datei C:\\a.txt fehlt.", "File C:\\a.txt is missing."},
        {"Datei  fehlt.", "File  is missing."},
        {"Datei fehlt.", std::nullopt}, // head and tail overlap
        {"Fehler: Datei x fehlt..", "Error: File x is missing.."},
        {"Fehler: Fest..", "Error: Fixed.."},
        {"Fehler: unbekannt.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zz::twin_error(c.german, kFrames), c.english) << c.german;
}

} // namespace
