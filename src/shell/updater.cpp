/*
 * Checks for a newer release, downloads its installer and starts it. check() fetches the manifest
 * and its detached signature, verifies them, then parses the manifest and compares versions.
 * download() takes the resulting UpdateInfo, verifies the package against the signature named
 * there and writes it to a new temporary folder. install() verifies the file on disk again before
 * starting it. Failures travel as German sentences, which update_error_en turns into English by
 * matching their wording. The flag and mutex behind cancel_ link cancel() with a running download
 * and with the start of an installer.
 */
#include "shell/updater.hpp"

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/json.hpp"
#include "core/minisign.hpp"
#include "core/text.hpp"
#include "core/twin_text.hpp"
#include "platform/files.hpp"
#include "platform/http.hpp"
#include "platform/launch.hpp"
#include "platform/whole_file.hpp"
#include "shell/release_config.hpp"
#include "shell/win_utils.hpp"

#include <charconv>

namespace zz::shell {
namespace {

// Key looked up under "platforms" in the manifest; entries for other platforms are ignored.
constexpr std::string_view kPlatformKey = "windows-x86_64";
// Shared by fresh_update_folder, which creates folders with this prefix, and sweep_update_folders,
// which deletes by it. After a change, folders made under the old prefix would no longer be swept.
constexpr std::string_view kFolderPrefix = "ZizirurIzudur-Update-";

// A parsed version, built by parse_semver: core then holds exactly three numbers. Pre-release
// identifiers stay text, so a numeric one may be longer than 64 bits allow.
struct SemVer {
    std::vector<std::uint64_t> core; // major, minor, patch
    std::vector<std::string> pre;    // pre-release identifiers; empty for a release
};

// False for an empty string, so callers may look at the first character once this holds.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Only ASCII letters, digits and the hyphen pass, whatever the locale; an empty identifier fails.
bool identifier_chars(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    return !s.empty();
}

// Splits off the build metadata, then the pre-release part, and reads what is left as three
// numbers. "v1.2.3-rc.1+7" gives core 1, 2, 3 and pre "rc", "1"; the 7 is checked for its
// characters and dropped.
std::optional<SemVer> parse_semver(std::string_view v) {
    if (v.starts_with('v') || v.starts_with('V')) v.remove_prefix(1);
    // The plus is looked for before the hyphen because build metadata may itself contain hyphens:
    // in "1.0.0+a-b" the "-b" must not be taken for a pre-release.
    if (auto plus = v.find('+'); plus != std::string_view::npos) {
        for (auto id : text::split(v.substr(plus + 1), '.'))
            if (!identifier_chars(id)) return std::nullopt;
        v = v.substr(0, plus); // build metadata has no precedence
    }
    SemVer out;
    std::string_view core = v;
    // Only the first hyphen separates; later ones belong to the identifiers, so "1.0.0-a-b" has
    // the single identifier "a-b".
    if (auto dash = v.find('-'); dash != std::string_view::npos) {
        core = v.substr(0, dash);
        for (auto id : text::split(v.substr(dash + 1), '.')) {
            // Numeric identifiers with a leading zero are refused: "rc.01" fails, while "0" and
            // "0a" pass. Each number thus has one spelling, which compare_identifiers relies on
            // when it compares lengths.
            if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0'))
                return std::nullopt;
            out.pre.emplace_back(id);
        }
    }
    const auto parts = text::split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    for (auto p : parts) {
        std::uint64_t n = 0;
        if (!all_digits(p) || (p.size() > 1 && p[0] == '0')) return std::nullopt;
        // Digits are already assured here, so what this catches is a number too large for 64 bits.
        if (std::from_chars(p.data(), p.data() + p.size(), n).ec != std::errc()) return std::nullopt;
        out.core.push_back(n);
    }
    return out;
}

// Returns -1, 0 or 1 for two pre-release identifiers. Numbers are compared as text without
// conversion, so they cannot overflow.
int compare_identifiers(const std::string& a, const std::string& b) {
    const bool na = all_digits(a), nb = all_digits(b);
    if (na && nb) {
        // Without leading zeros the longer digit string is the larger number: "2" sorts before
        // "10", although plain text order would say the opposite. With equal lengths, text order
        // and numeric order agree.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
    }
    if (na != nb) return na ? -1 : 1; // numeric identifiers sort first
    return a < b ? -1 : a == b ? 0 : 1;
}

using Clock = std::chrono::steady_clock;

// Time left until the deadline, at least 1 ms. A deadline that passed 200 ms ago gives 1 ms rather
// than -200, so a request never gets a zero or negative timeout.
std::chrono::milliseconds remaining(Clock::time_point deadline) {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

// One download; what went wrong as German text after the given lead-in.
constexpr const char* kCancelledText = "Das Update wurde abgebrochen, weil das Programm beendet wird.";

// Performs one GET and returns the body, or a complete German sentence as the error. `what` is the
// subject of that sentence, such as "Das Update-Paket". The wording is matched by the table in
// update_error_en, so a change here needs the same change there.
Result<std::string> fetch(const std::string& url, std::uint64_t max_bytes,
                          std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout,
                          const std::string& what, const UpdateProgress& progress = {},
                          const std::atomic<bool>* cancel = nullptr) {
    platform::HttpRequest request;
    request.cancel = cancel;
    request.url = url;
    request.max_bytes = max_bytes;
    // Connecting may not take longer than the whole transfer is allowed: with 10 s to connect but
    // 4 s left in total, both limits become 4 s.
    request.connect_timeout = std::min(connect_timeout, timeout);
    request.timeout = timeout;
    request.on_progress = progress;
    auto response = platform::http_get(request);
    if (!response) {
        const auto& e = response.error();
        using enum platform::HttpErrorKind;
        // Cancellation gets the same text that download() and install() use, without naming what
        // was being loaded.
        if (e.kind == cancelled) return fail(kCancelledText);
        if (e.kind == unreachable) return fail("Der Update-Server ist nicht erreichbar (" + e.detail + ").");
        // In this block `timeout` is the enumerator brought in by `using enum`; it hides the
        // function's parameter of the same name.
        if (e.kind == timeout) return fail("Der Update-Server ist nicht erreichbar: Zeitüberschreitung.");
        if (e.kind == tls)
            return fail(
                "Der Update-Server ist nicht erreichbar: Die sichere Verbindung ist fehlgeschlagen (" +
                e.detail + ").");
        // The remaining kinds put the transfer's own text inside the sentence, which is why the
        // matching rows in update_error_en are marked nested.
        return fail(what + " konnte nicht geladen werden: " + platform::describe(e) + ".");
    }
    // Only 200 counts as success. The body of any other answer is discarded and just the status
    // number is reported.
    if (response->status != 200)
        return fail(what + " konnte nicht geladen werden: Der Update-Server antwortete mit HTTP-Status " +
                    std::to_string(response->status) + ".");
    return std::move(response->body);
}

// minisign's habit: the signature lies beside the file, its name plus ".minisig".
std::string signature_url(const std::string& url) {
    // The suffix belongs to the path, so it goes before a query or fragment: "latest.json?c=1"
    // becomes "latest.json.minisig?c=1".
    const auto query = url.find_first_of("?#");
    if (query == std::string::npos) return url + ".minisig";
    return url.substr(0, query) + ".minisig" + url.substr(query);
}

// Fails when the field is missing or is no string, null included; an empty string passes. The
// error is a fragment without a full stop, since check() wraps it in a sentence, and `where` is
// appended to tell the package entry's fields from the top-level ones.
Result<std::string> required_text(const Json& object, const char* key, const std::string& where) {
    auto it = object.find(key);
    if (it == object.end()) return fail("das Feld `" + std::string(key) + "` fehlt" + where);
    if (!it->is_string()) return fail("das Feld `" + std::string(key) + "` ist kein Text" + where);
    return it->get<std::string>();
}

// A missing field and an explicit null both give an empty string; any other type that is not text
// is an error.
Result<std::string> optional_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::string();
    if (!it->is_string()) return fail("das Feld `" + std::string(key) + "` ist kein Text");
    return it->get<std::string>();
}

// Turns the manifest text into an UpdateInfo and leaves current_version for check() to fill in.
// The caller must have verified the signature over the same text beforehand. The first problem
// found ends the parsing.
Result<UpdateInfo> parse_manifest(std::string_view text) {
    auto json = json::parse_strict(text);
    if (!json) return fail(json.error());
    if (!json->is_object()) return fail("kein JSON-Objekt");
    UpdateInfo info;
    auto version = required_text(*json, "version", "");
    if (!version) return fail(version.error());
    // A version that passes here makes compare_versions in check() fail only because of the
    // program's own version, and the error text there depends on that.
    if (!parse_semver(*version))
        return fail("die Version \"" + *version + "\" ist keine gültige Versionsnummer");
    info.version = *version;
    // Date and notes are taken as they are; neither the format of the date nor the content of the
    // notes is examined.
    auto date = optional_text(*json, "pub_date");
    auto notes = optional_text(*json, "notes");
    if (!date) return fail(date.error());
    if (!notes) return fail(notes.error());
    info.date = *date;
    info.body = *notes;
    auto platforms = json->find("platforms");
    if (platforms == json->end() || !platforms->is_object()) return fail("das Feld `platforms` fehlt");
    auto entry = platforms->find(kPlatformKey);
    if (entry == platforms->end() || !entry->is_object())
        return fail("es enthält kein Paket für Windows (x64)");
    const std::string where = " (Paket für Windows)";
    auto url = required_text(*entry, "url", where);
    auto signature = required_text(*entry, "signature", where);
    if (!url) return fail(url.error());
    if (!signature) return fail(signature.error());
    info.download_url = *url;
    // Given as the signature file itself or, as usual in such manifests, its base64 form.
    if (signature->starts_with("untrusted comment:")) {
        // The signature is only stored at this point. It can be checked once the package bytes are
        // there, which verify_package does.
        info.signature = *signature;
    } else {
        auto decoded = base64::decode(*signature);
        if (!decoded) return fail("die Paketsignatur ist nicht lesbar: " + decoded.error());
        info.signature = *decoded;
    }
    return info;
}

enum class PackageKind { exe, msi };

// Judges by the file extension alone, without regard to case, after cutting off a query or
// fragment: "setup.MSI?x=1" is an msi. Any other ending gives nothing. It serves both the download
// address and the path of the saved installer.
std::optional<PackageKind> package_kind(std::string_view url_or_path) {
    auto path = url_or_path.substr(0, url_or_path.find_first_of("?#"));
    const auto lower = text::ascii_lower(path);
    if (lower.ends_with(".exe")) return PackageKind::exe;
    if (lower.ends_with(".msi")) return PackageKind::msi;
    return std::nullopt;
}

// Parses the configured key anew at each use, so a malformed key shows up as an error of check(),
// download() or install() and not when the Updater is constructed.
Result<minisign::PublicKey> trusted_key(const UpdaterConfig& config) {
    auto key = minisign::parse_public_key(config.pubkey);
    if (!key) return fail("Der eingebaute Update-Schlüssel ist unbrauchbar: " + key.error() + ".");
    return key;
}

// Checks package bytes against the signature carried in the UpdateInfo. download() calls it on the
// received bytes and install() on the bytes read back from disk, so both refuse a package with the
// same sentence.
Result<void> verify_package(const UpdaterConfig& config, std::string_view bytes, const UpdateInfo& info) {
    auto key = trusted_key(config);
    if (!key) return fail(key.error());
    if (auto ok = minisign::verify(*key, bytes, info.signature); !ok)
        return fail("Das Update-Paket wurde abgelehnt: " + ok.error() + ". Es wurde nichts installiert.");
    return {};
}

// Sweeps the leftovers of earlier updates, then creates a folder with 16 random bytes in its name.
// The sweep has to come first, because the new folder carries the same prefix and would be removed
// with the others.
Result<std::filesystem::path> fresh_update_folder() {
    const auto temp = platform::temp_directory();
    if (temp.empty()) return fail("Der temporäre Ordner von Windows ist nicht ermittelbar.");
    sweep_update_folders(temp);
    const auto dir = temp / (std::string(kFolderPrefix) + crypto::hex(crypto::random_bytes(16)));
    // create_directory reports an existing folder by returning false with no error set. Both
    // results are therefore tested, and the message adds a reason only when ec holds one.
    std::error_code ec;
    // A folder that exists already was not made by us: never reuse it.
    if (!std::filesystem::create_directory(dir, ec) || ec)
        return fail("Der Ordner für das Update kann nicht angelegt werden: " + text::path_utf8(dir) +
                    (ec ? " (" + ec.message() + ")" : "") + ".");
    return dir;
}

} // namespace

// Uses the error_code overloads of the directory functions: a temp folder that cannot be opened
// ends the loop before its first step, and a failing increment ends it early.
void sweep_update_folders(const std::filesystem::path& temp) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(temp, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        // Kept apart from ec, which controls the loop. A folder that cannot be removed must not
        // end the sweep for those after it.
        std::error_code ignored;
        if (text::path_utf8(it->path().filename()).starts_with(kFolderPrefix) && it->is_directory(ignored))
            std::filesystem::remove_all(it->path(), ignored);
    }
}

