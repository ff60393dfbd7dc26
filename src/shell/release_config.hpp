#pragma once
// The values a release fixes in the program: where updates come from and the key they
// must be signed with, and where the outside installers the program fetches lie with
// the digests they were published with. docs/releasing.md says what each must hold.
namespace zz::shell::release {

// The maker's update server; the public key is the base64 form of the key file whose
// secret half signs every manifest and installer.
inline constexpr const char* kUpdateEndpoint = "https://updates.kestova-studio.de/updates/latest.json";
inline constexpr const char* kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTFCNjhGMEI1OUMzQTcwNwpSV1FIcDhO"
    "WkM0KzI0VjJmbUQwZEtEUHBCaERDL0QyMC84WXh6RTRYRjdXOUV0YlU2TGc4eDZ6Vgo=";

// Equalizer APO 1.4.2 for x64 on our own download server, and the SHA-256 of exactly
// that file (64 lower-case hexadecimal digits). The digest stays empty until the file
// is published; until then every installation is refused as a failed check.
inline constexpr const char* kEqualizerApoUrl =
    "https://updates.kestova-studio.de/updates/thirdparty/EqualizerAPO-x64-1.4.2.exe";
inline constexpr const char* kEqualizerApoSha256 = "";

} // namespace zz::shell::release
