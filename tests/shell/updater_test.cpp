// The self-updater end to end on the simulated machine: manifests and installers
// signed at test time with throw-away keys made by the minisign tool, served from
// a loopback HTTP server.
#include "core/text.hpp"
#include "shell/plugins.hpp"
#include "shell/updater.hpp"

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/minisign.hpp"
#include "platform/files.hpp"
#include "platform/launch.hpp"
#include "platform/whole_file.hpp"
#include "support/http_test_server.hpp"
#include "support/sim_machine.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

using namespace zz;
using zz::testing::HttpTestServer;

namespace {

namespace fs = std::filesystem;

// A throw-away minisign key pair in a folder of its own.
struct TestKey {
    fs::path dir;
    std::string pubkey; // base64 form of the key file, as the program carries it

    // -W leaves the secret key without a password, so the tool does not prompt and signing can run
    // unattended.
    static TestKey make(const fs::path& dir) {
        fs::create_directories(dir);
        const auto cmd = "minisign -G -W -f -p '" + (dir / "k.pub").string() + "' -s '" +
                         (dir / "k.key").string() + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -G failed");
        return TestKey{dir, base64::encode(files::read_file(dir / "k.pub").value())};
    }

    // The minisign signature file of data.
    std::string sign(const std::string& data, bool legacy = false) const {
        // The two names are the same on each call, so a new signature overwrites the last; the
        // text is returned by value and outlives it. Two calls on one key must not run at the same
        // time.
        const auto msg = dir / "msg", sig = dir / "msg.minisig";
        files::write_file_atomic(msg, data).value();
        // -l asks for the older signature form over the data itself; by default the tool signs a
        // hash of the data.
        const auto cmd = "minisign -S " + std::string(legacy ? "-l " : "") + "-s '" +
                         (dir / "k.key").string() + "' -m '" + msg.string() + "' -x '" + sig.string() +
                         "' -t 'test' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("minisign -S failed");
        return files::read_file(sig).value();
    }
};

// The signature file with another key id written into it.
std::string with_key_id(const std::string& sig, std::string_view key_id) {
    // The second line of the file is base64 of 2 algorithm bytes, 8 key id bytes and the 64-byte
    // signature. start and end frame that line.
    const auto start = sig.find('\n') + 1, end = sig.find('\n', start);
    auto raw = base64::decode(sig.substr(start, end - start)).value();
    // Bytes 2 to 9 are the id. key_id must be 8 bytes long to keep the length, and the signature
    // bytes stay as they were.
    raw.replace(2, 8, key_id);
    return sig.substr(0, start) + base64::encode(raw) + sig.substr(end);
}

// Fixture with two key pairs for the whole suite, since making them runs an external tool, and a
// fresh server for each test. The configuration carries the public key of trusted_ alone; other_
// signs what has to be refused.
class UpdaterTest : public zz::testing::SimMachineTest {
  protected:
    static void SetUpTestSuite() {
        keys_dir_ = fs::temp_directory_path() / ("zz-update-keys-" + crypto::hex(crypto::random_bytes(6)));
        trusted_ = new TestKey(TestKey::make(keys_dir_ / "trusted"));
        other_ = new TestKey(TestKey::make(keys_dir_ / "other"));
    }
    static void TearDownTestSuite() {
        delete trusted_;
        delete other_;
        std::error_code ec;
        fs::remove_all(keys_dir_, ec);
    }

    shell::UpdaterConfig config() const {
        shell::UpdaterConfig c;
        c.endpoints = {server_.url("/updates/latest.json")};
        c.pubkey = trusted_->pubkey;
        return c;
    }
    shell::Updater updater(std::string current = "14.6.15") const {
        return shell::Updater(config(), current);
    }

