/*
 * Holds the reference-counting pointer and the groups of Direct3D objects that FgGpu::Impl is made
 * of. Com owns one COM reference and is filled through put(), so the members of Impl and of the
 * texture sets release themselves. RenderTexture is the building block of FlowTextureSet, which
 * keeps two slots of source and feature textures beside one shared set of flow results. The
 * Program numbers tie kProgramNames, the entry points in kShaderSource and Impl::ps together, so
 * these have to change in step.
 */
#pragma once
// The Direct3D 11 objects behind FgGpu, shared by its parts (device, passes,
// presenter, capture) and by the Windows tests that read them back.
#include <windows.h>

#include <d3d11.h>
#include <dcomp.h>
#include <dxgi1_5.h>

#include "platform/framegen.hpp"

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zz::platform::fg {

// One text for every program; compile_framegen_shader picks an entry point from it by name.
extern const char* const kShaderSource;

// Owns at most one reference to a COM-style object. Copies add a reference and moves carry it
// over. T needs only AddRef and Release, except for as(), which also needs QueryInterface.
template <class T> class Com {
  public:
    Com() = default;
    ~Com() { reset(); }
    Com(const Com& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Com& operator=(const Com& o) {
        // Without this test, assigning an object to itself would release the pointer before
        // reading it again.
        if (this != &o) {
            reset();
            p_ = o.p_;
            if (p_) p_->AddRef();
        }
        return *this;
    }
    // The reference changes hands without being counted; clearing the source keeps its destructor
    // from releasing it a second time.
    Com(Com&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    Com& operator=(Com&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = o.p_;
            o.p_ = nullptr;
        }
        return *this;
    }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    // For functions that return an object through a pointer argument. The old object is released
    // first, and the slot is null if the callee writes nothing. Whatever is stored must already
    // carry a reference, because none is added here.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Null when this is empty or the object lacks the interface, so the caller has to test the
    // result. On success the returned Com owns the reference that QueryInterface added.
    template <class U> Com<U> as() const {
        Com<U> out;
        if (p_) p_->QueryInterface(__uuidof(U), out.put_void());
        return out;
    }

  private:
    T* p_ = nullptr;
};

// "<system text> (0x…)" for an HRESULT.
std::string hr_text(HRESULT hr);

// A texture with its views for reading and for drawing. A view holds its own reference to the
// texture, so all three have to be replaced together when the size changes.
struct RenderTexture {
    Com<ID3D11Texture2D> texture;
    Com<ID3D11ShaderResourceView> srv;
    Com<ID3D11RenderTargetView> rtv;
    UINT width = 0, height = 0;
};
Result<RenderTexture> create_render_texture(ID3D11Device* device, UINT w, UINT h, DXGI_FORMAT format,
                                            bool render_target);

// The two slots let the features of one frame stay available while those of another are compared
// with them. The flow textures exist once, since they describe the pair.
struct FlowTextureSet {
    FgSetSizes sizes;
    std::array<RenderTexture, 2> full;
    std::array<std::array<RenderTexture, 3>, 2> levels; // 1/4, 1/8, 1/16 of each slot
    RenderTexture flow16, flow8, clean;
    int slot = 0;
    // One flag for each slot, both false in a new set, because fresh textures hold no features
    // yet.
    std::array<bool, 2> built{false, false};
};
Result<FlowTextureSet> create_flow_textures(ID3D11Device* device, UINT w, UINT h);

// The values index kProgramNames and FgGpu::Impl::ps. A new program goes before kProgramCount,
// which sizes both arrays, and needs its name at the same position.
enum Program {
    FeatureExtract4,
    FeatureDown,
    Flow16,
    Flow8,
    FlowClean,
    SharpUpscale,
    Synthesize,
    SharpUpscalePlain,
    SynthesizePlain,
    kProgramCount
};
// The order has to follow the enum: SharpUpscale is 5, and entry 5 is PS_SharpUpscale. A name left
// out would shift the later ones and leave a null pointer at the end without a compile error.
inline constexpr std::array<const char*, kProgramCount> kProgramNames{
    "PS_FeatureExtract4", "PS_FeatureDown", "PS_Flow16", "PS_Flow8", "PS_FlowClean", "PS_SharpUpscale",
    "PS_Synthesize", "PS_SharpUpscalePlain", "PS_SynthesizePlain"};

// The compiled bytecode of one entry point, or the compiler's message.
Result<std::vector<char>> compile_framegen_shader(const char* entry, const char* target);

// Keeps several sets of queries because the GPU answers them only some time after they were
// issued; a set cannot be reused until its result has been read.
struct GpuPassTimer {
    struct Set {
        Com<ID3D11Query> disjoint, start, end;
    };
    std::array<Set, 8> sets;
    int next = 0;
    std::deque<int> finished;
    bool active = false;
    int current = 0;
    double sum_ms = 0;
    std::uint32_t count = 0;
};

} // namespace zz::platform::fg

namespace zz::platform {

// The state behind FgGpu. Members are destroyed from the last to the first, so the textures,
// buffers and swap chain let go before the context and device declared above them.
struct FgGpu::Impl {
    bool timer_period = false;
    bool com = false;
    fg::Com<IDXGIFactory1> factory;
    struct Listed {
        fg::Com<IDXGIAdapter1> adapter;
        fg::Com<IDXGIOutput> output;
    };
    std::vector<Listed> listed;
    fg::Com<IDXGIAdapter1> adapter;
    fg::Com<IDXGIOutput> output;
    fg::Com<ID3D11Device> device;
    fg::Com<ID3D11DeviceContext> context;
    fg::Com<ID3D11VertexShader> vs;
    // Indexed by fg::Program.
    std::array<fg::Com<ID3D11PixelShader>, fg::kProgramCount> ps;

    HWND window = nullptr;
    fg::Com<IDXGISwapChain1> swap_chain;
    fg::Com<IDCompositionDevice> dcomp;
    fg::Com<IDCompositionTarget> dcomp_target;
    fg::Com<IDCompositionVisual> dcomp_visual;
    HANDLE waitable = nullptr;
    bool composition = false;
    bool tearing = false;
    UINT swap_flags = 0;
    // Both members refer to the swap chain's buffer. DXGI refuses to resize while such references
    // exist, so they have to be released before a resize and fetched again after it.
    fg::Com<ID3D11Texture2D> back_buffer;
    fg::Com<ID3D11RenderTargetView> back_rtv;
    UINT overlay_w = 1, overlay_h = 1;

    fg::Com<ID3D11SamplerState> sampler;
    fg::Com<ID3D11Buffer> constants;
    std::optional<fg::FlowTextureSet> set;
    std::optional<fg::GpuPassTimer> timer;

    // One full-screen triangle into target with the given program and inputs.
    void draw_pass(ID3D11RenderTargetView* target, UINT w, UINT h, fg::Program program,
                   ID3D11ShaderResourceView* t0, ID3D11ShaderResourceView* t1, ID3D11ShaderResourceView* t2,
                   const FgConstants& k);
    void build_feature_pyramid(int slot, FgConstants k);
    Result<void> release_back_buffer_and_resize(UINT w, UINT h);
    Result<void> take_back_buffer();
};

} // namespace zz::platform
