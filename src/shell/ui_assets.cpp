/*
 * Answers a request path from a table of Brotli-compressed files. The path is first resolved to an
 * entry, with the page itself as the last resort; the entry's own path then decides the content
 * type and whether a security policy is sent. A client that takes Brotli gets the stored bytes
 * unchanged, and for others the file is decompressed if the build has a decoder. Nothing here
 * keeps state between requests.
 */
#include "shell/ui_assets.hpp"

#include "core/text.hpp"
#include "shell/app_config.hpp"

#include <array>
#include <utility>

// The Windows build has no Brotli decoder library; the browser it opens always
// takes Brotli.
#if __has_include(<brotli/decode.h>)
#include <brotli/decode.h>
#define ZZ_HAVE_BROTLI_DECODER 1
#endif

namespace zz::shell {
namespace {

const EmbeddedFile* exact(const FileTable& table, std::string_view path) {
    for (const auto& f : table.files)
        if (f.path == path) return &f;
    return nullptr;
}

// Only the last path segment counts, so "/v1.2/page" has no extension, and only its last dot, so
// "/app.min.js" gives "js". The result is a view into the argument.
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A quality value of zero ("q=0", "q=0.00") refuses the coding.
bool refused_by_quality(std::string_view params) {
    while (!params.empty()) {
        const auto semi = params.find(';');
        const auto p = trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        const auto eq = p.find('=');
        if (eq == std::string_view::npos || !text::iequals_ascii(trim(p.substr(0, eq)), "q")) continue;
        const auto value = trim(p.substr(eq + 1));
        // Zero is recognised by its characters: "0.00" holds nothing but zeros and dots and
        // refuses, while "0.5" has a 5 and does not. An empty value does not refuse either.
        return !value.empty() && value.find_first_not_of("0.") == std::string_view::npos;
    }
    return false;
}

} // namespace

// "/settings" is tried as "/settings", "/settings.html", "/settings/index.html" and "/index.html".
// The pointer leads into the table's own files, so it outlasts the candidate strings but not those
// files.
const EmbeddedFile* find_ui_file(const FileTable& table, std::string_view path) {
    const std::string p(path);
    // The last fallback, the page itself, lets the page's own routes reload.
    for (const auto& candidate : {p, p + ".html", p + "/index.html", std::string("/index.html")})
        if (const auto* f = exact(table, candidate)) return f;
    return nullptr;
}

std::string_view content_type_for(std::string_view path) {
    // The 19 must equal the number of rows. A larger number would add an empty pair, which would
    // match a path without an extension and give it an empty type.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> types = {{
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"gif", "image/gif"},
        {"svg", "image/svg+xml"},
        {"ico", "image/x-icon"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"txt", "text/plain; charset=utf-8"},
        {"wasm", "application/wasm"},
    }};
    const auto ext = text::ascii_lower(extension_of(path));
    for (const auto& [e, type] : types)
        if (e == ext) return type;
    return "application/octet-stream";
}

bool is_html_path(std::string_view path) {
    const auto ext = text::ascii_lower(extension_of(path));
    return ext == "html" || ext == "htm";
}

// "gzip, br;q=0" is cut at the comma: "gzip" is passed over, then " br;q=0" is trimmed to "br" and
// refused by its quality. The first entry for br settles the answer.
bool accepts_brotli(std::string_view accept_encoding) {
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        const auto item = accept_encoding.substr(0, comma);
        accept_encoding =
            comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
        const auto semi = item.find(';');
        const auto coding = trim(item.substr(0, semi));
        if (!text::iequals_ascii(coding, "br")) continue;
        return semi == std::string_view::npos || !refused_by_quality(item.substr(semi + 1));
    }
    return false;
}

bool can_decompress_brotli() {
#ifdef ZZ_HAVE_BROTLI_DECODER
    return true;
#else
    return false;
#endif
}

Result<std::string> decompress_brotli(std::span<const unsigned char> stored, std::size_t size) {
#ifdef ZZ_HAVE_BROTLI_DECODER
    std::string out(size, '\0');
    // Goes in as the room in the buffer and comes back as the bytes written. A result shorter than
    // the recorded size also counts as damaged.
    std::size_t decoded = size;
    const auto rc = BrotliDecoderDecompress(stored.size(), stored.data(), &decoded,
                                            reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != size)
        return fail("Die Oberflächendatei ist beschädigt.");
    return out;
#else
    (void)stored;
    (void)size;
    return fail("Dieses Programm liefert seine Oberfläche nur Brotli-komprimiert aus.");
#endif
}

ServedFile serve_ui_file(const FileTable& table, std::string_view path, bool client_accepts_brotli,
                         std::string_view ipc_origin) {
    ServedFile out;
    const auto* file = find_ui_file(table, path);
    if (!file) {
        out.status = 404;
        out.content_type = "text/plain; charset=utf-8";
        out.body = "asset not found: " + std::string(path);
        return out;
    }
    // Taken from the entry and not from the request: "/settings" answered by "/index.html" must be
    // sent as HTML.
    out.content_type = std::string(content_type_for(file->path));
    if (is_html_path(file->path))
        out.content_security_policy = content_security_policy(table.index_script_hash, ipc_origin);
    if (client_accepts_brotli) {
        out.brotli = true;
        out.body.assign(reinterpret_cast<const char*>(file->stored.data()), file->stored.size());
        return out;
    }
    auto raw = decompress_brotli(file->stored, file->size);
    if (!raw) {
        // With a decoder a failure means a damaged file, which is a server error; without one,
        // this build has no form of the file that the client accepts.
        out.status = can_decompress_brotli() ? 500 : 406;
        out.content_type = "text/plain; charset=utf-8";
        // A policy may have been set for a page above, but the body is now a plain-text message.
        out.content_security_policy.reset();
        out.body = raw.error();
        return out;
    }
    out.body = std::move(*raw);
    return out;
}

} // namespace zz::shell