    // Takes the package signature as the text of its file and stores it in base64. The manifest's
    // own signature is not part of this text and is served beside it.
    std::string manifest(const std::string& version, const std::string& package_sig,
                         const std::string& url_path = "/download/setup.exe") const {
        Json m = {{"version", version},
                  {"notes", "Fehlerbehebungen"},
                  {"pub_date", "2025-03-01T12:00:00+00:00"},
                  {"platforms",
                   {{"windows-x86_64",
                     {{"signature", base64::encode(package_sig)}, {"url", server_.url(url_path)}}}}}};
        return json::dump_pretty(m);
    }
    // Serves manifest and package, each signed as given.
    void publish(const std::string& manifest_text, const std::string& manifest_sig,
                 const std::string& package) {
        // The updater looks for the manifest's signature under the manifest's address plus
        // .minisig. Nothing is signed or checked here, so tests can pair texts and signatures that
        // do not belong together.
        server_.set("/updates/latest.json", manifest_text);
        server_.set("/updates/latest.json.minisig", manifest_sig);
        server_.set("/download/setup.exe", package);
    }
    void publish_release(const std::string& version = "14.6.16") {
        // The package is signed first, because its signature is part of the manifest text that is
        // signed next.
        const auto m = manifest(version, trusted_->sign(package_));
        publish(m, trusted_->sign(m), package_);
    }

    std::vector<sim::StartedProgram> started() const { return state().launch.started; }
    // Looks in the temporary folder for an entry with the name prefix of the updater's download
    // folders; true means that one was not cleared away.
    bool update_folder_left() const {
        for (const auto& e : fs::directory_iterator(platform::temp_directory()))
            if (text::path_utf8(e.path().filename()).starts_with("ZizirurIzudur-Update-")) return true;
        return false;
    }

    static inline fs::path keys_dir_;
    static inline TestKey* trusted_ = nullptr;
    static inline TestKey* other_ = nullptr;
    HttpTestServer server_;
    // The length is given because the text contains a zero byte, which would otherwise end it; 16
    // also takes in the literal's closing zero. With the 4000 letters the package has 4016 bytes.
    const std::string package_ = std::string("MZ\x90\0 installer ", 16) + std::string(4000, 'x');
};

TEST_F(UpdaterTest, AppliesASignedNewerVersion) {
    publish_release("14.6.16");
    // Checking and downloading run on separate updater objects here, so the result found has to
    // carry what the download needs.
    auto found = updater().check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "14.6.16");
    EXPECT_EQ((*found)->current_version, "14.6.15");
    EXPECT_EQ((*found)->body, "Fehlerbehebungen");

    std::uint64_t last_progress = 0;
    auto done = updater().download_and_install(
        **found, [&](std::uint64_t got, std::uint64_t) { last_progress = got; });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(last_progress, package_.size());
    const auto runs = started();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].args, std::vector<std::string>{"/S"});
    // What started is exactly the verified package, in the user's temporary folder.
    EXPECT_EQ(runs[0].program_sha256, crypto::hex(crypto::sha256(package_)));
    const auto temp = platform::temp_directory();
    // Two steps up from the program is the temporary folder: the installer lies in a folder of its
    // own inside it.
    EXPECT_EQ(text::path_from_utf8(runs[0].program).parent_path().parent_path(), temp);
    EXPECT_TRUE(text::path_utf8(text::path_from_utf8(runs[0].program).filename())
                    .starts_with("ZizirurIzudur_14.6.16_"));
}

TEST_F(UpdaterTest, BothInstallerKindsRunHoldingTheVerifiedPackage) {
    // msiexec reads the package long after it started: it keeps the hold, as the
    // installer program does.
    machine([](sim::Machine& m) { m.tools.push_back({.program = "msiexec.exe"}); });
    for (const char* url_path : {"/download/setup.exe", "/download/setup.msi"}) {
        SCOPED_TRACE(url_path);
        const auto m = manifest("14.6.16", trusted_->sign(package_), url_path);
        publish(m, trusted_->sign(m), package_);
        // publish() serves the package under setup.exe, so the .msi address needs its own entry.
        server_.set(url_path, package_);
        auto found = updater().check();
        ASSERT_TRUE(found && found->has_value());
        ASSERT_TRUE(updater().download_and_install(**found));
        const auto runs = started();
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.back().held_sha256, crypto::hex(crypto::sha256(package_)));
    }
    const auto runs = started();
    ASSERT_EQ(runs.size(), 2u);
    // For the .msi the started program is msiexec, with /i as its first argument, and not the
    // package itself.
    EXPECT_TRUE(runs[1].program.ends_with("msiexec.exe")) << runs[1].program;
    EXPECT_EQ(runs[1].args.front(), "/i");
}