// Compares the three core numbers, then the pre-release parts; build metadata was dropped in
// parsing, so "1.0.0+a" equals "1.0.0+b". In order: 1.0.0-rc, 1.0.0-rc.1, 1.0.0-rc.2, 1.0.0-rc.10,
// 1.0.0.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto va = parse_semver(a), vb = parse_semver(b);
    if (!va || !vb) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
    // A release is newer than any of its pre-releases.
    if (va->pre.empty() || vb->pre.empty())
        return va->pre.empty() == vb->pre.empty() ? 0 : va->pre.empty() ? 1 : -1;
    // The first differing identifier decides. If all shared ones are equal, the version with fewer
    // identifiers is older, as "1.0.0-rc" is against "1.0.0-rc.1".
    for (std::size_t i = 0; i < std::min(va->pre.size(), vb->pre.size()); ++i)
        if (int c = compare_identifiers(va->pre[i], vb->pre[i])) return c;
    return va->pre.size() == vb->pre.size() ? 0 : va->pre.size() < vb->pre.size() ? -1 : 1;
}

// Each row holds the German text before and after a detail, the English text for both places, and
// how the detail is treated. The German halves must match the sentences built elsewhere letter for
// letter, so a reworded error needs its row changed too. Rows marked nested are those whose detail
// is itself one of the German texts listed further down. Where rows begin alike, the more specific
// stands first: the HTTP status rows come before the general loading rows.
std::optional<std::string> update_error_en(std::string_view error) {
    using enum ErrorFrame::Detail;
    // The texts above and those of the update commands, then the details they carry:
    // the transfer's, the signature check's and the manifest's own errors. A detail
    // from Windows or from the server stays as it is.
    static constexpr ErrorFrame frames[] = {
        {kCancelledText, "", "The update was cancelled because the program is ending.", "", none},
        {"Der Update-Server ist nicht erreichbar: Zeitüberschreitung.", "",
         "The update server cannot be reached: timed out.", "", none},
        {"Der Update-Server ist nicht erreichbar: Die sichere Verbindung ist fehlgeschlagen (", ").",
         "The update server cannot be reached: the secure connection failed (", ").", kept},
        {"Der Update-Server ist nicht erreichbar (", ").", "The update server cannot be reached (", ").",
         kept},
        {"Das Update-Manifest konnte nicht geladen werden: Der Update-Server antwortete mit HTTP-Status ",
         ".", "The update manifest could not be loaded: the update server answered with HTTP status ", ".",
         kept},
        {"Die Signatur des Update-Manifests konnte nicht geladen werden: Der Update-Server antwortete mit "
         "HTTP-Status ",
         ".",
         "The update manifest's signature could not be loaded: the update server answered with HTTP status ",
         ".", kept},
        {"Das Update-Paket konnte nicht geladen werden: Der Update-Server antwortete mit HTTP-Status ", ".",
         "The update package could not be loaded: the update server answered with HTTP status ", ".", kept},
        {"Das Update-Manifest konnte nicht geladen werden: ", ".",
         "The update manifest could not be loaded: ", ".", nested},
        {"Die Signatur des Update-Manifests konnte nicht geladen werden: ", ".",
         "The update manifest's signature could not be loaded: ", ".", nested},
        {"Das Update-Paket konnte nicht geladen werden: ", ".",
         "The update package could not be loaded: ", ".", nested},
        {"Der eingebaute Update-Schlüssel ist unbrauchbar: ", ".",
         "The built-in update key is unusable: ", ".", nested},
        {"Das Update-Paket wurde abgelehnt: ", ". Es wurde nichts installiert.",
         "The update package was refused: ", ". Nothing was installed.", nested},
        {"Das Update-Manifest wurde abgelehnt: ", ".", "The update manifest was refused: ", ".", nested},
        {"Das Update-Manifest ist fehlerhaft: ", ".", "The update manifest is faulty: ", ".", nested},
        {"Es ist kein Update-Server eingerichtet.", "", "No update server is set up.", "", none},
        {"Die eigene Version \"", "\" ist keine gültige Versionsnummer.", "The program's own version \"",
         "\" is no valid version number.", kept},
        {"Das Update-Paket hat einen unbekannten Dateityp: ", "",
         "The update package has an unknown file type: ", "", kept},
        {"Die Update-Version \"", "\" ist ungültig.", "The update version \"", "\" is invalid.", kept},
        {"Der temporäre Ordner von Windows ist nicht ermittelbar.", "",
         "Windows' temporary folder cannot be found.", "", none},
        {"Der Ordner für das Update kann nicht angelegt werden: ", "",
         "The folder for the update cannot be made: ", "", kept},
        {"Das Update-Paket kann nicht gespeichert werden: ", "", "The update package cannot be saved: ", "",
         kept},
        {"Unbekannter Installationsmodus: ", "", "Unknown installation mode: ", "", kept},
        {"Das Update-Paket ist nicht mehr lesbar: ", "", "The update package is no longer readable: ", "",
         kept},
        {"Das Installationsprogramm des Updates kann nicht gestartet werden: ", "",
         "The update's installer cannot be started: ", "", kept},
        {"Das Update ist fehlgeschlagen: ", "", "The update failed: ", "", kept},
        {"Es wurde kein Update gefunden. Bitte zuerst nach Updates suchen.", "",
         "No update was found. Please check for updates first.", "", none},
        {"Das Update wurde noch nicht heruntergeladen.", "", "The update has not been downloaded yet.", "",
         none},
        // The transfer's own texts.
        {"Die Adresse ist ungültig: ", "", "The address is invalid: ", "", kept},
        {"Nur verschlüsselte Verbindungen (https://) sind erlaubt: ", "",
         "Only encrypted connections (https://) are allowed: ", "", kept},
        {"Der Server ist nicht erreichbar (", ")", "The server cannot be reached (", ")", kept},
        {"Der Server hat nicht rechtzeitig geantwortet (", ")", "The server did not answer in time (", ")",
         kept},
        {"Die sichere Verbindung ist fehlgeschlagen (", ")", "The secure connection failed (", ")", kept},
        {"Die Antwort ist größer als erlaubt (", ")", "The answer is larger than allowed (", ")", kept},
        {"Die Übertragung wurde abgebrochen", "", "The transfer was cancelled", "", none},
        {"Die Übertragung ist fehlgeschlagen (", ")", "The transfer failed (", ")", kept},
        // The signature check's.
        {"Die Signatur passt nicht zu den Daten", "", "The signature does not match the data", "", none},
        {"Die Signatur des vertrauenswürdigen Kommentars ist ungültig", "",
         "The signature of the trusted comment is invalid", "", none},
        {"Die Signaturdatei ist fehlerhaft: sie muss genau vier Zeilen haben", "",
         "The signature file is faulty: it must have exactly four lines", "", none},
        {"Die Signaturdatei ist fehlerhaft: die erste Zeile ist kein Kommentar", "",
         "The signature file is faulty: its first line is no comment", "", none},
        {"Die Signaturdatei ist fehlerhaft: der vertrauenswürdige Kommentar fehlt", "",
         "The signature file is faulty: the trusted comment is missing", "", none},
        {"Die Signaturdatei ist fehlerhaft: unbekanntes Signaturverfahren", "",
         "The signature file is faulty: unknown signature scheme", "", none},
        {"Der öffentliche Schlüssel ist fehlerhaft: falsche Länge", "",
         "The public key is faulty: wrong length", "", none},
        {"Der öffentliche Schlüssel ist fehlerhaft: unbekanntes Signaturverfahren", "",
         "The public key is faulty: unknown signature scheme", "", none},
        {"Der öffentliche Schlüssel ist fehlerhaft: keine minisign-Schlüsseldatei", "",
         "The public key is faulty: no minisign key file", "", none},
        // The manifest's.
        {"kein JSON-Objekt", "", "no JSON object", "", none},
        {"das Feld `", "` fehlt (Paket für Windows)", "the field `", "` is missing (package for Windows)",
         kept},
        {"das Feld `", "` ist kein Text (Paket für Windows)", "the field `",
         "` is no text (package for Windows)", kept},
        {"das Feld `", "` fehlt", "the field `", "` is missing", kept},
        {"das Feld `", "` ist kein Text", "the field `", "` is no text", kept},
        {"die Version \"", "\" ist keine gültige Versionsnummer", "the version \"",
         "\" is no valid version number", kept},
        {"es enthält kein Paket für Windows (x64)", "", "it holds no package for Windows (x64)", "", none},
        {"die Paketsignatur ist nicht lesbar: ", "", "the package signature is unreadable: ", "", kept},
        {"duplicate field `", "", "duplicate field `", "", kept},
        {"[json.exception.", "", "[json.exception.", "", kept},
    };
    return twin_error(error, frames);
}

