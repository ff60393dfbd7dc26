// Signature checks against vectors made by the minisign tool with throw-away test
// keys (never the product's key). Runs on both targets.
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/minisign.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zz;

namespace {

constexpr std::string_view kTestKeyFile = "untrusted comment: minisign public key 5FC05ABC036604DB\n"
                                          "RWTbBGYDvFrAXylRZqpt27DQ9M9My2vgOvc1enlQEBKwwLD2K9ZVgg7r\n";
constexpr std::string_view kOtherTestKeyLine = "RWTGJ87kh04w0gSSSYIwUEcG8qubDnpWWHpyKpkgeCZq6MhcBkY5uxfV";

constexpr std::string_view kMessage = "ZizirurIzudur Testnachricht 1\n";

// minisign -S (prehashed) of kMessage.
constexpr std::string_view kPrehashedSig =
    "untrusted comment: signature from minisign secret key\n"
    "RUTbBGYDvFrAX8lk6LsusQH5Ig7HStcLnip2jMYA691d6hhkzrLuo3e7nGkS59pgIuEN7bmpYOZB3TpITcu8QOotADr6mmDI8gM=\n"
    "trusted comment: timestamp:1700000000 file:msg.txt hashed\n"
    "RRznSMNtLi38+WTtJxcJns1TQ56pP9F4aV0UM6J/xEFiSz2597o9MpL28562F3KRgyneg7zP8OT/T7Yx2bGOAA==\n";

// minisign -S -l (legacy, the message itself signed) of kMessage.
constexpr std::string_view kLegacySig =
    "untrusted comment: signature from minisign secret key\n"
    "RWTbBGYDvFrAX6iZb3j5INy1DFbMqCLSMteNhVi4xPuE6b/WRg7QWGKZ1gf7rcvdW9PeRLvwoniiPRIZ6Eh+dloi8BOj1O8qRQI=\n"
    "trusted comment: timestamp:1700000000 file:msg.txt\n"
    "/6uuu9NYQf3si7O5qE9mv62tij0nKMqK4PaRNaYgR3xg66E2M34Djo44OH13Rek/FIhEj8ghmNkfJDEdj06pAw==\n";

// Throws if the key cannot be parsed, which fails the calling test at once.
minisign::PublicKey test_key() {
    return minisign::parse_public_key(kTestKeyFile).value();
}

// Changes the first match only. When nothing matches, the text comes back unchanged, so a mistyped
// pattern would leave a test checking the intact signature.
std::string replace(std::string_view text, std::string_view from, std::string_view to) {
    std::string s(text);
    auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

} // namespace

// On success the result is the trusted comment without its "trusted comment: " prefix, for a
// prehashed and for a legacy signature.
TEST(Minisign, AcceptsBothSignatureKindsWithTheirTrustedComment) {
    auto pre = minisign::verify(test_key(), kMessage, kPrehashedSig);
    ASSERT_TRUE(pre) << pre.error();
    EXPECT_EQ(*pre, "timestamp:1700000000 file:msg.txt hashed");
    auto legacy = minisign::verify(test_key(), kMessage, kLegacySig);
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_EQ(*legacy, "timestamp:1700000000 file:msg.txt");
    // Windows line ends as an editor may leave them.
    EXPECT_TRUE(minisign::verify(test_key(), kMessage, replace(kLegacySig, "key\n", "key\r\n")));
}

// A signature file holds two signatures. The first covers the message; the second covers the
// trusted comment, so changing just the timestamp passes the first check and fails the second with
// its own message.
TEST(Minisign, RefusesTamperedDataAndComments) {
    for (auto sig : {kPrehashedSig, kLegacySig}) {
        auto data = minisign::verify(test_key(), "ZizirurIzudur Testnachricht 2\n", sig);
        ASSERT_FALSE(data);
        EXPECT_EQ(data.error(), "Die Signatur passt nicht zu den Daten");
        auto comment = minisign::verify(test_key(), kMessage, replace(sig, "1700000000", "1800000000"));
        ASSERT_FALSE(comment);
        EXPECT_EQ(comment.error(), "Die Signatur des vertrauenswürdigen Kommentars ist ungültig");
    }
    // A signature switched from prehashed to legacy no longer matches.
    EXPECT_FALSE(minisign::verify(test_key(), kMessage, replace(kPrehashedSig, "RUTb", "RWTb")));
}

// The key ID is compared first, which gives an error naming both IDs instead of a plain mismatch.
TEST(Minisign, RefusesOtherKeys) {
    auto other = minisign::parse_public_key(kOtherTestKeyLine).value();
    auto by_id = minisign::verify(other, kMessage, kPrehashedSig);
    ASSERT_FALSE(by_id);
    EXPECT_EQ(by_id.error(), "Die Signatur stammt von einem anderen Schlüssel (Schlüssel-ID "
                             "5FC05ABC036604DB, erwartet D2304E87E4CE27C6)");
    // Same id, other key bytes: caught by the signature itself.
    auto forged = other;
    // With the ID copied over, the comparison of IDs passes and the signature check has to fail by
    // itself. The ID is a label, not proof of the key.
    forged.key_id = test_key().key_id;
    auto by_sig = minisign::verify(forged, kMessage, kPrehashedSig);
    ASSERT_FALSE(by_sig);
    EXPECT_EQ(by_sig.error(), "Die Signatur passt nicht zu den Daten");
}

TEST(Minisign, RefusesMalformedSignatureFiles) {
    const std::string good(kLegacySig);
    // The second line is 100 characters of base64, which is 74 bytes. The "short signature" case
    // cuts it to 96 characters, still valid base64 but 72 bytes, so the length check is what
    // refuses it.
    const auto line2 = good.substr(good.find('\n') + 1, 100);
    // The texts are owned strings because they are put together here and would otherwise dangle.
    // "Short global signature" drops four characters, so that line stays valid base64 but decodes
    // to 61 bytes instead of 64.
    const struct {
        std::string name, text;
    } cases[] = {
        {"empty", ""},
        {"three lines", good.substr(0, good.rfind("/6uu"))},
        {"extra line", good + "x\n"},
        {"no untrusted comment", replace(good, "untrusted comment: ", "comment: ")},
        {"no trusted comment", replace(good, "trusted comment: timestamp", "timestamp")},
        {"bad base64", replace(good, "RWTb", "RW*b")},
        {"short signature", replace(good, line2, line2.substr(0, 96))},
        {"unknown algorithm", replace(good, "RWTb", "SWTb")},
        {"short global signature", replace(good, "/6uuu9NYQf3s", "/6uuu9NY")},
        {"comment too long", replace(good, "file:msg.txt", std::string(1100, 'x'))},
    };
    for (const auto& c : cases) {
        auto r = minisign::verify(test_key(), kMessage, c.text);
        ASSERT_FALSE(r) << c.name;
        // Faults of form share this opening, which keeps them apart from a well-formed signature
        // that does not match.
        EXPECT_TRUE(r.error().starts_with("Die Signaturdatei ist fehlerhaft")) << c.name << ": " << r.error();
    }
}

TEST(Minisign, ReadsPublicKeyInEveryForm) {
    const auto file_b64 = base64::encode(kTestKeyFile);
    // The key file is 113 bytes, so base64 needs 38 groups of 4 characters, 152 in total.
    ASSERT_EQ(file_b64.size(), 152u);
    // The three forms are the whole file, the key line without its comment, and the whole file
    // encoded once more. Offset 55 is the line break that ends the comment, so the second form
    // also starts with an empty line.
    for (const std::string& form :
         {std::string(kTestKeyFile), std::string(kTestKeyFile.substr(55)), file_b64}) {
        auto key = minisign::parse_public_key(form);
        ASSERT_TRUE(key) << form << ": " << key.error();
        EXPECT_EQ(minisign::key_id_text(key->key_id), "5FC05ABC036604DB");
        EXPECT_EQ(key->key, test_key().key);
    }
    // Valid base64, but only 6 bytes, too short for a key.
    EXPECT_FALSE(minisign::parse_public_key("RWTbBGYD"));
    EXPECT_FALSE(minisign::parse_public_key(replace(kTestKeyFile, "RWTb", "RUTb"))); // not an Ed key
}

// Includes an empty string and one with a zero byte, whose length is given explicitly because the
// literal would otherwise end there.
TEST(Base64, RoundTripsAndIsStrict) {
    for (const std::string& s :
         std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)})
        EXPECT_EQ(base64::decode(base64::encode(s)).value(), s);
    EXPECT_EQ(base64::encode("ab"), "YWI=");
    // Refused are missing, misplaced and excess padding, spaces, and text after the padding.
    // "YWJ=" differs from "YWI=" just in bits that decoding throws away; accepting it would give
    // "ab" two spellings.
    for (const char* bad : {"YWI", "YW=I", "YWJ=", "Y===", "YW I", "YWI=YWI="})
        EXPECT_FALSE(base64::decode(bad)) << bad;
}

// Both digests are of the standard test input "abc". For BLAKE2b the first 32 hex digits, 16 of
// its 64 bytes, are compared.
TEST(Crypto, KnownDigests) {
    EXPECT_EQ(crypto::hex(crypto::sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(crypto::hex(crypto::blake2b_512("abc")).substr(0, 32), "ba80a53f981c4d0d6a2797b69f12f6e9");
}
