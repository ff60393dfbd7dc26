/*
 * Describes the binary contract between a 64-bit VST host and the plug-in. The host receives a
 * pointer to the record and calls through the function pointers in it, passing that pointer back
 * as the first argument, so one set of functions can serve several instances. General requests go
 * through the dispatcher, with one of the opcode numbers below saying which; audio goes through
 * the process pointers.
 */
#pragma once
// The VST 2.4 effect record and the numbers of the host requests the voice plug-in
// answers, declared from the record's published layout for 64-bit hosts.
#include <stddef.h>
#include <stdint.h>

namespace zz::voicefx::vst {

struct AEffect;
using DispatcherProc = intptr_t (*)(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
using ProcessProc = void (*)(AEffect*, float** inputs, float** outputs, int32_t frames);
using ProcessDoubleProc = void (*)(AEffect*, double** inputs, double** outputs, int32_t frames);
using SetParameterProc = void (*)(AEffect*, int32_t index, float value);
using GetParameterProc = float (*)(AEffect*, int32_t index);
using HostCallback = intptr_t (*)(AEffect*, int32_t, int32_t, intptr_t, void*, float);

struct AEffect {
    int32_t magic;
    DispatcherProc dispatcher;
    ProcessProc process;
    SetParameterProc set_parameter;
    GetParameterProc get_parameter;
    int32_t num_programs;
    int32_t num_params;
    int32_t num_inputs;
    int32_t num_outputs;
    int32_t flags;
    intptr_t resvd1;
    intptr_t resvd2;
    int32_t initial_delay;
    int32_t real_qualities;
    int32_t off_qualities;
    float io_ratio;
    void* object;
    void* user;
    int32_t unique_id;
    int32_t version;
    ProcessProc process_replacing;
    ProcessDoubleProc process_double_replacing;
    char future[56];
};

static_assert(sizeof(void*) == 8, "the record layout is the one of 64-bit hosts");
static_assert(sizeof(AEffect) == 192);
// The compiler pads after magic and after flags to align what follows to 8 bytes, which gives 8
// for dispatcher and 64 for resvd1. A field moved or resized would make the host call through the
// wrong bytes.
static_assert(offsetof(AEffect, dispatcher) == 8 && offsetof(AEffect, process) == 16 &&
              offsetof(AEffect, set_parameter) == 24 && offsetof(AEffect, get_parameter) == 32 &&
              offsetof(AEffect, num_programs) == 40 && offsetof(AEffect, num_inputs) == 48 &&
              offsetof(AEffect, flags) == 56 && offsetof(AEffect, resvd1) == 64 &&
              offsetof(AEffect, initial_delay) == 80 && offsetof(AEffect, io_ratio) == 92 &&
              offsetof(AEffect, object) == 96 && offsetof(AEffect, user) == 104 &&
              offsetof(AEffect, unique_id) == 112 && offsetof(AEffect, version) == 116 &&
              offsetof(AEffect, process_replacing) == 120 &&
              offsetof(AEffect, process_double_replacing) == 128 && offsetof(AEffect, future) == 136);

inline constexpr int32_t kEffectMagic = 0x56737450; // 'VstP'
// Tells the host that process_replacing may be called.
inline constexpr int32_t kFlagCanReplacing = 0x10;
inline constexpr int32_t kUniqueId = 0x4B535678;

// These values are fixed by the host's side, so they are not to be renumbered; the gaps are other
// requests of the interface.
inline constexpr int32_t kEffOpen = 0;
inline constexpr int32_t kEffClose = 1;
inline constexpr int32_t kEffSetSampleRate = 10;
inline constexpr int32_t kEffMainsChanged = 12;
inline constexpr int32_t kEffGetPlugCategory = 35;
inline constexpr int32_t kEffGetEffectName = 45;
inline constexpr int32_t kEffGetVendorString = 47;
inline constexpr int32_t kEffGetProductString = 48;
inline constexpr int32_t kEffGetVendorVersion = 49;
inline constexpr int32_t kEffGetVstVersion = 58;

} // namespace zz::voicefx::vst
