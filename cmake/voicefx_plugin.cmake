# The voice plug-in: a VST 2 effect library that Equalizer APO loads into the Windows
# audio engine. On Windows it is built without any runtime, so that the DLL exports
# VSTPluginMain alone and imports from KERNEL32 alone; on Linux the same chain is a
# shared library and a static library for the tests and benchmarks. The program
# carries the library's image (generated/voicefx_image.cpp) and writes it out itself.
set(ZZ_VOICEFX_SOURCES
  ${CMAKE_SOURCE_DIR}/src/voicefx_plugin/plugin.cpp
  ${CMAKE_SOURCE_DIR}/src/voicefx_plugin/voice_dsp.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/${ZZ_BACKEND}/voicefx_plugin_os.cpp)

add_library(kst_voice_fx SHARED ${ZZ_VOICEFX_SOURCES})
set_target_properties(kst_voice_fx PROPERTIES PREFIX "" OUTPUT_NAME kst_voice_fx)
target_include_directories(kst_voice_fx PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(kst_voice_fx PRIVATE zz_warnings)
if(ZZ_BACKEND STREQUAL "win32")
  target_compile_definitions(kst_voice_fx PRIVATE ZZ_PLUGIN_EXPORT=)
  target_compile_options(kst_voice_fx PRIVATE -O2 -ffreestanding -fno-exceptions -fno-rtti
    -fno-stack-protector -mno-stack-arg-probe -fno-threadsafe-statics)
  # Nothing of the program's static runtime: only KERNEL32 and our own entry point.
  set_property(TARGET kst_voice_fx PROPERTY LINK_OPTIONS "")
  target_link_options(kst_voice_fx PRIVATE -nostdlib -s -Wl,--entry,DllMainCRTStartup
    -Wl,--enable-stdcall-fixup "${CMAKE_SOURCE_DIR}/src/voicefx_plugin/kst_voice_fx.def")
  target_link_libraries(kst_voice_fx PRIVATE kernel32)
  set_property(TARGET kst_voice_fx PROPERTY LINK_DEPENDS "${CMAKE_SOURCE_DIR}/src/voicefx_plugin/kst_voice_fx.def")
else()
  target_compile_definitions(kst_voice_fx PRIVATE "ZZ_PLUGIN_EXPORT=__attribute__((visibility(\"default\")))")
  set_target_properties(kst_voice_fx PROPERTIES CXX_VISIBILITY_PRESET hidden)
  # The chain for the tests and benchmarks, linked in directly.
  add_library(zz_voicefx STATIC ${ZZ_VOICEFX_SOURCES})
  target_include_directories(zz_voicefx PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(zz_voicefx PUBLIC ZZ_PLUGIN_EXPORT=)
  target_link_libraries(zz_voicefx PRIVATE zz_warnings)
endif()

set(ZZ_VOICEFX_IMAGE_CPP "${CMAKE_BINARY_DIR}/generated/voicefx_image.cpp")
add_custom_command(
  OUTPUT "${ZZ_VOICEFX_IMAGE_CPP}"
  COMMAND ${CMAKE_COMMAND} -DINPUT=$<TARGET_FILE:kst_voice_fx> -DOUTPUT=${ZZ_VOICEFX_IMAGE_CPP}
    -P "${CMAKE_SOURCE_DIR}/cmake/embed_binary.cmake"
  DEPENDS kst_voice_fx "${CMAKE_SOURCE_DIR}/cmake/embed_binary.cmake"
  COMMENT "Embedding the voice plug-in"
  VERBATIM)