// Sets a single endpoint and leaves the limits at their defaults. "quiet" is the one install mode
// that install() accepts.
UpdaterConfig builtin_updater_config() {
    UpdaterConfig config;
    config.endpoints = {release::kUpdateEndpoint};
    config.pubkey = release::kUpdatePublicKey;
    config.install_mode = "quiet";
    return config;
}

// Nothing is validated here; an unreadable current_version comes to light only when check()
// compares it.
Updater::Updater(UpdaterConfig config, std::string current_version)
    : config_(std::move(config)), current_version_(std::move(current_version)) {}

// Asks the endpoints in turn until one delivers a manifest that is verified and well formed, and
// that one decides the result. When all fail, the error of the last endpoint is returned. The key
// is parsed first, so an unusable one is reported without any network traffic.
Result<std::optional<UpdateInfo>> Updater::check(std::chrono::milliseconds timeout) const {
    auto key = trusted_key(config_);
    if (!key) return fail(key.error());
    // Past this line the loop runs at least once, so last_error is set whenever the final return
    // is reached.
    if (config_.endpoints.empty()) return fail("Es ist kein Update-Server eingerichtet.");
    std::string last_error;
    for (const auto& endpoint : config_.endpoints) {
        // The timeout applies to each endpoint, not to the whole call: two endpoints with 30 s
        // each may take about a minute. Manifest and signature share one deadline, so a manifest
        // that took 25 s leaves 5 s for its signature.
        const auto deadline = Clock::now() + timeout;
        const auto& limits = config_.limits;
        auto manifest = fetch(endpoint, limits.manifest_max_bytes, limits.connect_timeout,
                              remaining(deadline), "Das Update-Manifest");
        if (!manifest) {
            last_error = manifest.error();
            continue;
        }
        auto signature = fetch(signature_url(endpoint), limits.signature_max_bytes, limits.connect_timeout,
                               remaining(deadline), "Die Signatur des Update-Manifests");
        if (!signature) {
            last_error = signature.error();
            continue;
        }
        // The signature first: nothing of an unverified manifest is read.
        if (auto ok = minisign::verify(*key, *manifest, *signature); !ok) {
            last_error = "Das Update-Manifest wurde abgelehnt: " + ok.error() + ".";
            continue;
        }
        auto info = parse_manifest(*manifest);
        if (!info) {
            last_error = "Das Update-Manifest ist fehlerhaft: " + info.error() + ".";
            continue;
        }
        // Comes from the program itself, not from the manifest.
        info->current_version = current_version_;
        const auto order = compare_versions(info->version, current_version_);
        if (!order)
            return fail("Die eigene Version \"" + current_version_ + "\" ist keine gültige Versionsnummer.");
        // An equal or older version is a success without an offer, and no further endpoint is
        // asked.
        if (*order <= 0) return std::optional<UpdateInfo>();
        return std::optional<UpdateInfo>(std::move(*info));
    }
    return fail(last_error);
}

