/*
 * Parses minisign keys and signature files into raw byte fields and checks data against them. Text
 * is split into lines, each base64 line is decoded and measured, and its bytes are cut at fixed
 * offsets behind a two-byte algorithm tag. verify parses the signature file, compares key ids,
 * then checks the data signature and the one over the trusted comment, stopping at the first
 * failure. The parsed structures own their bytes, so the input text may go away afterwards.
 */
#include "core/minisign.hpp"

#include "core/base64.hpp"
#include "core/crypto.hpp"

#include <vector>

namespace zz::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own limit for a comment line.
constexpr std::size_t kMaxCommentBytes = 1024;

// Splits into lines at "\n", dropping one "\r" before it and one final empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The lines are views into text, which must outlive them. \"a\\r\\nb\\n\" gives \"a\" and
    // \"b\", while a second line break at the end adds an empty line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

Result<PublicKey> key_from_line(std::string_view line) {
    auto raw = base64::decode(line);
    if (!raw) return fail("Der öffentliche Schlüssel ist fehlerhaft: " + raw.error());
    // 42 bytes are a 2-byte tag, an 8-byte key id and a 32-byte key. The exact size is checked
    // first, so the cuts below stay in range.
    if (raw->size() != 42) return fail("Der öffentliche Schlüssel ist fehlerhaft: falsche Länge");
    if (raw->compare(0, 2, "Ed") != 0)
        return fail("Der öffentliche Schlüssel ist fehlerhaft: unbekanntes Signaturverfahren");
    return PublicKey{raw->substr(2, 8), raw->substr(10, 32)};
}

Result<PublicKey> key_from_file(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
        return fail("Der öffentliche Schlüssel ist fehlerhaft: keine minisign-Schlüsseldatei");
    return key_from_line(lines[1]);
}

// Decodes one base64 line and insists on exactly size bytes, so callers can cut the result at
// fixed offsets; what names the field in the error message.
Result<std::string> signature_field(std::string_view line, std::size_t size, const char* what) {
    auto raw = base64::decode(line);
    if (!raw) return fail(std::string("Die Signaturdatei ist fehlerhaft: ") + what + ": " + raw.error());
    if (raw->size() != size)
        return fail(std::string("Die Signaturdatei ist fehlerhaft: ") + what + " hat die falsche Länge");
    return *raw;
}

} // namespace

Result<PublicKey> parse_public_key(std::string_view text) {
    // Trimming comes first because the 56-character test below counts exactly: a pasted key with a
    // line break after it would otherwise be taken for an encoded file.
    text = trim(text);
    if (text.starts_with(kUntrusted)) return key_from_file(text);
    // 42 bytes in base64 are 42 / 3 * 4 = 56 characters without padding. Other lengths are tried
    // as the encoded form of the whole key file.
    if (text.size() == 56) return key_from_line(text);
    auto file = base64::decode(text);
    if (!file) return fail("Der öffentliche Schlüssel ist fehlerhaft: " + file.error());
    return key_from_file(*file);
}

Result<Signature> parse_signature(std::string_view text) {
    const auto lines = lines_of(text);
    // The text is not trimmed here: one line break after the last line is fine, but a blank line
    // after that counts as a fifth line and is refused.
    if (lines.size() != 4) return fail("Die Signaturdatei ist fehlerhaft: sie muss genau vier Zeilen haben");
    if (!lines[0].starts_with(kUntrusted) || lines[0].size() > kUntrusted.size() + kMaxCommentBytes)
        return fail("Die Signaturdatei ist fehlerhaft: die erste Zeile ist kein Kommentar");
    if (!lines[2].starts_with(kTrusted) || lines[2].size() > kTrusted.size() + kMaxCommentBytes)
        return fail("Die Signaturdatei ist fehlerhaft: der vertrauenswürdige Kommentar fehlt");
    // 74 bytes: 2 for the tag, 8 for the key id, 64 for the signature.
    auto sig = signature_field(lines[1], 74, "die Signatur");
    if (!sig) return fail(sig.error());
    Signature out;
    // The tags differ only in the case of the second letter, so the comparison must stay
    // case-sensitive: \"ED\" selects the prehashed form, \"Ed\" the signature over the data
    // itself.
    if (sig->compare(0, 2, "ED") == 0)
        out.prehashed = true;
    else if (sig->compare(0, 2, "Ed") != 0)
        return fail("Die Signaturdatei ist fehlerhaft: unbekanntes Signaturverfahren");
    out.key_id = sig->substr(2, 8);
    out.signature = sig->substr(10, 64);
    // Stored without its prefix, because the global signature is checked over the comment's text
    // alone.
    out.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = signature_field(lines[3], 64, "die globale Signatur");
    if (!global) return fail(global.error());
    out.global_signature = *global;
    return out;
}

std::string key_id_text(std::string_view key_id) {
    // minisign prints the id as a little-endian number.
    std::string reversed(key_id.rbegin(), key_id.rend());
    std::string out;
    // hex gives lower-case digits, so a to f are raised here. Stored bytes 01 02 03 04 05 06 07 AB
    // come out as AB07060504030201.
    for (char c : crypto::hex(reversed))
        out += static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    return out;
}

Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature_file) {
    auto sig = parse_signature(signature_file);
    if (!sig) return fail(sig.error());
    // Comparing ids before any signature check lets a file made with another key fail with a
    // message naming both ids.
    if (sig->key_id != key.key_id)
        return fail("Die Signatur stammt von einem anderen Schlüssel (Schlüssel-ID " +
                    key_id_text(sig->key_id) + ", erwartet " + key_id_text(key.key_id) + ")");
    // Held in a named variable because the view passed to the check below points into it.
    const std::string digest = sig->prehashed ? crypto::blake2b_512(data) : std::string();
    if (!crypto::ed25519_verify(key.key, sig->prehashed ? std::string_view(digest) : data, sig->signature))
        return fail("Die Signatur passt nicht zu den Daten");
    // The first check does not cover the trusted comment. This one does, over the 64 signature
    // bytes followed directly by the comment, so the comment is returned only once it has passed.
    if (!crypto::ed25519_verify(key.key, sig->signature + sig->trusted_comment, sig->global_signature))
        return fail("Die Signatur des vertrauenswürdigen Kommentars ist ungültig");
    return sig->trusted_comment;
}

} // namespace zz::minisign