TEST_F(UpdaterTest, LegacySignaturesAreAcceptedToo) {
    const auto m = manifest("14.7.0", trusted_->sign(package_, true));
    publish(m, trusted_->sign(m, true), package_);
    auto found = updater().check();
    ASSERT_TRUE(found && found->has_value()) << (found ? "no update" : found.error());
    EXPECT_TRUE(updater().download_and_install(**found));
    EXPECT_EQ(started().size(), 1u);
}

TEST_F(UpdaterTest, SameOrOlderVersionIsNoUpdate) {
    for (const char* version : {"14.6.15", "14.6.14", "v14.6.15", "14.6.16-beta.1", "9.99.99"}) {
        publish_release(version);
        // The running version is 14.6.16 here. 14.6.16-beta.1 is older, because a pre-release
        // comes before its release, and 9.99.99 loses on the first number. check() then succeeds
        // with an empty result, which is different from an error.
        auto found = updater("14.6.16").check();
        ASSERT_TRUE(found) << version << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
    EXPECT_TRUE(started().empty());
}

TEST_F(UpdaterTest, RefusesManifestsThatDoNotVerify) {
    const auto good = manifest("14.6.16", trusted_->sign(package_));
    auto tampered = good;
    // Seven characters are swapped for seven, so just the version differs and good_sig no longer
    // matches the text.
    tampered.replace(tampered.find("14.6.16"), 7, "14.9.99");
    const auto good_sig = trusted_->sign(good);
    // The cases fail at different stages: garbage and half a file while the signature is read, a
    // foreign key id at the comparison with the configured key, the rest at the signature itself.
    // Giving other_'s signature the id of trusted_ shows that a matching id alone is not enough.
    const struct {
        const char* name;
        std::string manifest, sig, error;
    } cases[] = {
        {"tampered", tampered, good_sig,
         "Das Update-Manifest wurde abgelehnt: Die Signatur passt nicht zu den Daten."},
        {"other key", good, other_->sign(good),
         "Das Update-Manifest wurde abgelehnt: Die Signatur stammt von"},
        {"other key under our key id", good,
         with_key_id(other_->sign(good), minisign::parse_public_key(trusted_->pubkey)->key_id),
         "Das Update-Manifest wurde abgelehnt: Die Signatur passt nicht zu den Daten."},
        {"wrong key id", good, with_key_id(good_sig, "ABCDEFGH"),
         "Das Update-Manifest wurde abgelehnt: Die Signatur stammt von einem anderen Schlüssel"},
        {"garbage signature", good, "keine Signatur",
         "Das Update-Manifest wurde abgelehnt: Die Signaturdatei ist"},
        {"truncated signature", good, good_sig.substr(0, good_sig.size() / 2),
         "Das Update-Manifest wurde abgelehnt: Die Signaturdatei ist"},
    };
    for (const auto& c : cases) {
        publish(c.manifest, c.sig, package_);
        auto found = updater().check();
        ASSERT_FALSE(found) << c.name;
        EXPECT_TRUE(found.error().starts_with(c.error)) << c.name << ": " << found.error();
    }
    EXPECT_TRUE(started().empty());
}

TEST_F(UpdaterTest, RefusesPackagesThatDoNotVerifyAndStartsNothing) {
    auto tampered = package_;
    // Flips one bit in the run of x characters; the length stays the same.
    tampered[100] ^= 1;
    const auto sig = trusted_->sign(package_);
    const struct {
        const char* name;
        std::string package, package_sig, error;
    } cases[] = {
        {"tampered", tampered, sig,
         "Das Update-Paket wurde abgelehnt: Die Signatur passt nicht zu den Daten."},
        {"other key", package_, other_->sign(package_),
         "Das Update-Paket wurde abgelehnt: Die Signatur stammt von"},
        {"wrong key id", package_, with_key_id(sig, "12345678"),
         "Das Update-Paket wurde abgelehnt: Die Signatur stammt"},
        {"malformed", package_, "untrusted comment: x\nAAAA\n",
         "Das Update-Paket wurde abgelehnt: Die Signaturdatei"},
    };
    for (const auto& c : cases) {
        // The manifest is signed with trusted_ in each case, so check() passes and the refusal has
        // to come from the package.
        const auto m = manifest("14.6.16", c.package_sig);
        publish(m, trusted_->sign(m), c.package);
        auto found = updater().check();
        ASSERT_TRUE(found && found->has_value()) << c.name;
        auto done = updater().download_and_install(**found);
        ASSERT_FALSE(done) << c.name;
        EXPECT_TRUE(done.error().starts_with(c.error)) << c.name << ": " << done.error();
        EXPECT_TRUE(done.error().ends_with("Es wurde nichts installiert.")) << c.name;
    }
    EXPECT_TRUE(started().empty());
    // A refused download also takes its folder with it.
    EXPECT_FALSE(update_folder_left());
}

TEST_F(UpdaterTest, InstallChecksTheKeptInstallerAgain) {
    publish_release();
    auto found = updater().check();
    ASSERT_TRUE(found && found->has_value());
    // download() stops before anything is started and leaves the installer on disk, which gives
    // the test a moment to change it.
    auto downloaded = updater().download(**found);
    ASSERT_TRUE(downloaded) << downloaded.error();
    auto swapped = package_;
    swapped.back() = 'y';
    // Same length, other last byte: install() has to check the file's contents anew and not rely
    // on the check made while downloading.
    files::write_file_atomic(downloaded->installer, swapped).value();
    auto done = updater().install(*downloaded);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().starts_with("Das Update-Paket wurde abgelehnt")) << done.error();
    EXPECT_TRUE(started().empty());
}