// Checks the file type and version before any traffic, then loads the package into memory,
// verifies it and only then touches the disk. A refused package therefore leaves no file behind.
Result<DownloadedUpdate> Updater::download(const UpdateInfo& update, const UpdateProgress& progress) const {
    const auto kind = package_kind(update.download_url);
    if (!kind) return fail("Das Update-Paket hat einen unbekannten Dateityp: " + update.download_url);
    // The version becomes part of the file name below. One that parses consists of ASCII letters,
    // digits, dots, hyphens and a plus, so it cannot bring a path separator into the name.
    if (!parse_semver(update.version))
        return fail("Die Update-Version \"" + update.version + "\" ist ungültig.");
    // The flag's address is handed to the transfer so that cancel() on another thread can stop it
    // midway.
    auto bytes = fetch(update.download_url, config_.limits.package_max_bytes, config_.limits.connect_timeout,
                       config_.limits.package_timeout, "Das Update-Paket", progress, &cancel_->flag);
    if (!bytes) return fail(bytes.error());
    // Catches a cancel() that came too late to stop the transfer.
    if (cancelled()) return fail(kCancelledText);
    if (auto ok = verify_package(config_, *bytes, update); !ok) return fail(ok.error());

    auto dir = fresh_update_folder();
    if (!dir) return fail(dir.error());
    // The ending must match the package kind, since install() derives the kind from this path
    // again. Version 1.4.0 as an msi is stored as "ZizirurIzudur_1.4.0_x64-setup.msi".
    DownloadedUpdate out{update, *dir / ("ZizirurIzudur_" + update.version + "_x64-setup" +
                                         (*kind == PackageKind::msi ? ".msi" : ".exe"))};
    if (auto written = files::write_file_atomic(out.installer, *bytes); !written) {
        // Cleaning up is best effort: its own error is dropped so that the caller gets the reason
        // the write failed.
        std::error_code ignored;
        std::filesystem::remove_all(*dir, ignored);
        return fail("Das Update-Paket kann nicht gespeichert werden: " + written.error() + ".");
    }
    return out;
}

