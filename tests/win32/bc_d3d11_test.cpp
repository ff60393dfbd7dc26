// Our block-compressed textures through Direct3D 11 (under wine: Mesa's CPU
// rasteriser) as an independent decoder: each texture is drawn with point sampling
// into an RGBA8 target, read back and compared with our own decode.
#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>

#include "textures/bc.hpp"
#include "textures/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

using namespace zz::textures;

namespace {

// Compares two decoders of the same encoded blocks, Direct3D's sampler and the project's own,
// without judging what the encoder lost. The fixture sets up a device, the shaders and a sampler
// for each test; draw_raw then builds the textures for one draw, renders one pixel per texel and
// copies the result back through a staging texture. One test feeds it an encoded synthetic picture
// in five formats with a tolerance for each, the other random BC6H blocks that must match exactly.
// Com releases what it holds at scope end, so a failed step can simply return.
template <class T> struct Com {
    T* p = nullptr;
    ~Com() {
        // Each Com releases its pointer once; a copy would release it a second time, so it is
        // passed by reference.
        if (p) p->Release();
    }
    // What p already holds is not released here, so it must be null when a creating call fills it.
    T** put() { return &p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// No vertex buffer is needed: ids 0, 1 and 2 give uv (0,0), (2,0) and (0,2), so corners (-1,1),
// (3,1) and (-1,-3), one triangle that covers the viewport. In ps, pos is the pixel centre: pixel
// 5 of 64 samples at 5.5/64, the middle of texel 5.
const char* kShader = R"(
Texture2D tex : register(t0);
SamplerState point_sampler : register(s0);
cbuffer size : register(b0) { float4 inv_size; };
float4 vs(uint id : SV_VertexID) : SV_Position {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
}
float4 ps(float4 pos : SV_Position) : SV_Target {
    return tex.Sample(point_sampler, pos.xy * inv_size.xy);
}
)";

// A test picture: smooth colour, grain, hard two-colour edges (the partitioned modes)
// and a varying alpha in the lower half.
Image picture(std::uint32_t w, std::uint32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Image img{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.rgba.data() + (std::size_t(y) * w + x) * 4;
            // One draw gives -4 to 4, shared by red and green; the fixed seed makes a failure
            // repeatable.
            const int grain = int(rng() % 9) - 4;
            // Cells of 3 by 5 texels do not line up with the 4x4 blocks. At width 64 and y = 0 a
            // stripe runs from x = 36 to 41, so its right edge falls inside the block 40 to 43.
            const bool edge = ((x / 3 + y / 5) % 4) < 2 && x > w / 2;
            // Without the clamp, a grain of -4 at x = 0 would wrap to 252.
            p[0] = std::uint8_t(std::clamp(int(x * 255 / w) + grain, 0, 255));
            p[1] = std::uint8_t(edge ? 230 : std::clamp(int(y * 200 / h) + grain, 0, 255));
            p[2] = std::uint8_t(edge ? 20 : 128 + int(60 * std::sin(x * 0.3)));
            // Alpha climbs by 4 per texel and wraps: in 64x64 at y = 32 it is 252 at x = 31 and 0
            // at x = 32, a hard alpha edge.
            p[3] = std::uint8_t(y < h / 2 ? 255 : std::clamp(int((x + y) * 4) % 256, 0, 255));
        }
    }
    return img;
}

class D3d11Decode : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lowest level that guarantees BC6H and BC7 textures and shader model 5, so no lower
        // one is offered.
        D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
        HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1,
                                       D3D11_SDK_VERSION, device_.put(), nullptr, context_.put());
        // WARP is Direct3D's software rasteriser and needs no graphics hardware.
        if (FAILED(hr))
            hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_WARP, nullptr, 0, &level, 1, D3D11_SDK_VERSION,
                                   device_.put(), nullptr, context_.put());
        if (FAILED(hr))
            GTEST_SKIP() << "no Direct3D 11 device here (needs an X server under wine): " << std::hex << hr;
        Com<ID3DBlob> vs, ps, vs_errors, ps_errors;
        // The error blob stays null when the compiler has nothing to report.
        auto text = [](const Com<ID3DBlob>& b) {
            return b ? std::string(static_cast<const char*>(b->GetBufferPointer()), b->GetBufferSize()) : "";
        };
        // A fatal failure in SetUp keeps the test body from running, so draw_raw can rely on the
        // fixture's members.
        ASSERT_TRUE(SUCCEEDED(D3DCompile(kShader, std::strlen(kShader), "bc", nullptr, nullptr, "vs",
                                         "vs_5_0", 0, 0, vs.put(), vs_errors.put())))
            << text(vs_errors);
        ASSERT_TRUE(SUCCEEDED(D3DCompile(kShader, std::strlen(kShader), "bc", nullptr, nullptr, "ps",
                                         "ps_5_0", 0, 0, ps.put(), ps_errors.put())))
            << text(ps_errors);
        ASSERT_TRUE(SUCCEEDED(
            device_->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr, vs_.put())));
        ASSERT_TRUE(SUCCEEDED(
            device_->CreatePixelShader(ps->GetBufferPointer(), ps->GetBufferSize(), nullptr, ps_.put())));
        D3D11_SAMPLER_DESC sd{};
        // A linear filter would blend neighbouring texels and hide which one was decoded
        // differently.
        sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        sd.MaxLOD = D3D11_FLOAT32_MAX;
        ASSERT_TRUE(SUCCEEDED(device_->CreateSamplerState(&sd, sampler_.put())));
    }

    // The top level of `t` as Direct3D samples it, in RGBA8.
    Image draw(const DdsTexture& t, DXGI_FORMAT format, std::size_t block_bytes) {
        // The size is set even when drawing fails; callers recognise failure by the empty rgba.
        Image out{t.header.width, t.header.height, {}};
        out.rgba = draw_raw(t, format, block_bytes, DXGI_FORMAT_R8G8B8A8_UNORM, 4);
        return out;
    }

    // The sampled texels as the target format stores them, rows without gaps.
    std::vector<std::uint8_t> draw_raw(const DdsTexture& t, DXGI_FORMAT format, std::size_t block_bytes,
                                       DXGI_FORMAT target_format, std::size_t pixel_bytes) {
        const UINT w = t.header.width, h = t.header.height;
        D3D11_TEXTURE2D_DESC td{};
        td.Width = w;
        td.Height = h;
        // With one level, only the start of t.data is read, whatever follows it.
        td.MipLevels = 1;
        td.ArraySize = 1;
        td.Format = format;
        td.SampleDesc.Count = 1;
        td.Usage = D3D11_USAGE_IMMUTABLE;
        td.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        // The pitch counts rows of blocks, not of texels: 36 texels of BC1 are 9 blocks of 8
        // bytes, so 72.
        D3D11_SUBRESOURCE_DATA init{t.data.data(), UINT((w + 3) / 4 * block_bytes), 0};
        Com<ID3D11Texture2D> tex;
        if (FAILED(device_->CreateTexture2D(&td, &init, tex.put()))) return {};
        Com<ID3D11ShaderResourceView> srv;
        if (FAILED(device_->CreateShaderResourceView(tex.p, nullptr, srv.put()))) return {};

        // Size, level and sample count carry over from the source description, since CopyResource
        // needs target and staging to match.
        td.Format = target_format;
        td.Usage = D3D11_USAGE_DEFAULT;
        td.BindFlags = D3D11_BIND_RENDER_TARGET;
        Com<ID3D11Texture2D> target;
        if (FAILED(device_->CreateTexture2D(&td, nullptr, target.put()))) return {};
        Com<ID3D11RenderTargetView> rtv;
        if (FAILED(device_->CreateRenderTargetView(target.p, nullptr, rtv.put()))) return {};
        // The CPU cannot map a default-usage render target, and a staging texture may not have
        // bind flags.
        td.Usage = D3D11_USAGE_STAGING;
        td.BindFlags = 0;
        td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        Com<ID3D11Texture2D> staging;
        if (FAILED(device_->CreateTexture2D(&td, nullptr, staging.put()))) return {};

        const float inv_size[4] = {1.0f / float(w), 1.0f / float(h), 0, 0};
        D3D11_BUFFER_DESC bd{};
        // A constant buffer's size must be a multiple of 16 bytes, hence four floats although the
        // shader uses two.
        bd.ByteWidth = sizeof inv_size;
        bd.Usage = D3D11_USAGE_IMMUTABLE;
        bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
        D3D11_SUBRESOURCE_DATA cb_init{inv_size, 0, 0};
        Com<ID3D11Buffer> cb;
        if (FAILED(device_->CreateBuffer(&bd, &cb_init, cb.put()))) return {};
        context_->PSSetConstantBuffers(0, 1, &cb.p);
        D3D11_VIEWPORT vp{0, 0, float(w), float(h), 0, 1};
        context_->RSSetViewports(1, &vp);
        context_->OMSetRenderTargets(1, &rtv.p, nullptr);
        context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context_->VSSetShader(vs_.p, nullptr, 0);
        context_->PSSetShader(ps_.p, nullptr, 0);
        context_->PSSetShaderResources(0, 1, &srv.p);
        context_->PSSetSamplers(0, 1, &sampler_.p);
        // The corners run clockwise on screen, the front side under the default rasteriser state,
        // so the triangle is not culled. It covers every pixel, so the target needs no clearing.
        context_->Draw(3, 0);
        context_->CopyResource(staging.p, target.p);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Map without flags waits until the queued draw and copy are done.
        if (FAILED(context_->Map(staging.p, 0, D3D11_MAP_READ, 0, &mapped))) return {};
        std::vector<std::uint8_t> out(std::size_t(w) * h * pixel_bytes);
        // RowPitch may exceed w * pixel_bytes, so rows are copied one at a time to drop the
        // padding.
        for (UINT y = 0; y < h; ++y)
            std::memcpy(out.data() + std::size_t(y) * w * pixel_bytes,
                        static_cast<const std::uint8_t*>(mapped.pData) + std::size_t(y) * mapped.RowPitch,
                        w * pixel_bytes);
        context_->Unmap(staging.p, 0);
        return out;
    }

    Com<ID3D11Device> device_;
    Com<ID3D11DeviceContext> context_;
    Com<ID3D11VertexShader> vs_;
    Com<ID3D11PixelShader> ps_;
    Com<ID3D11SamplerState> sampler_;
};