TEST_F(UpdaterTest, RefusesMalformedSignedManifests) {
    // Base64 contains no characters that JSON has to escape, so the text can be pasted into the
    // raw strings.
    const auto sig = base64::encode(trusted_->sign(package_));
    const struct {
        const char* name;
        std::string manifest, error;
    } cases[] = {
        {"not json", "version 14.6.16", "Das Update-Manifest ist fehlerhaft: "},
        {"duplicate key", R"({"version":"14.6.16","version":"14.6.17","platforms":{}})",
         "duplicate field `version`"},
        {"no version", R"({"platforms":{}})", "das Feld `version` fehlt"},
        {"bad version", R"({"version":"neu","platforms":{}})", "keine gültige Versionsnummer"},
        {"no windows package", R"({"version":"14.6.16","platforms":{"linux-x86_64":{}}})",
         "kein Paket für Windows"},
        {"no url", R"({"version":"14.6.16","platforms":{"windows-x86_64":{"signature":")" + sig + R"("}}})",
         "das Feld `url` fehlt"},
        {"unreadable package signature",
         R"({"version":"14.6.16","platforms":{"windows-x86_64":{"signature":"%%%","url":"x.exe"}}})",
         "die Paketsignatur ist nicht lesbar"},
    };
    for (const auto& c : cases) {
        // The signature is right for each text, so verification passes and reading the contents is
        // what fails.
        publish(c.manifest, trusted_->sign(c.manifest), package_);
        auto found = updater().check();
        ASSERT_FALSE(found) << c.name;
        EXPECT_NE(found.error().find(c.error), std::string::npos) << c.name << ": " << found.error();
        // The whole text has its English twin, the manifest's own error inside it too.
        const auto en = shell::update_error_en(found.error());
        ASSERT_TRUE(en) << c.name << ": " << found.error();
        EXPECT_TRUE(en->starts_with("The update manifest is faulty: ")) << *en;
    }
    EXPECT_EQ(shell::update_error_en(
                  "Das Update-Manifest ist fehlerhaft: das Feld `url` fehlt (Paket für Windows)."),
              "The update manifest is faulty: the field `url` is missing (package for Windows).");
    // A detail without a twin leaves the whole without one; other texts have none.
    EXPECT_EQ(shell::update_error_en("Das Update-Manifest ist fehlerhaft: etwas anderes."), std::nullopt);
    EXPECT_EQ(shell::update_error_en("Zugriff verweigert."), std::nullopt);
}

TEST_F(UpdaterTest, OversizedDownloadsAreCutOff) {
    publish_release();
    auto c = config();
    // One byte less than the package: the limit is 4015, and the package of 4016 must be cut off.
    c.limits.package_max_bytes = package_.size() - 1;
    auto found = shell::Updater(c, "14.6.15").check();
    ASSERT_TRUE(found && found->has_value());
    // The limit must hold both when the server states the length beforehand and when the excess is
    // noticed while data comes in, with the same message.
    for (bool announced : {true, false}) {
        server_.set("/download/setup.exe", HttpTestServer::Route{200, package_, false, announced});
        auto done = shell::Updater(c, "14.6.15").download_and_install(**found);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(),
                  "Das Update-Paket konnte nicht geladen werden: Die Antwort ist größer als erlaubt (" +
                      std::to_string(package_.size() - 1) + " Bytes).");
        EXPECT_EQ(shell::update_error_en(done.error()),
                  "The update package could not be loaded: The answer is larger than allowed (" +
                      std::to_string(package_.size() - 1) + " Bytes).");
    }
    c.limits.manifest_max_bytes = 100;
    auto big = shell::Updater(c, "14.6.15").check();
    ASSERT_FALSE(big);
    EXPECT_TRUE(
        big.error().starts_with("Das Update-Manifest konnte nicht geladen werden: Die Antwort ist größer"));
    EXPECT_TRUE(started().empty());
}