// Checks the mode and file type, holds the file, verifies the held bytes and starts the installer
// under the cancel mutex. Success means that the installer was started, not that it has finished.
Result<void> Updater::install(const DownloadedUpdate& update) const {
    if (config_.install_mode != "quiet")
        return fail("Unbekannter Installationsmodus: " + config_.install_mode);
    const auto kind = package_kind(text::path_utf8(update.installer));
    if (!kind)
        return fail("Das Update-Paket hat einen unbekannten Dateityp: " + text::path_utf8(update.installer));
    // The file may have been changed since the download: it is checked again and held
    // against writers from the check on. The installer gets the hold too and keeps it
    // while it runs (msiexec reads the package long after it started, when this
    // program has ended), so what runs is what was verified.
    auto held = platform::hold_file(update.installer, config_.limits.package_max_bytes);
    if (!held) return fail("Das Update-Paket ist nicht mehr lesbar: " + held.error() + ".");
    if (auto ok = verify_package(config_, held->bytes(), update.info); !ok) return fail(ok.error());

    // Never after the user quit: the check and the start are one step against cancel().
    std::lock_guard no_cancel(cancel_->mutex);
    // The flag is read under the mutex, which stays locked until the function returns. A cancel()
    // arriving now waits until the start is done, so it cannot slip in between this test and the
    // start.
    if (cancelled()) return fail(kCancelledText);
    // An msi is no program of its own, so msiexec opens it, named by its full path in the system
    // directory. An exe package is started directly with its silent switch.
    auto started = *kind == PackageKind::msi
                       ? platform::start_detached_holding(
                             system32_tool_path("msiexec.exe"),
                             {"/i", text::path_utf8(update.installer), "/quiet", "/norestart"}, *held)
                       : platform::start_detached_holding(update.installer, {"/S"}, *held);
    if (!started)
        return fail("Das Installationsprogramm des Updates kann nicht gestartet werden: " + started.error() +
                    ".");
    return {};
}

// Taking the mutex makes this wait for a start in progress: once it returns, an installer has
// either been started already or will not be. The flag is atomic as well because transfers and
// cancelled() read it without the mutex. Copies of an Updater share the same Cancel object, so
// cancelling one cancels them all.
void Updater::cancel() {
    std::lock_guard lock(cancel_->mutex);
    cancel_->flag.store(true);
}

// Progress covers the download alone. A cancel() between the two steps is noticed by install().
Result<void> Updater::download_and_install(const UpdateInfo& update, const UpdateProgress& progress) const {
    auto downloaded = download(update, progress);
    if (!downloaded) return fail(downloaded.error());
    return install(*downloaded);
}

} // namespace zz::shell