struct Case {
    DxgiFormat ours;
    DXGI_FORMAT d3d;
    // Must fit d3d: draw_raw derives the row pitch from it.
    std::size_t block_bytes;
    int channels;  // compared from red on: BC4 samples (r, 0, 0, 1) and BC5 (r, g, 0, 1)
    int tolerance; // BC7 is bit-exact; the older formats' ramps may round either way
};

TEST_F(D3d11Decode, OurEncodedTexturesSampleAsWeDecodeThem) {
    const Case cases[] = {
        {DxgiFormat::bc7_unorm, DXGI_FORMAT_BC7_UNORM, 16, 4, 0},
        {DxgiFormat::bc1_unorm, DXGI_FORMAT_BC1_UNORM, 8, 4, 1},
        {DxgiFormat::bc3_unorm, DXGI_FORMAT_BC3_UNORM, 16, 4, 1},
        {DxgiFormat::bc4_unorm, DXGI_FORMAT_BC4_UNORM, 8, 1, 2},
        {DxgiFormat::bc5_unorm, DXGI_FORMAT_BC5_UNORM, 16, 2, 2},
    };
    // Both sides are multiples of 4, as Direct3D requires for the top level of a block-compressed
    // texture; 36x20 makes 9 by 5 blocks.
    for (auto [w, h] : {std::pair{64u, 64u}, {36u, 20u}}) {
        const Image src = picture(w, h, w);
        for (const auto& c : cases) {
            SCOPED_TRACE("format " + std::to_string(int(c.ours)) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            auto t = encode_texture(src, c.ours, 1);
            ASSERT_TRUE(t) << t.error();
            auto ours = decode_top_level(*t);
            ASSERT_TRUE(ours);
            const Image theirs = draw(*t, c.d3d, c.block_bytes);
            ASSERT_EQ(theirs.rgba.size(), ours->rgba.size()) << "Direct3D refused the texture";
            int worst = 0;
            for (std::size_t i = 0; i < theirs.rgba.size(); i += 4)
                for (int k = 0; k < c.channels; ++k)
                    worst = std::max(worst, std::abs(int(theirs.rgba[i + k]) - int(ours->rgba[i + k])));
            // One check on the largest difference reports once per format and lets the remaining
            // formats run.
            EXPECT_LE(worst, c.tolerance);
        }
    }
}

TEST_F(D3d11Decode, Bc6hBlocksOfEveryModeSampleAsWeDecodeThem) {
    // 8×8 texels: four blocks per mode code, random bits after the mode field.
    const int codes[] = {0x00, 0x01, 0x02, 0x06, 0x0a, 0x0e, 0x12, 0x16, 0x1a, 0x1e, 0x03, 0x07, 0x0b, 0x0f};
    std::mt19937 rng(6);
    for (bool is_signed : {false, true}) {
        for (int code : codes) {
            SCOPED_TRACE("mode " + std::to_string(code) + (is_signed ? " signed" : ""));
            DdsTexture t;
            t.header.width = t.header.height = 8;
            t.data.resize(4 * 16);
            for (auto& b : t.data)
                b = std::uint8_t(rng());
            for (int k = 0; k < 4; ++k) {
                std::uint8_t* b = t.data.data() + k * 16;
                // Modes 0 and 1 have a two-bit code, the others five bits whose low two are 2 or
                // 3, so they cannot be confused. Only the code's own bits are replaced: 0xb5 with
                // code 0x0e becomes 0xae.
                if (code < 2)
                    b[0] = std::uint8_t((b[0] & ~3u) | unsigned(code));
                else
                    b[0] = std::uint8_t((b[0] & ~31u) | unsigned(code));
            }
            // A 32-bit float target holds every half float exactly, so no tolerance is needed.
            const auto raw = draw_raw(t, is_signed ? DXGI_FORMAT_BC6H_SF16 : DXGI_FORMAT_BC6H_UF16, 16,
                                      DXGI_FORMAT_R32G32B32A32_FLOAT, 16);
            ASSERT_EQ(raw.size(), 8u * 8u * 16u) << "Direct3D refused the texture";
            for (int k = 0; k < 4; ++k) {
                float ours[48];
                bc::decode_bc6h(t.data.data() + k * 16, ours, is_signed);
                for (int i = 0; i < 16; ++i) {
                    // Blocks lie row by row, two across: texel 6 of block 3 is x = 4 + 2 = 6, y =
                    // 4 + 1 = 5.
                    const int x = (k % 2) * 4 + i % 4, y = (k / 2) * 4 + i / 4;
                    float theirs[4];
                    std::memcpy(theirs, raw.data() + (std::size_t(y) * 8 + x) * 16, 16);
                    // BC6H stores no alpha, so the fourth float is left out.
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(theirs[c], ours[i * 3 + c])
                            << "block " << k << " texel " << i << " channel " << c;
                }
            }
        }
    }
}

} // namespace