TEST_F(UpdaterTest, UnreachableServersAreReportedAsSuch) {
    auto c = config();
    const std::string closed = "http://127.0.0.1:" + std::to_string(HttpTestServer::closed_port());
    server_.set("/updates/latest.json", HttpTestServer::Route{200, "", true});
    const struct {
        const char* name;
        std::string endpoint;
    } cases[] = {
        {"nothing listens", closed + "/updates/latest.json"},
        {"no answer in time", server_.url("/updates/latest.json")},
        // The simulated machine reaches nothing but itself.
        {"outside the machine", "https://updates.example.invalid/updates/latest.json"},
    };
    for (const auto& cs : cases) {
        c.endpoints = {cs.endpoint};
        auto found = shell::Updater(c, "14.6.15").check(std::chrono::milliseconds(300));
        ASSERT_FALSE(found) << cs.name;
        EXPECT_TRUE(found.error().starts_with("Der Update-Server ist nicht erreichbar"))
            << cs.name << ": " << found.error();
        const auto en = shell::update_error_en(found.error());
        ASSERT_TRUE(en) << found.error();
        EXPECT_TRUE(en->starts_with("The update server cannot be reached")) << *en;
    }
    // A 404 is an answer, so the error speaks of the manifest and the status instead of an
    // unreachable server. The endpoint is set back because the loop left it on its last case.
    server_.set("/updates/latest.json", HttpTestServer::Route{404, "weg"});
    c.endpoints = {server_.url("/updates/latest.json")};
    auto missing = shell::Updater(c, "14.6.15").check();
    ASSERT_FALSE(missing);
    EXPECT_EQ(
        missing.error(),
        "Das Update-Manifest konnte nicht geladen werden: Der Update-Server antwortete mit HTTP-Status 404.");
    EXPECT_EQ(shell::update_error_en(missing.error()),
              "The update manifest could not be loaded: the update server answered with HTTP status 404.");
}

TEST_F(UpdaterTest, LaterEndpointsStandInForFailingOnes) {
    publish_release();
    auto c = config();
    // The dead address goes in front, so the check has to get past it to reach the working one.
    c.endpoints.insert(c.endpoints.begin(),
                       "http://127.0.0.1:" + std::to_string(HttpTestServer::closed_port()) + "/x");
    auto found = shell::Updater(c, "14.6.15").check();
    ASSERT_TRUE(found && found->has_value());
}

} // namespace

TEST(Updater, BuiltInConfiguration) {
    const auto c = shell::builtin_updater_config();
    ASSERT_EQ(c.endpoints.size(), 1u);
    EXPECT_TRUE(c.endpoints[0].starts_with("https://"));
    EXPECT_TRUE(c.endpoints[0].ends_with("/updates/latest.json"));
    EXPECT_EQ(c.pubkey.size(), 152u);
    auto key = minisign::parse_public_key(c.pubkey);
    ASSERT_TRUE(key) << key.error();
    // Pins the built-in key: exchanging it makes this test fail until the id here is changed too.
    EXPECT_EQ(minisign::key_id_text(key->key_id), "E1B68F0B59C3A707");
    EXPECT_EQ(c.install_mode, "quiet");
}

