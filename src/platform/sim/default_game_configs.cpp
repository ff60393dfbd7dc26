/*
 * Puts the settings files of seven games onto the simulated disk, in INI, quoted key-value, XML
 * and Call of Duty's own line format. add_default_game_configs appends path and text to the
 * machine's seed files and reads nothing from the machine, so it doesn't depend on what was filled
 * in before. add_default_games calls it as its last step.
 */
#include "platform/sim/machine.hpp"

namespace zz::sim {
namespace {

// Line breaks as the games write them.
std::string crlf(std::string_view lf) {
    std::string out;
    for (char c : lf) {
        // The input must have bare line feeds: "a\nb" grows from three characters to four, but
        // text already holding a carriage return would get a second one.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

} // namespace

void add_default_game_configs(Machine& m) {
    // Both folders belong to the user that default_machine names in USERPROFILE; a rename there
    // has to be repeated here.
    const std::string local = "C:\\Users\\Spieler\\AppData\\Local";
    const std::string docs = "C:\\Users\\Spieler\\Documents";
    auto file = [&](std::string path, std::string text) {
        m.disk.seed_files.push_back({std::move(path), std::move(text), ""});
    };

    // Switches are spelt in two ways, True or False and, for bLatencyTweak2, a number.
    file(local + "\\FortniteGame\\Saved\\Config\\WindowsClient\\GameUserSettings.ini",
         crlf("[/Script/FortniteGame.FortGameUserSettings]\n"
              "ResolutionSizeX=2560\nResolutionSizeY=1440\nFrameRateLimit=165.000000\n"
              "bUseVSync=True\nbMotionBlur=True\nbShowGrass=True\nbUseGPUCrashDebugging=False\n"
              "bLatencyTweak1=False\nbLatencyTweak2=0\n\n"
              "[ScalabilityGroups]\nsg.ResolutionQuality=100.000000\nsg.ViewDistanceQuality=3\n"
              "sg.AntiAliasingQuality=3\nsg.ShadowQuality=3\nsg.GlobalIlluminationQuality=3\n"
              "sg.ReflectionQuality=3\nsg.PostProcessQuality=3\nsg.TextureQuality=3\nsg.EffectsQuality=3\n"
              "sg.FoliageQuality=3\nsg.ShadingQuality=3\n\n"
              "[/Script/Engine.GameUserSettings]\nbUseDesiredScreenHeight=False\n"));
    file(local + "\\VALORANT\\Saved\\Config\\8c1f2e4a-eu\\Windows\\GameUserSettings.ini",
         crlf("[/Script/ShooterGame.ShooterGameUserSettings]\nbUseVSync=True\nFrameRateLimit=240.000000\n\n"
              "[ScalabilityGroups]\nsg.ShadowQuality=2\nsg.PostProcessQuality=2\nsg.TextureQuality=3\n"
              "sg.EffectsQuality=2\nsg.FoliageQuality=2\nsg.ShadingQuality=2\n"));
    // Left with bare line feeds, unlike the other files. The 730 in the path is the game's app id
    // in default_games.cpp.
    file("C:\\Program Files (x86)\\Steam\\userdata\\88731204\\730\\local\\cfg\\cs2_video.txt",
         "\"video.cfg\"\n{\n\t\"Version\"\t\t\"15\"\n\t\"setting.defaultres\"\t\t\"2560\"\n"
         "\t\"setting.mat_vsync\"\t\t\"1\"\n\t\"setting.r_csgo_cmaa_enable\"\t\t\"1\"\n"
         "\t\"setting.shaderquality\"\t\t\"1\"\n\t\"setting.r_particle_detail\"\t\t\"2\"\n"
         "\t\"setting.r_aoproxy_enable\"\t\t\"1\"\n\t\"setting.r_low_latency\"\t\t\"1\"\n"
         "\t\"setting.r_texturefilteringmode\"\t\t\"1\"\n}\n");
    file(
        "C:\\Users\\Spieler\\Saved Games\\Respawn\\Apex\\local\\videoconfig.txt",
        crlf("\"VideoConfig\"\n{\n\t\"setting.mat_vsync_mode\"\t\t\"1\"\n\t\"setting.csm_enabled\"\t\t\"1\"\n"
             "\t\"setting.volumetric_lighting\"\t\t\"1\"\n\t\"setting.volumetric_fog\"\t\t\"1\"\n"
             "\t\"setting.ssao_enabled\"\t\t\"1\"\n\t\"setting.ragdoll_maxcount\"\t\t\"8\"\n"
             "\t\"setting.r_lod_switch_scale\"\t\t\"1\"\n}\n"));
    file(docs + "\\Rockstar Games\\GTA V\\settings.xml",
         crlf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Settings>\n  <version value=\"27\" />\n"
              "  <graphics>\n    <GrassQuality value=\"3\" />\n    <ShadowQuality value=\"2\" />\n"
              "    <PostFX value=\"3\" />\n    <VSync value=\"1\" />\n    <ParticleQuality value=\"2\" />\n"
              "  </graphics>\n</Settings>\n"));
    file(docs + "\\My Games\\Rainbow Six - Siege\\5f2a9c3e-1b7d-4e8a-9c0f-2d6b8e4a1c73\\GameSettings.ini",
         crlf("[DISPLAY_SETTINGS]\nVSync=1\nUseReflex=0\n\n[QUALITY_SETTINGS]\nShadowQuality=2\n"
              "AmbientOcclusion=1\nLensEffects=1\nZoomInDepthOfField=1\n"));
    // The setting's name ends at the @. Some lines carry a remark after the value and some don't,
    // and the same level appears as High and high, so a reader can't compare whole lines.
    file(local + "\\Activision\\Call of Duty\\players\\s.1.0.cod24.txt0",
         crlf("// Call of Duty player settings\nRendererWorkerCount@0;3;4 = 3 // 1 to 16\n"
              "NvidiaReflex@0;4;5 = Disabled // Disabled, Enabled, Enabled + boost\n"
              "VSync@0;6;7 = enabled // enabled, disabled\nVSyncInMenu@0;8;9 = enabled\n"
              "VideoMemoryScale@0;10;11 = 0.900000 // 0.5 to 2\nShadowQuality@0;12;13 = High\n"
              "ParticleQuality@0;14;15 = high\n"));
}

} // namespace zz::sim
