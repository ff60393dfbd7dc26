#pragma once
// The interface files built into the program, stored Brotli-compressed, and the
// rules for serving them to the page.
#include "core/result.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zz::shell {

struct EmbeddedFile {
    std::string_view path;                 // absolute: "/index.html"
    std::span<const unsigned char> stored; // Brotli
    std::size_t size = 0;                  // decompressed
};

struct FileTable {
    std::span<const EmbeddedFile> files;
    // The page's script-hash source as the build recorded it ("sha256-<base64>").
    std::string_view index_script_hash;
};

// The table the build generated from the interface's build output.
const FileTable& embedded_ui_files();

// The path, then the path with ".html", then the path followed by "/index.html",
// then "index.html" itself; nullptr only for a table without a page.
const EmbeddedFile* find_ui_file(const FileTable& table, std::string_view path);

// The content type by the name's extension; raw data for unknown ones.
std::string_view content_type_for(std::string_view path);
bool is_html_path(std::string_view path);

// Whether an Accept-Encoding value allows "br".
bool accepts_brotli(std::string_view accept_encoding);

// Whether this build can decompress for clients that do not take Brotli.
bool can_decompress_brotli();
Result<std::string> decompress_brotli(std::span<const unsigned char> stored, std::size_t size);

struct ServedFile {
    int status = 200;
    std::string content_type;
    std::string body;
    bool brotli = false; // the body is the stored bytes, "Content-Encoding: br"
    std::optional<std::string> content_security_policy;
};

// One response for a request path of the page. ipc_origin goes into the policy.
ServedFile serve_ui_file(const FileTable& table, std::string_view path, bool client_accepts_brotli,
                         std::string_view ipc_origin);

} // namespace zz::shell
