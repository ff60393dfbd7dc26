#pragma once
// The page's transport: a loopback HTTP server that serves the interface files,
// takes the page's commands ("POST /ipc/<command>") and streams events to it.
// Only the page may call: every command and event request carries the run's
// secret, the Host header must name this server, and a foreign Origin is refused.
#include "core/result.hpp"
#include "shell/invoke.hpp"
#include "shell/ui_assets.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zz::shell {

// The header that carries the secret.
inline constexpr std::string_view kSecretHeader = "X-ZZ-Token";

struct BridgeOptions {
    std::size_t max_body_bytes = 1024 * 1024;
    // Connections beyond this many open ones (event streams included) are closed as
    // they arrive; the page needs about seven.
    std::size_t max_connections = 64;
    // Deeper JSON arguments are refused before they are parsed.
    std::size_t max_json_depth = 128;
    // Prints the name of every command that arrives on standard error (never its
    // arguments or the secret): a switch for tests and diagnosis.
    bool trace = false;
    const FileTable* files = nullptr; // default: the built-in interface
};

class Bridge {
  public:
    // Listens on 127.0.0.1 at a free port. Each invocation reaches handler on the
    // UI thread through post_ui.
    static Result<std::unique_ptr<Bridge>> start(InvokeHandler handler, UiPoster post_ui,
                                                 BridgeOptions options = {});
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>"
    std::string origin() const;
    const std::string& secret() const;
    // The page's address with the secret in its fragment, which the browser never
    // sends to a server.
    std::string page_url() const;
    // Delivers an event to every open event stream; safe from any thread, also
    // after the bridge has stopped (then it does nothing).
    EventSink event_sink() const;
    void stop();

    struct Impl;

  private:
    explicit Bridge(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// Compares two secrets in a time that does not depend on where they differ.
bool secrets_equal(std::string_view a, std::string_view b);
// Whether JSON text nests no deeper than max_depth (strings are skipped).
bool json_depth_within(std::string_view text, std::size_t max_depth);
// Decodes %XX escapes of a URL path; none for a broken escape or a zero byte.
std::optional<std::string> percent_decode(std::string_view in);
// Text for one log line: control characters (C0, DEL, C1) and the backslash are
// written as escapes (\x0a, \u0085, \\), so the line cannot be broken
// or made to look like another. The input is valid UTF-8.
std::string escape_for_log(std::string_view text);

} // namespace zz::shell
