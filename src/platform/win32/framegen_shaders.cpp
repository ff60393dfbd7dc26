// The frame-generation programs, compiled at run time. The text is written for every
// HLSL compiler the program meets, wine's included: no loops (searches are unrolled
// by macros), no calls of own functions, no early returns, no ?:, and only
// intrinsics every compiler knows (smoothstep and sqrt are written out). A nested
// macro is only ever given plain tokens; tables are chains of ifs. One error anywhere
// fails every entry point. The output programs come twice, with and without the
// badge: a CPU rasteriser runs every branch for every pixel.
#include "platform/win32/framegen_d3d.hpp"

namespace zz::platform::fg {

// A flow vector counts source pixels: COST_CV scales it by inv_src_res and compares Tex0 half a
// vector ahead with Tex1 half a vector behind. PS_Flow16 tries a 24-pixel grid up to ±120 by ±48,
// then steps of 12; PS_Flow8 starts from vectors in Tex2 and steps 8, 4, 2, 1. PS_FlowClean writes
// the smoothed vector to xy, the lowest cost to z and the largest neighbour difference to w, from
// which SYNTHESIZE_BODY derives its confidence. With blend_t 0.25 and 8 pixels of movement, it
// reads 6 ahead in Tex0 and 2 behind in Tex1.
const char* const kShaderSource = R"HLSL(
Texture2D Tex0 : register(t0);
Texture2D Tex1 : register(t1);
Texture2D Tex2 : register(t2);
SamplerState LinearClamp : register(s0);

cbuffer Params : register(b0) {
    float2 inv_src_res;
    float blend_t;
    float sharpness;
    float vibrance;
    float shadow_lift;
    float src_fps;
    float out_fps;
    float2 crop_origin;
    float2 crop_size;
    float show_hud;
    float enable_fg;
    float2 monitor_size;
    float2 pass_inv_res;
    float2 src_tex_size;
    float4 hud_cfg;
};

struct VSOut {
    float4 pos : SV_Position;
    float2 uv : TEXCOORD0;
};

VSOut VS_Main(uint id : SV_VertexID) {
    VSOut o;
    o.uv = float2((id << 1) & 2, id & 2);
    o.pos = float4(o.uv.x * 2.0 - 1.0, 1.0 - o.uv.y * 2.0, 0.0, 1.0);
    return o;
}

#define LUMA(C) dot((C).rgb, float3(0.2126, 0.7152, 0.0722))
#define SMOOTH(OUT, E0, E1, X) tq_ = saturate(((X) - (E0)) / ((E1) - (E0))); OUT = tq_ * tq_ * (3.0 - 2.0 * tq_);

float4 PS_FeatureExtract4(VSOut i) : SV_Target {
    float2 s = 2.0 * inv_src_res;
    float4 c00 = Tex0.Sample(LinearClamp, i.uv + float2(-s.x, -s.y));
    float4 c10 = Tex0.Sample(LinearClamp, i.uv + float2(s.x, -s.y));
    float4 c01 = Tex0.Sample(LinearClamp, i.uv + float2(-s.x, s.y));
    float4 c11 = Tex0.Sample(LinearClamp, i.uv + float2(s.x, s.y));
    float y00 = LUMA(c00);
    float y10 = LUMA(c10);
    float y01 = LUMA(c01);
    float y11 = LUMA(c11);
    float4 o;
    o.r = (y00 + y10 + y01 + y11) * 0.25;
    o.g = saturate(((y10 + y11) - (y00 + y01)) * 0.625 + 0.5);
    o.b = saturate(((y01 + y11) - (y00 + y10)) * 0.625 + 0.5);
    float mr = (c00.r + c10.r + c01.r + c11.r) * 0.25;
    float mb = (c00.b + c10.b + c01.b + c11.b) * 0.25;
    o.a = saturate((mr - mb) * 0.4 + 0.5);
    return o;
}

float4 PS_FeatureDown(VSOut i) : SV_Target {
    float2 h = pass_inv_res * 0.25;
    float4 f0 = Tex0.Sample(LinearClamp, i.uv + float2(-h.x, -h.y));
    float4 f1 = Tex0.Sample(LinearClamp, i.uv + float2(h.x, -h.y));
    float4 f2 = Tex0.Sample(LinearClamp, i.uv + float2(-h.x, h.y));
    float4 f3 = Tex0.Sample(LinearClamp, i.uv + float2(h.x, h.y));
    float4 avg = (f0 + f1 + f2 + f3) * 0.25;
    float4 o;
    o.r = avg.r;
    o.g = saturate(((f1.r + f3.r) - (f0.r + f2.r)) * 0.45 + (avg.g - 0.5) * 0.5 + 0.5);
    o.b = saturate(((f2.r + f3.r) - (f0.r + f1.r)) * 0.45 + (avg.b - 0.5) * 0.5 + 0.5);
    o.a = avg.a;
    return o;
}

// The match cost of the candidate cv_ at uv into cc_ (current level in Tex0,
// previous in Tex1).
#define COST_CV \
    d_ = cv_ * inv_src_res; \
    pc_ = uv + d_ * 0.5; \
    pp_ = uv - d_ * 0.5; \
    a_ = Tex0.Sample(LinearClamp, pc_); \
    b_ = Tex1.Sample(LinearClamp, pp_); \
    e_ = abs(a_ - b_); \
    o_ = max(max(max(-pc_.x, pc_.x - 1.0), max(-pc_.y, pc_.y - 1.0)), max(max(-pp_.x, pp_.x - 1.0), max(-pp_.y, pp_.y - 1.0))); \
    pen_ = 0.0; \
    if (o_ > 0.0) { pen_ = 0.12; } \
    cc_ = (e_.r * 1.0 + e_.g * 0.90 + e_.b * 0.90 + e_.a * 0.45) * 0.31 + pen_ + 0.00018 * length(cv_);
#define TAKE if (cc_ < bestc) { bestc = cc_; best = cv_; }
#define SEARCH_DECLS \
    float2 uv = i.uv; \
    float2 d_ = float2(0.0, 0.0); float2 pc_ = uv; float2 pp_ = uv; float2 cv_ = float2(0.0, 0.0); \
    float4 a_ = float4(0.0, 0.0, 0.0, 0.0); float4 b_ = a_; float4 e_ = a_; \
    float o_ = 0.0; float pen_ = 0.0; float cc_ = 0.0; float cy_ = 0.0; float st_ = 0.0;

#define GX(CX) cv_ = float2(CX, cy_); COST_CV TAKE
#define GRID_ROW GX(-120.0) GX(-96.0) GX(-72.0) GX(-48.0) GX(-24.0) GX(0.0) GX(24.0) GX(48.0) GX(72.0) GX(96.0) GX(120.0)
#define GRID_ROW0 GX(-120.0) GX(-96.0) GX(-72.0) GX(-48.0) GX(-24.0) GX(24.0) GX(48.0) GX(72.0) GX(96.0) GX(120.0)
#define REL(RX, RY) cv_ = best + float2(RX, RY); COST_CV TAKE

float4 PS_Flow16(VSOut i) : SV_Target {
    SEARCH_DECLS
    float2 best = float2(0.0, 0.0);
    cv_ = best;
    COST_CV
    float bestc = cc_;
    if (bestc >= 0.012) {
        cy_ = -48.0; GRID_ROW
        cy_ = -24.0; GRID_ROW
        cy_ = 0.0; GRID_ROW0
        cy_ = 24.0; GRID_ROW
        cy_ = 48.0; GRID_ROW
        REL(12.0, 0.0)
        REL(-12.0, 0.0)
        REL(0.0, 12.0)
        REL(0.0, -12.0)
    }
    return float4(best, bestc, 1.0);
}

#define SEED(P) cv_ = Tex2.Sample(LinearClamp, P).xy; COST_CV if (cc_ + 0.002 < bestc) { bestc = cc_; best = cv_; }
#define STEPD(RX, RY) cv_ = best + st_ * float2(RX, RY); COST_CV TAKE
#define STAGE STEPD(1.0, 0.0) STEPD(-1.0, 0.0) STEPD(0.0, 1.0) STEPD(0.0, -1.0)

float4 PS_Flow8(VSOut i) : SV_Target {
    SEARCH_DECLS
    float2 best = float2(0.0, 0.0);
    cv_ = best;
    COST_CV
    float bestc = cc_;
    if (bestc >= 0.010) {
        float2 n = 2.0 * pass_inv_res;
        SEED(uv)
        SEED(uv + float2(n.x, 0.0))
        SEED(uv - float2(n.x, 0.0))
        SEED(uv + float2(0.0, n.y))
        SEED(uv - float2(0.0, n.y))
        st_ = 8.0; STAGE
        st_ = 4.0; STAGE
        st_ = 2.0; STAGE
        st_ = 1.0; STAGE
    }
    return float4(best, bestc, 1.0);
}

#define NB(OX, OY) \
    np_ = i.uv + float2(OX, OY) * pass_inv_res; \
    s_ = Tex2.Sample(LinearClamp, np_); \
    ld_ = abs(Tex0.Sample(LinearClamp, np_).r - L); \
    vd_ = length(s_.xy - c.xy); \
    maxd = max(maxd, vd_); \
    w_ = 1.0 / (1.0 + 24.0 * ld_ + 0.25 * vd_) / (0.010 + 6.0 * s_.z); \
    acc += s_.xy * w_; \
    wsum += w_; \
    minc = min(minc, s_.z);

float4 PS_FlowClean(VSOut i) : SV_Target {
    float4 c = Tex2.Sample(LinearClamp, i.uv);
    float L = Tex0.Sample(LinearClamp, i.uv).r;
    float wc = 1.0 / (0.010 + 6.0 * c.z);
    float2 acc = c.xy * wc;
    float wsum = wc;
    float minc = c.z;
    float maxd = 0.0;
    float2 np_ = i.uv;
    float4 s_ = c;
    float ld_ = 0.0;
    float vd_ = 0.0;
    float w_ = 0.0;
    NB(1.0, 0.0)
    NB(-1.0, 0.0)
    NB(0.0, 1.0)
    NB(0.0, -1.0)
    return float4(acc / max(wsum, 0.0001), minc, maxd);
}

// Sharpening, shadow lift and vibrance of col with its neighbours cn, cs, cw, ce.
#define POST \
    if (sharpness > 0.01) { \
        float3 mn = min(col.rgb, min(min(cn.rgb, cs.rgb), min(cw.rgb, ce.rgb))); \
        float3 mx = max(col.rgb, max(max(cn.rgb, cs.rgb), max(cw.rgb, ce.rgb))); \
        float3 amp = saturate(min(mn, 1.0 - mx) / max(mx, 0.001)); \
        float3 wgt = -pow(max(amp, 0.0), 0.5) * sharpness * 0.25; \
        col.rgb = saturate((col.rgb + (cn.rgb + cs.rgb + cw.rgb + ce.rgb) * wgt) / (1.0 + 4.0 * wgt)); \
    } \
    if (shadow_lift > 0.01) { \
        float ly = LUMA(col); \
        float sw = pow(max(1.0 - saturate(ly), 0.0), 1.6); \
        float lifted = pow(max(ly, 0.0001), 1.0 - 0.40 * shadow_lift); \
        float gain = lerp(1.0, lifted / max(ly, 0.0001), sw); \
        col.rgb = saturate(col.rgb * gain); \
    } \
    if (vibrance > 0.01) { \
        float av = (col.r + col.g + col.b) * 0.33333; \
        float sat = max(col.r, max(col.g, col.b)) - av; \
        col.rgb = saturate(lerp(float3(av, av, av), col.rgb, 1.0 + vibrance * (1.0 - sat))); \
    } \
    col.a = 1.0;


// The seven segments of digit dg_ at cell position (cx_, cy_): hit_ when lit.
#define SEGS \
    mk_ = 63; \
    if (dg_ == 1) { mk_ = 6; } \
    if (dg_ == 2) { mk_ = 91; } \
    if (dg_ == 3) { mk_ = 79; } \
    if (dg_ == 4) { mk_ = 102; } \
    if (dg_ == 5) { mk_ = 109; } \
    if (dg_ == 6) { mk_ = 125; } \
    if (dg_ == 7) { mk_ = 7; } \
    if (dg_ == 8) { mk_ = 127; } \
    if (dg_ == 9) { mk_ = 111; } \
    if (cx_ > 0.1 && cx_ < 0.9) { \
        if ((mk_ & 1) != 0 && cy_ < 0.18) { hit_ = 1.0; } \
        if ((mk_ & 8) != 0 && cy_ > 0.82) { hit_ = 1.0; } \
        if ((mk_ & 64) != 0 && abs(cy_ - 0.5) < 0.099) { hit_ = 1.0; } \
    } \
    if (cy_ > 0.08 && cy_ < 0.5) { \
        if ((mk_ & 32) != 0 && cx_ < 0.18) { hit_ = 1.0; } \
        if ((mk_ & 2) != 0 && cx_ > 0.82) { hit_ = 1.0; } \
    } \
    if (cy_ > 0.5 && cy_ < 0.92) { \
        if ((mk_ & 16) != 0 && cx_ < 0.18) { hit_ = 1.0; } \
        if ((mk_ & 4) != 0 && cx_ > 0.82) { hit_ = 1.0; } \
    }
// Digit I of the number nv_ with nn_ digits starting at nx_, most significant first.
#define DIGIT(I) \
    if (I < nn_) { \
        dv_ = 1; \
        if (nn_ - 1 - I >= 1) { dv_ = 10; } \
        if (nn_ - 1 - I >= 2) { dv_ = 100; } \
        dg_ = (nv_ / dv_) % 10; \
        cx_ = (bp_.x - (nx_ + float(I) * (cw_ + gp_))) / cw_; \
        cy_ = (bp_.y - ry_) / ch_; \
        if (cx_ >= 0.0 && cx_ <= 1.0 && cy_ >= 0.0 && cy_ <= 1.0) { SEGS } \
    }
#define NUMBER hit_ = 0.0; DIGIT(0) DIGIT(1) DIGIT(2) if (hit_ > 0.5) { col.rgb = nc_; }
#define GLYPH_OF_POSITION \
    if (ci_ == 1) { gi_ = 1; } \
    if (ci_ == 3) { gi_ = 1; } \
    if (ci_ == 4) { gi_ = 2; } \
    if (ci_ == 5) { gi_ = 3; } \
    if (ci_ == 6) { gi_ = 2; } \
    if (ci_ == 7) { gi_ = 1; } \
    if (ci_ == 9) { gi_ = 3; } \
    if (ci_ == 10) { gi_ = 4; } \
    if (ci_ == 11) { gi_ = 3; } \
    if (ci_ == 12) { gi_ = 2; } \
    if (ci_ == 13) { gi_ = 8; } \
    if (ci_ == 14) { gi_ = 5; } \
    if (ci_ == 15) { gi_ = 6; } \
    if (ci_ == 16) { gi_ = 7; }
#define GLYPH_WORDS \
    if (gi_ == 0) { gw0_ = 133183; gw1_ = 32264; } \
    if (gi_ == 1) { gw0_ = 135310; gw1_ = 14468; } \
    if (gi_ == 2) { gw0_ = 1001022; gw1_ = 18004; } \
    if (gi_ == 3) { gw0_ = 575025; gw1_ = 14897; } \
    if (gi_ == 4) { gw0_ = 575038; gw1_ = 31281; } \
    if (gi_ == 5) { gw0_ = 999967; gw1_ = 16912; } \
    if (gi_ == 6) { gw0_ = 1001022; gw1_ = 16912; } \
    if (gi_ == 7) { gw0_ = 475663; gw1_ = 30753; } \
    if (gi_ == 8) { gw0_ = 0; gw1_ = 0; }
// The frame-rate badge in its corner: a rounded dark box with the game's rate, an
// arrow and the output's rate as seven-segment digits, and a line of text below.
#define BADGE \
    if (show_hud > 0.5) { \
        float2 bp_ = i.uv * monitor_size; \
        float bs_ = clamp(hud_cfg.y, 0.5, 3.0); \
        int gv_ = clamp(int(src_fps + 0.5), 0, 999); \
        int ov_ = clamp(int(out_fps + 0.5), 0, 999); \
        float cw_ = 10.0 * bs_; \
        float ch_ = 16.0 * bs_; \
        float gp_ = 3.0 * bs_; \
        float aw_ = 14.0 * bs_; \
        float as_ = 8.0 * bs_; \
        float ix_ = 12.0 * bs_; \
        float iy_ = 10.0 * bs_; \
        float lg_ = 7.0 * bs_; \
        float mg_ = 16.0 * bs_; \
        float rd_ = 6.0 * bs_; \
        float hd_ = 5.0 * bs_; \
        float un_ = max(1.0, floor(bs_ + 0.25)); \
        float tw_ = 101.0 * un_; \
        float th_ = 8.0 * un_; \
        int gn_ = 1; \
        if (gv_ >= 10) { gn_ = 2; } \
        if (gv_ >= 100) { gn_ = 3; } \
        int on_ = 1; \
        if (ov_ >= 10) { on_ = 2; } \
        if (ov_ >= 100) { on_ = 3; } \
        float gw_ = float(gn_) * (cw_ + gp_) - gp_; \
        float ow_ = float(on_) * (cw_ + gp_) - gp_; \
        float rw_ = ow_; \
        if (hud_cfg.z > 0.5) { rw_ = gw_ + 2.0 * as_ + aw_ + ow_; } \
        float2 bx_ = float2(max(rw_, tw_) + 2.0 * ix_, 2.0 * iy_ + ch_ + lg_ + th_); \
        int cr_ = int(hud_cfg.x + 0.5); \
        float2 or_ = float2(mg_, mg_); \
        if (cr_ == 1 || cr_ == 3) { or_.x = monitor_size.x - mg_ - bx_.x; } \
        if (cr_ == 2 || cr_ == 3) { or_.y = monitor_size.y - mg_ - bx_.y; } \
        or_ = floor(or_); \
        float2 lp_ = bp_ - or_; \
        if (lp_.x >= 0.0 && lp_.y >= 0.0 && lp_.x <= bx_.x && lp_.y <= bx_.y) { \
            float2 q_ = abs(lp_ - bx_ * 0.5) - (bx_ * 0.5 - rd_); \
            float ds_ = length(max(q_, float2(0.0, 0.0))) + min(max(q_.x, q_.y), 0.0) - rd_; \
            if (ds_ <= 0.0) { \
                col.rgb = lerp(col.rgb, float3(0.07, 0.07, 0.08), 0.84); \
                if (ds_ > -1.0) { col.rgb = lerp(col.rgb, float3(1.0, 1.0, 1.0), 0.14); } \
                float rx_ = or_.x + floor((bx_.x - rw_) * 0.5); \
                float ry_ = or_.y + iy_; \
                int nv_ = ov_; \
                int nn_ = on_; \
                float nx_ = rx_; \
                float3 nc_ = float3(0.96, 0.96, 0.97); \
                int dv_ = 1; \
                int dg_ = 0; \
                int mk_ = 0; \
                float cx_ = 0.0; \
                float cy_ = 0.0; \
                float hit_ = 0.0; \
                if (hud_cfg.z > 0.5) { \
                    nv_ = gv_; \
                    nn_ = gn_; \
                    nc_ = float3(0.68, 0.68, 0.70); \
                    NUMBER \
                    float x0_ = rx_ + gw_ + as_; \
                    float x1_ = x0_ + aw_; \
                    float ay_ = abs(bp_.y - (ry_ + ch_ * 0.5)); \
                    if (bp_.x >= x0_ && bp_.x <= x1_ - 0.6 * hd_ && ay_ <= max(1.0, bs_)) { col.rgb = float3(0.55, 0.55, 0.58); } \
                    if (bp_.x >= x1_ - hd_ && bp_.x <= x1_ && ay_ <= (x1_ - bp_.x) * 0.9) { col.rgb = float3(0.55, 0.55, 0.58); } \
                    nv_ = ov_; \
                    nn_ = on_; \
                    nx_ = x1_ + as_; \
                    nc_ = float3(0.96, 0.96, 0.97); \
                } \
                NUMBER \
                float2 tp_ = floor(or_ + float2((bx_.x - tw_) * 0.5, iy_ + ch_ + lg_)); \
                float2 tl_ = bp_ - tp_; \
                if (tl_.x >= 0.0 && tl_.y >= 0.0 && tl_.x < tw_ && tl_.y < th_) { \
                    int ci_ = int(tl_.x / (6.0 * un_)); \
                    int cc_ = int(tl_.x / un_) - ci_ * 6; \
                    int rr_ = int(tl_.y / un_); \
                    int gi_ = 0; \
                    int gw0_ = 0; \
                    int gw1_ = 0; \
                    GLYPH_OF_POSITION \
                    GLYPH_WORDS \
                    int wd_ = gw0_; \
                    if (rr_ >= 4) { wd_ = gw1_; } \
                    if (cc_ < 5) { \
                        if (((wd_ >> ((rr_ % 4) * 5 + (4 - cc_))) & 1) != 0) { col.rgb = float3(0.56, 0.56, 0.60); } \
                    } \
                } \
            } \
        } \
    }

#define SHARP_UPSCALE_BODY \
    float2 uv = crop_origin + i.uv * crop_size; \
    float2 client = src_tex_size * crop_size; \
    float4 col = float4(0.0, 0.0, 0.0, 1.0); \
    float4 cn = col; \
    float4 cs = col; \
    float4 cw = col; \
    float4 ce = col; \
    if (client.x < monitor_size.x - 2.0 || client.y < monitor_size.y - 2.0) { \
        float2 pos = uv * src_tex_size; \
        float2 tc = floor(pos - 0.5) + 0.5; \
        float2 f = pos - tc; \
        float2 f2 = f * f; \
        float2 f3 = f2 * f; \
        float2 w0 = f2 - 0.5 * (f3 + f); \
        float2 w1 = 1.5 * f3 - 2.5 * f2 + 1.0; \
        float2 w3 = 0.5 * (f3 - f2); \
        float2 w2 = 1.0 - w0 - w1 - w3; \
        float2 w12 = w1 + w2; \
        float2 p0 = (tc - 1.0) / src_tex_size; \
        float2 p3 = (tc + 2.0) / src_tex_size; \
        float2 p12 = (tc + w2 / max(w12, 0.0001)) / src_tex_size; \
        float4 t0 = Tex0.Sample(LinearClamp, float2(p12.x, p0.y)); \
        float4 t1 = Tex0.Sample(LinearClamp, float2(p0.x, p12.y)); \
        float4 t2 = Tex0.Sample(LinearClamp, float2(p12.x, p12.y)); \
        float4 t3 = Tex0.Sample(LinearClamp, float2(p3.x, p12.y)); \
        float4 t4 = Tex0.Sample(LinearClamp, float2(p12.x, p3.y)); \
        float k0 = w12.x * w0.y; \
        float k1 = w0.x * w12.y; \
        float k2 = w12.x * w12.y; \
        float k3 = w3.x * w12.y; \
        float k4 = w12.x * w3.y; \
        float4 sum = t0 * k0 + t1 * k1 + t2 * k2 + t3 * k3 + t4 * k4; \
        float4 lo = min(min(min(t0, t1), min(t2, t3)), t4); \
        float4 hi = max(max(max(t0, t1), max(t2, t3)), t4); \
        col = clamp(sum / max(k0 + k1 + k2 + k3 + k4, 0.0001), lo, hi); \
        float2 stp = crop_size / max(monitor_size, float2(1.0, 1.0)); \
        cn = Tex0.Sample(LinearClamp, uv + float2(0.0, -stp.y)); \
        cs = Tex0.Sample(LinearClamp, uv + float2(0.0, stp.y)); \
        cw = Tex0.Sample(LinearClamp, uv + float2(-stp.x, 0.0)); \
        ce = Tex0.Sample(LinearClamp, uv + float2(stp.x, 0.0)); \
    } else { \
        int2 last = int2(src_tex_size) - int2(1, 1); \
        int2 ipx = clamp(int2(uv * src_tex_size), int2(0, 0), last); \
        col = Tex0.Load(int3(ipx, 0)); \
        cn = Tex0.Load(int3(clamp(ipx + int2(0, -1), int2(0, 0), last), 0)); \
        cs = Tex0.Load(int3(clamp(ipx + int2(0, 1), int2(0, 0), last), 0)); \
        cw = Tex0.Load(int3(clamp(ipx + int2(-1, 0), int2(0, 0), last), 0)); \
        ce = Tex0.Load(int3(clamp(ipx + int2(1, 0), int2(0, 0), last), 0)); \
    } \
    POST

float4 PS_SharpUpscale(VSOut i) : SV_Target {
    SHARP_UPSCALE_BODY
    BADGE
    return col;
}

float4 PS_SharpUpscalePlain(VSOut i) : SV_Target {
    SHARP_UPSCALE_BODY
    return col;
}

#define SYNTHESIZE_BODY \
    float2 uv = crop_origin + i.uv * crop_size; \
    float4 curr = Tex0.Sample(LinearClamp, uv); \
    float4 col = curr; \
    float2 nuv = uv; \
    float from_prev = 0.0; \
    float t = blend_t; \
    float tq_ = 0.0; \
    if (enable_fg > 0.5) { \
        if (t > 0.05) { \
            float4 prev = Tex1.Sample(LinearClamp, uv); \
            float sd = dot(abs(curr.rgb - prev.rgb), float3(0.30, 0.55, 0.15)); \
            float thr = 0.020; \
            if (length(i.uv - float2(0.5, 0.5)) <= 0.04) { thr = 0.036; } \
            if (sd > thr) { \
                float4 mv = Tex2.Sample(LinearClamp, uv); \
                if (length(mv.xy) > 0.35) { \
                    float2 d = mv.xy * inv_src_res; \
                    float2 lo = crop_origin + 0.5 * inv_src_res; \
                    float2 hi = crop_origin + crop_size - 0.5 * inv_src_res; \
                    float2 uc = clamp(uv + (1.0 - t) * d, lo, hi); \
                    float2 up = clamp(uv - t * d, lo, hi); \
                    float4 fc = Tex0.Sample(LinearClamp, uc); \
                    float4 fp = Tex1.Sample(LinearClamp, up); \
                    float we = dot(abs(fc.rgb - fp.rgb), float3(0.30, 0.55, 0.15)); \
                    if (we < sd * 0.92) { \
                        float s1 = 0.0; \
                        float s2 = 0.0; \
                        float s3 = 0.0; \
                        float s4 = 0.0; \
                        float s5 = 0.0; \
                        SMOOTH(s1, 0.016, 0.042, we) \
                        SMOOTH(s2, 0.032, 0.072, mv.z) \
                        SMOOTH(s3, 4.0, 9.5, mv.w) \
                        SMOOTH(s4, 0.068, 0.13, mv.z) \
                        SMOOTH(s5, 0.055, 0.12, we) \
                        float conf = (1.0 - s1) * (1.0 - s2) * (1.0 - s3); \
                        float sok = (1.0 - s4) * (1.0 - s5); \
                        float4 single = fc; \
                        if (t < 0.5) { single = fp; } \
                        float4 fb = curr; \
                        if (sok > 0.5) { fb = single; } \
                        col = lerp(fb, lerp(fp, fc, t), conf); \
                        if (sok > 0.5 || conf > 0.4) { \
                            if (t < 0.5) { nuv = up; from_prev = 1.0; } else { nuv = uc; } \
                        } \
                    } \
                } \
            } \
        } \
    } \
    float4 cn = Tex0.Sample(LinearClamp, nuv + float2(0.0, -inv_src_res.y)); \
    float4 cs = Tex0.Sample(LinearClamp, nuv + float2(0.0, inv_src_res.y)); \
    float4 cw = Tex0.Sample(LinearClamp, nuv + float2(-inv_src_res.x, 0.0)); \
    float4 ce = Tex0.Sample(LinearClamp, nuv + float2(inv_src_res.x, 0.0)); \
    if (from_prev > 0.5) { \
        cn = Tex1.Sample(LinearClamp, nuv + float2(0.0, -inv_src_res.y)); \
        cs = Tex1.Sample(LinearClamp, nuv + float2(0.0, inv_src_res.y)); \
        cw = Tex1.Sample(LinearClamp, nuv + float2(-inv_src_res.x, 0.0)); \
        ce = Tex1.Sample(LinearClamp, nuv + float2(inv_src_res.x, 0.0)); \
    } \
    POST

float4 PS_Synthesize(VSOut i) : SV_Target {
    SYNTHESIZE_BODY
    BADGE
    return col;
}

float4 PS_SynthesizePlain(VSOut i) : SV_Target {
    SYNTHESIZE_BODY
    return col;
}
)HLSL";

} // namespace zz::platform::fg