TEST(Updater, ComparesSemanticVersions) {
    // order is the sign of a against b. Numbers compare as numbers, so 14.10.0 is above 14.9.9 and
    // alpha.2 below alpha.10. A pre-release is below its release, a longer one is above its own
    // beginning, and what follows + does not count.
    const struct {
        const char *a, *b;
        int order;
    } cases[] = {
        {"14.6.15", "14.6.15", 0},
        {"14.6.16", "14.6.15", 1},
        {"14.10.0", "14.9.9", 1},
        {"v15.0.0", "14.99.99", 1},
        {"14.6.15-rc.1", "14.6.15", -1},
        {"14.6.15-alpha", "14.6.15-alpha.1", -1},
        {"1.0.0-alpha.2", "1.0.0-alpha.10", -1},
        {"1.0.0-beta", "1.0.0-alpha.1", 1},
        {"1.0.0+build.7", "1.0.0", 0},
    };
    for (const auto& c : cases) {
        auto r = shell::compare_versions(c.a, c.b);
        ASSERT_TRUE(r) << c.a << " " << c.b;
        EXPECT_EQ((*r > 0) - (*r < 0), c.order) << c.a << " " << c.b;
    }
    // Refused are too few or too many numbers, leading zeros, letters in place of numbers, and an
    // empty part after - or +.
    for (const char* bad : {"", "14.6", "14.6.15.1", "14.06.15", "a.b.c", "1.0.0-", "1.0.0-01", "1.0.0+"})
        EXPECT_FALSE(shell::compare_versions(bad, "1.0.0")) << bad;
}

namespace {

// A one-time event between threads: once set it stays set, so a wait that starts later returns at
// once.
struct Signal {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    void set() {
        // The flag changes under the mutex; otherwise a waiter could test it, miss the
        // notification and sleep on until the limit.
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
    // True if the event came in time. With a limit of zero it just asks whether it has already
    // happened.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return done; });
    }
};

} // namespace

TEST_F(UpdaterTest, QuittingDuringTheDownloadStopsItAtOnceAndInstallsNothing) {
    publish_release("14.6.16");
    // The package never finishes: the server sends it again and again.
    server_.set("/download/setup.exe",
                HttpTestServer::Route{200, std::string(64 << 10, 'x'), false, false, true});
    Signal installed;
    auto plugins = std::make_unique<shell::ShellPlugins>(config(), [&] { installed.set(); });
    Signal replied;
    shell::CommandReply answer;
    // Routes an updater command with an empty argument object. The reply can come later from
    // another thread, hence the signals.
    const auto call = [&](const std::string& command, shell::ReplyFn reply) {
        shell::Invocation inv{"plugin:updater|" + command, Json::object(), std::move(reply)};
        ASSERT_TRUE(plugins->route(inv));
    };
    Signal checked;
    // Has to come before download_and_install, which gets no arguments and therefore relies on the
    // update this check found.
    call("check", [&](shell::CommandReply r) {
        EXPECT_TRUE(r) << r.error();
        checked.set();
    });
    ASSERT_TRUE(checked.wait(std::chrono::seconds(10)));
    call("download_and_install", [&](shell::CommandReply r) {
        answer = std::move(r);
        replied.set();
    });
    // Waits up to about 5 seconds (500 times 10 ms) for the request to reach the server; quitting
    // sooner would not cut off a running download.
    for (int i = 0; i < 500 && server_.hits("/download/setup.exe") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server_.hits("/download/setup.exe"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    const auto quit = std::chrono::steady_clock::now();
    plugins.reset(); // what the program's exit does
    // The download has no end of its own, so a quick return shows that destruction cancels it
    // instead of waiting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - quit, std::chrono::seconds(1));
    // A limit of zero: the reply must have been given before the destructor returned, and answer
    // can then be read without a lock.
    ASSERT_TRUE(replied.wait(std::chrono::seconds(0)));
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("abgebrochen"), std::string::npos) << answer.error();
    EXPECT_FALSE(installed.wait(std::chrono::seconds(0)));
    EXPECT_TRUE(started().empty());
}

TEST_F(UpdaterTest, AnInstallAfterTheQuitStartsNothing) {
    publish_release("14.6.16");
    // One object for the whole sequence, because the cancellation belongs to it; a fresh updater()
    // would not know of it.
    auto u = updater();
    auto found = u.check();
    ASSERT_TRUE(found && found->has_value());
    auto downloaded = u.download(**found);
    ASSERT_TRUE(downloaded) << downloaded.error();
    u.cancel();
    // The package has been downloaded in full by now, so the refusal comes from the cancellation
    // alone.
    auto installed = u.install(*downloaded);
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find("abgebrochen"), std::string::npos) << installed.error();
    EXPECT_TRUE(started().empty());
}
